#include "crumbs_core/tallies.h"

#include <set>

#include "util/text.h"

namespace wrenly::crumbs {
namespace {

namespace sql = util::sql;

// Changes whenever the tables below change shape or meaning; a stamp of another layout recounts.
constexpr int LAYOUT = 2;

const char* const TABLES[] = {
    "CREATE TABLE IF NOT EXISTS crumb_aid_stamp (layout INTEGER NOT NULL, crumb_seq INTEGER NOT NULL, app_version TEXT)",
    "CREATE TABLE IF NOT EXISTS crumb_usage (fingerprint TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS crumb_text (text_id INTEGER PRIMARY KEY, name TEXT NOT NULL, channel TEXT NOT NULL, "
    "source_path TEXT NOT NULL, resolved_path TEXT NOT NULL, n INTEGER NOT NULL, "
    "UNIQUE (name, channel, source_path, resolved_path))",
    "CREATE TABLE IF NOT EXISTS crumb_listed (id INTEGER PRIMARY KEY, project_key TEXT NOT NULL, hidden INTEGER NOT NULL, "
    "kind TEXT NOT NULL, category NOT NULL, text_id INTEGER NOT NULL, fingerprint TEXT)",
    "CREATE TABLE IF NOT EXISTS crumb_text_tally (text_id INTEGER NOT NULL, hidden INTEGER NOT NULL, kind TEXT NOT NULL, "
    "category NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (text_id, hidden, kind, category)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS crumb_tally (project_key TEXT NOT NULL, hidden INTEGER NOT NULL, kind TEXT NOT NULL, "
    "category NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (project_key, hidden, kind, category)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS crumb_total (hidden INTEGER NOT NULL, kind TEXT NOT NULL, category NOT NULL, "
    "n INTEGER NOT NULL, PRIMARY KEY (hidden, kind, category)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS crumb_project (project_key TEXT NOT NULL, hidden INTEGER NOT NULL, n INTEGER NOT NULL, "
    "midi INTEGER NOT NULL, samples INTEGER NOT NULL, unknown INTEGER NOT NULL, PRIMARY KEY (project_key, hidden)) "
    "WITHOUT ROWID",
};

// The orders the list queries read in: usage groups, texts by name without case, a project's,
// a text's and a fingerprint's listed crumbs (each with what the filters test), the few hidden
// crumbs or those of a rare kind and category (for sorting a small result whole), projects by
// modification time.
const char* const INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS ix_crumb_usage_n ON crumb_usage(n)",
    "CREATE INDEX IF NOT EXISTS ix_crumb_text_name ON crumb_text(name COLLATE NOCASE)",
    "CREATE INDEX IF NOT EXISTS ix_listed_project ON crumb_listed(project_key, hidden, kind, category, text_id)",
    "CREATE INDEX IF NOT EXISTS ix_listed_text ON crumb_listed(text_id, hidden, kind, category, project_key)",
    "CREATE INDEX IF NOT EXISTS ix_listed_fp ON crumb_listed(fingerprint, hidden, kind, category, text_id, project_key)",
    "CREATE INDEX IF NOT EXISTS ix_listed_filter ON crumb_listed(hidden, kind, category)",
    "CREATE INDEX IF NOT EXISTS ix_project_mtime ON project(mtime)",
};

// Tables, indexes and triggers of earlier layouts (counts kept by triggers on every crumb row).
const char* const EARLIER[] = {
    "DROP TRIGGER IF EXISTS crumb_counts_insert", "DROP TRIGGER IF EXISTS crumb_counts_delete",
    "DROP TRIGGER IF EXISTS crumb_counts_update", "DROP INDEX IF EXISTS ix_crumb_filter",
    "DROP INDEX IF EXISTS ix_crumb_name",         "DROP INDEX IF EXISTS ix_crumb_fp_filter",
};

const char* const AID_TABLES[] = {"crumb_aid_stamp", "crumb_usage", "crumb_text",   "crumb_listed",
                                  "crumb_text_tally", "crumb_tally", "crumb_total", "crumb_project"};

// `{keys}` stands for the projects a statement is about.
const char* const IN_KEYS = "IN (SELECT value FROM json_each(?1))";

const char* const DROP_USAGE[] = {
    "UPDATE crumb_usage SET n = n - d.k FROM (SELECT fingerprint, COUNT(*) AS k FROM crumb WHERE project_key {keys} "
    "AND fingerprint <> '' GROUP BY fingerprint) AS d WHERE crumb_usage.fingerprint = d.fingerprint",
    "DELETE FROM crumb_usage WHERE n <= 0",
};

const char* const ADD_USAGE =
    "INSERT INTO crumb_usage(fingerprint, n) SELECT fingerprint, COUNT(*) FROM crumb WHERE project_key {keys} AND "
    "fingerprint <> '' GROUP BY fingerprint ON CONFLICT(fingerprint) DO UPDATE SET n = n + excluded.n";

// The projects' listed crumbs taken out of the counts, then listed and counted again from their
// current rows (only crumbs of a project row that was read are listed).
const char* const RELIST[] = {
    "UPDATE crumb_text SET n = n - d.k FROM (SELECT text_id, COUNT(*) AS k FROM crumb_listed WHERE project_key {keys} "
    "GROUP BY text_id) AS d WHERE crumb_text.text_id = d.text_id",
    "UPDATE crumb_text_tally SET n = n - d.k FROM (SELECT text_id, hidden, kind, category, COUNT(*) AS k FROM "
    "crumb_listed WHERE project_key {keys} GROUP BY 1, 2, 3, 4) AS d WHERE crumb_text_tally.text_id = d.text_id AND "
    "crumb_text_tally.hidden = d.hidden AND crumb_text_tally.kind = d.kind AND crumb_text_tally.category = d.category",
    "UPDATE crumb_total SET n = n - d.k FROM (SELECT hidden, kind, category, COUNT(*) AS k FROM crumb_listed WHERE "
    "project_key {keys} GROUP BY 1, 2, 3) AS d WHERE crumb_total.hidden = d.hidden AND crumb_total.kind = d.kind AND "
    "crumb_total.category = d.category",
    "DELETE FROM crumb_listed WHERE project_key {keys}",
    "DELETE FROM crumb_tally WHERE project_key {keys}",
    "DELETE FROM crumb_project WHERE project_key {keys}",
    "DELETE FROM crumb_text WHERE n <= 0",
    "DELETE FROM crumb_text_tally WHERE n <= 0",
    "DELETE FROM crumb_total WHERE n <= 0",
    "INSERT INTO crumb_text(name, channel, source_path, resolved_path, n) SELECT COALESCE(c.name, ''), "
    "COALESCE(c.channel, ''), COALESCE(c.source_path, ''), COALESCE(c.resolved_path, ''), COUNT(*) FROM crumb c "
    "JOIN project p ON p.project_key = c.project_key WHERE p.parsed_ok = 1 AND c.project_key {keys} GROUP BY 1, 2, 3, 4 "
    "ON CONFLICT(name, channel, source_path, resolved_path) DO UPDATE SET n = n + excluded.n",
    "INSERT INTO crumb_listed(id, project_key, hidden, kind, category, text_id, fingerprint) SELECT c.id, "
    "c.project_key, c.hidden, c.kind, COALESCE(c.user_category, c.category, X''), x.text_id, c.fingerprint FROM crumb c "
    "JOIN project p ON p.project_key = c.project_key JOIN crumb_text x ON x.name = COALESCE(c.name, '') AND "
    "x.channel = COALESCE(c.channel, '') AND x.source_path = COALESCE(c.source_path, '') AND "
    "x.resolved_path = COALESCE(c.resolved_path, '') WHERE p.parsed_ok = 1 AND c.project_key {keys}",
    "INSERT INTO crumb_tally(project_key, hidden, kind, category, n) SELECT project_key, hidden, kind, category, "
    "COUNT(*) FROM crumb_listed WHERE project_key {keys} GROUP BY 1, 2, 3, 4",
    "INSERT INTO crumb_project(project_key, hidden, n, midi, samples, unknown) SELECT project_key, hidden, COUNT(*), "
    "SUM(kind = 'midi'), SUM(kind = 'sample'), SUM(category = 'unknown') FROM crumb_listed WHERE project_key {keys} "
    "GROUP BY 1, 2",
    "INSERT INTO crumb_total(hidden, kind, category, n) SELECT hidden, kind, category, COUNT(*) FROM crumb_listed "
    "WHERE project_key {keys} GROUP BY 1, 2, 3 ON CONFLICT(hidden, kind, category) DO UPDATE SET n = n + excluded.n",
    "INSERT INTO crumb_text_tally(text_id, hidden, kind, category, n) SELECT text_id, hidden, kind, category, COUNT(*) "
    "FROM crumb_listed WHERE project_key {keys} GROUP BY 1, 2, 3, 4 ON CONFLICT(text_id, hidden, kind, category) DO "
    "UPDATE SET n = n + excluded.n",
};

const char* const CRUMB_SEQ = "COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'crumb'), 0)";

// Runs a statement for the given projects, or for every project when `keys` is empty (a scan
// then, rather than a look-up per project).
void run_for_keys(sql::Database& db, const std::string& statement, const std::string& keys) {
  if (statement.find("{keys}") == std::string::npos) return db.exec(statement);
  if (keys.empty()) return db.exec(util::replace_all(statement, "{keys}", "IS NOT NULL"));
  auto st = db.prepare(util::replace_all(statement, "{keys}", IN_KEYS));
  st.bind(1, std::string_view(keys)).run();
}

// The program version that opened the index last.
const char* const OPENED_BY = "(SELECT value FROM meta WHERE key = 'app_version')";

bool has_crumbs(sql::Database& db) {
  auto st = db.prepare("SELECT EXISTS (SELECT 1 FROM crumb)");
  return st.step() && st.column_int(0) == 1;
}

// Drops every aid (of any layout), creates them empty and counts every crumb.
void recount(sql::Database& db) {
  for (const char* stmt : EARLIER) db.exec(stmt);
  for (const char* table : AID_TABLES) db.exec(std::string("DROP TABLE IF EXISTS ") + table);
  for (const char* stmt : TABLES) db.exec(stmt);
  add_usage(db, "");
  relist_projects(db, "");
  for (const char* stmt : INDEXES) db.exec(stmt);  // made from the filled tables: one sort each
  // Statistics for the new indexes, as a build's end gives them, so that the planner reads the
  // orders above instead of first filtering every crumb. Sampled, so it stays quick; an empty
  // index waits for its first build (statistics of empty tables would mislead the planner).
  if (has_crumbs(db)) {
    db.exec("PRAGMA analysis_limit=1000");
    db.exec("ANALYZE");
  }
}

bool all_stored(sql::Database& db) {
  std::set<std::string> stored;
  auto st = db.prepare("SELECT name FROM sqlite_master");
  while (st.step()) stored.emplace(st.column_text(0));
  for (const std::string& name : query_aid_names()) {
    if (!stored.count(name)) return false;
  }
  return true;
}

}  // namespace

