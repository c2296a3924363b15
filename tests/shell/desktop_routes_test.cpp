// The desktop routes through the real request handling, with the recording launcher and
// scripted pickers in place of the desktop.
#include "platform/desktop.h"
#include "support/fake_launcher.h"
#include "support/test_app.h"
#include "util/app.h"
#include "util/fs.h"

#include <gtest/gtest.h>

namespace wrenly {
namespace {

using platform::LaunchAction;
using platform::PickerKind;
using test::TestApp;
using util::Json;

// Runs each route with a recording launcher and scripted pickers; SetUp points script_dir at
// install/bin so document lookups search this temporary folder.
class DesktopRoutesTest : public ::testing::Test {
 protected:
  TestApp app;
  test::FakeLauncher launcher;
  test::FakePickers pickers;
  test::TempDir install;  // stands in for the program's folder: <install>/bin is SCRIPT_DIR
  // The copy is taken when the fixture is built, before SetUp changes script_dir, so TearDown
  // restores the paths the test started with.
  app::AppPaths saved = app::paths();

  void SetUp() override {
    app::AppPaths p = app::paths();
    p.script_dir = install.mkdir("bin");
    app::set_app_paths(p);
  }
  void TearDown() override {
    app::set_app_paths(saved);
    // Clears any check a test installed, so later tests see the default desktop setup.
    platform::configure_desktop({});
  }
};

TEST_F(DesktopRoutesTest, FolderAndAudioPickersAnswerThePathAlwaysWith200) {
  const struct {
    const char* route;
    PickerKind kind;
    const char* prompt;
  } routes[] = {
      {"/api/browse_folder", PickerKind::Folder, "Select folder"},
      {"/api/browse_file", PickerKind::AudioFile, "Select audio file"},
  };
  for (const auto& r : routes) {
    // Four answers are queued and used in order, one per request: a non-ASCII path, a cancel, a
    // picker error and a thrown exception.
    pickers.answer_path("/home/me/Beats/Café");
    pickers.answer_path("");  // cancelled
    pickers.answer({"", "zenity crashed"});
    pickers.throw_next("picker exploded");
    // The error is returned in an "error" member of a 200 answer, never as a failure status.
    const Json expected[] = {
        {{"path", "/home/me/Beats/Café"}},
        {{"path", ""}},
        {{"path", ""}, {"error", "zenity crashed"}},
        {{"path", ""}, {"error", "picker exploded"}},
    };
    for (const auto& want : expected) {
      web::Response res = app.get(r.route);
      EXPECT_EQ(res.status, 200) << r.route;
      EXPECT_EQ(TestApp::json(res), want) << r.route;
    }
    auto calls = pickers.calls();
    ASSERT_FALSE(calls.empty());
    // The last recorded call shows which picker kind and prompt the route asked for.
    EXPECT_EQ(calls.back().kind, r.kind);
    EXPECT_EQ(calls.back().prompt, r.prompt);
  }
}

TEST_F(DesktopRoutesTest, FlStudioPickerValidatesTheChoice) {
  const std::string exe = "C:/Program Files/Image-Line/FL Studio 2024/FL64.exe";
  std::string last_checked;
  bool valid = true;
  std::string why;

  // A cancel gives ok false with an empty error.
  pickers.answer_path("");  // nothing chosen
  EXPECT_EQ(TestApp::json(app.get("/api/browse_fl_studio")), (Json{{"path", ""}, {"ok", false}, {"error", ""}}));

  // The exe path does not exist in the test, so the check installed at start reports a missing
  // file.
  pickers.answer_path(exe);  // the render code's own check, installed at start
  EXPECT_EQ(TestApp::json(app.get("/api/browse_fl_studio")),
            (Json{{"path", exe}, {"ok", false}, {"error", "Selected file does not exist."}}));

  // The checker captures valid and why by reference, so changing them between requests changes
  // what the route gets back.
  platform::configure_desktop({nullptr, [&](const std::string& p) {
                                 last_checked = p;
                                 if (p == "throw") throw std::runtime_error("registry unreadable");
                                 return platform::FlStudioCheck{valid, p, why};
                               }});
  valid = false;
  why = "Selected file does not exist.";
  pickers.answer_path(exe);
  EXPECT_EQ(TestApp::json(app.get("/api/browse_fl_studio")),
            (Json{{"path", exe}, {"ok", false}, {"error", "Selected file does not exist."}}));
  EXPECT_EQ(last_checked, exe);

  why = "";
  pickers.answer_path(exe);
  // When the check fails without a reason, the route uses its own generic message.
  EXPECT_EQ(TestApp::json(app.get("/api/browse_fl_studio")),
            (Json{{"path", exe}, {"ok", false}, {"error", "Invalid FL Studio executable"}}));

  valid = true;
  pickers.answer_path(exe);
  EXPECT_EQ(TestApp::json(app.get("/api/browse_fl_studio")), (Json{{"path", exe}, {"ok", true}}));

  // A check that throws clears the path and reports the exception's message.
  pickers.answer_path("throw");
  EXPECT_EQ(TestApp::json(app.get("/api/browse_fl_studio")),
            (Json{{"path", ""}, {"ok", false}, {"error", "registry unreadable"}}));
  // A picker that throws still gives 200, with the message in "error".
  pickers.throw_next("no powershell");
  web::Response res = app.get("/api/browse_fl_studio");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(TestApp::json(res), (Json{{"path", ""}, {"ok", false}, {"error", "no powershell"}}));

  EXPECT_EQ(pickers.calls().back().prompt, "Select FL Studio executable (FL64.exe or FL.exe)");
  EXPECT_EQ(pickers.calls().back().kind, PickerKind::FlStudioExecutable);
}

TEST_F(DesktopRoutesTest, OpenDataFolderOpensTheUserDataFolder) {
  web::Response res = app.post("/api/open_data_folder");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(TestApp::json(res), (Json{{"ok", true}}));
  ASSERT_EQ(launcher.calls().size(), 1u);
  EXPECT_EQ(launcher.calls()[0].action, LaunchAction::OpenFolder);
  EXPECT_EQ(launcher.calls()[0].path, app.user_data_dir());

  // When the launcher fails, the answer is 500 and the launcher's message is passed through.
  launcher.fail_with("cannot start xdg-open: No such file or directory");
  res = app.post("/api/open_data_folder");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(TestApp::json(res), (Json{{"ok", false}, {"error", "cannot start xdg-open: No such file or directory"}}));
}

TEST_F(DesktopRoutesTest, UserManualBesideTheProgramOrOneLevelUp) {
  web::Response res = app.post("/api/open_user_manual");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(TestApp::json(res), (Json{{"ok", false}, {"error", "User manual was not found in this installation."}}));
  EXPECT_TRUE(launcher.calls().empty());

  // The manual in docs one level above bin is found.
  const std::string upper = install.write("docs/USER_MANUAL.md", "# Manual");
  res = app.post("/api/open_user_manual");
  EXPECT_EQ(res.status, 200);
  // Once bin/docs also has a manual, that one is opened first.
  const std::string beside = install.write("bin/docs/USER_MANUAL.md", "# Manual");
  EXPECT_EQ(app.post("/api/open_user_manual").status, 200);
  auto calls = launcher.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, upper);
  EXPECT_EQ(calls[1].path, beside);
  EXPECT_EQ(calls[1].action, LaunchAction::Open);
}

TEST_F(DesktopRoutesTest, LegalDocumentsFromTheAllowListOnly) {
  // Search order: SCRIPT_DIR, SCRIPT_DIR/docs, its parent, the parent's docs; the first existing wins.
  const struct {
    const char* query;
    std::vector<std::string> files;  // written below the install folder
    int status;
    // On success this holds the path opened; on failure it holds the error text.
    std::string opened;  // relative to the install folder; or the error text
  } cases[] = {
      {"PRIVACY", {"bin/docs/PRIVACY_POLICY.md"}, 200, "bin/docs/PRIVACY_POLICY.md"},
      {"%20License%20", {"bin/LICENSE.txt", "bin/docs/LICENSE.txt"}, 200, "bin/LICENSE.txt"},
      {"notices", {"THIRD_PARTY_NOTICES.txt", "docs/THIRD_PARTY_NOTICES.txt"}, 200, "THIRD_PARTY_NOTICES.txt"},
      {"privacy", {"docs/PRIVACY_POLICY.md"}, 200, "docs/PRIVACY_POLICY.md"},
      {"license", {}, 404, "LICENSE.txt was not found in this installation."},
      {"eula", {"bin/eula"}, 400, "Unknown document."},
      {"", {}, 400, "Unknown document."},
      {"../LICENSE.txt", {"bin/LICENSE.txt"}, 400, "Unknown document."},
  };
  for (const auto& c : cases) {
    // Each case gets a new root, so files written by earlier cases cannot be found.
    test::TempDir root;
    app::AppPaths p = app::paths();
    p.script_dir = root.mkdir("bin");
    app::set_app_paths(p);
    for (auto& f : c.files) root.write(f, "text");
    size_t before = launcher.calls().size();
    web::Response res = app.post(std::string("/api/open_legal_doc?doc=") + c.query);
    EXPECT_EQ(res.status, c.status) << c.query;
    if (c.status == 200) {
      EXPECT_EQ(TestApp::json(res), (Json{{"ok", true}})) << c.query;
      ASSERT_EQ(launcher.calls().size(), before + 1) << c.query;
      EXPECT_EQ(launcher.calls().back().path, root.file(c.opened)) << c.query;
    } else {
      EXPECT_EQ(TestApp::json(res), (Json{{"ok", false}, {"error", c.opened}})) << c.query;
      EXPECT_EQ(launcher.calls().size(), before) << c.query;
    }
  }
}

TEST_F(DesktopRoutesTest, ShippedDocumentsAreInTheInterfaceFolder) {
  // ui/ is copied beside the program; the routes look in its docs folder.
  for (const char* name : {"USER_MANUAL.md", "PRIVACY_POLICY.md", "LICENSE.txt", "THIRD_PARTY_NOTICES.txt"}) {
    // Reads from the source tree's ui/docs, not from the temporary install folder.
    auto text = util::read_file(std::string(WRENLY_SOURCE_DIR) + "/ui/docs/" + name);
    ASSERT_TRUE(text.has_value()) << name;
    // More than 500 bytes rules out an empty or placeholder file.
    EXPECT_GT(text->size(), 500u) << name;
  }
}

TEST_F(DesktopRoutesTest, RoutesNeedTheToken) {
  // Without the token, both routes answer 401 before a picker or launcher is used.
  EXPECT_EQ(app.post("/api/open_data_folder", Json::object(), /*with_token=*/false).status, 401);
  EXPECT_EQ(app.get("/api/browse_folder", /*with_token=*/false).status, 401);
  EXPECT_TRUE(launcher.calls().empty());
  EXPECT_TRUE(pickers.calls().empty());
}

}  // namespace
}  // namespace wrenly
