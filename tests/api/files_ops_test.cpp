/*
 * Tests the project file routes (rename, new version, move, audio link) and the stem cleaner they
 * rely on. The FileOps fixture builds a throwaway library: two projects, a render, an export
 * folder, a folder outside every configured root, and links that point outside, back into the
 * library or nowhere. It then configures the app and runs a complete scan. Each test posts JSON
 * through TestApp and checks three things: the reply, the tree on disk as captured by disk_state,
 * and the stored library document. Routes can start background scans, so tests wait for them
 * before reading the library and again in TearDown.
 */
#include "api/files_ops.h"

#include "library/library.h"
#include "scan/beat_row.h"
#include "scan/project_scan.h"
#include "support/test_app.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wrenly::api {
namespace {

namespace fs = std::filesystem;
using test::TestApp;
using test::TempDir;
using util::Json;

// Waits (bounded) until no background project scan runs, so that none outlives its test.
void wait_for_background_scan() {
  // The bound is 2000 polls of 5 ms, so the wait lasts about ten seconds at most before the
  // assertion below reports a scan that is still running.
  for (int i = 0; i < 2000 && scan::project_scan_background_status().building; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // ASSERT in a void helper only returns from this helper; the calling test keeps running after
  // the failure is recorded.
  ASSERT_FALSE(scan::project_scan_background_status().building);
}

// Every file and link below a folder: relative path -> content (files) or "-> target" (links).
std::map<std::string, std::string> disk_state(const std::string& root) {
  std::map<std::string, std::string> out;
  // The default iterator options do not descend into folder links, so Beats/Escape (outside) and
  // Beats/Ocean/Back (a loop back to Beats) are recorded as single entries instead of being
  // walked.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Keys are relative to the root and the map is sorted, so two snapshots of the same tree
    // compare equal entry by entry.
    std::string rel = util::from_path(fs::relative(it->path(), root));
    // The link test comes first because is_regular_file follows links: fake.wav would otherwise
    // show the text file's content, and the dangling link would be read as a file.
    if (it->is_symlink())
      out[rel] = "-> " + util::from_path(fs::read_symlink(it->path()));
    else if (it->is_regular_file())
      out[rel] = *util::read_file(util::from_path(it->path()));
    else
      out[rel] = "<dir>";
  }
  return out;
}

// The fields the user set (the scan keeps adding fingerprints to the record it finds on disk).
void expect_same_user_fields(const library::BeatMeta& a, const library::BeatMeta& b) {
  EXPECT_EQ(a.rating, b.rating);
  EXPECT_EQ(a.tags, b.tags);
  EXPECT_EQ(a.linked_audio, b.linked_audio);
  EXPECT_EQ(a.display_name, b.display_name);
  EXPECT_EQ(a.project_uid, b.project_uid);
  EXPECT_EQ(a.preferred_version_path, b.preferred_version_path);
  EXPECT_EQ(a.bounce, b.bounce);
}

// Serialises the whole stored library so a test can check that a request changed nothing at all in
// it.
std::string document_text() { return library::document_text(*library::load_data_readonly()); }

// The cases show the rules: forbidden characters and Unicode spaces become single spaces, dots and
// spaces are trimmed from both ends, and the result is capped at 140 characters. For example, 150
// x's give 140, and 139 x's plus " .tail" cut to 139 x's plus a space, which trimming removes.
TEST(SafeRenameStem, CleansUserText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Night:Shift ??? Final. ", "Night Shift Final"},
      {"a<>b|c*d\"e/f\\g", "a b c d e f g"},
      {"..", ""},
      {" ?*: ", ""},
      {"tab\there\nnewline", "tab here newline"},
      {std::string("nul\0byte", 8), "nul byte"},
      {"\u00a0Beyonc\u00e9\u3000v2\u2003", "Beyonc\u00e9 v2"},
      {"...hidden.", "hidden"},
      {std::string(150, 'x'), std::string(140, 'x')},
      {std::string(139, 'x') + " .tail", std::string(139, 'x')},  // the cut leaves no space at the end
      {std::string(139, 'x') + "\u00e9\u00e9", std::string(139, 'x') + "\u00e9"},  // characters, not bytes
  };
  // Streaming c.in names the failing input in the message, since the loop gives every case the
  // same location.
  for (const Case& c : cases) EXPECT_EQ(safe_rename_stem(c.in), c.out) << c.in;
}

