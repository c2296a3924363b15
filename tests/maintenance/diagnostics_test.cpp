/*
 * Tests the diagnostics features: redaction of secret-looking settings keys, the export endpoint
 * that packs the runtime log, redacted settings and a text summary into a zip and then asks the
 * launcher to reveal it, and the about endpoint's library summary. The Diagnostics fixture gives
 * each test a fresh TestApp and a FakeLauncher, so a test can inspect the reveal request or make
 * it fail. The export reads optional health figures from a callback installed with
 * configure_diagnostics, which a test must reset afterwards.
 */
#include "maintenance/diagnostics.h"

#include "exports/zip_read.h"
#include "support/fake_launcher.h"
#include "support/test_app.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/text.h"

#include <gtest/gtest.h>

namespace wrenly::maintenance {
namespace {

using test::TestApp;
using util::Json;
using util::OrderedJson;

// The expected output shows that "keyboard_layout" keeps its value while "key", "Key" and
// "api_key" lose theirs, so matching on "key" is not a plain substring test. Objects inside arrays
// are walked, non-string values such as ApiKey: 5 are replaced too, and plain array strings and
// numbers are left alone.
TEST(Redaction, SecretLookingKeysAtAnyDepth) {
  OrderedJson in = OrderedJson::parse(R"({
    "api_key": "k1", "keyboard_layout": "qwerty", "hotkey_secret": "s", "key": "exact", "Key": "case",
    "nested": {"Password": "p", "depth": {"passwd": "q", "ok": [1, "x"]}},
    "servers": [{"token": "t", "host": "h"}, "plain", {"ApiKey": 5}],
    "n": 3, "flag": false
  })");
  OrderedJson out = redact_for_diagnostics(in);
  OrderedJson want = OrderedJson::parse(R"({
    "api_key": "<redacted>", "keyboard_layout": "qwerty", "hotkey_secret": "<redacted>", "key": "<redacted>",
    "Key": "<redacted>",
    "nested": {"Password": "<redacted>", "depth": {"passwd": "<redacted>", "ok": [1, "x"]}},
    "servers": [{"token": "<redacted>", "host": "h"}, "plain", {"ApiKey": "<redacted>"}],
    "n": 3, "flag": false
  })");
  EXPECT_EQ(out, want);
  EXPECT_EQ(out.dump(), want.dump());  // key order kept
}

// The launcher records each launch request, readable with calls(), and fail_with makes later
// requests fail.
class Diagnostics : public ::testing::Test {
 protected:
  TestApp app_;
  test::FakeLauncher launcher_;
};

