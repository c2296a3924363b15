#include "crumbs_core/tallies.h"

#include <set>


namespace wrenly::crumbs {
namespace {

namespace sql = util::sql;

const char* const TABLES[] = {
    "CREATE TABLE IF NOT EXISTS crumb_usage (fingerprint TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS crumb_text (text_id INTEGER PRIMARY KEY, name TEXT NOT NULL, channel TEXT NOT NULL, "
    "source_path TEXT NOT NULL, resolved_path TEXT NOT NULL, n INTEGER NOT NULL, "
    "UNIQUE (name, channel, source_path, resolved_path))",
    "CREATE TABLE IF NOT EXISTS crumb_tally (project_key TEXT NOT NULL, hidden INTEGER NOT NULL, kind TEXT NOT NULL, "
    "category NOT NULL, text_id INTEGER NOT NULL, n INTEGER NOT NULL, "
    "PRIMARY KEY (project_key, hidden, kind, category, text_id)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS crumb_total (hidden INTEGER NOT NULL, kind TEXT NOT NULL, category NOT NULL, "
    "n INTEGER NOT NULL, PRIMARY KEY (hidden, kind, category)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS crumb_project (project_key TEXT NOT NULL, hidden INTEGER NOT NULL, n INTEGER NOT NULL, "
    "midi INTEGER NOT NULL, samples INTEGER NOT NULL, unknown INTEGER NOT NULL, PRIMARY KEY (project_key, hidden)) "
    "WITHOUT ROWID",
};

// Orders the list queries read in: usage groups, a project's rows by the filter columns, names
// without case, a fingerprint's rows, projects by modification time.
const char* const INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS ix_crumb_usage_n ON crumb_usage(n)",
    "CREATE INDEX IF NOT EXISTS ix_crumb_tally_text ON crumb_tally(text_id, hidden, kind, category, n)",
    "CREATE INDEX IF NOT EXISTS ix_crumb_filter ON crumb(project_key, hidden, kind, category, user_category)",
    "CREATE INDEX IF NOT EXISTS ix_crumb_name ON crumb(hidden, name COLLATE NOCASE, project_key)",
    "CREATE INDEX IF NOT EXISTS ix_crumb_fp_filter ON crumb(fingerprint, hidden, project_key)",
    "CREATE INDEX IF NOT EXISTS ix_project_mtime ON project(mtime)",
};

// The searched texts of a crumb row named `row`, nulls as empty texts, as (name, channel,
// source_path, resolved_path) values or as conditions on crumb_text.
std::string text_values(const std::string& row) {
  return "COALESCE(" + row + ".name, ''), COALESCE(" + row + ".channel, ''), COALESCE(" + row +
         ".source_path, ''), COALESCE(" + row + ".resolved_path, '')";
}

std::string text_id_of(const std::string& row) {
  return "(SELECT text_id FROM crumb_text WHERE name = COALESCE(" + row + ".name, '') AND channel = COALESCE(" + row +
         ".channel, '') AND source_path = COALESCE(" + row + ".source_path, '') AND resolved_path = COALESCE(" + row +
         ".resolved_path, ''))";
}

// A row's part of the per-project counts: (midi, samples, unknown) as 0 or 1 each.
std::string project_counts(const std::string& row) {
  return "(" + row + ".kind = 'midi'), (" + row + ".kind = 'sample'), (" + tally_category(row) + " = 'unknown')";
}

// The statements that count one row in (`row` is new) or out (`row` is old).
std::string count_in(const std::string& row) {
  const std::string cat = tally_category(row);
  return "INSERT INTO crumb_usage(fingerprint, n) SELECT " + row + ".fingerprint, 1 WHERE " + row +
         ".fingerprint <> '' ON CONFLICT(fingerprint) DO UPDATE SET n = n + 1; "
         "INSERT INTO crumb_text(name, channel, source_path, resolved_path, n) VALUES (" + text_values(row) +
         ", 1) ON CONFLICT(name, channel, source_path, resolved_path) DO UPDATE SET n = n + 1; "
         "INSERT INTO crumb_tally(project_key, hidden, kind, category, text_id, n) VALUES (" + row + ".project_key, " +
         row + ".hidden, " + row + ".kind, " + cat + ", " + text_id_of(row) +
         ", 1) ON CONFLICT(project_key, hidden, kind, category, text_id) DO UPDATE SET n = n + 1; "
         "INSERT INTO crumb_total(hidden, kind, category, n) VALUES (" + row + ".hidden, " + row + ".kind, " + cat +
         ", 1) ON CONFLICT(hidden, kind, category) DO UPDATE SET n = n + 1; "
         "INSERT INTO crumb_project(project_key, hidden, n, midi, samples, unknown) VALUES (" + row + ".project_key, " +
         row + ".hidden, 1, " + project_counts(row) + ") ON CONFLICT(project_key, hidden) DO UPDATE SET n = n + 1, "
         "midi = midi + excluded.midi, samples = samples + excluded.samples, unknown = unknown + excluded.unknown; ";
}

// "UPDATE table SET n = n - 1 WHERE key; DELETE FROM table WHERE key AND n <= 0; "
std::string uncount(const std::string& table, const std::string& key) {
  return "UPDATE " + table + " SET n = n - 1 WHERE " + key + "; DELETE FROM " + table + " WHERE " + key + " AND n <= 0; ";
}

std::string count_out(const std::string& row) {
  const std::string cat = tally_category(row);
  const std::string text_key = "text_id = " + text_id_of(row);
  const std::string project_key = "project_key = " + row + ".project_key AND hidden = " + row + ".hidden";
  return uncount("crumb_usage", "fingerprint = " + row + ".fingerprint") +
         uncount("crumb_tally", "project_key = " + row + ".project_key AND hidden = " + row + ".hidden AND kind = " + row +
                                    ".kind AND category = " + cat + " AND " + text_key) +
         uncount("crumb_text", text_key) +
         uncount("crumb_total", "hidden = " + row + ".hidden AND kind = " + row + ".kind AND category = " + cat) +
         "UPDATE crumb_project SET n = n - 1, midi = midi - (" + row + ".kind = 'midi'), samples = samples - (" + row +
         ".kind = 'sample'), unknown = unknown - (" + cat + " = 'unknown') WHERE " + project_key +
         "; DELETE FROM crumb_project WHERE " + project_key + " AND n <= 0; ";
}

std::vector<std::string> triggers() {
  return {
      "CREATE TRIGGER IF NOT EXISTS crumb_counts_insert AFTER INSERT ON crumb BEGIN " + count_in("new") + "END",
      "CREATE TRIGGER IF NOT EXISTS crumb_counts_delete AFTER DELETE ON crumb BEGIN " + count_out("old") + "END",
      "CREATE TRIGGER IF NOT EXISTS crumb_counts_update AFTER UPDATE OF project_key, hidden, kind, category, "
      "user_category, fingerprint, name, channel, source_path, resolved_path ON crumb BEGIN " + count_out("old") + count_in("new") + "END",
  };
}

// Recounts every tally from the crumb rows.
const char* const RECOUNT[] = {
    "DELETE FROM crumb_usage",
    "DELETE FROM crumb_text",
    "DELETE FROM crumb_tally",
    "DELETE FROM crumb_total",
    "DELETE FROM crumb_project",
    "INSERT INTO crumb_usage(fingerprint, n) SELECT fingerprint, COUNT(*) FROM crumb WHERE fingerprint <> '' "
    "GROUP BY fingerprint",
    "INSERT INTO crumb_text(name, channel, source_path, resolved_path, n) SELECT COALESCE(name, ''), "
    "COALESCE(channel, ''), COALESCE(source_path, ''), COALESCE(resolved_path, ''), COUNT(*) FROM crumb "
    "GROUP BY 1, 2, 3, 4",
    "INSERT INTO crumb_tally(project_key, hidden, kind, category, text_id, n) SELECT c.project_key, c.hidden, c.kind, "
    "COALESCE(c.user_category, c.category, X''), x.text_id, COUNT(*) FROM crumb c JOIN crumb_text x ON "
    "x.name = COALESCE(c.name, '') AND x.channel = COALESCE(c.channel, '') AND x.source_path = "
    "COALESCE(c.source_path, '') AND x.resolved_path = COALESCE(c.resolved_path, '') GROUP BY 1, 2, 3, 4, 5",
    "INSERT INTO crumb_total(hidden, kind, category, n) SELECT hidden, kind, category, SUM(n) FROM crumb_tally "
    "GROUP BY 1, 2, 3",
    "INSERT INTO crumb_project(project_key, hidden, n, midi, samples, unknown) SELECT project_key, hidden, SUM(n), "
    "SUM(CASE WHEN kind = 'midi' THEN n ELSE 0 END), SUM(CASE WHEN kind = 'sample' THEN n ELSE 0 END), "
    "SUM(CASE WHEN category = 'unknown' THEN n ELSE 0 END) FROM crumb_tally GROUP BY 1, 2",
};

bool has_crumbs(sql::Database& db) {
  auto st = db.prepare("SELECT EXISTS (SELECT 1 FROM crumb)");
  return st.step() && st.column_int(0) == 1;
}

std::set<std::string> stored_names(sql::Database& db) {
  std::set<std::string> out;
  auto st = db.prepare("SELECT name FROM sqlite_master");
  while (st.step()) out.emplace(st.column_text(0));
  return out;
}

}  // namespace