const std::vector<std::string>& query_aid_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out(std::begin(AID_TABLES), std::end(AID_TABLES));
    for (const char* stmt : INDEXES) {
      const std::string s = stmt;
      const size_t from = s.find("EXISTS ") + 7;
      out.push_back(s.substr(from, s.find(' ', from) - from));
    }
    return out;
  }();
  return names;
}

bool query_aids_current(sql::Database& db) {
  try {
    auto st = db.prepare(std::string("SELECT EXISTS (SELECT 1 FROM crumb_aid_stamp WHERE layout = ? AND crumb_seq = ") +
                         CRUMB_SEQ + " AND app_version IS " + OPENED_BY + ")");
    st.bind(1, int64_t{LAYOUT});
    return st.step() && st.column_int(0) == 1;
  } catch (const sql::SqliteError&) {
    return false;  // no stamp table: an index of an earlier layout
  }
}

void ensure_query_aids(sql::Database& db) {
  if (all_stored(db) && query_aids_current(db)) return;
  recount(db);
}

void stamp_query_aids(sql::Database& db) {
  db.exec("DELETE FROM crumb_aid_stamp");
  db.exec("INSERT INTO crumb_aid_stamp(layout, crumb_seq, app_version) VALUES (" + std::to_string(LAYOUT) + ", " +
          CRUMB_SEQ + ", " + OPENED_BY + ")");
}

void drop_usage(sql::Database& db, const std::string& keys) {
  for (const char* stmt : DROP_USAGE) run_for_keys(db, stmt, keys);
}

void add_usage(sql::Database& db, const std::string& keys) { run_for_keys(db, ADD_USAGE, keys); }

void relist_projects(sql::Database& db, const std::string& keys) {
  for (const char* stmt : RELIST) run_for_keys(db, stmt, keys);
  stamp_query_aids(db);
}

}  // namespace wrenly::crumbs
