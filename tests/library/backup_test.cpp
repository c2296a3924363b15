// Cloud backups and the library routes, through the real program's request handling.
#include "library/cloud_backup.h"
#include "library/detail.h"
#include "library/library.h"

#include "support/test_app.h"
#include "util/app.h"
#include "util/clock.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/time.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

namespace fs = std::filesystem;

namespace wrenly::library {
namespace {

using test::LogCapture;
using test::TempDir;
using test::TestApp;

// Loads a fresh copy of the document under update_lock, lets fn change it and saves it, so each
// call is one complete save through the store; holding the lock across load and save keeps another
// writer from slipping in between.
void edit(const std::function<void(Document&)>& fn) {
  std::lock_guard<std::mutex> lock(update_lock());
  Document doc = load_data();
  fn(doc);
  save_data(doc);
}

// Collects the names of the entries directly in dir that start with prefix. rfind(prefix, 0) is a
// starts-with test, and an empty prefix matches every name. The names are sorted so tests can pick
// files by position.
std::vector<std::string> names_in(const std::string& dir, const std::string& prefix = "") {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class BackupTest : public ::testing::Test {
 protected:
  // Members are built in declaration order (clock, backups, app), so the temporary folder exists
  // before the app is configured to use it as cloud_backup_folder.
  BackupTest() : app(Json{{"cloud_backup_folder", backups.path()}}) {}
  // Points the store's tuning at the manual clock so backup throttling and file stamps follow
  // clock.advance; TearDown puts back the default tuning so later tests see real time again.
  void SetUp() override {
    StoreTuning t;
    t.clock = &clock;
    set_store_tuning(t);
  }
  void TearDown() override { set_store_tuning(StoreTuning{}); }

  // Sends the POST through the app's request handling and returns the parsed JSON body; the HTTP
  // status is stored only when the caller passes somewhere to put it.
  Json post(const std::string& route, const Json& body, int* status = nullptr) {
    auto res = app.post(route, body);
    if (status) *status = res.status;
    return TestApp::json(res);
  }

  // The clock starts at 1.75e9 epoch seconds and moves only when a test calls advance.
  util::ManualClock clock{1.75e9};
  TempDir backups;
  TestApp app;
};

// The first save writes one backup at once. A save 60 s later is throttled, and one at 660 s
// writes a second file, so the interval lies between those two offsets.
TEST_F(BackupTest, SavesWriteThrottledBackups) {
  edit([](Document& d) { d.beats.get_or_create("a").rating = 2; });
  auto first = names_in(backups.path());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], "wrenly_data-backup-" + util::local_stamp(clock.wall()) + ".json");
  Document written = detail::shape_raw_document(detail::parse_raw_document(backups.read(first[0])));
  EXPECT_EQ(written.beats.find("a")->rating, 2);
  // The backup text must match document_text of the document parsed back, so the file already
  // holds the normalised form.
  EXPECT_EQ(backups.read(first[0]), document_text(written)) << "two-space JSON of the normalised document";

  clock.advance(60);
  edit([](Document& d) { d.beats.find_mut("a")->rating = 3; });
  EXPECT_EQ(names_in(backups.path()).size(), 1u);