std::string tally_category(const std::string& row) {
  return "COALESCE(" + row + ".user_category, " + row + ".category, X'')";
}

const std::vector<std::string>& query_aid_names() {
  static const std::vector<std::string> names = {
      "crumb_usage",         "crumb_text",          "crumb_tally",         "crumb_total",         "crumb_project",    "ix_crumb_usage_n",
      "ix_crumb_tally_text", "ix_crumb_filter",     "ix_crumb_name",       "ix_crumb_fp_filter",       "ix_project_mtime",    "crumb_counts_insert",
      "crumb_counts_delete", "crumb_counts_update"};
  return names;
}

void ensure_query_aids(sql::Database& db) {
  const std::set<std::string> stored = stored_names(db);
  bool counts_stale = false;
  for (const char* name : {"crumb_usage", "crumb_text", "crumb_tally", "crumb_total", "crumb_project", "crumb_counts_insert",
                           "crumb_counts_delete", "crumb_counts_update"}) {
    if (!stored.count(name)) counts_stale = true;
  }
  for (const char* stmt : TABLES) db.exec(stmt);
  for (const char* stmt : INDEXES) db.exec(stmt);
  for (const std::string& stmt : triggers()) db.exec(stmt);
  if (!counts_stale) return;
  for (const char* stmt : RECOUNT) db.exec(stmt);
  // Statistics for the new indexes, as a build's end gives them, so that the planner reads the
  // usage groups in order instead of first filtering every crumb. Sampled, so it stays quick; an
  // empty index waits for its first build (statistics of empty tables would mislead the planner).
  if (has_crumbs(db)) {
    db.exec("PRAGMA analysis_limit=1000");
    db.exec("ANALYZE");
  }
}

}  // namespace wrenly::crumbs
