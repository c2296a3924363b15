// The /api/rendrel routes as the shipped Linux program answers them (no FL Studio there).
#include "rendrel/fl_control.h"
#include "rendrel/host.h"
#include "rendrel/queue.h"

#include "rendrel/fixture.h"
#include "settings/settings.h"
#include "support/test_app.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <gtest/gtest.h>

namespace wrenly::rendrel {
namespace {

using test::TestApp;
using util::Json;

// Drives the /api/rendrel HTTP routes through a TestApp on a host where FL Studio is never found,
// so every path that would start a render ends in a "not detected" answer instead. Before and
// after each test the shared render state is reset; SetUp writes three projects under a Beats
// library root (one of them an Ableton set) and one .flp outside it, then points beats_root at the
// library. Tests that need queued, running or finished jobs write rendrel_state directly under
// rendrel_lock through put_state, then read it back through the status, cancel and report routes.
class RendrelRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_render_state();
    // One fixed mtime for every file keeps the timestamps the index sees the same on each run.
    double t = 1700000000;
    a_ = lib_.write("Beats/Night Shift.flp", "FLhd", t);
    b_ = lib_.write("Beats/Ocean/Ocean Drive.flp", "FLhd", t);
    als_ = lib_.write("Beats/Live/Live Set.als", "ALS", t);
    // This project sits outside beats_root, so it exists on disk but is not in the index; the
    // preflight test relies on that.
    loose_ = outside_.write("Loose Idea.flp", "FLhd", t);
    app_.set_config(Json{{"beats_root", lib_.file("Beats")}});
  }
  void TearDown() override { test::reset_render_state(); }
  // Builds a row id in the form the routes answer with, lower case and forward slashes, e.g.
  // "C:\Beats\A.flp" becomes "c:/beats/a.flp".
  static std::string id_of(const std::string& path) { return util::to_lower(util::forward_slashes(path)); }
  // The failure message carries route, request and response body so a wrong status shows what the
  // server said; the JSON is still returned so later checks run.
  Json post(const std::string& route, const Json& body, int status = 200) {
    auto res = app_.post(route, body);
    EXPECT_EQ(res.status, status) << route << " " << body.dump() << " -> " << res.body;
    return TestApp::json(res);
  }

  test::TempDir lib_, outside_;
  std::string a_, b_, als_, loose_;
  TestApp app_;
};

// Each case sends raw text, so bodies that are not JSON objects reach the route. Every refusal has
// exactly {ok:false, error}. A blank project_path counts as missing, unparsable text to
// queue_batch reads as "No projects provided", while cancel gives one message for both an array
// and broken JSON.
TEST_F(RendrelRoutes, MalformedRequestsAreRefused) {
  struct Case {
    const char* route;
    std::string body;
    int status;
    const char* error;
  } cases[] = {
      {"/api/rendrel/queue", "{}", 400, "Missing id or project_path"},
      {"/api/rendrel/queue", R"({"id": "x", "project_path": "   "})", 400, "Missing id or project_path"},
      {"/api/rendrel/queue", R"({"project_path": "/x.flp"})", 400, "Missing id or project_path"},
      {"/api/rendrel/queue", R"({"id": "x", "project_path": "/no/such/project.flp"})", 404, "Project file not found"},
      {"/api/rendrel/queue_batch", "{}", 400, "No projects provided"},
      {"/api/rendrel/queue_batch", R"({"projects": []})", 400, "No projects provided"},
      {"/api/rendrel/queue_batch", "not json", 400, "No projects provided"},
      {"/api/rendrel/preflight", R"({"projects": "all"})", 400, "projects must be a list."},
      {"/api/rendrel/cancel", "[1, 2]", 400, "invalid request body"},
      {"/api/rendrel/cancel", "{broken", 400, "invalid request body"},
  };
  for (const Case& c : cases) {
    // post_raw is used because some bodies are not valid JSON and post would have to build them
    // from Json.
    auto res = app_.post_raw(c.route, c.body);
    EXPECT_EQ(res.status, c.status) << c.route << " " << c.body;
    EXPECT_EQ(TestApp::json(res), Json({{"ok", false}, {"error", c.error}})) << c.route << " " << c.body;
  }
}

