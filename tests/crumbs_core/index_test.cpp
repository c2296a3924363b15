/*
 * Checks the SQLite project index: open_index creating, migrating or replacing the file;
 * project_is_current deciding which projects a build may skip; build_index committing in batches,
 * pausing, stopping, skipping, forcing and pruning; overrides coming back after a rebuild; and
 * status_payload merging stored meta with a live state. Each test gets its own temporary folder,
 * and the ConfigGuard member resets the global configuration before and after, so a configure()
 * call in one test cannot reach the next.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "crumbs_core/index.h"
#include "crumbs_core/overrides.h"
#include "fixtures.h"
#include "util/clock.h"
#include "util/fs.h"

namespace wrenly::crumbs {
namespace {

using nlohmann::json;
using testing::ConfigGuard;
using testing::note;
using testing::write_project;

// Returns the first column of the first row, or -1 when the query yields no row, so a missing row
// is told apart from a count of zero.
int64_t scalar(Connection& c, const std::string& q) {
  auto st = c.db.prepare(q);
  return st.step() ? st.column_int(0) : -1;
}

std::string meta_value(Connection& c, const std::string& key) {
  auto st = c.db.prepare("SELECT value FROM meta WHERE key = ?");
  st.bind(1, std::string_view(key));
  return st.step() ? std::string(st.column_text(0)) : "<none>";
}

// Records the sleeps and lets tests look at the time.
class RecordingClock : public util::ManualClock {
 public:
  // Each requested pause is recorded in order before the base clock handles it, so a test can
  // compare the exact sequence of batch sleeps.
  void sleep_for(double s) override {
    sleeps.push_back(s);
    ManualClock::sleep_for(s);
  }
  std::vector<double> sleeps;
};

class Index : public ::testing::Test {
 protected:
  // Writes one sample channel on rack 0 with a Windows-style path and one unnamed pattern holding
  // a single note on that channel.
  std::string small_project(const std::string& rel, double mtime = 1.6e9) {
    return write_project(dir, rel, {{0, "Kick", "D:\\Samples\\Drums\\k.wav"}}, {{1, "", {note(0, 0, 60)}}}, mtime);
  }
  // Every call opens the same file under data/, so two calls in one test give two connections to
  // one database.
  std::unique_ptr<Connection> open(const std::string& version = "1.0") {
    return open_index(dir.file("data/crumbs_index.db"), version);
  }

  ConfigGuard guard;
  test::TempDir dir;
};

TEST_F(Index, OpenCreatesTheSchema) {
  auto c = open("1.2.3");
  // The project columns are compared in order, parser_revision last; the crumb table is checked
  // only by its column count.
  EXPECT_EQ(table_columns(c->db, "project"),
            (std::vector<std::string>{"project_key", "path", "mtime", "size", "parsed_ok", "parse_error", "flp_version",
                                      "ppq", "tempo", "scanned_at", "parser_revision"}));
  EXPECT_EQ(table_columns(c->db, "crumb").size(), 24u);
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ('ix_crumb_project', "
                      "'ix_crumb_category', 'ix_crumb_source', 'ix_crumb_fp', 'ix_crumb_kind_category', "
                      "'ix_crumb_project_kind', 'ix_crumb_hidden')"),
            7);
  EXPECT_EQ(meta_value(*c, "schema_version"), "3");
  EXPECT_EQ(meta_value(*c, "app_version"), "1.2.3");
  auto mode = c->db.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.column_text(0), "wal");
  // Closing the connection first makes the next open a real reopen of the file, which must
  // overwrite app_version with the newer value.
  c.reset();
  EXPECT_EQ(meta_value(*open("1.2.4"), "app_version"), "1.2.4");
}

TEST_F(Index, VersionTwoMigratesWithItsRows) {
  (void)dir.mkdir("data");
  const std::string clean = small_project("Clean.flp");
  const std::string failed = small_project("Failed.flp");
  {
    // Builds a version 2 database directly: its project table lacks parser_revision, while the
    // crumb table already has hidden and user_category.
    sql::Database db(dir.file("data/crumbs_index.db"), sql::Database::Mode::ReadWriteCreate, 1000);
    db.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    db.exec("CREATE TABLE project (project_key TEXT PRIMARY KEY, path TEXT NOT NULL, mtime INTEGER NOT NULL, "
            "size INTEGER NOT NULL, parsed_ok INTEGER NOT NULL, parse_error TEXT, flp_version TEXT, ppq INTEGER, "
            "tempo REAL, scanned_at INTEGER NOT NULL)");
    db.exec("CREATE TABLE crumb (id INTEGER PRIMARY KEY AUTOINCREMENT, project_key TEXT NOT NULL, kind TEXT NOT NULL, "
            "scope TEXT, pattern_iid INTEGER, rack_channel INTEGER, name TEXT NOT NULL, channel TEXT, "
            "preview_path TEXT, note_count INTEGER, bars REAL, pitch_min INTEGER, pitch_max INTEGER, polyphony "
            "INTEGER, key_guess TEXT, source_path TEXT, resolved_path TEXT, exists_on_disk INTEGER, source_root TEXT, "
            "category TEXT, category_src TEXT, fingerprint TEXT, hidden INTEGER NOT NULL DEFAULT 0, user_category TEXT)");
    db.exec("INSERT INTO meta VALUES ('schema_version', '2'), ('built_at', 'then')");
    const auto st_clean = util::stat_path(clean);
    const auto st_failed = util::stat_path(failed);
    // Both rows record the files' real mtime and size, so after migration only the parse state
    // decides whether a build skips them.
    auto put = db.prepare("INSERT INTO project VALUES (?, ?, ?, ?, ?, ?, NULL, 96, 120, 1)");
    put.bind(1, std::string_view(normalize_project_path(clean))).bind(2, std::string_view(clean))
        .bind(3, int64_t(st_clean.mtime)).bind(4, int64_t(st_clean.size)).bind(5, int64_t{1}).bind_null(6);
    put.run();
    put.bind(1, std::string_view(normalize_project_path(failed))).bind(2, std::string_view(failed))
        .bind(3, int64_t(st_failed.mtime)).bind(4, int64_t(st_failed.size)).bind(5, int64_t{0})
        .bind(6, std::string_view("old failure"));
    put.run();
    // A hidden crumb on the clean project shows whether migration and the later build keep user
    // state.
    db.exec("INSERT INTO crumb (project_key, kind, name, hidden) VALUES ('" + normalize_project_path(clean) +
            "', 'midi', 'Old', 1)");
  }
  auto c = open();
  EXPECT_EQ(meta_value(*c, "schema_version"), "3");
  // Migration keeps the hidden crumb and gives every old row parser_revision 0.
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM crumb WHERE name = 'Old' AND hidden = 1"), 1);
  EXPECT_EQ(scalar(*c, "SELECT MAX(parser_revision) FROM project"), 0);
  // The clean row matches its file and has no error, so it is skipped; the failed row carries
  // revision 0, older than PARSER_REVISION, so it is parsed again and now succeeds.
  const json r = build_index(*c, {clean, failed}, {}, {.batch_sleep = 0});
  EXPECT_EQ(r["skipped_projects"], 1);  // the clean one
  EXPECT_EQ(scalar(*c, "SELECT parsed_ok FROM project WHERE path = '" + failed + "'"), 1);
  // Skipping the clean project leaves its old crumb untouched.
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM crumb WHERE name = 'Old'"), 1);
}

TEST_F(Index, UnknownVersionsGiveAFreshFile) {
  // A newer number, a non-number and zero each count as an unknown version: the file is replaced,
  // so the inserted row is gone and the schema is written fresh.
  for (const char* stored : {"4", "three", "0"}) {
    {
      auto c = open();
      c->db.exec("INSERT INTO project (project_key, path, mtime, size, parsed_ok, scanned_at) VALUES ('k','p',1,1,1,1)");
      auto st = c->db.prepare("UPDATE meta SET value = ? WHERE key = 'schema_version'");
      st.bind(1, std::string_view(stored)).run();
    }
    // Written after the block has closed the connection; the next open must remove this stale
    // journal.
    dir.write("data/crumbs_index.db-journal", "");  // a stale companion must not survive
    auto c = open();
    EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM project"), 0) << stored;
    EXPECT_EQ(meta_value(*c, "schema_version"), "3");
    EXPECT_FALSE(dir.exists("data/crumbs_index.db-journal")) << stored;
  }
}

TEST_F(Index, ProjectIsCurrent) {
  auto c = open();
  // Stores a row through replace_project with mtime 100 and size 10, varying only the parse
  // outcome, the error text and the revision.
  auto put = [&](int64_t parsed_ok, const char* error, int64_t revision) {
    Extraction e;
    e.project.project_key = "k";
    e.project.path = "p";
    e.project.mtime = 100;
    e.project.size = 10;
    e.project.parsed_ok = parsed_ok;
    if (error) e.project.parse_error = error;
    e.project.parser_revision = revision;
    replace_project(*c, e);
  };
  EXPECT_FALSE(project_is_current(*c, "k", 100, 10));  // no row
  put(1, nullptr, 0);
  // A clean row counts as current only while both mtime and size match the file.
  EXPECT_TRUE(project_is_current(*c, "k", 100, 10));
  EXPECT_FALSE(project_is_current(*c, "k", 101, 10));
  EXPECT_FALSE(project_is_current(*c, "k", 100, 11));
  put(0, "x: y", 0);
  EXPECT_FALSE(project_is_current(*c, "k", 100, 10));  // failed under an older revision: retried
  put(0, "x: y", PARSER_REVISION);
  EXPECT_TRUE(project_is_current(*c, "k", 100, 10));
  put(1, "odd", PARSER_REVISION - 1);
  EXPECT_FALSE(project_is_current(*c, "k", 100, 10));  // an error text makes the row unclean
}

TEST_F(Index, BatchesCommitAndPause) {
  std::vector<std::string> paths;
  // 450 projects make two full batches of 200 and a last one of 50.
  for (int i = 0; i < 450; ++i) paths.push_back(small_project("p/" + std::to_string(i) + ".flp"));
  auto c = open();
  // A second connection sees only committed rows, so the counts it reads inside each report prove
  // that every full batch is committed before it is reported.
  auto reader = open();
  RecordingClock clock;
  std::vector<int64_t> stored_at_sleep;
  std::vector<int64_t> stored_per_report;
  BuildOptions o;
  o.clock = &clock;
  // An interval this long suppresses timed reports, leaving only the start, per-batch and final
  // ones.
  o.progress_interval = 1e9;
  o.on_progress = [&](const json& r) {
    stored_per_report.push_back(scalar(*reader, "SELECT COUNT(*) FROM project"));
    (void)r;
  };
  const json r = build_index(*c, paths, {}, o);
  // batch_sleep keeps its default; two sleeps for three batches means none follows the final
  // batch.
  EXPECT_EQ(clock.sleeps, (std::vector<double>{0.025, 0.025}));
  // Reports: start, after each full batch, and the end.
  EXPECT_EQ(stored_per_report, (std::vector<int64_t>{0, 200, 400, 450}));
  EXPECT_EQ(r["phase"], "ready");
  EXPECT_EQ(r["stopped"], false);
  EXPECT_EQ(r["processed_projects"], 450);
  EXPECT_EQ(r["parsed_projects"], 450);
  EXPECT_EQ(meta_value(*c, "project_count"), "450");
  // Each small project yields two crumbs, one MIDI and one sample: 450 projects give 900 crumbs
  // and 450 samples.
  EXPECT_EQ(meta_value(*c, "crumb_count"), "900");
  EXPECT_EQ(meta_value(*c, "sample_count"), "450");
}

TEST_F(Index, StopKeepsWhatWasDoneAndPrunesNothing) {
  std::vector<std::string> paths;
  for (int i = 0; i < 30; ++i) paths.push_back(small_project("p/" + std::to_string(i) + ".flp"));
  auto c = open();
  // A first build of the first and last paths sets built_at and leaves two rows that the stopped
  // build must not prune.
  build_index(*c, {paths[0], paths[29]}, {}, {.batch_sleep = 0});
  const std::string built_at = meta_value(*c, "built_at");
  int64_t processed = 0;
  BuildOptions o;
  o.batch_sleep = 0;
  // An interval of zero reports after every project, so processed follows the count exactly and
  // should_stop turns true at 10.
  o.progress_interval = 0;
  o.force = true;
  o.on_progress = [&](const json& r) { processed = r["processed_projects"]; };
  o.should_stop = [&] { return processed >= 10; };
  const json r = build_index(*c, std::vector<std::string>(paths.begin() + 1, paths.end() - 1), {}, o);
  EXPECT_EQ(r["phase"], "stopped");
  EXPECT_EQ(r["stopped"], true);
  EXPECT_EQ(r["processed_projects"], 10);
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM project"), 12);  // the 10 and the two of before
  // A stopped build leaves built_at as the earlier complete build set it.
  EXPECT_EQ(meta_value(*c, "built_at"), built_at);
}

TEST_F(Index, PassesSkipForceAndPrune) {
  const std::string a = small_project("a.flp");
  const std::string b = small_project("b.flp");
  const std::string gone = dir.file("gone.flp");
  auto c = open();
  // a appears twice, yet the total counts distinct paths: 2.
  json r = build_index(*c, {a, b, a}, {}, {.batch_sleep = 0});
  EXPECT_EQ(r["total_projects"], 2);
  // gone.flp was never written, and the unchanged a and b are skipped.
  r = build_index(*c, {a, b, gone}, {}, {.batch_sleep = 0});
  EXPECT_EQ(r["skipped_projects"], 2);
  EXPECT_EQ(r["unreadable_projects"], 0);  // after a complete pass: the table's count
  r = build_index(*c, {a, b}, {}, {.force = true, .batch_sleep = 0});
  EXPECT_EQ(r["skipped_projects"], 0);
  // A complete pass over a alone prunes b's project row and every crumb of it.
  r = build_index(*c, {a}, {}, {.batch_sleep = 0});
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM project"), 1);
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM crumb WHERE project_key <> '" + normalize_project_path(a) + "'"), 0);
  // An empty list prunes everything, yet the build still ends ready and sets built_at.
  r = build_index(*c, {}, {}, {.batch_sleep = 0});
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM crumb"), 0);
  EXPECT_EQ(r["phase"], "ready");
  EXPECT_NE(meta_value(*c, "built_at"), "<none>");
}

TEST_F(Index, OverridesComeBackAfterARebuild) {
  const std::string a = small_project("a.flp");
  // Identity of the MIDI crumb for pattern 1 on rack channel 0, the one small_project creates.
  CrumbIdentity id;
  id.project_key = normalize_project_path(a);
  id.kind = "midi";
  id.pattern_iid = 1;
  id.scope = "channel";
  id.rack_channel = 0;
  std::vector<std::string> asked;
  // The loader receives the keys of the projects being rebuilt and answers with overrides keyed by
  // identity_token.
  configure({.load_overrides = [&](const std::vector<std::string>& keys) {
    asked = keys;
    return json{{identity_token(id), {{"hidden", true}, {"category", "808"}}}};
  }});
  auto c = open();
  build_index(*c, {a}, {}, {.force = true, .batch_sleep = 0});
  EXPECT_EQ(asked, std::vector<std::string>{id.project_key});
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM crumb WHERE hidden = 1 AND user_category = '808' AND kind = 'midi'"), 1);
  // A throwing loader does not make build_index throw; the rebuilt crumbs carry no override, so
  // hidden falls back to 0.
  configure({.load_overrides = [](const std::vector<std::string>&) -> json { throw std::runtime_error("x"); }});
  build_index(*c, {a}, {}, {.force = true, .batch_sleep = 0});
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM crumb WHERE hidden = 1"), 0);
}

// A paused build shows the count where it holds: projects handled since the last (throttled) report
// are reported before it waits, so the count does not move while it is paused.
TEST_F(Index, APauseReportsWhereTheBuildHolds) {
  auto c = open();
  const std::vector<std::string> projects = {small_project("a.flp"), small_project("b.flp"), small_project("c.flp")};
  int64_t reported = -1, shown_while_held = -1;
  size_t waits = 0;
  BuildOptions o;
  o.batch_sleep = 0;
  o.progress_interval = 3600;  // no throttled report during the test
  o.on_progress = [&](const json& r) { reported = r.value("processed_projects", int64_t{-1}); };
  o.pause_pending = [&] { return waits == 2; };  // paused before the third project
  // waits counts calls to wait_if_paused; pause_pending turns true after two calls, and the third
  // call records what the last report said, which must already be 2 although the long interval
  // allowed no timed report.
  o.wait_if_paused = [&] {
    if (waits++ == 2) shown_while_held = reported;
  };
  build_index(*c, projects, {}, o);
  EXPECT_EQ(shown_while_held, 2);
}

TEST_F(Index, StatusAnswer) {
  auto c = open("9.9");
  // On a fresh file the payload says not_built with a null built_at, and app_version is the one
  // given to open.
  json s = status_payload(*c, true, false, false, true, json::object(), "");
  EXPECT_EQ(s["phase"], "not_built");
  EXPECT_EQ(s["ready"], false);
  EXPECT_EQ(s["built_at"], nullptr);
  EXPECT_EQ(s["app_version"], "9.9");
  build_index(*c, {small_project("a.flp"), small_project("b.flp")}, {}, {.batch_sleep = 0});
  // After building two small projects the counts come from stored meta: two projects and four
  // crumbs.
  s = status_payload(*c, true, false, false, true, json::object(), "1.0");
  EXPECT_EQ(s["phase"], "ready");
  EXPECT_EQ(s["processed_projects"], 2);
  EXPECT_EQ(s["total_projects"], 2);
  EXPECT_EQ(s["crumb_count"], 4);
  EXPECT_EQ(s["schema_version"], 3);
  EXPECT_GT(s["index_size_bytes"].get<int64_t>(), 0);
  // With the flags changed and a live state saying building, phase comes out as paused and
  // processed_projects is taken from the live state, not the stored 2.
  s = status_payload(*c, true, true, true, false, json{{"phase", "building"}, {"processed_projects", 1}}, "1.0");
  EXPECT_EQ(s["phase"], "paused");
  EXPECT_EQ(s["building"], true);
  EXPECT_EQ(s["processed_projects"], 1);
}

}  // namespace
}  // namespace wrenly::crumbs
