// The Crumbs service through its routes, over a small library of generated FL Studio projects.
#include "crumbs/context.h"
#include "crumbs/service.h"
#include "rendrel/worker.h"
#include "scan/project_scan.h"
#include "support/test_app.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace wrenly::crumbs {
namespace {

using test::TestApp;
using testing::note;
using util::Json;

// Four projects in year folders, one of them unreadable and one without any notes or samples.
class CrumbsService : public ::testing::Test {
 protected:
  // Opens the shared render gate so builds run straight through unless a test closes it, then
  // writes four projects: Drums with two sample channels and one pattern, Lead with one channel
  // without a sample and a four-note pattern, Empty with a channel but no patterns, and Broken
  // holding text that is not a project. The Beats folder becomes the configured library root.
  void SetUp() override {
    rendrel::crumbs_render_gate().set();
    const double t2023 = 1700000000, t = 1720000000;  // November 2023, July 2024
    drums_ = testing::write_project(lib_, "Beats/2023/Drums.flp",
                                    {{0, "Kick", "/Samples/Drums/Kick.wav"}, {1, "Hat", "/Samples/Drums/Hat.wav"}},
                                    {{1, "Beat", {note(0, 0, 60, 0), note(96, 1, 60, 0), note(192, 0, 60, 0)}}}, t2023);
    lead_ = testing::write_project(lib_, "Beats/2024/Lead.flp", {{0, "Lead", ""}},
                                   {{2, "Hook", {note(0, 0, 57), note(96, 0, 60), note(192, 0, 64), note(288, 0, 69)}}}, t);
    empty_ = testing::write_project(lib_, "Beats/2024/Empty.flp", {{0, "Sytrus", ""}}, {}, t);
    broken_ = lib_.write("Beats/2024/Broken.flp", "not a project", t);
    app_.set_config(Json{{"beats_root", lib_.file("Beats")}});
  }
  // The gate is global, so it is reopened before the next test runs; any build is then asked to
  // stop and waited for, so no build carries over.
  void TearDown() override {
    rendrel::crumbs_render_gate().set();
    request_crumbs_stop();
    wait_for_crumbs_build_end(10);
  }

