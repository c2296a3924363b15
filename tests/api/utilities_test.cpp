/*
 * Tests the HTTP utility routes against a temporary library: beat of the day, random beat,
 * refresh, startup health and the desktop open routes. The fixture writes five projects with
 * staggered modification times and points the config at them. It then forces one scan, waits for
 * its background part, marks one beat reviewed and only then installs a manual clock, so the
 * day-seeded pick can be stepped a day at a time. Helpers post updates by beat name through ids
 * computed from the paths, and gather answered names into sets so a route's pool can be compared
 * over many calls. TearDown unhooks the clock and the quick-scan override and waits again, so no
 * background scan outlives a test.
 */
#include "api/utilities.h"

#include "library/library.h"
#include "platform/desktop.h"
#include "scan/project_scan.h"
#include "support/fake_launcher.h"
#include "support/test_app.h"
#include "util/app.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

namespace wrenly::api {
namespace {

using test::TestApp;
using test::TempDir;
using util::Json;

// Polls up to 2000 times with 5 ms sleeps, about ten seconds in all, then fails the test if a
// build is still reported. Later scans and the next fixture need no build in flight.
void wait_for_background_scan() {
  for (int i = 0; i < 2000 && scan::project_scan_background_status().building; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(scan::project_scan_background_status().building);
}

// Seconds since the epoch of a local date and hour.
double local_time(int year, int month, int day, int hour) {
  // Zero-initialised so minutes and seconds are 0. tm_isdst = -1 lets mktime work out whether
  // daylight saving applies, so the hour stays local wall-clock time.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

// Five beats: one reviewed, one rendered, one in a finished folder, two plain ones.
class Utilities : public ::testing::Test {
 protected:
  void SetUp() override {
    // Base modification time; each later file is 10 seconds newer. The .wav shares B's stem, and a
    // later test sees it as B's export (has_export).
    const double t = 1700000000;
    lib_.write("Beats/A Reviewed.flp", "FLhd", t);
    lib_.write("Beats/B Rendered.flp", "FLhd", t + 10);
    lib_.write("Beats/B Rendered.wav", "RIFF", t + 20);
    lib_.write("Beats/PERFECTION/C Finished.flp", "FLhd", t + 30);
    lib_.write("Beats/D Plain.flp", "FLhd", t + 40);
    lib_.write("Beats/E Plain.flp", "FLhd", t + 50);
    app_.set_config(Json{{"beats_root", lib_.file("Beats")}});
    for (const char* n : {"A Reviewed", "B Rendered", "C Finished", "D Plain", "E Plain"}) {
      // Only C lives under the PERFECTION folder, so its path needs a different prefix.
      std::string rel = std::string(n) == "C Finished" ? "Beats/PERFECTION/" : "Beats/";
      // Ids come from the project path alone, before any scan, so update() can address beats by
      // their names.
      ids_[n] = scan::beat_id_for_path(lib_.file(rel + n + ".flp"));
    }
    // This listing runs the scan that indexes the five beats. Waiting afterwards keeps its
    // background part from racing the updates below.
    app_.get("/api/beats?force=1");
    wait_for_background_scan();
    update({"A Reviewed"}, {{"reviewed", true}});
    // Installed last, so the scan and the update above use the default clock; beat_of_day reads
    // clock_ from here on.
    set_utilities_clock(&clock_);
  }
  void TearDown() override {
    // Both hooks are reset so that later tests in this binary see the default clock and quick
    // scan.
    set_utilities_clock(nullptr);
    set_refresh_quick_scan(nullptr);
    wait_for_background_scan();
  }

  void update(const std::vector<std::string>& names, const Json& fields) {
    for (const std::string& n : names) {
      // Fields are copied for each beat so that each request carries only its own id.
      Json body = fields;
      body["id"] = ids_.at(n);
      ASSERT_EQ(app_.post("/api/update", body).status, 200);
    }
  }
  // The name of the answered beat, or "null".
  std::string pick(const std::string& route) {
    auto res = app_.get(route);
    EXPECT_EQ(res.status, 200);
    Json j = TestApp::json(res);
    // A JSON null body means no beat qualified; it is mapped to "null" so that every outcome fits
    // a set of strings.
    return j.is_null() ? "null" : j["name"].get<std::string>();
  }
  // Random routes need many draws before the set covers the whole pool; 100 draws over at most
  // five beats.
  std::set<std::string> picks(const std::string& route, int n) {
    std::set<std::string> out;
    for (int i = 0; i < n; ++i) out.insert(pick(route));
    return out;
  }
  // Each step first moves the clock a whole day, so the first pick read is the next day's. Over 40
  // days a date-seeded pick should reach every member of a two-beat pool.
  std::set<std::string> beats_of_days(int days) {
    std::set<std::string> out;
    for (int d = 0; d < days; ++d) {
      clock_.advance(86400);
      out.insert(pick("/api/beat_of_day"));
    }
    return out;
  }

  TempDir lib_;
  TestApp app_;
  // Starts at 01:00 local, so advancing 21 hours still lands on the same calendar day.
  util::ManualClock clock_{local_time(2025, 3, 10, 1)};
  std::map<std::string, std::string> ids_;
};

TEST_F(Utilities, BeatOfTheDayStaysForTheDayAndFallsBack) {
  // The pool: not finished, not reviewed, not rendered.
  std::string morning = pick("/api/beat_of_day");
  // A is reviewed, B has a render and C sits in the finished folder, so only D and E qualify.
  EXPECT_TRUE(morning == "D Plain" || morning == "E Plain") << morning;
  clock_.advance(21 * 3600);  // 22:00 the same day
  EXPECT_EQ(pick("/api/beat_of_day"), morning);
  EXPECT_EQ(beats_of_days(40), (std::set<std::string>{"D Plain", "E Plain"})) << "the date seeds the pick";

  // Every beat reviewed or rendered: the unreviewed ones, else every visible beat.
  update({"D Plain", "E Plain"}, {{"tags", {"\u2705 Done"}}});
  // The tag takes D and E out of the first pool. The pick falls back to the unreviewed beats, B
  // and C, even though B is rendered and C finished.
  EXPECT_EQ(beats_of_days(40), (std::set<std::string>{"B Rendered", "C Finished"}));
  update({"B Rendered", "C Finished"}, {{"reviewed", true}});
  // With all five reviewed, the fallback widens to every visible beat.
  EXPECT_EQ(beats_of_days(60), (std::set<std::string>{"A Reviewed", "B Rendered", "C Finished", "D Plain", "E Plain"}));

  // A hidden beat is never picked.
  update({"A Reviewed", "B Rendered", "C Finished"}, {{"hidden", true}});
  // A, B and C are now hidden, so only D and E remain, even in the widest fallback.
  EXPECT_EQ(beats_of_days(40), (std::set<std::string>{"D Plain", "E Plain"}));
}

TEST_F(Utilities, RandomBeatHonoursFilterExclusionAndHiddenBeats) {
  // A is reviewed, so the default pool is the other four.
  EXPECT_EQ(picks("/api/random", 100), (std::set<std::string>{"B Rendered", "C Finished", "D Plain", "E Plain"}))
      << "unreviewed by default";
  // no_export drops B, which has a .wav, and admits the reviewed A.
  EXPECT_EQ(picks("/api/random?f=no_export", 100), (std::set<std::string>{"A Reviewed", "C Finished", "D Plain", "E Plain"}));
  // f=all admits every beat, and the exclude takes out D alone.
  EXPECT_EQ(picks("/api/random?f=all&exclude=" + web::url_encode(ids_["D Plain"]), 100),
            (std::set<std::string>{"A Reviewed", "B Rendered", "C Finished", "E Plain"}));

  update({"A Reviewed", "C Finished", "D Plain", "E Plain"}, {{"hidden", true}});
  // Only a rendered beat is left: the no_export pool is empty and falls back to every beat, and
  // excluding the only beat keeps it.
  EXPECT_EQ(pick("/api/random?f=no_export"), "B Rendered");
  EXPECT_EQ(pick("/api/random?exclude=" + web::url_encode(ids_["B Rendered"])), "B Rendered");

  update({"B Rendered"}, {{"hidden", true}});
  // Once every beat is hidden, all three routes answer null rather than an error.
  EXPECT_EQ(pick("/api/random"), "null");
  EXPECT_EQ(pick("/api/random?f=no_export"), "null");
  EXPECT_EQ(pick("/api/beat_of_day"), "null");
}

TEST_F(Utilities, AnsweredBeatIsTheEnrichedRow) {
  // The rating is set first; hiding the other four leaves B as the only candidate for the day's
  // pick.
  update({"B Rendered"}, {{"rating", 3}});
  update({"A Reviewed", "C Finished", "D Plain", "E Plain"}, {{"hidden", true}});
  // B is neither reviewed nor in view of another beat, so the pick falls to it. Its row carries
  // the stored rating and the computed members.
  Json row = TestApp::json(app_.get("/api/beat_of_day"));
  EXPECT_EQ(row["id"], ids_["B Rendered"]);
  EXPECT_EQ(row["rating"], 3);
  EXPECT_EQ(row["has_export"], true);
  EXPECT_TRUE(row.contains("next_action"));
  EXPECT_TRUE(row.contains("smart_priority"));
}

TEST_F(Utilities, FullRefreshScansAndReports) {
  // Written with no explicit time, unlike the fixture's files. The full refresh then reports 6
  // indexed beats.
  lib_.write("Beats/F New.flp", "FLhd");
  auto res = app_.post("/api/refresh?full=YES");
  ASSERT_EQ(res.status, 200);
  Json j = TestApp::json(res);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["mode"], "full");
  EXPECT_EQ(j["projects_indexed"], 6);
  EXPECT_EQ(j["new_projects"], 0);
  EXPECT_EQ(j["updated_projects"], 0);
  // rfind(prefix, 0) == 0 is a prefix test, because the duration after "in" varies.
  EXPECT_EQ(j["scan_status"].get<std::string>().rfind("Verified 6 projects in ", 0), 0u) << j["scan_status"];
  EXPECT_FALSE(j.contains("background_refresh"));
}

TEST_F(Utilities, QuickRefreshStartsOneBackgroundScanAtATime) {
  // The quick pass is the incremental scan.
  auto res = app_.post("/api/refresh");
  ASSERT_EQ(res.status, 200);
  Json j = TestApp::json(res);
  EXPECT_EQ(j["mode"], "incremental");
  EXPECT_EQ(j["projects_indexed"], 5);
  // Only the type is checked, since whether a background scan starts depends on what the setup
  // scan left behind.
  EXPECT_TRUE(j["background_refresh"].is_boolean());
  wait_for_background_scan();

  // A background scan that is held up (a new project makes it write identities back, and the
  // library is busy) is not started a second time.
  set_refresh_quick_scan([] { return scan::beats_cache_snapshot().rows; });
  lib_.write("Beats/F New.flp", "FLhd");
  {
    // Holding the library's update lock keeps the background scan from finishing, so building
    // stays true while the second refresh is posted.
    std::lock_guard<std::mutex> busy(library::update_lock());
    EXPECT_EQ(TestApp::json(app_.post("/api/refresh?full=0"))["background_refresh"], true);
    EXPECT_TRUE(scan::project_scan_background_status().building);
    // A quick refresh while a build is running reports false instead of starting another.
    EXPECT_EQ(TestApp::json(app_.post("/api/refresh"))["background_refresh"], false);
  }
  wait_for_background_scan();
  // Once the held scan has ended, a refresh may start a new one.
  EXPECT_EQ(TestApp::json(app_.post("/api/refresh"))["background_refresh"], true);
}

// The app starts with no beats_root configured, so the first report is of an unconfigured app.
TEST(UtilitiesHealth, ReportsEveryMember) {
  TempDir lib;
  lib.write("Beats/One.flp", "FLhd");
  TestApp app;
  Json h = TestApp::json(app.get("/api/startup_health"));
  const std::vector<std::string> members = {
      "ok", "app", "version", "configured", "user_data_dir", "config_file", "log_file", "last_scan_started_at",
      "last_scan_completed_at", "last_scan_duration_ms", "projects_indexed", "new_projects", "updated_projects",
      "project_folders_checked", "project_folders_skipped", "scan_mode", "scan_status", "partial_audio_index",
      "audio_index_building", "audio_index_ready", "audio_index_items", "audio_dirs_checked", "audio_dirs_reused",
      "audio_files_indexed", "audio_index_last_error", "project_index_cached", "project_index_building",
      "project_index_file", "project_scan_last_error", "project_index_age_seconds", "data_recovery",
      "crumbs_index_ready", "crumbs_index_building", "flp_parser_ok"};
  // Each listed member must be present and the size must match, so any member added to the report
  // must be added here too.
  for (const std::string& m : members) EXPECT_TRUE(h.contains(m)) << m;
  EXPECT_EQ(h.size(), members.size());
  EXPECT_EQ(h["ok"], true);
  EXPECT_EQ(h["app"], app::APP_NAME);
  EXPECT_EQ(h["configured"], false);
  EXPECT_EQ(h["user_data_dir"], app.user_data_dir());
  EXPECT_EQ(h["project_index_file"], app::paths().project_index_file);
  EXPECT_EQ(h["data_recovery"], nullptr);
  EXPECT_EQ(h["crumbs_index_ready"], false);
  EXPECT_TRUE(h["flp_parser_ok"].is_null() || h["flp_parser_ok"].is_boolean());

  app.set_config(Json{{"beats_root", lib.file("Beats")}});
  // fast=0 gives a scan that the health report then shows as full mode with one project.
  app.get("/api/beats?force=1&fast=0");
  h = TestApp::json(app.get("/api/startup_health"));
  EXPECT_EQ(h["configured"], true);
  EXPECT_EQ(h["projects_indexed"], 1);
  EXPECT_EQ(h["scan_mode"], "full");
  EXPECT_TRUE(h["last_scan_started_at"].is_string());
  EXPECT_TRUE(h["last_scan_duration_ms"].is_number_integer());
  // Waits so that the scan's background part does not outlive this test's app and folder.
  wait_for_background_scan();
}

TEST(UtilitiesHealth, DataRecoveryNamesTheQuarantinedStore) {
  TestApp app;
  const std::string db = app::paths().data_db_file;
  util::atomic_write(db, std::string(2048, 'Z'));  // neither a database nor a snapshot to recover from
  Json h = TestApp::json(app.get("/api/startup_health"));
  ASSERT_TRUE(h["data_recovery"].is_object()) << h.dump();
  const Json& n = h["data_recovery"];
  EXPECT_EQ(n["active"], true);
  EXPECT_EQ(n["original"], db);
  // Prefix test: the quarantined copy sits beside the original, named with a .corrupt- suffix.
  EXPECT_EQ(n["quarantine_path"].get<std::string>().rfind(db + ".corrupt-", 0), 0u) << n["quarantine_path"];
  EXPECT_TRUE(util::file_exists(n["quarantine_path"].get<std::string>()));
  EXPECT_FALSE(n["error"].get<std::string>().empty());
  // 19 characters is the length of a date-time with seconds and no zone or fraction.
  EXPECT_EQ(n["detected_at"].get<std::string>().size(), 19u);
}

TEST(UtilitiesOpen, OpensPathsThroughTheDesktop) {
  TempDir d;
  TestApp app;
  // The fake launcher records every desktop launch the routes make while it exists, or fails each
  // one once fail_with is set.
  test::FakeLauncher launcher;
  const std::string folder = d.mkdir("Beats");
  const std::string render = d.write("Beats/beat.wav", "RIFF");
  const std::string project = d.write("Beats/beat.flp", "FLhd");
  const std::string tool = d.write("Beats/tool.exe", "MZ");
  struct Case {
    const char* route;
    Json body;
    int status;
    std::string error;  // "" for success
  } cases[] = {
      {"/api/open_folder", Json::object(), 400, "No path specified"},
      {"/api/open_folder", {{"folder", "  "}, {"path", " "}}, 400, "No path specified"},
      {"/api/open_folder", {{"path", d.file("Beats/none.wav")}}, 404, "Path not found: " + d.file("Beats/none.wav")},
      {"/api/open_folder", {{"folder", d.file("Nope")}}, 404, "Folder not found: " + d.file("Nope")},
      {"/api/open_folder", {{"folder", render}}, 404, "Folder not found: " + render},
      {"/api/open_folder", {{"path", tool}}, 500, "Refusing to open path with disallowed type: " + tool},
      {"/api/open_fl", Json::object(), 400, "No path specified"},
      {"/api/open_fl", {{"path", d.file("Beats/none.flp")}}, 404, "File not found: " + d.file("Beats/none.flp")},
      {"/api/open_fl", {{"path", tool}}, 500, "Refusing to open path with disallowed type: " + tool},
  };
  // Each refusal is checked for both status and the exact error body; blank folder and path
  // strings count as missing.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body.dump());
    auto res = app.post(c.route, c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(TestApp::json(res), (Json{{"ok", false}, {"error", c.error}}));
  }
  // No refusal may reach the launcher.
  EXPECT_TRUE(launcher.calls().empty());

  // The path wins over the folder and is shown selected; a folder alone opens; FL Studio opens projects.
  platform::configure_desktop({[] { return std::string("/opt/fl/FL64.exe"); }, nullptr});
  // The path is padded with spaces; the reveal call gets the bare render path, so it is trimmed.
  EXPECT_EQ(TestApp::json(app.post("/api/open_folder", {{"folder", folder}, {"path", " " + render + " "}})),
            (Json{{"ok", true}}));
  EXPECT_EQ(app.post("/api/open_folder", {{"folder", folder}}).status, 200);
  EXPECT_EQ(app.post("/api/open_fl", {{"path", project}}).status, 200);
  // A .wav through open_fl gets a plain Open, not the project program.
  EXPECT_EQ(app.post("/api/open_fl", {{"path", render}}).status, 200);
  platform::configure_desktop({});
  auto calls = launcher.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].action, platform::LaunchAction::Reveal);
  EXPECT_EQ(calls[0].path, render);
  EXPECT_EQ(calls[1].action, platform::LaunchAction::OpenFolder);
  EXPECT_EQ(calls[1].path, folder);
  EXPECT_EQ(calls[2].action, platform::LaunchAction::OpenWith);
  EXPECT_EQ(calls[2].program, "/opt/fl/FL64.exe");
  EXPECT_EQ(calls[3].action, platform::LaunchAction::Open);

  // A launcher failure surfaces as 500, with its message as the error.
  launcher.fail_with("no desktop session");
  auto res = app.post("/api/open_fl", {{"path", project}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(TestApp::json(res)["error"], "no desktop session");
}

}  // namespace
}  // namespace wrenly::api