// A library with two projects, a render, an export folder and folders and links that the
// refusals must not touch.
class FileOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed base mtime lets the move and copy tests check that timestamps survive: the project
    // has t, and its render has t + 60.
    const double t = 1700000000;
    night_ = lib_.write("Beats/Night Shift.flp", "FLhd night", t);
    night_wav_ = lib_.write("Beats/Night Shift.wav", "RIFF night", t + 60);
    ocean_ = lib_.write("Beats/Ocean/Ocean Drive.flp", "FLhd ocean", t + 100);
    gone_ = lib_.write("Beats/Gone.flp", "FLhd gone", t + 200);
    // Occupies the name Taken so renames and new versions to it are refused with 409.
    lib_.write("Beats/Taken.flp", "FLhd taken", t + 300);
    // An audio extension that link_audio answers with "Unsupported audio file type".
    lib_.write("Beats/notes.aif", "FORM", t);
    lib_.write("Beats/notes.txt", "text", t);
    lib_.write("stray.wav", "RIFF stray", t);  // in the library's parent folder, outside every root
    // An empty folder inside the beats root, used as the move destination.
    lib_.mkdir("Beats/Moved");
    // Inside the configured export folder, so it may be hand-linked even though it is outside the
    // beats root.
    export_wav_ = lib_.write("Exports/Night Shift (master).wav", "RIFF export", t + 90);
    // The outside folder belongs to no configured root; links and moves that resolve into it must
    // be refused.
    secret_ = outside_.write("secret.wav", "RIFF secret", t);
    outside_.mkdir("elsewhere");
    fs::create_symlink(outside_.path(), lib_.file("Beats/Escape"));  // a folder link pointing outside
    fs::create_symlink(secret_, lib_.file("Beats/escape.wav"));     // a file link pointing outside
    // A link named .wav whose target is a text file; link_audio refuses it as an unsupported type,
    // so the name alone does not qualify it.
    fs::create_symlink(lib_.file("Beats/notes.txt"), lib_.file("Beats/fake.wav"));
    // Moving Night Shift here resolves to its own folder and is refused as "already in that
    // folder".
    fs::create_symlink(lib_.file("Beats"), lib_.file("Beats/Ocean/Back"));  // leads to the project's own folder
    // A dangling link that carries the project's file name; a move into this folder is refused as
    // a name clash even though the target does not exist.
    lib_.mkdir("Beats/Dangling");
    fs::create_symlink(lib_.file("nowhere.flp"), lib_.file("Beats/Dangling/Night Shift.flp"));
    // Only Beats is a beats root and only Exports an export folder; the library folder itself and
    // the outside folder are in neither.
    app_.set_config(Json{{"beats_root", lib_.file("Beats")}, {"export_folders", {lib_.file("Exports")}}});
    // A complete scan (it waits for the audio index, so it also writes the project index file).
    rescan();
  }
  // Rename and link routes start background scans; waiting keeps any of them from still running
  // after the test ends.
  void TearDown() override { wait_for_background_scan(); }

  // A complete scan: it waits for the audio index and starts no background scan, so its rows stay
  // in memory until something changes.
  void rescan() {
    // Waiting on both sides keeps the forced scan from overlapping a scan already running and
    // leaves none behind.
    wait_for_background_scan();
    beats("?force=1&fast=0");
    wait_for_background_scan();
  }
  // The optional query string is appended to the route as given; every call expects status 200.
  Json beats(const std::string& query = "") {
    auto res = app_.get("/api/beats" + query);
    EXPECT_EQ(res.status, 200);
    return TestApp::json(res);
  }
  // Searches the rows linearly. A missing id is recorded as a non-fatal failure and an empty
  // object is returned, so later field checks fail instead of crashing.
  Json row_by_id(const Json& rows, const std::string& id) {
    for (auto& r : rows)
      if (r["id"] == id) return r;
    ADD_FAILURE() << "no row " << id;
    return Json::object();
  }
  // Ids come from paths, so a rename or move gives the project a new id; tests work out the
  // expected id from the new path.
  static std::string id_of(const std::string& path) { return scan::beat_id_for_path(path); }

  // The user's metadata on the Night Shift beat: rating, tags, a hand link to its render, the
  // render as preferred version and as the wav render record.
  void give_night_metadata() {
    ASSERT_EQ(app_.post("/api/update", {{"id", id_of(night_)}, {"rating", 4}, {"tags", {"trap", "late"}}}).status, 200);
    ASSERT_EQ(app_.post("/api/link_audio", {{"id", id_of(night_)}, {"path", night_wav_}}).status, 200);
    // Linking returns before its background scan finishes, and the scan writes the library;
    // without this wait the scan could overwrite the fields saved below.
    wait_for_background_scan();  // linking starts one; it writes the library when it ends
    // Holding the update lock across load, change and save stops another writer from saving in
    // between and dropping either change.
    std::lock_guard<std::mutex> lock(library::update_lock());
    library::Document doc = library::load_data();
    library::BeatMeta& m = doc.beats.get_or_create(id_of(night_));
    // These render references are set directly in the stored document so the rename and move tests
    // can check that each one is rewritten to the render's new path.
    m.preferred_version_path = night_wav_;
    m.preferred_version_flp = night_;
    m.bounce.wav.path = night_wav_;
    m.bounce.wav.last_result = "success";
    library::save_data(doc);
  }

  // Members are destroyed in reverse order, so app_ goes before the temp folders it points at.
  TempDir lib_, outside_;
  TestApp app_;
  std::string night_, night_wav_, ocean_, gone_, export_wav_, secret_;
};

