#include "support/test_app.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace wrenly {
namespace {

using test::TestApp;

TEST(TokenCheck, ApiNeedsTokenButPageAndOpenLogoRoutesDoNot) {
  TestApp app;
  auto denied = app.get("/api/config", false);
  EXPECT_EQ(denied.status, 401);
  EXPECT_EQ(TestApp::json(denied), (util::Json{{"ok", false}, {"error", "unauthorized"}}));
  EXPECT_EQ(denied.header("Set-Cookie"), "");
  EXPECT_EQ(app.get("/api/config").status, 200);
  EXPECT_EQ(app.get("/?x=1", false).status, 200);
}

}  // namespace
}  // namespace wrenly