// The single queue request still answers 200 with ok false. In the batch both rows are skipped:
// the .flp for the missing FL Studio, the .als for its type, and the row sent without an id is
// reported under id_of of its path.
TEST_F(RendrelRoutes, WithoutFlStudioEveryProjectPreflightsAsNotDetectedAndNothingIsQueued) {
  Json single = post("/api/rendrel/queue", {{"id", id_of(a_)}, {"project_path", a_}});
  EXPECT_EQ(single["ok"], false);
  EXPECT_EQ(single["message"], FL_NOT_DETECTED);

  Json batch = post("/api/rendrel/queue_batch",
                    {{"projects", {{{"id", id_of(a_)}, {"project_path", a_}}, {{"project_path", als_}}}}});
  EXPECT_EQ(batch["queued"], 0);
  EXPECT_EQ(batch["skipped"], 2);
  EXPECT_EQ(batch["errors"], Json::array({{{"id", id_of(a_)}, {"error", FL_NOT_DETECTED}},
                                          {{"id", id_of(als_)}, {"error", "Only .flp projects can be Rendreld"}}}));
  // With no FL Studio the status reports an empty, invalid, not running path and an empty queue.
  Json status = TestApp::json(app_.get("/api/rendrel/status"));
  EXPECT_EQ(status["queue_count"], 0);
  EXPECT_EQ(status["fl_studio_path"], "");
  EXPECT_EQ(status["fl_studio_valid"], false);
  EXPECT_EQ(status["fl_studio_running"], false);
  EXPECT_EQ(TestApp::json(app_.get("/api/rendrel/fl_state")),
            Json({{"ok", true}, {"running", false}, {"processes", Json::array()}}));
  // Closing when nothing runs still reports closed true with no remaining processes.
  EXPECT_EQ(post("/api/rendrel/close_fl", Json::object()),
            Json({{"ok", true}, {"was_running", false}, {"closed", true}, {"remaining", Json::array()}}));
}

// Rows are resolved one by one: row 0 pairs one indexed id with another indexed path, row 1 pairs
// an indexed id with an unindexed file, row 2 has only a path and takes its id from it, row 4
// exists neither in the index nor on disk. Rows that resolve cleanly (2 and 5) still stop at the
// FL Studio check.
TEST_F(RendrelRoutes, PreflightResolvesEveryRowAgainstTheIndex) {
  std::vector<Json> projects = {
      {{"id", id_of(a_)}, {"project_path", b_}},       // two indexed rows
      {{"id", id_of(a_)}, {"project_path", loose_}},   // the row's project is another file now
      {{"project_path", loose_}},                      // only on disk
      {{"id", id_of(als_)}, {"project_path", als_}},   // not FL Studio
      {{"id", "gone"}, {"project_path", outside_.file("Gone.flp")}},
      {{"id", id_of(a_)}, {"project_path", a_}},
  };
  // An explicitly empty collision_policy and output_dir are sent to check their defaults in the
  // answer's settings.
  Json r = post("/api/rendrel/preflight", {{"projects", projects}, {"collision_policy", ""}, {"output_dir", ""}});
  ASSERT_EQ(r["projects"].size(), projects.size());
  struct Row {
    std::string id, status, reason;
  } expected[] = {
      {id_of(a_), "error",
       "Project selection mismatch. Wrenly refused to render because the selected row and project path point to "
       "different projects. Refresh the list and try again."},
      {id_of(a_), "error",
       "Project selection mismatch. Wrenly refused to render because the selected row no longer matches the selected "
       ".flp path. Refresh the list and try again."},
      {id_of(loose_), "error", FL_NOT_DETECTED},
      {id_of(als_), "unsupported", "Only .flp projects can be Rendreld"},
      {"gone", "error", "Project file was not found in Wrenly's index or on disk."},
      {id_of(a_), "error", FL_NOT_DETECTED},
  };
  for (size_t i = 0; i < projects.size(); ++i) {
    EXPECT_EQ(r["projects"][i]["id"], expected[i].id) << i;
    EXPECT_EQ(r["projects"][i]["status"], expected[i].status) << i;
    EXPECT_EQ(r["projects"][i]["reason"], expected[i].reason) << i;
  }
  // Six rows add up as one unsupported, three missing (the two mismatches and the vanished file)
  // and two not_ready (the two rows stopped by FL_NOT_DETECTED).
  EXPECT_EQ(r["counts"], Json({{"total", 6}, {"queueable", 0}, {"skipped_up_to_date", 0}, {"unsupported", 1},
                               {"missing", 3}, {"already_active", 0}, {"not_ready", 2}, {"existing_target", 0}}));
  EXPECT_EQ(r["errors"].size(), 5u) << "unsupported rows are not errors";
  // The FL Studio message appears once in notes however many rows hit it.
  EXPECT_EQ(r["notes"], Json::array({FL_NOT_DETECTED}));
  EXPECT_EQ(r["settings"]["collision_policy"], "new") << "an explicitly empty policy is new";
  EXPECT_EQ(r["settings"]["output_dir"], "");
  EXPECT_EQ(r["fl_studio_path"], "");

  // Eleven failing rows: every row stays in projects, but errors holds only ten.
  std::vector<Json> eleven(11, Json{{"id", "x"}, {"project_path", "/nowhere.flp"}});
  Json many = post("/api/rendrel/preflight", {{"projects", eleven}});
  EXPECT_EQ(many["errors"].size(), 10u);
  EXPECT_EQ(many["projects"].size(), 11u);
}