TEST_F(FileOps, RefusalsAnswerAsSpecifiedAndLeaveDiskAndLibraryAlone) {
  // The rescan loads the new metadata into the rows held in memory before the refusals are tried.
  give_night_metadata();
  rescan();
  // The file is removed after the scan, so Gone is still a known project but has no file, which
  // yields the "file not found" and "file missing" answers below.
  fs::remove(gone_);  // the rows in memory still list it
  const std::string night = id_of(night_), gone = id_of(gone_);
  struct Case {
    const char* route;
    Json body;
    int status;
    std::string error;
  } cases[] = {
      // rename
      {"/api/rename_assets", Json::object(), 400, "missing project id or name"},
      {"/api/rename_assets", {{"id", night}, {"project_name", " ?*: . "}, {"rename_files", true}}, 400,
       "missing project id or name"},
      {"/api/rename_assets", {{"id", "/nowhere.flp"}, {"project_name", "X"}, {"rename_files", true}}, 404,
       "project not found"},
      {"/api/rename_assets", {{"id", night}, {"project_name", "Taken"}, {"rename_files", true}}, 409,
       "target already exists: Taken.flp"},
      {"/api/rename_assets", {{"id", gone}, {"project_name", "Back Again"}, {"rename_files", true}}, 409,
       "file not found"},
      // new version
      {"/api/duplicate_project_version", {{"id", night}}, 400, "missing project id or new name"},
      {"/api/duplicate_project_version", {{"id", "/nowhere.flp"}, {"new_name", "v2"}}, 404, "project not found"},
      {"/api/duplicate_project_version", {{"id", gone}, {"new_name", "Gone v2"}}, 404,
       "project file not found on disk"},
      {"/api/duplicate_project_version", {{"id", night}, {"new_name", "Taken"}}, 409, "target already exists: Taken.flp"},
      {"/api/duplicate_project_version", {{"id", night}, {"new_name", "Night Shift"}}, 409,
       "target already exists: Night Shift.flp"},
      // move, in the order of its checks
      {"/api/move_project", {{"id", night}}, 400, "missing id or destination_dir"},
      {"/api/move_project", {{"id", night}, {"destination_dir", lib_.file("Beats/Nope")}}, 404,
       "destination folder does not exist"},
      {"/api/move_project", {{"id", "/nowhere.flp"}, {"destination_dir", outside_.file("elsewhere")}}, 403,
       "destination must be inside a configured beats folder"},
      {"/api/move_project", {{"id", night}, {"destination_dir", lib_.file("Beats/Escape")}}, 403,
       "destination must be inside a configured beats folder"},
      {"/api/move_project", {{"id", night}, {"destination_dir", lib_.file("Beats/Moved/../..")}}, 403,
       "destination must be inside a configured beats folder"},
      {"/api/move_project", {{"id", night}, {"destination_dir", lib_.file("Exports")}}, 403,
       "destination must be inside a configured beats folder"},
      {"/api/move_project", {{"id", "/nowhere.flp"}, {"destination_dir", lib_.file("Beats/Moved")}}, 404,
       "project not found"},
      {"/api/move_project", {{"id", gone}, {"destination_dir", lib_.file("Beats/Moved")}}, 404, "project file missing"},
      {"/api/move_project", {{"id", night}, {"destination_dir", lib_.file("Beats")}}, 409,
       "project is already in that folder"},
      {"/api/move_project", {{"id", night}, {"destination_dir", lib_.file("Beats/Ocean/Back")}}, 409,
       "project is already in that folder"},
      {"/api/move_project", {{"id", night}, {"destination_dir", lib_.file("Beats/Dangling")}}, 409,
       "a file called Night Shift.flp already exists in the destination"},
      // hand links
      {"/api/link_audio", {{"id", night}}, 400, "Missing id or path"},
      {"/api/link_audio", {{"id", night}, {"path", lib_.file("Beats/missing.wav")}}, 404, "Audio file not found"},
      {"/api/link_audio", {{"id", night}, {"path", night_wav_ + std::string(1, '\0') + ".txt"}}, 404,
       "Audio file not found"},
      {"/api/link_audio", {{"id", night}, {"path", lib_.file("Beats/notes.aif")}}, 400, "Unsupported audio file type"},
      {"/api/link_audio", {{"id", night}, {"path", lib_.file("Beats/fake.wav")}}, 400, "Unsupported audio file type"},
      {"/api/link_audio", {{"id", night}, {"path", secret_}}, 403,
       "Audio must live inside a configured beats or export folder"},
      {"/api/link_audio", {{"id", night}, {"path", lib_.file("Beats/escape.wav")}}, 403,
       "Audio must live inside a configured beats or export folder"},
      {"/api/link_audio", {{"id", night}, {"path", lib_.file("Beats/../stray.wav")}}, 403,
       "Audio must live inside a configured beats or export folder"},
  };
  // One snapshot serves every case, so any refusal that changes the disk or the document fails at
  // that case, not at a later one.
  const auto lib_before = disk_state(lib_.path());
  const auto outside_before = disk_state(outside_.path());
  const std::string doc_before = document_text();
  for (const Case& c : cases) {
    // Labels each failure with the route and body, since every case runs through the same lines.
    SCOPED_TRACE(std::string(c.route) + " " + util::dump(c.body));
    web::Response res = app_.post(c.route, c.body);
    EXPECT_EQ(res.status, c.status);
    // The whole body is compared, so a refusal may carry nothing but ok false and the error text.
    EXPECT_EQ(TestApp::json(res), (Json{{"ok", false}, {"error", c.error}}));
    EXPECT_EQ(disk_state(lib_.path()), lib_before);
    EXPECT_EQ(disk_state(outside_.path()), outside_before);
    EXPECT_EQ(document_text(), doc_before) << "nothing stored, not even the display name";
  }
}