  clock.advance(600);
  edit([](Document& d) { d.beats.find_mut("a")->rating = 4; });
  EXPECT_EQ(names_in(backups.path()).size(), 2u);
  EXPECT_EQ(names_in(backups.path(), "wrenly_data-backup-").size(), 2u);
}

// A save with the folder missing does not throw, yet still starts the interval. At +30 s the
// folder exists but nothing is written; at +630 s the next save writes one file.
TEST_F(BackupTest, MissingFolderNeitherFailsSavesNorIsRetriedBeforeTheInterval) {
  std::string missing = backups.file("later");
  app.set_config(Json{{"cloud_backup_folder", missing}});
  edit([](Document& d) { d.beats.get_or_create("a").rating = 2; });  // no throw, nothing written
  fs::create_directories(missing);
  clock.advance(30);
  edit([](Document& d) { d.beats.find_mut("a")->rating = 3; });
  EXPECT_TRUE(names_in(missing).empty()) << "the failed attempt counts for the interval";
  clock.advance(600);
  edit([](Document& d) { d.beats.find_mut("a")->rating = 4; });
  EXPECT_EQ(names_in(missing).size(), 1u);
}

TEST_F(BackupTest, RetentionKeepsTenOfEachKindAndNothingElseIsTouched) {
  double base = util::now_epoch() - 100000;
  for (int i = 0; i < 12; ++i) {
    backups.write("wrenly_data-backup-old" + std::to_string(100 + i) + ".json", "{}", base + i * 10);
    backups.write("wrenly_data-pre-restore-old" + std::to_string(100 + i) + ".JSON", "{}", base + i * 10);
  }
  backups.write("notes.txt", "mine", base);
  backups.write("wrenly_data-backup-partial.json.tmp", "x", base);
  edit([](Document& d) { d.beats.get_or_create("a"); });
  auto kept = names_in(backups.path(), "wrenly_data-backup-old");
  ASSERT_EQ(kept.size(), 9u);  // plus the new one makes ten
  EXPECT_EQ(kept.front(), "wrenly_data-backup-old103.json");
  EXPECT_EQ(names_in(backups.path(), "wrenly_data-pre-restore-").size(), 10u);
  EXPECT_TRUE(backups.exists("wrenly_data-pre-restore-old102.JSON"));
  EXPECT_FALSE(backups.exists("wrenly_data-pre-restore-old101.JSON"));
  EXPECT_TRUE(backups.exists("notes.txt"));
  EXPECT_TRUE(backups.exists("wrenly_data-backup-partial.json.tmp"));
}

// Four files with rising mtimes: a valid two-beat document, a JSON array, unparsable text and a
// pre-restore snapshot.
TEST_F(BackupTest, ListAndVerifyReportDigestsAndValidity) {
  std::string good = backups.write("wrenly_data-backup-20260101-000000.json",
                                   R"({"beats": {"a": {}, "b": {}}, "version": 3})", 1.7e9);
  backups.write("wrenly_data-backup-20260102-000000.json", "[1, 2]", 1.7e9 + 10);
  backups.write("wrenly_data-backup-20260103-000000.json", "{broken", 1.7e9 + 20);
  backups.write("wrenly_data-pre-restore-20260104-000000.json", "{}", 1.7e9 + 30);

  Json list = TestApp::json(app.get("/api/cloud_backup/list"));
  EXPECT_EQ(list["ok"], true);
  EXPECT_EQ(list["configured"], true);
  EXPECT_EQ(list["folder"], backups.path());
  ASSERT_EQ(list["backups"].size(), 3u) << "pre-restore snapshots are not listed";
  // Row 0 is the 20260103 file, whose name and mtime are both the latest, so the list runs newest
  // first.
  EXPECT_EQ(list["backups"][0]["name"], "wrenly_data-backup-20260103-000000.json");
  EXPECT_EQ(list["backups"][0]["valid"], false);
  EXPECT_EQ(list["backups"][1]["valid"], false);
  const Json& row = list["backups"][2];
  EXPECT_EQ(row["valid"], true);
  EXPECT_EQ(row["path"], good);
  // The mtime is reported as whole seconds, 1.7e9 giving 1700000000.
  EXPECT_EQ(row["mtime"], 1700000000);
  EXPECT_EQ(row["size"], util::stat_path(good).size);
  EXPECT_EQ(row["sha256"], util::sha256_hex(backups.read("wrenly_data-backup-20260101-000000.json")));
  // Reading the file in 7-byte blocks gives the same digest as hashing the whole text.
  EXPECT_EQ(sha256_of_file(good, 7), row["sha256"]) << "block size does not matter";

  int status = 0;
  Json v = post("/api/cloud_backup/verify", {{"name", "wrenly_data-backup-20260101-000000.json"}}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(v, (Json{{"ok", true},
                     {"name", "wrenly_data-backup-20260101-000000.json"},
                     {"sha256", row["sha256"]},
                     {"valid", true},
                     {"beat_count", 2}}));
  // A JSON array parses but is no data payload: valid is false with zero beats.
  v = post("/api/cloud_backup/verify", {{"name", "wrenly_data-backup-20260102-000000.json"}}, &status);
  EXPECT_EQ(v["valid"], false);
  EXPECT_EQ(v["beat_count"], 0);
  // Unparsable text makes verify itself fail with 500, unlike the array case.
  v = post("/api/cloud_backup/verify", {{"name", "wrenly_data-backup-20260103-000000.json"}}, &status);
  EXPECT_EQ(status, 500);
  EXPECT_EQ(v["ok"], false);
}

// Each case is tried on both verify and restore. Empty, blank, "." and ".." names, and a path
// ending in "..", are refused with 400. A name whose final component names no file in the folder
// gives 404, even when it carries "../" parts.
TEST_F(BackupTest, NamesAreCheckedBeforeAnyFileIsRead) {
  backups.write("wrenly_data-backup-20260101-000000.json", R"({"beats": {}})");
  struct Case {
    Json body;
    int status;
    const char* error;
  } cases[] = {
      {Json::object(), 400, "invalid backup name"},
      {{{"name", ""}}, 400, "invalid backup name"},
      {{{"name", "   "}}, 400, "invalid backup name"},
      {{{"name", "."}}, 400, "invalid backup name"},
      {{{"name", ".."}}, 400, "invalid backup name"},
      {{{"name", "x/.."}}, 400, "invalid backup name"},
      {{{"name", "missing.json"}}, 404, "backup not found"},
      {{{"name", "../../etc/missing.json"}}, 404, "backup not found"},
  };
  for (const char* route : {"/api/cloud_backup/verify", "/api/cloud_backup/restore"}) {
    for (auto& c : cases) {
      int status = 0;
      Json res = post(route, c.body, &status);
      EXPECT_EQ(status, c.status) << route << " " << c.body.dump();
      EXPECT_EQ(res, (Json{{"ok", false}, {"error", c.error}})) << route << " " << c.body.dump();
    }
  }
  // A folder part is dropped: only the last component names the file.
  int status = 0;
  // Surrounding spaces are trimmed, and both backslash and slash count as separators, so only the
  // final file name is used.
  Json v = post("/api/cloud_backup/verify", {{"name", " C:\\elsewhere/wrenly_data-backup-20260101-000000.json "}}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(v["name"], "wrenly_data-backup-20260101-000000.json");

  // With backups disabled every name is refused.
  app.set_config(Json{{"cloud_backup_folder", ""}});
  // With the folder set to the empty string, a name that exists is still refused with 400, and the
  // list reports configured false with no rows.
  post("/api/cloud_backup/verify", {{"name", "wrenly_data-backup-20260101-000000.json"}}, &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(TestApp::json(app.get("/api/cloud_backup/list")),
            (Json{{"ok", true}, {"configured", false}, {"backups", Json::array()}}));
}

// A JSON array gives 422 with a fixed message, and truncated JSON gives 422 with the parser's text
// after a fixed prefix. The rating of 4 survives and no pre-restore snapshot appears, so both
// checks run before anything is written.
TEST_F(BackupTest, UnusableBackupsAreRefusedBeforeTheLibraryChanges) {
  edit([](Document& d) { d.beats.get_or_create("a").rating = 4; });
  backups.write("list.json", "[1, 2]");
  backups.write("broken.json", "{\"beats\": ");
  int status = 0;
  Json res = post("/api/cloud_backup/restore", {{"name", "list.json"}}, &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(res["error"], "backup file does not contain a Wrenly data payload");
  res = post("/api/cloud_backup/restore", {{"name", "broken.json"}}, &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(res["error"].get<std::string>().rfind("backup is unreadable: ", 0), 0u);
  EXPECT_EQ(load_data_readonly()->beats.find("a")->rating, 4);
  EXPECT_TRUE(names_in(backups.path(), "wrenly_data-pre-restore-").empty());
}

TEST_F(BackupTest, RestoreBringsBackTheRatingsAndKeepsThePreviousLibrary) {
  edit([](Document& d) {
    d.beats.get_or_create("c:/beats/one.flp").rating = 5;
    d.beats.get_or_create("c:/beats/two.flp").rating = 3;
    d.beats.get_or_create("c:/beats/two.flp").tags = {"keeper"};
  });
  // Only the first edit produced a backup; the next edit comes 5 s later, inside the throttle
  // interval, so this file holds ratings 5 and 3 and the "keeper" tag.
  std::string backup = names_in(backups.path(), "wrenly_data-backup-").at(0);

  clock.advance(5);
  edit([](Document& d) {
    d.beats.find_mut("c:/beats/one.flp")->rating = 1;
    d.beats.find_mut("c:/beats/two.flp")->tags = {"changed"};
    d.beats.get_or_create("c:/beats/three.flp").rating = 2;
  });
  // The static flag registers the hook once per process, even when the test body runs again;
  // counting from fired_before measures only this restore.
  static int fired = 0;
  static bool registered = false;
  if (!registered) app::add_hook(app::Hook::LibrarySaved, "backup test", [] { ++fired; });
  registered = true;
  int fired_before = fired;

  clock.advance(5);
  int status = 0;
  Json res = post("/api/cloud_backup/restore", {{"name", backup}}, &status);
  ASSERT_EQ(status, 200) << res.dump();
  // beat_count is 2 because the backup predates three.flp; the hook fires exactly once for the
  // restore's save.
  EXPECT_EQ(res, (Json{{"ok", true}, {"restored", backup}, {"beat_count", 2}}));
  EXPECT_EQ(fired - fired_before, 1);

  auto doc = load_data_readonly();
  EXPECT_EQ(doc->beats.size(), 2u);
  EXPECT_EQ(doc->beats.find("c:/beats/one.flp")->rating, 5);
  EXPECT_EQ(doc->beats.find("c:/beats/two.flp")->rating, 3);
  Json tags = TestApp::json(app.get("/api/tags"));
  EXPECT_NE(std::find(tags.begin(), tags.end(), "keeper"), tags.end());
  EXPECT_EQ(std::find(tags.begin(), tags.end(), "changed"), tags.end());

  // The library before the restore sits beside the backups.
  auto snapshots = names_in(backups.path(), "wrenly_data-pre-restore-");
  ASSERT_EQ(snapshots.size(), 1u);
  // The snapshot holds the library as it stood just before the restore: three beats, with one.flp
  // rated 1.
  Document before = detail::shape_raw_document(detail::parse_raw_document(backups.read(snapshots[0])));
  EXPECT_EQ(before.beats.find("c:/beats/one.flp")->rating, 1);
  EXPECT_EQ(before.beats.size(), 3u);

  // Restored across a restart too: it went through the database.
  detail::forget_store_state();
  EXPECT_EQ(load_data_readonly()->beats.find("c:/beats/one.flp")->rating, 5);

  // The pre-restore snapshot rolls the restore forward again.
  res = post("/api/cloud_backup/restore", {{"name", snapshots[0]}}, &status);
  // Restoring the snapshot writes one more snapshot. The clock has not moved, so that name must
  // differ from the first snapshot's within the same second.
  EXPECT_EQ(status, 200);
  EXPECT_EQ(load_data_readonly()->beats.find("c:/beats/one.flp")->rating, 1);
  EXPECT_EQ(names_in(backups.path(), "wrenly_data-pre-restore-").size(), 2u)
      << "a second snapshot in the same second gets its own name";
}

// A default app lists exactly the built-in tags.
TEST(LibraryRoutes, TagListsIncludeBuiltInsAndLabelsInUse) {
  TestApp app;
  Json tags = TestApp::json(app.get("/api/tags"));
  ASSERT_TRUE(tags.is_array());
  EXPECT_EQ(tags.size(), PREDEFINED_TAGS.size());
  EXPECT_EQ(tags[3], "🤝 Collab");
  // "✅ DONE" adds nothing, as it matches a built-in regardless of case, so only "late night" is
  // appended. "trap" likewise folds into the built-in "Trap", leaving "Phonk" as the one extra
  // genre.
  edit([](Document& d) {
    d.beats.get_or_create("a").tags = {"late night", "✅ DONE"};
    d.beats.get_or_create("a").genre = {"Phonk", "trap"};
  });
  tags = TestApp::json(app.get("/api/tags"));
  EXPECT_EQ(tags.size(), PREDEFINED_TAGS.size() + 1);
  EXPECT_EQ(tags.back(), "late night");
  Json genres = TestApp::json(app.get("/api/genre_tags"));
  EXPECT_EQ(genres.size(), GENRE_TAGS.size() + 1);
  EXPECT_EQ(genres.front(), "Trap");
  EXPECT_EQ(genres.back(), "Phonk");
  // The same route requested with false as the second argument is refused with 401.
  EXPECT_EQ(app.get("/api/tags", false).status, 401);
}

}  // namespace
}  // namespace wrenly::library