TEST_F(Diagnostics, ExportWritesLogsRedactedSettingsAndSummaryAndRevealsIt) {
  util::atomic_write(app::paths().config_file,
                     R"({"beats_root": "", "api_key": "k", "cloud": {"password": "p"},)"
                     R"( "hooks": [{"token": "t"}], "keyboard_layout": "azerty", "hotkey_secret": "h"})");
  util::atomic_write(app::paths().log_file, "[2026-09-03 12:00:00] INFO    | hello\n");
  // The callback gives no index-ready field, and the summary is expected to print False for it
  // beside the given enabled flag and project count of 7.
  configure_diagnostics({.crumbs_health = [] { return Json{{"enabled", true}, {"project_count", 7}}; }});
  web::Response res = app_.post("/api/diagnostics/export");
  // The reset comes before the first ASSERT, because a failing ASSERT returns early and would
  // leave the callback installed for later tests.
  configure_diagnostics({});
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string path = TestApp::json(res)["path"];
  EXPECT_TRUE(util::base_name(path).starts_with("wrenly-diagnostics-"));
  EXPECT_EQ(util::dir_name(path), app::paths().user_data_dir);

  auto zip = test::read_zip(path);
  ASSERT_TRUE(zip.opened);
  // The zip must hold exactly these three entries in this order.
  EXPECT_EQ(zip.names(), (std::vector<std::string>{"wrenly_runtime.log", "config.redacted.json", "summary.txt"}));
  Json cfg = Json::parse(*zip.content("config.redacted.json"));
  EXPECT_EQ(cfg["api_key"], "<redacted>");
  EXPECT_EQ(cfg["cloud"]["password"], "<redacted>");
  EXPECT_EQ(cfg["hooks"][0]["token"], "<redacted>");
  EXPECT_EQ(cfg["hotkey_secret"], "<redacted>");
  EXPECT_EQ(cfg["keyboard_layout"], "azerty");
  const std::string& summary = *zip.content("summary.txt");
  std::vector<std::string> lines = util::split(summary, '\n');
  ASSERT_GE(lines.size(), 25u);
  EXPECT_EQ(lines[0], "Wrenly diagnostics summary");
  EXPECT_EQ(lines[3], "App: Wrenly 1.6.3");
  EXPECT_NE(summary.find("\nCrumbs enabled: True\nCrumbs index ready: False\nCrumbs projects: 7\n"), std::string::npos);
  EXPECT_NE(summary.find("\nUser data dir: " + app::paths().user_data_dir + "\n"), std::string::npos);
  // beats_root is empty in the written settings, so the summary reports the app as unconfigured
  // with zero roots.
  EXPECT_NE(summary.find("\nConfigured: False\nBeats roots: 0\n"), std::string::npos);
  EXPECT_TRUE(summary.ends_with("\n"));
  // A return of -1 skips this check, and any other exit code from the archive test must be 0.
  if (int rc = test::unzip_test(path); rc != -1) {
    EXPECT_EQ(rc, 0);
  }

  auto calls = launcher_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action, platform::LaunchAction::Reveal);
  EXPECT_EQ(calls[0].path, path);
}

// Broken settings must still export: the redacted file holds "{}", and the launcher's failure does
// not turn the 200 into an error.
TEST_F(Diagnostics, UnreadableSettingsGiveAnEmptyObjectAndARevealFailureIsIgnored) {
  util::atomic_write(app::paths().config_file, "{broken");
  launcher_.fail_with("no file manager");
  web::Response res = app_.post("/api/diagnostics/export");
  ASSERT_EQ(res.status, 200) << res.body;
  auto zip = test::read_zip(TestApp::json(res)["path"]);
  EXPECT_EQ(*zip.content("config.redacted.json"), "{}");
  // content() gives nullptr for an entry that is absent; no rotated log exists here, so none is
  // packed.
  EXPECT_EQ(zip.content("wrenly_runtime.log.1"), nullptr);
}

TEST(About, ReportsVersionAndLibrarySummary) {
  test::TempDir lib;
  // Two .flp projects are created, and only Two has a .wav of the same stem; the test expects two
  // projects indexed and one unmatched.
  lib.write("Beats/One.flp", "FLhd", 1700000000);
  lib.write("Beats/Two.flp", "FLhd", 1700000100);
  lib.write("Beats/Two.wav", "RIFF", 1700000200);
  TestApp app(Json{{"beats_root", lib.file("Beats")}});
  web::Response res = app.get("/api/about");
  ASSERT_EQ(res.status, 200);
  OrderedJson about = OrderedJson::parse(res.body);
  std::vector<std::string> keys;
  for (auto& [k, v] : about.items()) keys.push_back(k);
  // OrderedJson keeps the response's key order, so this checks the order in which the about object
  // is built, not just which keys it has.
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "version", "build_date", "author", "last_scan_completed_at",
                                            "last_scan_duration_ms", "scan_paths", "projects_indexed",
                                            "unmatched_projects", "duplicate_projects", "duplicate_groups", "runtime",
                                            "settings"}));
  EXPECT_EQ(about["app"], "Wrenly");
  EXPECT_EQ(about["version"], "1.6.3");
  EXPECT_EQ(about["build_date"], "2026-09-03");
  EXPECT_EQ(about["projects_indexed"], 2);
  EXPECT_EQ(about["unmatched_projects"], 1);
  // The settings set only beats_root, so this true comes from a default.
  EXPECT_EQ(about["settings"]["exclude_duplicates_from_progress"], true);
  EXPECT_TRUE(about["runtime"].is_object());
}

}  // namespace
}  // namespace wrenly::maintenance