TEST_F(FileOps, RenameCarriesMetadataAndEveryReferenceToTheRender) {
  give_night_metadata();
  const std::string old_id = id_of(night_);
  // The project name is untidy on purpose; the stem cleaner turns it into "Night Shift Final",
  // while the render name is given separately.
  auto res = app_.post("/api/rename_assets", {{"id", old_id},
                                              {"project_name", "  Night:Shift ??? Final. "},
                                              {"render_name", "Night Shift Final"},
                                              {"rename_files", true}});
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string new_flp = lib_.file("Beats/Night Shift Final.flp");
  const std::string new_wav = lib_.file("Beats/Night Shift Final.wav");
  Json body = TestApp::json(res);
  EXPECT_EQ(body["new_id"], id_of(new_flp));
  EXPECT_EQ(body["refresh_required"], true);
  // The project file is listed first and then its render, each with its old and new path.
  EXPECT_EQ(body["renamed_files"],
            Json::array({{{"ok", true}, {"old_path", night_}, {"new_path", new_flp}, {"unchanged", false}},
                         {{"ok", true}, {"old_path", night_wav_}, {"new_path", new_wav}, {"unchanged", false}}}));
  EXPECT_EQ(lib_.read("Beats/Night Shift Final.flp"), "FLhd night");
  EXPECT_EQ(lib_.read("Beats/Night Shift Final.wav"), "RIFF night");
  EXPECT_FALSE(lib_.exists("Beats/Night Shift.flp"));
  EXPECT_FALSE(lib_.exists("Beats/Night Shift.wav"));

  // One record under both ids, knowing both paths, every render reference rewritten.
  wait_for_background_scan();
  auto doc = library::load_data_readonly();
  // The record is still found under the old id and also under the new one, and the user's fields
  // agree between the two.
  const library::BeatMeta* before = doc->beats.find(old_id);
  const library::BeatMeta* after = doc->beats.find(id_of(new_flp));
  ASSERT_TRUE(before && after);
  expect_same_user_fields(*before, *after);
  EXPECT_EQ(after->display_name, "Night Shift Final");
  EXPECT_EQ(after->name_history, std::vector<std::string>{"Night Shift Final"});
  // The aliases keep the old path before the new one.
  EXPECT_EQ(after->path_aliases, (std::vector<std::string>{night_, new_flp}));
  EXPECT_EQ(after->linked_audio, std::vector<std::string>{new_wav});
  EXPECT_EQ(after->preferred_version_path, new_wav);
  EXPECT_EQ(after->preferred_version_flp, new_flp);
  EXPECT_EQ(after->bounce.wav.path, new_wav);

  // A forced scan must show the carried metadata on the row with the new id, and the render linked
  // at its new path.
  Json row = row_by_id(beats("?force=1"), id_of(new_flp));
  EXPECT_EQ(row["rating"], 4);
  EXPECT_EQ(row["tags"], Json({"trap", "late"}));
  EXPECT_EQ(row["display_name"], "Night Shift Final");
  EXPECT_EQ(row["project_uid"], before->project_uid);
  ASSERT_EQ(row["exports"].size(), 1u);
  EXPECT_EQ(row["exports"][0]["path"], new_wav);
  EXPECT_EQ(row["exports"][0]["match_label"], "linked");
  EXPECT_EQ(row["bounce_output_path"], new_wav);
}

