/*
 * Exercises the config, reset-preferences and onboarding routes through TestApp, which seeds
 * config.json from a JSON object, serves requests and exposes its data folder. Most tests post a
 * body, then check three results: the JSON answer, the file at app::paths().config_file, and the
 * snapshot returned by values(). Hooks added with app::add_hook count or fail the side effects of
 * a save: folders changed, watcher restart and crumbs stop. Refusal tests compare the config.json
 * text before and after, so a refused request must leave the file byte for byte unchanged.
 */
#include "settings/settings.h"

#include "support/test_app.h"
#include "util/app.h"
#include "util/fs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

namespace wrenly::settings {
namespace {

using test::LogCapture;
using test::TestApp;
using util::Json;

TEST(ConfigRoute, GetReportsProcessValuesAndFileFlags) {
  // beats_root is listed twice, directly and in extra_beats_folders, so beats_roots below shows it
  // once with the root first: {"/beats", "/more"}.
  TestApp app({{"beats_root", "/beats"}, {"extra_beats_folders", {"/more", "/beats"}}, {"fl_studio_path", "/fl"}});
  Json cfg = TestApp::json(app.get("/api/config"));
  EXPECT_EQ(cfg["app_version"], "1.6.3");
  EXPECT_EQ(cfg["beats_roots"], Json({"/beats", "/more"}));
  EXPECT_EQ(cfg["configured"], true);
  EXPECT_EQ(cfg["fl_studio_path"], "/fl");
  // The install id is expected to be 16 characters whatever the executable is.
  EXPECT_EQ(cfg["current_install_id"].get<std::string>().size(), 16u);
  // No onboarding request has been made, so the first-run hints count as unseen for this install.
  EXPECT_EQ(cfg["startup_hints_seen_this_install"], false);
  // POST answers carry "ok", but the GET answer is the configuration alone.
  EXPECT_FALSE(cfg.contains("ok"));
}

// Folder members missing from the body are reset to empty, while crumbs_export_dir,
// fl_studio_path, crumbs_enabled and exclude_duplicates_from_progress keep their stored values.
TEST(ConfigRoute, PostIsAFullWriteOfTheFolderSettings) {
  TestApp app({{"beats_root", "/old"},
               {"extra_beats_folders", {"/x"}},
               {"export_folders", {"/exports"}},
               {"cloud_backup_folder", "/cloud"},
               {"scan_exclude_patterns", {"stems"}},
               {"crumbs_enabled", false},
               {"crumbs_export_dir", "/kits"},
               {"fl_studio_path", "/fl/FL64.exe"},
               {"progress_counting_default_version", "1.0.0"},
               {"exclude_duplicates_from_progress", false}});
  // Hooks live for the whole process: the counter must outlive this test.
  auto invalidated = std::make_shared<std::atomic<int>>(0);
  app::add_hook(app::Hook::FoldersChanged, "test", [invalidated] { ++*invalidated; });
  // The spaces around the root are trimmed before saving, so the file holds "/new".
  auto res = app.post("/api/config", {{"beats_root", "  /new  "}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(TestApp::json(res), Json({{"ok", true}}));
  // One save fires FoldersChanged exactly once.
  EXPECT_EQ(invalidated->load(), 1);

  Config file = read_json_file(app::paths().config_file);
  EXPECT_EQ(file["beats_root"], "/new");
  EXPECT_EQ(file["extra_beats_folders"], Config::array());
  EXPECT_EQ(file["export_folders"], Config::array());
  EXPECT_EQ(file["cloud_backup_folder"], "");
  EXPECT_EQ(file["scan_exclude_patterns"], Config::array());
  EXPECT_EQ(file["crumbs_enabled"], false);
  EXPECT_EQ(file["crumbs_export_dir"], "/kits");
  EXPECT_EQ(file["fl_studio_path"], "/fl/FL64.exe");
  EXPECT_EQ(file["exclude_duplicates_from_progress"], false);
  // The stored "1.0.0" is replaced by the running version, although the body never named this key.
  EXPECT_EQ(file["progress_counting_default_version"], "1.6.3");

  // The published snapshot is updated by the same request, so beats_roots now holds only the new
  // root.
  auto v = values();
  EXPECT_EQ(v->beats_roots, std::vector<std::string>({"/new"}));
  EXPECT_TRUE(v->export_folders.empty());
}

// The route runs the body through the same cleaning as a stored file before saving.
TEST(ConfigRoute, BodyMembersAreCleanedAndPatternsCompiled) {
  TestApp app;
  auto res = app.post("/api/config", {{"beats_root", "/b"},
                                      {"extra_beats_folders", {" /e ", "/e/", ""}},
                                      {"scan_exclude_patterns", {"bad(", "^Stems$"}},
                                      {"fl_studio_path", ""},
                                      {"crumbs_enabled", 0}});
  ASSERT_EQ(res.status, 200);
  auto v = values();
  // " /e " is trimmed, "/e/" loses its trailing slash and then duplicates "/e", and "" is dropped,
  // which leaves one folder.
  EXPECT_EQ(v->extra_beats_folders, std::vector<std::string>({"/e"}));
  EXPECT_EQ(v->scan_exclude_patterns, std::vector<std::string>({"^Stems$"}));
  // "bad(" does not compile, so it is dropped from both lists; each pattern that survives gets one
  // compiled regex, in the same order.
  ASSERT_EQ(v->scan_exclude_regexes.size(), 1u);
  EXPECT_TRUE(v->scan_exclude_regexes[0]->search("Stems"));
  // The number 0 is accepted and stored as false.
  EXPECT_FALSE(v->crumbs_enabled);
}

TEST(ConfigRoute, EmptyRootIsRefusedAndNothingIsWritten) {
  TestApp app(Json{{"beats_root", "/keep"}});
  std::string before = app.dir().read("config.json");
  // A root of spaces only and a body with no root give the same 400 and the same message.
  for (Json body : {Json{{"beats_root", "   "}}, Json::object()}) {
    auto res = app.post("/api/config", body);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(TestApp::json(res), Json({{"ok", false}, {"error", "No path provided"}}));
  }
  // Text that is not JSON at all is refused too; only the status is checked here.
  auto res = app.post_raw("/api/config", "{broken");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(app.dir().read("config.json"), before);
}

TEST(ConfigRoute, FoldersOfTheWrongTypeAreRefusedAndNothingIsWritten) {
  TestApp app(Json{{"beats_root", "/keep"}, {"export_folders", {"/renders"}}});
  std::string before = app.dir().read("config.json");
  // Each case pairs a body with the exact error it must produce. The later cases send a valid "/b"
  // root, so the error comes from the member under test.
  struct Case {
    Json body;
    const char* error;
  } cases[] = {
      {{{"beats_root", {"/etc"}}}, "beats_root must be a folder path (text)"},
      {{{"beats_root", {{"a", 1}}}}, "beats_root must be a folder path (text)"},
      {{{"beats_root", 5}}, "beats_root must be a folder path (text)"},
      {{{"beats_root", "/b"}, {"export_folders", "/etc"}}, "export_folders must be a list of texts"},
      {{{"beats_root", "/b"}, {"extra_beats_folders", {{"/x"}}}}, "extra_beats_folders must be a list of texts"},
      {{{"beats_root", "/b"}, {"scan_exclude_patterns", {1}}}, "scan_exclude_patterns must be a list of texts"},
      {{{"beats_root", "/b"}, {"cloud_backup_folder", {"/x"}}}, "cloud_backup_folder must be a folder path (text)"},
      {{{"beats_root", "/b"}, {"fl_studio_path", true}}, "fl_studio_path must be a folder path (text)"},
  };
  for (const auto& c : cases) {
    auto res = app.post("/api/config", c.body);
    EXPECT_EQ(res.status, 400) << c.body;
    EXPECT_EQ(TestApp::json(res), Json({{"ok", false}, {"error", c.error}})) << c.body;
  }
  EXPECT_EQ(app.dir().read("config.json"), before);
  // The published snapshot is also untouched by every refusal.
  EXPECT_EQ(values()->beats_root, "/keep");
  // Null stands for an absent member.
  EXPECT_EQ(app.post("/api/config", {{"beats_root", "/b"}, {"export_folders", nullptr}, {"fl_studio_path", nullptr}}).status,
            200);
}

// The first-run form asks for existing folders; the settings panel may keep a folder of a drive
// that is offline now.
TEST(ConfigRoute, CheckedFoldersMustExist) {
  // Folders are checked on disk only when the body sets check_folders.
  TestApp app(Json{{"beats_root", "/keep"}});
  test::TempDir disk;
  // A real folder, a second folder and a plain file give the check something to find.
  std::string beats = disk.mkdir("Beats");
  std::string bounces = disk.mkdir("Bounces");
  std::string file = disk.write("notes.txt", "x");
  std::string before = app.dir().read("config.json");
  struct Case {
    Json body;
    const char* error;
  } cases[] = {
      {{{"beats_root", disk.file("Beets")}}, "This folder does not exist: "},
      {{{"beats_root", file}}, "This is a file, not a folder: "},
      {{{"beats_root", beats}, {"export_folders", {bounces, disk.file("Renders")}}}, "This folder does not exist: "},
  };
  for (auto& c : cases) {
    Json body = c.body;
    // Each case gets check_folders added here, so the table stays free of it.
    body["check_folders"] = true;
    auto res = app.post("/api/config", body);
    EXPECT_EQ(res.status, 400) << body;
    Json j = TestApp::json(res);
    EXPECT_EQ(j["ok"], false);
    // rfind with position 0 tests that the message starts with the expected text; the path follows
    // it.
    EXPECT_EQ(j["error"].get<std::string>().rfind(c.error, 0), 0u) << j;
  }
  // The full message ends with the path that failed.
  EXPECT_EQ(TestApp::json(app.post("/api/config", {{"beats_root", disk.file("Beets")}, {"check_folders", true}}))["error"],
            "This folder does not exist: " + disk.file("Beets"));
  EXPECT_EQ(app.dir().read("config.json"), before);
  EXPECT_EQ(app.post("/api/config", {{"beats_root", beats}, {"export_folders", {bounces}}, {"check_folders", true}}).status, 200);
  // Without check_folders, a folder that does not exist, such as one on an offline drive, is
  // saved.
  EXPECT_EQ(app.post("/api/config", {{"beats_root", disk.file("Offline")}}).status, 200);
}

TEST(ConfigRoute, AnUnreadableFileIsKeptAsideBeforeTheFirstWrite) {
  TestApp app;
  LogCapture log;
  // The JSON is cut off mid-string, so it cannot be parsed.
  std::string damaged = R"({"beats_root": "/my/beats", "export_folders": ["/my/ren)";  // cut short
  app.dir().write("config.json", damaged);
  // Loading falls back to defaults and publishes them, which is why beats_root reads empty below.
  settings::publish_values(load_config());
  EXPECT_EQ(values()->beats_root, "");  // the program runs on defaults meanwhile

  // The first write (here the first-run hint) must not destroy the producer's folders.
  ASSERT_EQ(app.post("/api/onboarding").status, 200);
  std::vector<std::string> kept;
  // Only files whose names start with "config.json.corrupt-" count as copies kept aside.
  for (const auto& e : std::filesystem::directory_iterator(app.dir().path()))
    if (e.path().filename().string().rfind("config.json.corrupt-", 0) == 0) kept.push_back(e.path().string());
  ASSERT_EQ(kept.size(), 1u);
  // The copy must hold the damaged text byte for byte.
  EXPECT_EQ(util::read_file(kept[0]).value_or(""), damaged);
  EXPECT_TRUE(log.contains("was unreadable"));
  EXPECT_TRUE(log.contains("kept it as ")) << log.all();
  // The log names the copy's file name, so a user can find it.
  EXPECT_TRUE(log.contains(std::filesystem::path(kept[0]).filename().string())) << log.all();
  // The new file is written after the copy is made, and holds the onboarding flag.
  EXPECT_EQ(read_json_file(app::paths().config_file)["first_time_hints_seen"], true);

  // A readable file is never copied aside.
  ASSERT_EQ(app.post("/api/onboarding").status, 200);
  size_t copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(app.dir().path()))
    copies += e.path().filename().string().rfind("config.json.corrupt-", 0) == 0;
  EXPECT_EQ(copies, 1u);
}

TEST(ConfigRoute, WatcherFailureIsLoggedAndCrumbsAreStoppedWhenDisabled) {
  TestApp app;
  LogCapture log;
  auto stopped = std::make_shared<std::atomic<int>>(0);
  // The watcher hook throws, to show that a restart failure does not fail the request.
  app::add_hook(app::Hook::WatcherRestart, "watcher", [] { throw std::runtime_error("inotify gone"); });
  app::add_hook(app::Hook::CrumbsStop, "crumbs", [stopped] { ++*stopped; });
  auto res = app.post("/api/config", {{"beats_root", "/b"}, {"crumbs_enabled", false}});
  // The request still answers 200 even though the watcher hook threw.
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(stopped->load(), 1);
  // The warning quotes the exception's message.
  EXPECT_TRUE(log.contains("WARNING | Watcher restart after config change failed: inotify gone"));
  // Turning crumbs on does not call the stop hook, so the count stays at 1.
  app.post("/api/config", {{"beats_root", "/b"}, {"crumbs_enabled", true}});
  EXPECT_EQ(stopped->load(), 1);
}

// When the save fails, nothing is published and the answer gives no detail.
TEST(ConfigRoute, FailedSaveAnswers500AndKeepsTheValues) {
  TestApp app(Json{{"beats_root", "/before"}});
  // A folder where config.json should be makes the atomic replace fail.
  std::remove(app::paths().config_file.c_str());
  // Writing blocker inside config.json makes config.json a folder, so replacing it with a file
  // fails.
  app.dir().write("config.json/blocker", "");
  auto res = app.post("/api/config", {{"beats_root", "/after"}});
  EXPECT_EQ(res.status, 500);
  // The answer points to the runtime log instead of giving the cause.
  EXPECT_EQ(TestApp::json(res)["error"], "Internal error. See wrenly_runtime.log for details.");
  // Values are published only after a successful save, so the old root is still the one in use.
  EXPECT_EQ(values()->beats_root, "/before");
}

// Reset clears patterns and preference values but keeps the folder settings.
TEST(ResetPreferences, ClearsPreferencesButKeepsFolders) {
  TestApp app({{"beats_root", "/b"},
               {"scan_exclude_patterns", {"x"}},
               {"exclude_duplicates_from_progress", false},
               {"progress_counting_default_version", "1.6.3"},
               {"rendrel_format", "mp3"},
               {"rendrel_render_mode", "manual"},
               {"cloud_backup_folder", "/cloud"}});
  auto res = app.post("/api/config/reset_preferences");
  ASSERT_EQ(res.status, 200);
  Json cfg = TestApp::json(app.get("/api/config"));
  EXPECT_EQ(cfg["scan_exclude_patterns"], Json::array());
  // exclude_duplicates_from_progress returns to its default, true.
  EXPECT_EQ(cfg["exclude_duplicates_from_progress"], true);
  EXPECT_EQ(cfg["beats_root"], "/b");
  EXPECT_EQ(cfg["cloud_backup_folder"], "/cloud");
  Config file = read_json_file(app::paths().config_file);
  // rendrel_format returns to "wav", yet rendrel_render_mode keeps "manual", so the reset does not
  // cover every rendrel key.
  EXPECT_EQ(file["rendrel_format"], "wav");
  EXPECT_EQ(file["rendrel_render_mode"], "manual");
}

TEST(Onboarding, CrumbsOnlyWritesLeaveFirstRunFlagsAlone) {
  TestApp app;
  // A body with only crumbs_hints_seen sets that flag and leaves the first-run flags false.
  Json out = TestApp::json(app.post("/api/onboarding", {{"crumbs_hints_seen", true}}));
  EXPECT_EQ(out["crumbs_hints_seen"], true);
  EXPECT_EQ(out["first_time_hints_seen"], false);
  EXPECT_EQ(TestApp::json(app.get("/api/config"))["startup_hints_seen_this_install"], false);

  // An empty body marks the first-run hints seen for this version and this install, and keeps the
  // crumbs flag.
  out = TestApp::json(app.post("/api/onboarding"));
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["first_time_hints_seen"], true);
  EXPECT_EQ(out["first_time_hints_version"], "1.6.3");
  EXPECT_EQ(out["crumbs_hints_seen"], true);
  Json cfg = TestApp::json(app.get("/api/config"));
  // The stored install id equals the current one, which is what makes
  // startup_hints_seen_this_install true.
  EXPECT_EQ(out["first_time_hints_install_id"], cfg["current_install_id"]);
  EXPECT_EQ(cfg["startup_hints_seen_this_install"], true);

  // Values given in the body win over what an empty post would set.
  out = TestApp::json(app.post("/api/onboarding", {{"first_time_hints_seen", false}, {"first_time_hints_install_id", "abc"}}));
  EXPECT_EQ(out["first_time_hints_seen"], false);
  EXPECT_EQ(out["first_time_hints_install_id"], "abc");
}

}  // namespace
}  // namespace wrenly::settings