// Each case sends one key and checks both the answer and the reloaded config. Worked values:
// timeout "90" rises to 300, 99999 drops to 21600, "abc" falls back to 2700, 3600.9 truncates to
// 3600; unknown mode, format and policy fall back to auto, wav and new; text is trimmed and
// lower-cased; "false" and 1 become booleans.
TEST_F(RendrelRoutes, SettingsAreNormalisedAndStoredAllOrNothing) {
  struct Case {
    const char* key;
    Json sent;
    Json stored;
  } cases[] = {
      {"rendrel_timeout_seconds", "90", 300},        {"rendrel_timeout_seconds", 99999, 21600},
      {"rendrel_timeout_seconds", "abc", 2700},      {"rendrel_timeout_seconds", 3600.9, 3600},
      {"rendrel_render_mode", " Manual ", "manual"}, {"rendrel_render_mode", "fast", "auto"},
      {"rendrel_format", " MP3", "mp3"},             {"rendrel_format", "flac", "wav"},
      {"rendrel_collision_policy", " Replace ", "replace"}, {"rendrel_collision_policy", "keep", "new"},
      {"rendrel_output_dir", "  /renders  ", "/renders"},   {"rendrel_enabled", true, true},
      {"rendrel_enabled", "false", false},           {"rendrel_keep_final_render_open", 1, true},
  };
  for (const Case& c : cases) {
    Json r = post("/api/rendrel/settings", {{c.key, c.sent}});
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["settings"][c.key], c.stored) << c.key << " " << c.sent.dump();
    // Dumping and reparsing compares the stored config as plain JSON.
    EXPECT_EQ(Json::parse(settings::load_config().dump())[c.key], c.stored) << c.key << " " << c.sent.dump();
    // Every settings answer carries the path find_windows_fl_executable reports.
    EXPECT_EQ(r["fl_studio_path"], find_windows_fl_executable());
  }

  // The names both kinds of system accept and refuse; the refusal text is the system's own.
  bool windows = rendrel_context()->host->is_windows();
  // A file named fl64.exe with junk content is accepted, and the spaces and quotes around the sent
  // path are stripped before it is stored.
  std::string lookalike = outside_.write("fl64.exe", "x");
  EXPECT_EQ(post("/api/rendrel/settings", {{"fl_studio_path", " \"" + lookalike + "\" "}})["ok"], true);
  EXPECT_EQ(settings::load_config()["fl_studio_path"], lookalike);
  struct Refusal {
    std::string path;
    const char* error;
  } refusals[] = {{outside_.write("notepad.exe", "x"),
                   windows ? "Select FL64.exe or FL.exe from your FL Studio installation folder."
                           : "Selected file does not look like FL Studio."},
                  {outside_.file("missing/FL64.exe"), "Selected file does not exist."}};
  for (const Refusal& f : refusals) {
    // The refused request also carries a valid timeout of 900; finding 3600 (the last stored case)
    // afterwards shows no part of it was kept. Each refusal answers 400.
    Json r = post("/api/rendrel/settings", {{"fl_studio_path", f.path}, {"rendrel_timeout_seconds", 900}}, 400);
    EXPECT_EQ(r, Json({{"ok", false}, {"error", f.error}}));
    EXPECT_EQ(settings::load_config()["fl_studio_path"], lookalike) << "nothing of a refused request is stored";
    EXPECT_EQ(settings::load_config()["rendrel_timeout_seconds"], 3600);
  }
  // A blank path clears the stored one.
  post("/api/rendrel/settings", {{"fl_studio_path", "  "}});
  EXPECT_EQ(settings::load_config()["fl_studio_path"], "");
}

