/*
 * Tests the shell's request handling, both in process through shell::handle_request and over a
 * real socket through TestServer. The areas covered are token checks, cookie setting, the generic
 * 500, static file allow-lists, logo variants, the error page that replaces a missing UI,
 * conditional and range answers, the absence of compression, and port choice. Each test first
 * creates a TestApp, whose static token is what every carrier must match. Tests that serve files
 * point the app paths at a scratch folder with set_app_paths before any request. Where the page
 * matters, they call load_html_template after that, so the page comes from the new folder.
 */
#include "shell/shell.h"

#include "support/test_app.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/text.h"
#include "shell/static_routes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

namespace wrenly {
namespace {

using test::TestApp;
using test::TestServer;
using util::Json;

web::Request make(const std::string& method, const std::string& path) {
  web::Request r;
  r.method = method;
  r.path = path;
  r.local_port = TestApp::kPort;
  r.headers.emplace_back("Host", "127.0.0.1:" + std::to_string(TestApp::kPort));
  return r;
}

// The header case uses a lower-case header name and still passes, so header names are matched
// without regard to case. The token value itself is compared exactly: the upper-cased token, a
// shorter cookie value and an empty header all get 401.
TEST(TokenCheck, EachCarrierPassesAndNothingElseDoes) {
  TestApp app;
  const std::string& token = TestApp::token();
  ASSERT_EQ(token.size(), 32u);

  struct Case {
    const char* what;
    std::function<void(web::Request&)> carry;
    int status;
  } cases[] = {
      {"none", [](web::Request&) {}, 401},
      {"header", [&](web::Request& r) { r.headers.emplace_back("x-wrenly-token", token); }, 200},
      {"cookie", [&](web::Request& r) { r.headers.emplace_back("Cookie", "a=b; wrenly_token=" + token); }, 200},
      {"query", [&](web::Request& r) { r.query.emplace("t", token); }, 200},
      {"stale cookie", [](web::Request& r) { r.headers.emplace_back("Cookie", "wrenly_token=0123"); }, 401},
      {"wrong case", [&](web::Request& r) { r.query.emplace("t", util::to_upper_ascii(token)); }, 401},
      {"empty header", [](web::Request& r) { r.headers.emplace_back("X-Wrenly-Token", ""); }, 401},
  };
  for (auto& c : cases) {
    web::Request r = make("GET", "/api/config");
    c.carry(r);
    web::Response res = shell::handle_request(r);
    EXPECT_EQ(res.status, c.status) << c.what;
    // A refused request gets the fixed JSON error and no Set-Cookie, so a refusal never hands out
    // the token.
    if (c.status == 401) {
      EXPECT_EQ(TestApp::json(res), Json({{"ok", false}, {"error", "unauthorized"}})) << c.what;
      EXPECT_EQ(res.header("Set-Cookie"), "") << c.what;
    }
  }
}

// The logo routes are open only at their exact paths: "/api/logo/extra" and "/api/celebrate_photo"
// still answer 401 without a token. With the token, an unknown API path answers 404.
TEST(TokenCheck, OpenPathsAndNonApiPathsNeedNoToken) {
  TestApp app;
  EXPECT_NE(app.get("/api/logo", false).status, 401);
  EXPECT_NE(app.get("/api/about_logo", false).status, 401);
  EXPECT_EQ(app.get("/api/celebrate_photo", false).status, 401);
  EXPECT_EQ(app.get("/api/logo/extra", false).status, 401);
  EXPECT_EQ(app.get("/", false).status, 200);
  EXPECT_EQ(app.get("/api/no_such_route").status, 404);
}

// "/" sets the cookie even over a stale one, so a page loaded after a relaunch gets the new token.
// Other answers set it only when the request carries no valid cookie, as for a header token or a
// missing asset. HttpOnly is asserted absent.
TEST(Cookie, PageAlwaysSetsItOthersOnlyWhenMissing) {
  TestApp app;
  const std::string cookie = "wrenly_token=" + TestApp::token() + "; Path=/; SameSite=Strict";
  web::Request page = make("GET", "/");
  page.headers.emplace_back("Cookie", "wrenly_token=stale-from-last-launch");
  EXPECT_EQ(shell::handle_request(page).header("Set-Cookie"), cookie);

  web::Request with_cookie = make("GET", "/api/config");
  with_cookie.headers.emplace_back("Cookie", "wrenly_token=" + TestApp::token());
  EXPECT_EQ(shell::handle_request(with_cookie).header("Set-Cookie"), "");

  EXPECT_EQ(app.get("/api/config").header("Set-Cookie"), cookie);        // header token, no cookie yet
  EXPECT_EQ(app.get("/assets/missing.js", false).header("Set-Cookie"), cookie);
  EXPECT_EQ(cookie.find("HttpOnly"), std::string::npos);
}

// A handler added to the router at run time throws. handle_request turns the exception into the
// generic 500 and logs the method, the path and the message. The query, which can carry the token,
// stays out of the log.
TEST(InternalErrors, EscapingErrorsAnswerTheGeneric500) {
  TestApp app;
  test::LogCapture log;
  shell::router().get("/api/test_boom", [](const web::Request&) -> web::Response { throw std::runtime_error("boom"); });
  auto res = app.get("/api/test_boom?t=secret-query");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(TestApp::json(res),
            Json({{"ok", false}, {"error", "Internal error. See wrenly_runtime.log for details."}}));
  EXPECT_TRUE(log.contains("ERROR | Unhandled 500 on GET /api/test_boom:\nboom"));
  EXPECT_FALSE(log.contains("secret-query"));
}

// Interface files live in a scratch program folder so each case controls what exists.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scratch folder is given as both of the first two paths, and TestApp's user data
    // directory as the third. This must happen before any request so assets resolve inside the
    // scratch folder.
    app::AppPaths p = app::make_app_paths(program_.path(), program_.path(), app_.user_data_dir());
    app::set_app_paths(p);
    program_.write("wrenly.js", "console.log(1)");
    program_.write("wrenly.css", "body{}");
    program_.write("wrenly.html", "<html>page</html>");
    program_.write("vendor/plugins/regions.min.js", "regions");
    program_.write("vendor/wavesurfer.min.js", "ws");
    // other.js and notes.txt exist on disk, so their 404 below comes from the allow-lists and not
    // from a missing file.
    program_.write("vendor/other.js", "not allowed");
    program_.write("wrenly_logo.png", "png");
    program_.write("wrenly_logo.svg", "<svg/>");
    program_.write("wrenly_pose_waving.png", "waving");
    program_.write("js/main.js", "export const x = 1;");
    program_.write("js/list_view-2.js", "export {};");
    program_.write("js/notes.txt", "text");
    program_.write("secret.js", "outside");
    // Where the system makes no file links, the link case below is an ordinary missing file.
    std::error_code no_links;
    // The error_code overload does not throw; if no link can be made, js/link.js is absent and its
    // case still expects 404.
    std::filesystem::create_symlink(util::to_path(program_.file("secret.js")), util::to_path(program_.file("js/link.js")),
                                    no_links);
  }
  std::string body_of(const std::string& path) {
    auto res = app_.get(path);
    // The body comes from the served file when the answer points at one, otherwise from the body
    // string; a non-200 answer gives "".
    return res.status == 200 ? util::read_file(res.file ? res.file->path : "").value_or(res.body) : "";
  }
  TestApp app_;
  test::TempDir program_;
};