TEST_F(FileOps, RenameWithoutFilesOrToTheSameNameTouchesNoFile) {
  const std::string id = id_of(night_);
  const auto before = disk_state(lib_.path());
  // Renaming to the current name with rename_files set moves nothing; the file is reported as
  // unchanged and the id stays the same.
  auto res = app_.post("/api/rename_assets", {{"id", id}, {"project_name", "Night Shift"}, {"rename_files", true}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(TestApp::json(res),
            (Json{{"ok", true},
                  {"new_id", id},
                  {"refresh_required", true},
                  {"renamed_files", {{{"ok", true}, {"old_path", night_}, {"new_path", night_}, {"unchanged", true}}}}}));

  // Without rename_files, only the display name is stored: no file is listed, no refresh is asked
  // for, and the render name is not used.
  res = app_.post("/api/rename_assets", {{"id", id}, {"project_name", "Working title"}, {"render_name", "x"}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(TestApp::json(res),
            (Json{{"ok", true}, {"new_id", id}, {"refresh_required", false}, {"renamed_files", Json::array()}}));
  // The disk is compared after both requests, so neither one touched a file.
  EXPECT_EQ(disk_state(lib_.path()), before);
  wait_for_background_scan();
  const library::BeatMeta* m = library::load_data_readonly()->beats.find(id);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->display_name, "Working title");
  // The history keeps both names given, in the order they were given.
  EXPECT_EQ(m->name_history, (std::vector<std::string>{"Night Shift", "Working title"}));
}

TEST_F(FileOps, FailedRenderRenameKeepsTheProjectRenameAndRescans) {
  give_night_metadata();
  // Taking the render's target name lets the project rename succeed but makes the render rename
  // fail.
  lib_.write("Beats/Taken.wav", "RIFF taken");
  wait_for_background_scan();
  // The start time of the last background scan; a later value after the request shows the route
  // started a rescan.
  const double started_before = scan::project_scan_background_status().last_started;
  auto res = app_.post("/api/rename_assets", {{"id", id_of(night_)},
                                              {"project_name", "Night Shift Final"},
                                              {"render_name", "Taken"},
                                              {"rename_files", true}});
  ASSERT_EQ(res.status, 409);
  const std::string new_flp = lib_.file("Beats/Night Shift Final.flp");
  Json body = TestApp::json(res);
  EXPECT_EQ(body["error"], "Project renamed, but render rename failed: target already exists: Taken.wav");
  EXPECT_EQ(body["partial"]["new_id"], id_of(new_flp));
  // Only the project file appears in the partial result, because the render was never renamed.
  EXPECT_EQ(body["partial"]["renamed_files"].size(), 1u);
  EXPECT_TRUE(lib_.exists("Beats/Night Shift Final.flp"));
  EXPECT_EQ(lib_.read("Beats/Night Shift.wav"), "RIFF night");
  EXPECT_EQ(lib_.read("Beats/Taken.wav"), "RIFF taken");
  EXPECT_GT(scan::project_scan_background_status().last_started, started_before) << "the rescan was started";

  // The project rename was stored, and the render references still name the render that stayed.
  wait_for_background_scan();
  const library::BeatMeta* m = library::load_data_readonly()->beats.find(id_of(new_flp));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->display_name, "Night Shift Final");
  EXPECT_EQ(m->rating, 4);
  EXPECT_EQ(m->preferred_version_flp, new_flp);
  // The link still names the old render path, because the render stayed where it was.
  EXPECT_EQ(m->linked_audio, std::vector<std::string>{night_wav_});
}

TEST_F(FileOps, MoveCarriesMetadataProjectAndRender) {
  give_night_metadata();
  const std::string dest = lib_.file("Beats/Moved");
  // The destination has a trailing slash, yet the reply and the row's folder use the path without
  // it.
  auto res = app_.post("/api/move_project", {{"id", id_of(night_)}, {"destination_dir", dest + "/"}});
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string new_flp = lib_.file("Beats/Moved/Night Shift.flp");
  const std::string new_wav = lib_.file("Beats/Moved/Night Shift.wav");
  EXPECT_EQ(TestApp::json(res),
            (Json{{"ok", true},
                  {"moved",
                   {{{"old_path", night_}, {"new_path", new_flp}, {"kind", "project"}},
                    {{"old_path", night_wav_}, {"new_path", new_wav}, {"kind", "render"}}}},
                  {"new_id", id_of(new_flp)},
                  {"new_project_path", new_flp},
                  {"new_render_path", new_wav},
                  {"refresh_required", true}}));
  EXPECT_EQ(lib_.read("Beats/Moved/Night Shift.flp"), "FLhd night");
  EXPECT_EQ(lib_.read("Beats/Moved/Night Shift.wav"), "RIFF night");
  // The move keeps the project's modification time, the fixture's base t.
  EXPECT_DOUBLE_EQ(util::stat_path(new_flp).mtime, 1700000000);
  EXPECT_FALSE(lib_.exists("Beats/Night Shift.flp"));

  wait_for_background_scan();
  auto doc = library::load_data_readonly();
  const library::BeatMeta* m = doc->beats.find(id_of(new_flp));
  ASSERT_TRUE(m);
  // The record under the old id survives with the same user fields as the one under the new id.
  expect_same_user_fields(*m, *doc->beats.find(id_of(night_)));
  EXPECT_EQ(m->path_aliases, (std::vector<std::string>{night_, new_flp}));
  EXPECT_EQ(m->linked_audio, std::vector<std::string>{new_wav});
  EXPECT_EQ(m->bounce.wav.path, new_wav);

  Json row = row_by_id(beats("?force=1"), id_of(new_flp));
  EXPECT_EQ(row["rating"], 4);
  EXPECT_EQ(row["tags"], Json({"trap", "late"}));
  ASSERT_EQ(row["exports"].size(), 1u);
  EXPECT_EQ(row["exports"][0]["path"], new_wav);
  EXPECT_EQ(row["folder"], dest);
}

TEST_F(FileOps, MoveLeavesARenderWhoseNameIsTakenWhereItIs) {
  // Occupies the render's name in the destination before the move.
  lib_.write("Beats/Moved/Night Shift.wav", "RIFF other");
  auto res = app_.post("/api/move_project", {{"id", id_of(night_)}, {"destination_dir", lib_.file("Beats/Moved")}});
  ASSERT_EQ(res.status, 200) << res.body;
  Json body = TestApp::json(res);
  // The project still moves with status 200; only it is listed, and new_render_path is empty
  // because the render stayed.
  EXPECT_EQ(body["moved"].size(), 1u);
  EXPECT_EQ(body["new_render_path"], "");
  EXPECT_EQ(lib_.read("Beats/Night Shift.wav"), "RIFF night");
  EXPECT_EQ(lib_.read("Beats/Moved/Night Shift.wav"), "RIFF other");

  // move_render false leaves the render however free the name is.
  res = app_.post("/api/move_project",
                  {{"id", id_of(ocean_)}, {"destination_dir", lib_.file("Beats/Moved")}, {"move_render", false}});
  ASSERT_EQ(res.status, 200);
  // With move_render false, only the project is reported as moved.
  EXPECT_EQ(TestApp::json(res)["moved"].size(), 1u);
}

#ifndef _WIN32
TEST_F(FileOps, MoveToALibraryOnAnotherFileSystemCopiesThenRemoves) {
  // mkdtemp fills in the X's; if it fails, the test is skipped.
  char tmpl[] = "/dev/shm/wrenly-move-XXXXXX";
  if (!::mkdtemp(tmpl)) GTEST_SKIP() << "no /dev/shm";
  std::string other = tmpl;
  // The destructor removes the folder even when an assertion returns early; the error_code
  // overload keeps the removal from throwing.
  struct Cleanup {
    std::string p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{other};
  struct stat a, b;
  // Equal device numbers mean a plain rename would do, which is not the path this test exercises,
  // so the test is skipped.
  if (::stat(other.c_str(), &a) != 0 || ::stat(lib_.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "/dev/shm is on the same file system";
  // The other file system is added as an extra beats folder so the destination passes the root
  // check.
  app_.set_config(Json{{"beats_root", lib_.file("Beats")}, {"extra_beats_folders", {other}},
                       {"export_folders", {lib_.file("Exports")}}});
  auto res = app_.post("/api/move_project", {{"id", id_of(night_)}, {"destination_dir", other}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(*util::read_file(other + "/Night Shift.flp"), "FLhd night");
  // Copying across file systems keeps both timestamps: the project has t and the render t + 60.
  EXPECT_DOUBLE_EQ(util::stat_path(other + "/Night Shift.flp").mtime, 1700000000);
  EXPECT_DOUBLE_EQ(util::stat_path(other + "/Night Shift.wav").mtime, 1700000060);
  EXPECT_FALSE(lib_.exists("Beats/Night Shift.flp"));
  EXPECT_FALSE(lib_.exists("Beats/Night Shift.wav"));
}

TEST_F(FileOps, FilesGoBackWhenTheLibraryCannotBeSaved) {
  give_night_metadata();
  // Neither the database nor the snapshot can be written while directories stand in their place.
  const std::string data_dir = app_.user_data_dir();
  // A directory standing at each storage path makes both writes fail; the error_code overload
  // tolerates a file that is absent.
  for (const char* name : {"wrenly_data.db", "wrenly_data.json"}) {
    std::error_code ec;
    fs::remove(util::path_join(data_dir, name), ec);
    fs::create_directory(util::path_join(data_dir, name));
  }
  // Taken after the metadata is saved, so the comparison covers only what the two failing requests
  // did.
  const auto before = disk_state(lib_.path());
  auto res = app_.post("/api/rename_assets", {{"id", id_of(night_)},
                                              {"project_name", "Night Shift Final"},
                                              {"render_name", "Night Shift Final"},
                                              {"rename_files", true}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(disk_state(lib_.path()), before) << "both renames were undone";
  // The rename was undone, so the project is back at its original path and this move works on the
  // real file.
  res = app_.post("/api/move_project", {{"id", id_of(night_)}, {"destination_dir", lib_.file("Beats/Moved")}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(disk_state(lib_.path()), before) << "both moves were undone";
}
#endif

TEST_F(FileOps, NewVersionCopiesTheFileAndOnlyTheTags) {
  give_night_metadata();
  // The padded name is trimmed, so the copy is named "Night Shift v2.flp".
  auto res = app_.post("/api/duplicate_project_version", {{"id", id_of(night_)}, {"new_name", " Night Shift v2 "}});
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string copy = lib_.file("Beats/Night Shift v2.flp");
  EXPECT_EQ(TestApp::json(res), (Json{{"ok", true}, {"new_id", id_of(copy)}, {"new_path", copy}}));
  EXPECT_EQ(lib_.read("Beats/Night Shift v2.flp"), "FLhd night");
  // The copy keeps the original's modification time, and the original file stays in place.
  EXPECT_DOUBLE_EQ(util::stat_path(copy).mtime, 1700000000);
  EXPECT_EQ(lib_.read("Beats/Night Shift.flp"), "FLhd night");

  wait_for_background_scan();
  Json rows = beats("?force=1");
  Json v2 = row_by_id(rows, id_of(copy));
  // Only the tags carry over to the new version; the rating and the hand link do not, and the
  // original keeps its rating of 4.
  EXPECT_EQ(v2["tags"], Json({"trap", "late"}));
  EXPECT_EQ(v2["rating"], 0);
  EXPECT_EQ(v2["linked_audio"], nullptr);
  EXPECT_EQ(row_by_id(rows, id_of(night_))["rating"], 4);
}

TEST_F(FileOps, HandLinksAreStoredOnceAndPlayAsTheRender) {
  const std::string id = id_of(ocean_);
  // The same link is posted twice with a padded path; both calls succeed.
  for (int i = 0; i < 2; ++i) {
    auto res = app_.post("/api/link_audio", {{"id", id}, {"path", "  " + export_wav_ + " "}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(TestApp::json(res), (Json{{"ok", true}}));
  }
  // Read straight after the posts, before any scan finishes, this shows the trimmed path stored
  // only once.
  EXPECT_EQ(library::load_data_readonly()->beats.find(id)->linked_audio, std::vector<std::string>{export_wav_});
  // The link starts a rescan: its rows show the link without a forced scan.
  wait_for_background_scan();
  // No forced scan here; the row shows the link because the link route started a rescan.
  Json row = row_by_id(beats(), id);
  ASSERT_EQ(row["exports"].size(), 1u);
  EXPECT_EQ(row["exports"][0]["path"], export_wav_);
  EXPECT_EQ(row["exports"][0]["match_label"], "linked");
}

}  // namespace
}  // namespace wrenly::api