// Replaces queue, current job and history in one locked step so routes never see a half-written
// state; history defaults to empty.
void put_state(std::vector<RenderJob> queue, std::optional<RunningJob> current, std::vector<Json> history = {}) {
  std::lock_guard<std::mutex> l(rendrel_lock());
  rendrel_state().queue = std::move(queue);
  rendrel_state().current = std::move(current);
  rendrel_state().history = std::move(history);
}

// 100 queued jobs alternate "MP3" and "wav". The status previews only the first 60 but counts and
// keys all 100, keys being id::lower-case format, e.g. job 1 gives "beat1::mp3". The worker block
// reports the defaults: timeout 2700, unknown dialog timeout 75, final render not kept open,
// policy new.
TEST_F(RendrelRoutes, StatusShowsAPreviewOfTheQueueAndEveryKey) {
  std::vector<RenderJob> queue;
  for (int i = 0; i < 100; ++i) queue.push_back({"beat" + std::to_string(i), "/p.flp", i % 2 ? "MP3" : "wav"});
  // The 40 here is read back as progress_percent and the first string as progress_stage.
  RunningJob running{{"now", "/now.flp", "wav"}, 10, 40, "Rendering Playlist in FL Studio", "Writing", 11};
  put_state(queue, running);
  Json s = TestApp::json(app_.get("/api/rendrel/status"));
  EXPECT_EQ(s["queue"].size(), 60u);
  EXPECT_EQ(s["queue_count"], 100);
  EXPECT_EQ(s["queue_keys"].size(), 100u);
  EXPECT_EQ(s["queue_keys"][1], "beat1::mp3");
  EXPECT_EQ(s["current"]["id"], "now");
  EXPECT_EQ(s["current"]["progress_percent"], 40);
  EXPECT_EQ(s["current"]["progress_stage"], "Rendering Playlist in FL Studio");
  EXPECT_EQ(s["render_mode"], "auto");
  EXPECT_EQ(s["worker"]["mode"], "fl_studio_supervised_cli_worker_0657");
  EXPECT_EQ(s["worker"]["timeout_seconds"], 2700);
  EXPECT_EQ(s["worker"]["unknown_dialog_timeout_seconds"], 75);
  EXPECT_EQ(s["worker"]["keep_final_render_open"], false);
  EXPECT_EQ(s["settings"]["rendrel_collision_policy"], "new");
}

TEST_F(RendrelRoutes, CancelClearsQueuedJobsAndFlagsTheRunningOne) {
  struct Case {
    Json body;
    int64_t cleared;
    size_t left;
    bool cancel_flag;
  } cases[] = {
      {{{"id", "a"}}, 2, 3, true},    // the queued wav job and the running mp3 job
      {Json::object(), 4, 0, true},   // every queued job; the running one is flagged, not counted
      {{{"id", "zzz"}}, 0, 4, false},
  };
  for (const Case& c : cases) {
    // State is rebuilt on each pass so every case starts from the same four queued jobs and one
    // running job.
    put_state({{"a", "/a.flp", "wav"}, {"b", "/b.flp", "wav"}, {"c", "/c.flp", "wav"}, {"b", "/b.flp", "mp3"}},
              RunningJob{{"a", "/a.flp", "mp3"}});
    {
      std::lock_guard<std::mutex> l(rendrel_lock());
      // Clearing the flag first means the check below sees only what this request set.
      rendrel_state().proc.cancel = false;
    }
    Json r = post("/api/rendrel/cancel", c.body);
    EXPECT_EQ(r, Json({{"ok", true}, {"cleared", c.cleared}})) << c.body.dump();
    std::lock_guard<std::mutex> l(rendrel_lock());
    EXPECT_EQ(rendrel_state().queue.size(), c.left) << c.body.dump();
    EXPECT_EQ(rendrel_state().proc.cancel, c.cancel_flag) << c.body.dump();
  }
}