// Under /assets, "/assets/x/y/wrenly.js" still yields wrenly.js, while wrenly.html is refused even
// though it exists. Vendor paths accept backslashes, doubled and trailing slashes, but not "..".
// Modules must be exact-case .js names directly in js. Subfolders, links, leading dots and encoded
// separators are all refused.
TEST_F(StaticFiles, AssetsAndVendorScriptsComeOnlyFromTheirLists) {
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/assets/wrenly.js", 200, "console.log(1)"},
      {"/assets/x/y/wrenly.js", 200, "console.log(1)"},
      {"/assets/wrenly.css", 200, "body{}"},
      {"/assets/wrenly.html", 404, ""},
      {"/vendor/wavesurfer.min.js", 200, "ws"},
      {"/vendor/plugins\\regions.min.js", 200, "regions"},
      {"/vendor//plugins/regions.min.js/", 200, "regions"},
      {"/vendor/../wrenly.js", 404, ""},
      {"/vendor/other.js", 404, ""},
      {"/vendor/plugins/spectrogram.min.js", 404, ""},  // allowed but missing
      // Page modules: plain names in the folder js, nothing that leads out of it.
      {"/assets/js/main.js", 200, "export const x = 1;"},
      {"/assets/js/list_view-2.js", 200, "export {};"},
      {"/assets/js/Main.js", 404, ""},
      {"/assets/js/missing.js", 404, ""},
      {"/assets/js/notes.txt", 404, ""},
      {"/assets/js/link.js", 404, ""},
      {"/assets/js/sub/main.js", 404, ""},
      {"/assets/js/..%2fsecret.js", 404, ""},
      {"/assets/js/.hidden.js", 404, ""},
  };
  for (auto& c : cases) {
    auto res = app_.get(c.path, false);
    EXPECT_EQ(res.status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(util::read_file(res.file->path).value_or(""), c.body) << c.path;
    }
  }
  // Own assets answer no-cache so an edit shows on the next load. Vendor scripts are cached for
  // 604800 s, which is 7 × 24 × 3600, one week.
  auto css = app_.get("/assets/wrenly.css", false);
  EXPECT_EQ(css.content_type, "text/css; charset=utf-8");
  EXPECT_EQ(css.header("Cache-Control"), "no-cache");
  EXPECT_EQ(app_.get("/assets/js/main.js", false).content_type, "application/javascript; charset=utf-8");
  EXPECT_EQ(app_.get("/assets/js/main.js", false).header("Cache-Control"), "no-cache");
  auto vendor = app_.get("/vendor/wavesurfer.min.js", false);
  EXPECT_EQ(vendor.header("Cache-Control"), "private, max-age=604800");
}