  // Beat ids are the path with forward slashes, lower-cased: "C:\Lib\A.flp" becomes
  // "c:/lib/a.flp". The tests use this form for /api/update and the beat filters, and
  // item["beat_id"] is compared against it.
  static std::string id_of(const std::string& path) { return util::to_lower(util::forward_slashes(path)); }
  // get and post check the status but still return the parsed body, so refused requests can be
  // checked through their error field.
  Json get(const std::string& route, int status = 200) {
    auto res = app_.get(route);
    EXPECT_EQ(res.status, status) << route << " -> " << res.body;
    return TestApp::json(res);
  }
  Json post(const std::string& route, const Json& body, int status = 200) {
    auto res = app_.post(route, body);
    EXPECT_EQ(res.status, status) << route << " " << body.dump() << " -> " << res.body;
    return TestApp::json(res);
  }
  // Fetching /api/beats scans the library so a beat list exists; BuildRouteRefusals shows that a
  // start without one is refused with crumbs_not_ready.
  void scan() { ASSERT_EQ(app_.get("/api/beats").status, 200); }
  // Polls the status until pred holds (10 s at most).
  Json status_until(const std::function<bool(const Json&)>& pred) {
    Json s;
    // 200 polls 50 ms apart give the 10 s bound; on timeout a failure is recorded and the last
    // status is still returned, so the caller's checks run against it.
    for (int i = 0; i < 200; ++i) {
      s = get("/api/crumbs/status");
      if (pred(s)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "status never matched: " << s.dump();
    return s;
  }
  // The scan must come first; the build counts as done only when building is false and the phase
  // is ready, not merely when building is false.
  Json build_and_wait() {
    scan();
    post("/api/crumbs/build", {{"action", "start"}});
    return status_until([](const Json& s) { return !s["building"].get<bool>() && s["phase"] == "ready"; });
  }
  // Collecting into a set makes the checks independent of sort order and of repeated names on a
  // page.
  static std::set<std::string> names(const Json& page) {
    std::set<std::string> out;
    for (const Json& item : page["items"]) out.insert(item["name"].get<std::string>());
    return out;
  }

  test::TempDir lib_;
  std::string drums_, lead_, empty_, broken_;
  TestApp app_;
};

// The six crumbs are the Drums channel crumbs Kick and Hat, its pattern crumb Beat and its two
// samples, plus Lead's channel crumb. Lead's pattern plays one channel, so it gets no pattern
// crumb, and Empty adds none. Broken still counts among the four projects and is the one
// unreadable project.
TEST_F(CrumbsService, BuildsListsAndPreviewsThroughTheRoutes) {
  EXPECT_EQ(get("/api/crumbs/status")["phase"], "not_built");
  const Json done = build_and_wait();
  EXPECT_TRUE(done["ready"].get<bool>());
  EXPECT_EQ(done["project_count"], 4);
  EXPECT_EQ(done["unreadable_projects"], 1);

  const Json all = get("/api/crumbs");
  EXPECT_EQ(names(all), (std::set<std::string>{"Kick", "Hat", "Beat", "Kick.wav", "Hat.wav", "Lead"}));
  EXPECT_EQ(get("/api/crumbs?kind=sample&sort=name&sort_dir=asc")["items"][0]["name"], "Hat.wav");
  EXPECT_EQ(names(get("/api/crumbs?search=lead")), (std::set<std::string>{"Lead"}));
  // The total is the same as the plain list's, so page 9 and this source_root value leave the
  // total unchanged.
  const Json sources = get("/api/crumbs/sources?page=9&source_root=Drums");
  EXPECT_EQ(sources["total"], all["total"]);

  // The lead's preview through the route; refusals keep their statuses.
  int64_t lead_id = 0;
  for (const Json& item : all["items"])
    if (item["name"] == "Lead") lead_id = item["id"];
  // The preview carries Lead's four notes; the ids come from the list above, so the test relies on
  // list ids and preview ids being the same.
  const Json preview = get("/api/crumbs/preview?id=" + std::to_string(lead_id));
  EXPECT_EQ(preview["notes"].size(), 4u);
  EXPECT_EQ(preview["loop_ticks"], 384);
  // A non-numeric id and a missing id both give 404. Once the project file is deleted, the id is
  // still indexed but the notes can't be read, which gives 422 instead.
  EXPECT_EQ(get("/api/crumbs/preview?id=x", 404), Json({{"ok", false}, {"error", "preview_not_found"}}));
  EXPECT_EQ(get("/api/crumbs/preview", 404)["error"], "preview_not_found");
  std::filesystem::remove(util::to_path(lead_));
  EXPECT_EQ(get("/api/crumbs/preview?id=" + std::to_string(lead_id), 422)["error"], "preview_unavailable");

  // Health, for diagnostics and the start-up report.
  const Json h = crumbs_health_snapshot();
  // Six crumbs in four projects, one of them unreadable, matching the build status above.
  EXPECT_EQ(h, Json({{"enabled", true}, {"ready", true}, {"building", false}, {"project_count", 4},
                     {"crumb_count", 6}, {"unreadable_projects", 1}}));
  EXPECT_EQ(get("/api/startup_health")["crumbs_index_ready"], true);
}

// /api/update writes Lead's rating, bpm and key into the library. The project filters below are
// answered from that library data, not from the Crumbs index alone.
TEST_F(CrumbsService, ProjectFiltersJoinTheLibrary) {
  build_and_wait();
  ASSERT_EQ(post("/api/update", {{"id", id_of(lead_)}, {"rating", 4}, {"bpm", "92"}, {"key", "Am"}})["ok"], true);
  struct Case {
    std::string query;
    std::set<std::string> names;
  } cases[] = {
      {"rating_min=3", {"Lead"}},
      {"bpm_min=100", {"Kick", "Hat", "Beat", "Kick.wav", "Hat.wav"}},  // the drums' tempo is the file's, 140
      {"bpm_min=80&bpm_max=100", {"Lead"}},
      {"bpm_min=abc", {"Kick", "Hat", "Beat", "Kick.wav", "Hat.wav", "Lead"}},  // a bound that is not a number
      {"key=am", {"Lead"}},
      {"year=2023", {"Kick", "Hat", "Beat", "Kick.wav", "Hat.wav"}},
      {"never_exported=yes&year=2024", {"Lead"}},
      {"project_key=" + id_of(lead_), {"Lead"}},
      {"project_key=" + lead_ + "&project_key=" + id_of(drums_) + "&kind=midi", {"Kick", "Hat", "Beat", "Lead"}},
      {"beat_id=" + id_of(drums_) + "&kind=sample", {"Kick.wav", "Hat.wav"}},
      {"project_key=/nowhere.flp", {}},
  };
  // Bounds that are not numbers are ignored, key matches "Am" regardless of case, project_key
  // accepts both the raw path and the id form and can repeat, and an unknown project gives an
  // empty result.
  for (const Case& k : cases) EXPECT_EQ(names(get("/api/crumbs?" + k.query)), k.names) << k.query;

  // The bpm comes back as the string given to /api/update.
  const Json item = get("/api/crumbs?search=lead")["items"][0];
  EXPECT_EQ(item["project_bpm"], "92");
  EXPECT_EQ(item["project_rating"], 4);
  EXPECT_EQ(item["beat_id"], id_of(lead_));

  // A hidden beat's crumbs never show; hidden crumbs show only when asked for.
  post("/api/update", {{"id", id_of(drums_)}, {"hidden", true}});
  // Hiding Drums removes all five of its crumbs, leaving only Lead.
  EXPECT_EQ(names(get("/api/crumbs")), (std::set<std::string>{"Lead"}));
  EXPECT_EQ(names(get("/api/crumbs?hidden=yes")), (std::set<std::string>{}));
}

// The beat list is removed by flushing the scanner's index file, deleting it and dropping the
// cached beats, so known_beat_rows is null. The list then falls back to all six indexed crumbs,
// while a bpm bound matches none of them.
TEST_F(CrumbsService, WithoutABeatListEveryIndexedProjectShows) {
  build_and_wait();
  scan::project_scanner().flush_index_file();
  std::filesystem::remove(util::to_path(app::paths().project_index_file));
  scan::invalidate_beats_cache();
  ASSERT_EQ(known_beat_rows(), nullptr);
  EXPECT_EQ(get("/api/crumbs")["total"], 6);
  EXPECT_EQ(get("/api/crumbs?bpm_min=1")["total"], 0);
}

// 606 ids are sent but only the first 500 are looked at, so Lead, placed last, gets no state. Of
// those 500, the empty id is dropped, leaving 499 states. Drums counts its 5 crumbs, Empty is
// "empty" with 0, Broken is "unreadable", and an unknown path is "missing" with no count at all.
TEST_F(CrumbsService, ProjectCountsPerBeat) {
  build_and_wait();
  Json ids = Json::array({id_of(drums_), id_of(empty_), id_of(broken_), "/nowhere/Else.flp", ""});
  for (int i = 0; i < 600; ++i) ids.push_back("/x/" + std::to_string(i) + ".flp");
  ids.push_back(id_of(lead_));  // beyond the first 500
  const Json r = post("/api/crumbs/project_counts", {{"beat_ids", ids}});
  EXPECT_EQ(r["counts"][id_of(drums_)], 5);
  EXPECT_EQ(r["states"][id_of(drums_)], "ready");
  EXPECT_EQ(r["states"][id_of(empty_)], "empty");
  EXPECT_EQ(r["counts"][id_of(empty_)], 0);
  EXPECT_EQ(r["states"][id_of(broken_)], "unreadable");
  EXPECT_EQ(r["states"]["/nowhere/Else.flp"], "missing");
  EXPECT_FALSE(r["counts"].contains("/nowhere/Else.flp"));
  EXPECT_FALSE(r["states"].contains(id_of(lead_)));
  EXPECT_EQ(r["states"].size(), 500u - 1);  // the empty id is dropped
  // beat_ids must be an array; a string gives 400.
  EXPECT_EQ(post("/api/crumbs/project_counts", {{"beat_ids", "all"}}, 400)["error"], "bad_request");
}

// Bodies that are not JSON objects get "invalid request body" and unknown actions get
// invalid_action. " RESET " passes the action check despite its case and spaces, and is refused
// only for lack of a beat list, since this test never scans.
TEST_F(CrumbsService, BuildRouteRefusals) {
  struct Case {
    std::string body;
    int status;
    const char* error;
  } cases[] = {
      {"[1]", 400, "invalid request body"},
      {"", 400, "invalid request body"},
      {R"({"action": "explode"})", 400, "invalid_action"},
      {R"({"action": "start"})", 409, "crumbs_not_ready"},  // projects are configured, no beat list yet
      {R"({"action": " RESET "})", 409, "crumbs_not_ready"},
  };
  for (const Case& k : cases) {
    auto res = app_.post_raw("/api/crumbs/build", k.body);
    EXPECT_EQ(res.status, k.status) << k.body;
    EXPECT_EQ(TestApp::json(res), Json({{"ok", false}, {"error", k.error}})) << k.body;
  }
  // None of the refusals left a build running.
  EXPECT_FALSE(crumbs_build_running());
  app_.set_config(Json{{"beats_root", lib_.file("Beats")}, {"crumbs_enabled", false}});
  EXPECT_EQ(post("/api/crumbs/build", {{"action", "start"}}, 409)["error"], "crumbs_disabled");
  EXPECT_EQ(get("/api/crumbs/status")["enabled"], false);  // read routes answer while disabled
}

// A render holds the build still; pause and resume act between projects; a reset or disabling
// Crumbs stops the build without opening the gate of a running render.
TEST_F(CrumbsService, RenderGatePauseAndStop) {
  // Closing the gate before the start means the build pauses before its first project, so
  // processed_projects stays 0.
  scan();
  rendrel::Event& gate = rendrel::crumbs_render_gate();
  gate.clear();  // a render runs
  const Json started = post("/api/crumbs/build", {{"action", "start"}});
  EXPECT_TRUE(started["building"].get<bool>());
  Json s = status_until([](const Json& s) { return s["paused"].get<bool>(); });
  EXPECT_EQ(s["phase"], "paused");
  EXPECT_EQ(s["processed_projects"], 0);
  // "start" while a build runs leaves it alone.
  EXPECT_TRUE(post("/api/crumbs/build", {{"action", "start"}})["building"].get<bool>());

  // Reset: the old build stops, the index is thrown away, a forced build starts and waits too.
  s = post("/api/crumbs/build", {{"action", "reset"}});
  // The reset starts a new build but leaves the gate closed, so the new build also pauses.
  EXPECT_FALSE(gate.is_set());
  EXPECT_TRUE(s["building"].get<bool>());
  EXPECT_FALSE(s["ready"].get<bool>());
  status_until([](const Json& s) { return s["paused"].get<bool>(); });

  // The user pauses; the render ends; the build still holds until resumed.
  post("/api/crumbs/build", {{"action", "pause"}});
  gate.set();
  // The pause is the user's, so reopening the gate must not release it; the 300 ms give the build
  // time to move on if it wrongly did.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s = get("/api/crumbs/status");
  EXPECT_TRUE(s["paused"].get<bool>());
  EXPECT_EQ(s["processed_projects"], 0);
  post("/api/crumbs/build", {{"action", "resume"}});
  s = status_until([](const Json& s) { return s["phase"] == "ready"; });
  EXPECT_EQ(s["project_count"], 4);

  // Disabling Crumbs in the settings stops a build that waits for a render; the gate stays closed.
  gate.clear();
  // force starts a build although the index is already ready.
  post("/api/crumbs/build", {{"action", "start"}, {"force", true}});
  status_until([](const Json& s) { return s["paused"].get<bool>(); });
  // Disabling through /api/config ends the waiting build within the 5 passed to
  // wait_for_crumbs_build_end, leaves the gate closed and reports phase "stopped".
  ASSERT_EQ(post("/api/config", {{"beats_root", lib_.file("Beats")}, {"crumbs_enabled", false}})["ok"], true);
  EXPECT_TRUE(wait_for_crumbs_build_end(5));
  EXPECT_FALSE(gate.is_set());
  EXPECT_EQ(get("/api/crumbs/status")["phase"], "stopped");
}

// Flags are trimmed and case-insensitive, accepting only 1, on, yes and true. Floats are trimmed,
// and trailing text or NaN gives nullopt. The source label is the folder just below a Samples or
// Sample Packs folder when a deeper folder exists, otherwise the file's parent folder, and
// "Unknown" for a bare file name.
TEST(CrumbsText, FlagsNumbersAndSourceLabels) {
  for (const char* yes : {"1", " on", "YES ", "True"}) EXPECT_TRUE(crumbs_flag(yes)) << yes;
  for (const char* no : {"", "0", "no", "y", "truthy"}) EXPECT_FALSE(crumbs_flag(no)) << no;
  EXPECT_EQ(crumbs_float(" 92.5 "), 92.5);
  EXPECT_EQ(crumbs_float("9x"), std::nullopt);
  EXPECT_EQ(crumbs_float("nan"), std::nullopt);
  struct Case {
    const char* path;
    const char* label;
  } cases[] = {{"D:\\Samples\\Drums\\Kicks\\k.wav", "Drums"},
               {"/home/me/My Sample Packs/Vinyl/loop.wav", "Vinyl"},
               {"/home/me/samples/k.wav", "samples"},
               {"/home/me/sounds/k.wav", "sounds"},
               {"k.wav", "Unknown"}};
  for (const Case& k : cases) EXPECT_EQ(crumbs_source_root_label(k.path), k.label) << k.path;
}

}  // namespace
}  // namespace wrenly::crumbs