// Right after the reset there is no current job, queue or history, so the report is refused. Once
// state exists the report is written under the user data folder's rendrel_reports: failed history
// rows read "Needs attention", cancelled ones "Cancelled", ok ones "Done"; formats are
// upper-cased, durations get one decimal, warnings join with "; " and a row without out_path shows
// "Export: none".
TEST_F(RendrelRoutes, ReportListsTheCurrentJobTheQueueAndRecentJobs) {
  EXPECT_EQ(post("/api/rendrel/report", Json::object()),
            Json({{"ok", false}, {"error", "No Rendrel activity to report yet."}}));
  put_state({{"q", "/q one.flp", "wav"}}, RunningJob{{"c", "/cur.flp", "wav"}, 0, 55, "Rendering", "Writing render"},
            {Json{{"id", "f"}, {"project_path", "/f.flp"}, {"format", "wav"}, {"ok", false}, {"duration", 3.5},
                  {"error", "FL Studio returned exit code 1."}, {"hint", "Check it."}, {"cancelled", false}},
             Json{{"id", "x"}, {"project_path", "/x.flp"}, {"format", "mp3"}, {"ok", false}, {"duration", 1.0},
                  {"error", "Cancelled."}, {"hint", "Render cancelled by the user."}, {"cancelled", true}},
             Json{{"id", "d"}, {"project_path", "/d.flp"}, {"format", "wav"}, {"ok", true}, {"duration", 12.0},
                  {"out_path", "/d.wav"}, {"warnings", {"short", "quiet"}}}});
  Json r = post("/api/rendrel/report", Json::object());
  ASSERT_EQ(r["ok"], true);
  std::string path = r["path"];
  // Both sides are resolved so a symlinked temp folder still compares as inside.
  EXPECT_TRUE(util::is_under_resolved(util::resolve_path(path), util::resolve_path(util::path_join(
                                                                    app_.user_data_dir(), "rendrel_reports"))));
  EXPECT_TRUE(util::starts_with_icase(util::base_name(path), "Rendrel-Report-"));
  std::string text = util::read_file(path).value_or("");
  std::string expected_tail =
      "## Summary\n- Rendered: 1\n- Skipped/cancelled: 1\n- Failed / needs attention: 1\n- Still queued: 1\n\n"
      "## Current job\n- Project: `/cur.flp`\n- Stage: Rendering\n- Detail: Writing render\n\n"
      "## Queue\n1. `/q one.flp`\n\n"
      "## Recent jobs\n"
      "### 1. Needs attention\n- Project: `/f.flp`\n- Format: WAV\n- Export: none\n- Duration: 3.5 seconds\n"
      "- Error: FL Studio returned exit code 1.\n- Hint: Check it.\n\n"
      "### 2. Cancelled\n- Project: `/x.flp`\n- Format: MP3\n- Export: none\n- Duration: 1.0 seconds\n"
      "- Error: Cancelled.\n- Hint: Render cancelled by the user.\n\n"
      "### 3. Done\n- Project: `/d.flp`\n- Format: WAV\n- Export: `/d.wav`\n- Duration: 12.0 seconds\n"
      "- Warnings: short; quiet\n";
  // Only the fixed opening and the version line are matched, because the Created line holds the
  // current time.
  EXPECT_TRUE(util::starts_with_icase(text, "# Wrenly Rendrel Report\n\nCreated: ")) << text;
  EXPECT_NE(text.find("\nWrenly version: 1.6.3\n\n## Summary"), std::string::npos) << text;
  ASSERT_GE(text.size(), expected_tail.size());
  // The rest of the report must end with exactly the expected summary, current job, queue and
  // recent jobs.
  EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail);
}

}  // namespace
}  // namespace wrenly::rendrel