// The variant is matched without regard to case: "SVG" gives the svg. An unknown variant, or a
// pose whose file is missing ("curious"), falls back to wrenly_logo.png.
TEST_F(StaticFiles, LogoVariants) {
  struct Case {
    const char* query;
    const char* body;
    const char* type;
  } cases[] = {
      {"", "png", "image/png"},
      {"?variant=SVG", "<svg/>", "image/svg+xml"},
      {"?variant=waving", "waving", "image/png"},
      {"?variant=curious", "png", "image/png"},  // a pose whose file is missing
      {"?variant=nonsense", "png", "image/png"},
  };
  for (auto& c : cases) {
    auto res = app_.get(std::string("/api/logo") + c.query, false);
    ASSERT_EQ(res.status, 200) << c.query;
    EXPECT_EQ(util::read_file(res.file->path).value_or(""), c.body) << c.query;
    EXPECT_EQ(res.content_type, c.type) << c.query;
  }
  // about_logo is cached for 3600 s, one hour.
  EXPECT_EQ(app_.get("/api/about_logo", false).header("Cache-Control"), "public, max-age=3600");
  EXPECT_EQ(util::read_file(app_.get("/api/celebrate_photo").file->path).value_or(""), "png");
  // Once the png is removed, both routes answer 404; there is no fallback beyond wrenly_logo.png.
  std::filesystem::remove(util::to_path(program_.file("wrenly_logo.png")));
  EXPECT_EQ(app_.get("/api/logo", false).status, 404);
  EXPECT_EQ(app_.get("/api/celebrate_photo").status, 404);
}

TEST(PageTemplate, MissingPageIsReplacedByAnEscapedErrorPage) {
  TestApp app;
  test::TempDir program;
  app::set_app_paths(app::make_app_paths(program.path() + "/<none>", "", app.user_data_dir()));
  test::LogCapture log;
  shell::load_html_template();
  std::string page = app.get("/", false).body;
  EXPECT_NE(page.find("<h1>Wrenly: cannot load UI</h1>"), std::string::npos);
  EXPECT_NE(page.find("&lt;none&gt;"), std::string::npos);
  EXPECT_TRUE(log.contains("Could not load wrenly.html from "));
}

