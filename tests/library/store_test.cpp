// The library store with real files: the database, the snapshot, legacy files, damaged and
// half-written stores, failed writes and the key-value table.
#include "library/detail.h"
#include "library/library.h"
#include "library/sqlite.h"

#include "support/test_app.h"
#include "util/app.h"
#include "util/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace wrenly::library {
namespace {

using test::LogCapture;
using test::TestApp;

// ---- helpers --------------------------------------------------------------------------------

struct Row {
  std::string id;
  std::string meta;
};

std::vector<Row> db_rows(const std::string& path) {
  sql::Database db(path, sql::Database::Mode::ReadWrite, 1000);
  auto st = db.prepare("SELECT id, meta FROM beats ORDER BY rowid");
  std::vector<Row> out;
  while (st.step()) out.push_back(Row{std::string(st.column_text(0)), std::string(st.column_text(1))});
  return out;
}

std::map<std::string, int> db_ratings(const std::string& path) {
  std::map<std::string, int> out;
  for (auto& r : db_rows(path)) out[r.id] = Json::parse(r.meta).value("rating", -1);
  return out;
}

std::optional<std::string> db_kv(const std::string& path, const std::string& key) {
  sql::Database db(path, sql::Database::Mode::ReadWrite, 1000);
  auto st = db.prepare("SELECT value FROM kv WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return std::string(st.column_text(0));
}

// A database written by hand: rows as given, the version marker only when given.
void make_db(const std::string& path, const std::vector<Row>& rows, std::optional<std::string> version = "3") {
  sql::Database db(path, sql::Database::Mode::ReadWriteCreate, 1000);
  db.exec("CREATE TABLE IF NOT EXISTS beats (id TEXT PRIMARY KEY, meta TEXT NOT NULL)");
  db.exec("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  sql::Transaction tx(db);
  for (auto& r : rows) db.prepare("INSERT INTO beats(id, meta) VALUES(?1, ?2)").bind(1, r.id).bind(2, r.meta).run();
  if (version) db.prepare("INSERT INTO kv(key, value) VALUES('version', ?1)").bind(1, *version).run();
  tx.commit();
}

std::string snapshot(const std::map<std::string, int>& ratings, int version = 3) {
  Json beats = Json::object();
  for (auto& [id, r] : ratings) beats[id] = Json{{"rating", r}};
  return Json{{"beats", beats}, {"version", version}}.dump();
}

void edit(const std::function<void(Document&)>& fn) {
  std::lock_guard<std::mutex> lock(update_lock());
  Document doc = load_data();
  fn(doc);
  save_data(doc);
}

std::map<std::string, int> ratings(const Document& d) {
  std::map<std::string, int> out;
  for (auto [id, meta] : d.beats) out[id] = meta.rating;
  return out;
}

std::vector<std::string> names_starting(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Holds an exclusive lock on a database until destroyed (another program using the file).
class OutsideLock {
 public:
  explicit OutsideLock(const std::string& path) : db_(path, sql::Database::Mode::ReadWrite, 0) {
    db_.exec("BEGIN EXCLUSIVE");
  }
  ~OutsideLock() { db_.exec("ROLLBACK"); }

 private:
  sql::Database db_;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreTuning t;
    t.busy_timeout_seconds = 0.05;
    set_store_tuning(t);
  }
  void TearDown() override { set_store_tuning(StoreTuning{}); }
  std::string db() const { return app::paths().data_db_file; }
  std::string json() const { return app::paths().data_file; }
  std::string dir() const { return app::paths().user_data_dir; }
  // A restart of the program: nothing in memory survives.
  void restart() { detail::forget_store_state(); }

  TestApp app;
};

// ---- normal running -------------------------------------------------------------------------

TEST_F(StoreTest, FreshInstallLoadsEmptyAndWritesNothing) {
  EXPECT_TRUE(load_data_readonly()->beats.empty());
  EXPECT_EQ(load_data().version, 3);
  EXPECT_FALSE(util::path_exists(db()));
  EXPECT_FALSE(util::path_exists(json()));
  EXPECT_FALSE(data_corruption_notice().active);
  EXPECT_EQ(data_file_signature(), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST_F(StoreTest, SavesWriteOnlyChangedRowsAndKeepDocumentOrder) {
  edit([](Document& d) {
    d.beats.get_or_create("c:/beats/zed.flp").rating = 2;
    d.beats.get_or_create("c:/beats/ábc.flp").rating = 9;  // normalised on save
    d.beats.get_or_create("c:/beats/mid.flp").tags = {"🤝 Collab"};
  });
  EXPECT_EQ(last_write_stats().rows_touched, 3);
  EXPECT_TRUE(last_write_stats().full_rewrite);
  EXPECT_EQ(db_kv(db(), "version"), "3");
  EXPECT_FALSE(util::path_exists(json())) << "ordinary saves leave the snapshot alone";
  EXPECT_EQ(load_data_readonly()->beats.find("c:/beats/ábc.flp")->rating, 5);
  EXPECT_EQ(load_data_readonly()->beats.find("c:/beats/mid.flp")->artists, std::vector<std::string>{"Unnamed collab"});

  edit([](Document&) {});
  EXPECT_EQ(last_write_stats().rows_touched, 0);
  EXPECT_FALSE(last_write_stats().full_rewrite);

  edit([](Document& d) { d.beats.find_mut("c:/beats/mid.flp")->rating = 4; });
  EXPECT_EQ(last_write_stats().rows_touched, 1);
  EXPECT_EQ(db_ratings(db())["c:/beats/mid.flp"], 4);

  // A change that normalises back to the stored record is no change.
  edit([](Document& d) { d.beats.find_mut("c:/beats/mid.flp")->tags = {"🤝 Collab"}; });
  EXPECT_EQ(last_write_stats().rows_touched, 0);

  edit([](Document& d) { d.beats.erase("c:/beats/zed.flp"); });
  EXPECT_EQ(last_write_stats().rows_touched, 1);
  EXPECT_EQ(db_rows(db()).size(), 2u);

  edit([](Document& d) { d.beats.get_or_create("c:/beats/new.flp"); });
  restart();
  EXPECT_EQ(load_data_readonly()->beats.ids(),
            (std::vector<std::string>{"c:/beats/ábc.flp", "c:/beats/mid.flp", "c:/beats/new.flp"}));
  EXPECT_NE(data_file_signature().first, 0);
}

TEST_F(StoreTest, ReadersShareOneDocumentAndWritersGetTheirOwnCopy) {
  edit([](Document& d) { d.beats.get_or_create("a").rating = 1; });
  auto r1 = load_data_readonly();
  auto r2 = load_data_readonly();
  EXPECT_EQ(r1.get(), r2.get());
  Document mine = load_data();
  mine.beats.find_mut("a")->rating = 3;
  EXPECT_EQ(r1->beats.find("a")->rating, 1);
  save_data(mine);
  EXPECT_EQ(r1->beats.find("a")->rating, 1) << "an older reader keeps its consistent state";
  EXPECT_EQ(load_data_readonly()->beats.find("a")->rating, 3);
}

// The start-up's first rows read their own records while the whole library is still being read; a
// store that cannot answer that way gets the whole load, with everything that load does.
TEST_F(StoreTest, AFewRecordsComeStraightFromTheStoreUntilTheLibraryIsLoaded) {
  const std::vector<Row> rows = {{"a", R"({"rating": 1})"}, {"b", R"({"rating": 2})"}, {"c", R"({"rating": 3})"},
                                 {"bad", "{not json"}};
  const std::vector<std::string> asked = {"a", "c", "missing", "bad"};
  struct Case {
    const char* name;
    std::function<void(TestApp&, const std::string& db)> make;
    std::map<std::string, int> answer;
  };
  const std::vector<Case> cases = {
      {"current store: only the records asked for", [&](TestApp&, const std::string& db) { make_db(db, rows); },
       {{"a", 1}, {"c", 3}}},
      {"older version: the whole load, migrated", [&](TestApp&, const std::string& db) { make_db(db, rows, "2"); },
       {{"a", 1}, {"b", 2}, {"c", 3}}},
      {"never completely written: the whole load",
       [&](TestApp&, const std::string& db) { make_db(db, rows, std::nullopt); }, {}},
      {"snapshot only: the whole load imports it",
       [](TestApp& a, const std::string&) { a.dir().write("wrenly_data.json", snapshot({{"a", 4}, {"b", 5}})); },
       {{"a", 4}, {"b", 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp fresh;
    c.make(fresh, db());
    EXPECT_EQ(ratings(*load_records_readonly(asked)), c.answer);
    EXPECT_FALSE(data_corruption_notice().active);
  }

  // Once the library is loaded, it is the answer.
  TestApp fresh;
  make_db(db(), rows);
  auto whole = load_data_readonly();
  EXPECT_EQ(load_records_readonly(asked).get(), whole.get());
  edit([](Document& d) { d.beats.find_mut("a")->rating = 5; });
  EXPECT_EQ(load_records_readonly(asked)->beats.find("a")->rating, 5);
}

TEST_F(StoreTest, ConcurrentReadChangeWriteCyclesLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 15; ++i) {
        edit([&](Document& d) {
          d.beats.get_or_create("shared").notes += "x";
          d.beats.get_or_create("own" + std::to_string(t)).notes += "y";
        });
        (void)load_data_readonly();
      }
    });
  }
  for (auto& th : threads) th.join();
  restart();
  auto doc = load_data_readonly();
  EXPECT_EQ(doc->beats.find("shared")->notes.size(), 60u);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(doc->beats.find("own" + std::to_string(t))->notes.size(), 15u);
}

TEST_F(StoreTest, OutsideReplacementOfTheDatabaseIsSeenByTheNextLoad) {
  edit([](Document& d) { d.beats.get_or_create("x").rating = 1; });
  std::string other = app.dir().file("other.db");
  make_db(other, {{"x", R"({"rating": 4})"}, {"y", R"({"rating": 2})"}});
  fs::rename(other, db());
  EXPECT_EQ(ratings(*load_data_readonly()), (std::map<std::string, int>{{"x", 4}, {"y", 2}}));
  // The next save diffs against what the file holds now, not against the document before.
  edit([](Document& d) { d.beats.find_mut("y")->rating = 3; });
  EXPECT_EQ(db_ratings(db()), (std::map<std::string, int>{{"x", 4}, {"y", 3}}));
}

// ---- first start, legacy and half-written stores ----------------------------------------------

TEST_F(StoreTest, SnapshotAndLegacyFilesAreImportedOnce) {
  struct Case {
    const char* file;  // where the old data sits
    bool copied_to_snapshot;
  } cases[] = {{"wrenly_data.json", false}, {"velbrook_data.json", true}};
  for (auto& c : cases) {
    TestApp fresh;
    LogCapture log;
    std::string text = snapshot({{"b", 2}, {"a", 4}});
    fresh.dir().write(c.file, text);
    EXPECT_EQ(ratings(*load_data_readonly()), (std::map<std::string, int>{{"a", 4}, {"b", 2}})) << c.file;
    EXPECT_EQ(db_ratings(db()), (std::map<std::string, int>{{"a", 4}, {"b", 2}})) << c.file;
    EXPECT_TRUE(log.contains("Data store migrated: 2 beats imported from " + json())) << c.file;
    EXPECT_EQ(fresh.dir().read("wrenly_data.json"), text) << "the snapshot stays as written";
    EXPECT_FALSE(data_corruption_notice().active);
    restart();
    LogCapture again;
    EXPECT_EQ(load_data_readonly()->beats.size(), 2u);
    EXPECT_FALSE(again.contains("Data store migrated")) << "imported once";
  }
}

TEST_F(StoreTest, DatabaseWithoutCompletionMarkerIsTreatedAsAbsent) {
  for (bool with_snapshot : {false, true}) {
    TestApp fresh;
    make_db(db(), {{"s1", R"({"rating": 1})"}, {"s2", "{}"}, {"s3", "{}"}}, std::nullopt);
    if (with_snapshot) fresh.dir().write("wrenly_data.json", snapshot({{"snap", 5}}));
    auto doc = load_data_readonly();
    if (with_snapshot) {
      EXPECT_EQ(ratings(*doc), (std::map<std::string, int>{{"snap", 5}}));
      EXPECT_EQ(db_ratings(db()), (std::map<std::string, int>{{"snap", 5}})) << "imported whole";
    } else {
      EXPECT_TRUE(doc->beats.empty());
      edit([](Document& d) { d.beats.get_or_create("new").rating = 2; });
      EXPECT_TRUE(last_write_stats().full_rewrite);
      EXPECT_EQ(db_ratings(db()), (std::map<std::string, int>{{"new", 2}})) << "the three stale rows are gone";
    }
    EXPECT_EQ(db_kv(db(), "version"), "3");
  }
}

TEST_F(StoreTest, NewerVersionStoresLoadBestEffortAndAreStoredAsVersion3) {
  for (bool in_db : {true, false}) {
    TestApp fresh;
    LogCapture log;
    const char* rec = R"({"rating": 3, "future_field": {"x": 1}})";
    if (in_db)
      make_db(db(), {{"a", rec}, {"b", rec}}, "5");
    else
      fresh.dir().write("wrenly_data.json", std::string(R"({"version": 5, "beats": {"a": )") + rec + R"(, "b": )" +
                                                rec + R"(}, "future_top": 1})");
    auto doc = load_data_readonly();
    EXPECT_EQ(ratings(*doc), (std::map<std::string, int>{{"a", 3}, {"b", 3}}));
    EXPECT_TRUE(log.contains("Data file version 5 is newer than this build supports (3)")) << in_db;
    edit([](Document& d) { d.beats.find_mut("a")->rating = 1; });
    for (auto& r : db_rows(db())) EXPECT_EQ(r.meta.find("future_field"), std::string::npos) << r.id;
    EXPECT_EQ(db_kv(db(), "version"), "3");
  }
}

TEST_F(StoreTest, UnreadableRowIsSkippedAndTheRestLoads) {
  make_db(db(), {{"good", R"({"rating": 2})"}, {"bad", "{not json"}, {"list", "[1]"}});
  LogCapture log;
  EXPECT_EQ(ratings(*load_data_readonly()), (std::map<std::string, int>{{"good", 2}}));
  EXPECT_TRUE(log.contains("2 unreadable beat record(s) skipped while loading " + db() + "."));
  EXPECT_FALSE(data_corruption_notice().active);
}

// ---- damaged stores -------------------------------------------------------------------------

// A real database whose table pages were overwritten.
void make_damaged_db(const std::string& path) {
  std::vector<Row> rows;
  for (int i = 0; i < 300; ++i) rows.push_back(Row{"beat" + std::to_string(i), R"({"notes": ")" + std::string(400, 'n') + "\"}"});
  make_db(path, rows);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string junk(4096 * 6, '\xA5');
  f.seekp(4096 * 2);
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

TEST_F(StoreTest, DamagedDatabaseIsMovedAsideAndTheLibraryRecovered) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"not a database", [](const std::string& p) { util::atomic_write(p, std::string(2048, 'Z')); }},
      {"damaged pages", make_damaged_db},
      {"foreign table layout",
       [](const std::string& p) {
         sql::Database d(p, sql::Database::Mode::ReadWriteCreate, 1000);
         d.exec("CREATE TABLE beats (name TEXT, value INTEGER)");
         d.exec("CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
         d.exec("INSERT INTO kv VALUES('version', '3')");
       }},
  };
  for (auto& c : cases) {
    for (bool with_snapshot : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (with_snapshot ? " with snapshot" : " without snapshot"));
      TestApp fresh;
      c.make(db());
      std::string original = *util::read_file(db());
      fresh.dir().write("wrenly_data.db-journal", "journal bytes");
      if (with_snapshot) fresh.dir().write("wrenly_data.json", snapshot({{"kept", 4}}));

      auto doc = load_data_readonly();
      auto quarantined = names_starting(dir(), "wrenly_data.db.corrupt-");
      ASSERT_GE(quarantined.size(), 1u);
      std::string qpath = util::path_join(dir(), quarantined[0]);
      EXPECT_EQ(*util::read_file(qpath), original);
      // No journal stays beside the new database: it went with the file (unless SQLite itself
      // discarded it as not belonging to a database).
      EXPECT_FALSE(util::path_exists(db() + "-journal"));
      if (quarantined.size() > 1) {
        EXPECT_EQ(quarantined[1], quarantined[0] + "-journal");
        EXPECT_EQ(*util::read_file(qpath + "-journal"), "journal bytes");
      }

      CorruptionNotice notice = data_corruption_notice();
      if (with_snapshot) {
        EXPECT_EQ(ratings(*doc), (std::map<std::string, int>{{"kept", 4}}));
        EXPECT_EQ(db_ratings(db()), (std::map<std::string, int>{{"kept", 4}})) << "imported into a new database";
        EXPECT_FALSE(notice.active);
      } else {
        EXPECT_TRUE(doc->beats.empty());
        EXPECT_FALSE(util::path_exists(db()));
        EXPECT_TRUE(notice.active);
        EXPECT_EQ(notice.original, db());
        EXPECT_EQ(notice.quarantine_path, qpath);
        EXPECT_FALSE(notice.error.empty());
        EXPECT_EQ(notice.detected_at.size(), 19u);
        // The store works again from the next save on.
        edit([](Document& d) { d.beats.get_or_create("after").rating = 1; });
        EXPECT_EQ(db_ratings(db()), (std::map<std::string, int>{{"after", 1}}));
      }
    }
  }
}

TEST_F(StoreTest, TransientFailuresLeaveTheDatabaseAlone) {
  edit([](Document& d) { d.beats.get_or_create("a").rating = 3; });
  std::string before = *util::read_file(db());
  restart();
  {
    OutsideLock busy(db());
    EXPECT_THROW(load_data_readonly(), StoreError);
    auto res = app.get("/api/tags");
    EXPECT_EQ(res.status, 500);
  }
  EXPECT_TRUE(names_starting(dir(), "wrenly_data.db.corrupt-").empty());
  EXPECT_EQ(*util::read_file(db()), before);
  EXPECT_FALSE(data_corruption_notice().active);
  EXPECT_EQ(ratings(*load_data_readonly()), (std::map<std::string, int>{{"a", 3}}));

  // A database path that cannot be opened as a file.
  TestApp other;
  fs::create_directories(db());
  EXPECT_THROW(load_data_readonly(), StoreError);
  EXPECT_TRUE(util::dir_exists(db()));
  EXPECT_TRUE(names_starting(dir(), "wrenly_data.db.corrupt-").empty());
}

TEST_F(StoreTest, DamagedSnapshotIsCopiedAsideAndLegacyFilesTried) {
  for (bool with_legacy : {true, false}) {
    SCOPED_TRACE(with_legacy ? "with legacy file" : "without legacy file");
    TestApp fresh;
    fresh.dir().write("wrenly_data.json", "{\"beats\": {\"a\": ");
    if (with_legacy) fresh.dir().write("velbrook_data.json", snapshot({{"legacy", 2}}));
    auto doc = load_data_readonly();
    auto copies = names_starting(dir(), "wrenly_data.json.corrupt-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fresh.dir().read(copies[0]), "{\"beats\": {\"a\": ");
    EXPECT_EQ(fresh.dir().read("wrenly_data.json"), "{\"beats\": {\"a\": ") << "the snapshot itself stays";
    if (with_legacy) {
      EXPECT_EQ(ratings(*doc), (std::map<std::string, int>{{"legacy", 2}}));
      EXPECT_FALSE(data_corruption_notice().active);
    } else {
      EXPECT_TRUE(doc->beats.empty());
      EXPECT_TRUE(data_corruption_notice().active);
      EXPECT_EQ(data_corruption_notice().original, json());
    }
  }
}

// ---- failed writes --------------------------------------------------------------------------

TEST_F(StoreTest, FailedDatabaseWriteFallsBackToSnapshotAndLosesNoEdit) {
#ifdef _WIN32
  // Windows renames no file another connection holds open: the database always stays in place.
  for (bool sideline_blocked : {true}) {
#else
  for (bool sideline_blocked : {false, true}) {
#endif
    SCOPED_TRACE(sideline_blocked ? "database stays in place" : "database moved to .stale");
    TestApp fresh;
    LogCapture log;
    edit([](Document& d) {
      d.beats.get_or_create("x").rating = 1;
      d.beats.get_or_create("y").rating = 1;
    });
    if (sideline_blocked) fresh.dir().write("wrenly_data.db.stale/keep", "x");
    {
      OutsideLock busy(db());
      edit([](Document& d) { d.beats.find_mut("x")->rating = 2; });  // does not throw
    }
    EXPECT_TRUE(log.contains("SQLite save to " + db() + " failed ("));
    EXPECT_EQ(ratings(detail::shape_raw_document(detail::parse_raw_document(fresh.dir().read("wrenly_data.json")))),
              (std::map<std::string, int>{{"x", 2}, {"y", 1}}));
    if (sideline_blocked) {
      EXPECT_TRUE(log.contains("Could not sideline stale " + db()));
      EXPECT_EQ(db_ratings(db())["x"], 1) << "the failed write left the old row";
    } else {
      EXPECT_FALSE(util::path_exists(db()));
      EXPECT_EQ(db_ratings(db() + ".stale")["x"], 1);
    }
    EXPECT_EQ(load_data_readonly()->beats.find("x")->rating, 2);

    // A later edit of another beat: the database receives every row again, the x edit included.
    edit([](Document& d) { d.beats.find_mut("y")->rating = 3; });
    EXPECT_TRUE(last_write_stats().full_rewrite);
    EXPECT_EQ(db_ratings(db()), (std::map<std::string, int>{{"x", 2}, {"y", 3}}));
    restart();
    EXPECT_EQ(ratings(*load_data_readonly()), (std::map<std::string, int>{{"x", 2}, {"y", 3}}));
  }
}

TEST_F(StoreTest, WhenBothStoresFailTheCallerHearsAndNothingChanges) {
  edit([](Document& d) { d.beats.get_or_create("x").rating = 1; });
  app.dir().write("wrenly_data.json/blocker", "x");  // the snapshot cannot be replaced
  {
    OutsideLock busy(db());
    std::lock_guard<std::mutex> lock(update_lock());
    Document d = load_data();
    d.beats.find_mut("x")->rating = 5;
    EXPECT_ANY_THROW(save_data(d));
  }
  EXPECT_EQ(load_data_readonly()->beats.find("x")->rating, 1);
  EXPECT_EQ(db_ratings(db())["x"], 1);
  for (auto& n : names_starting(dir(), "wrenly_")) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

// ---- key-value table ------------------------------------------------------------------------

TEST_F(StoreTest, KeyValueValuesLiveBesideTheBeats) {
  EXPECT_EQ(data_db_get_kv_json("crumbs_kits_v1", Json::array()), Json::array());
  EXPECT_FALSE(util::path_exists(db()));

  Json kits = {{"kits", {{{"name", "Drüms"}, {"ids", {1, 2}}}}}};
  data_db_set_kv_json("crumbs_kits_v1", kits);
  EXPECT_EQ(data_db_get_kv_json("crumbs_kits_v1"), kits);
  EXPECT_EQ(db_kv(db(), "crumbs_kits_v1"), R"({"kits":[{"ids":[1,2],"name":"Drüms"}]})");
  EXPECT_EQ(db_kv(db(), "version"), "3");

  // The cached document stays valid across a key-value write.
  edit([](Document& d) { d.beats.get_or_create("a").rating = 2; });
  auto before = load_data_readonly();
  data_db_set_kv_json("crumbs_overrides_v1", Json::object());
  EXPECT_EQ(load_data_readonly().get(), before.get());
  edit([](Document& d) { d.beats.find_mut("a")->rating = 3; });
  EXPECT_EQ(last_write_stats().rows_touched, 1);

  {
    sql::Database raw(db(), sql::Database::Mode::ReadWrite, 1000);
    raw.exec("UPDATE kv SET value = '{broken' WHERE key = 'crumbs_kits_v1'");
  }
  LogCapture log;
  EXPECT_EQ(data_db_get_kv_json("crumbs_kits_v1", 7), 7);
  EXPECT_TRUE(log.contains("Unreadable user-data value 'crumbs_kits_v1' ignored: "));
}

TEST_F(StoreTest, KeyValueWriteNeverMarksAnIncompleteDatabaseComplete) {
  // A fresh installation whose snapshot holds beats: they are imported before the write.
  app.dir().write("wrenly_data.json", snapshot({{"a", 1}, {"b", 2}}));
  data_db_set_kv_json("k", 1);
  EXPECT_EQ(db_ratings(db()), (std::map<std::string, int>{{"a", 1}, {"b", 2}}));

  // Rows of an unfinished write are not turned into a library by the marker.
  TestApp fresh;
  make_db(db(), {{"stale1", "{}"}, {"stale2", "{}"}}, std::nullopt);
  data_db_set_kv_json("k", 2);
  restart();
  EXPECT_TRUE(load_data_readonly()->beats.empty());
  EXPECT_EQ(data_db_get_kv_json("k"), 2);
}

}  // namespace
}  // namespace wrenly::library