// Over a real socket: the server header, conditional answers and ranges.
TEST(ServiceRoundTrip, ConditionalAndRangeAnswers) {
  TestApp app;
  test::TempDir program;
  // A repeating a–z pattern makes each slice checked below distinguishable from a slice at another
  // offset.
  std::string big(200000, 'a');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  program.write("wrenly.js", big);
  app::set_app_paths(app::make_app_paths(program.path(), program.path(), app.user_data_dir()));
  TestServer server;
  httplib::Client cli("127.0.0.1", server.port());

  auto full = cli.Get("/assets/wrenly.js");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 200);
  EXPECT_EQ(full->body, big);
  EXPECT_EQ(full->get_header_value("Server"), "Wrenly");
  EXPECT_EQ(full->get_header_value("Accept-Ranges"), "bytes");
  std::string etag = full->get_header_value("ETag");
  std::string modified = full->get_header_value("Last-Modified");
  ASSERT_FALSE(etag.empty());

  // A matching ETag, or the same Last-Modified, gives 304 with an empty body; a different ETag
  // gets the full 200.
  auto again = cli.Get("/assets/wrenly.js", {{"If-None-Match", etag}});
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  EXPECT_EQ(cli.Get("/assets/wrenly.js", {{"If-Modified-Since", modified}})->status, 304);
  EXPECT_EQ(cli.Get("/assets/wrenly.js", {{"If-None-Match", "\"other\""}})->status, 200);

  // Worked ranges on 200000 bytes: "100-199" gives 100 bytes, "-10" the last 10, and "199990-"
  // also the last 10. "300000-" starts past the end and gets 416. An If-Range that does not match
  // the ETag drops the Range and sends all 200000 bytes.
  auto part = cli.Get("/assets/wrenly.js", {{"Range", "bytes=100-199"}});
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, big.substr(100, 100));
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 100-199/200000");
  auto tail = cli.Get("/assets/wrenly.js", {{"Range", "bytes=-10"}});
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, big.substr(big.size() - 10));
  auto open_end = cli.Get("/assets/wrenly.js", {{"Range", "bytes=199990-"}});
  EXPECT_EQ(open_end->body, big.substr(199990));
  EXPECT_EQ(cli.Get("/assets/wrenly.js", {{"Range", "bytes=300000-"}})->status, 416);
  auto stale_if_range = cli.Get("/assets/wrenly.js", {{"Range", "bytes=0-9"}, {"If-Range", "\"old\""}});
  EXPECT_EQ(stale_if_range->status, 200);
  EXPECT_EQ(stale_if_range->body.size(), big.size());

  auto api = cli.Get("/api/config");
  EXPECT_EQ(api->status, 401);
  auto page = cli.Get("/");
  std::string set_cookie = page->get_header_value("Set-Cookie");
  ASSERT_NE(set_cookie.find("wrenly_token="), std::string::npos);
  // Only the name=value part before the first ';' goes back as the Cookie header.
  std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  EXPECT_EQ(cli.Get("/api/config", {{"Cookie", cookie}})->status, 200);
}

// The server would compress text answers for a client that accepts it, brotli at its slowest
// setting first: minutes for a large library list. Every answer goes out as it is.
TEST(ServiceRoundTrip, AnswersAreNeverCompressed) {
  TestApp app;
  test::TempDir program;
  program.write("wrenly.html", "<html>" + std::string(50000, 'p') + "</html>");
  app::set_app_paths(app::make_app_paths(program.path(), program.path(), app.user_data_dir()));
  // The template is reloaded after set_app_paths so "/" serves the 50000-byte page from this
  // folder.
  shell::load_html_template();
  std::string big_json = "[" + std::string(100000, '1') + "]";
  shell::router().get("/api/test_big_json", [big_json](const web::Request&) {
    web::Response r;
    r.content_type = "application/json";
    r.body = big_json;
    return r;
  });
  TestServer server;
  httplib::Client cli("127.0.0.1", server.port());
  // With decompression off, any encoding the server applied would stay visible in the body and the
  // Content-Encoding header.
  cli.set_decompress(false);
  for (const char* accept : {"br, gzip", "gzip", "gzip, deflate, br, zstd"}) {
    for (const char* path : {"/", "/api/test_big_json"}) {
      auto res = cli.Get(path, {{"Accept-Encoding", accept}, {"X-Wrenly-Token", TestApp::token()}});
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 200) << path;
      EXPECT_EQ(res->get_header_value("Content-Encoding"), "") << path << " " << accept;
      if (std::string(path) != "/") { EXPECT_EQ(res->body, big_json) << accept; }
    }
  }
}

TEST(Ports, FirstFreePortIsChosenAndATakenPortCannotBeShared) {
  TestServer server;
  int taken = server.port();
  // The bound port is skipped when the range offers others. In a one-port range whose only port is
  // taken, that port is still returned.
  EXPECT_NE(shell::find_free_port(taken, taken + 5), taken);
  EXPECT_EQ(shell::find_free_port(taken, taken), taken);  // none free: the first is answered anyway
  shell::Service second;
  // A second Service cannot bind the port the first one holds, and wait_for_server sees the first
  // one listening within 1.0 s.
  EXPECT_FALSE(second.bind("127.0.0.1", taken));
  EXPECT_TRUE(shell::wait_for_server(taken, 1.0));
}

}  // namespace
}  // namespace wrenly
