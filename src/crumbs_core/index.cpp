#include "crumbs_core/index.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "crumbs_core/overrides.h"
#include "crumbs_core/tallies.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

namespace wrenly::crumbs {
namespace {

using nlohmann::json;

// Every statement uses IF NOT EXISTS so that ensure_schema can run them all over an existing file;
// each table and index name here must also appear in schema_complete, or the schema never reads as
// complete and every open writes.
const char* const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS project (project_key TEXT PRIMARY KEY, path TEXT NOT NULL, mtime INTEGER NOT NULL, "
    "size INTEGER NOT NULL, parsed_ok INTEGER NOT NULL, parse_error TEXT, flp_version TEXT, ppq INTEGER, tempo REAL, "
    "scanned_at INTEGER NOT NULL, parser_revision INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS crumb (id INTEGER PRIMARY KEY AUTOINCREMENT, project_key TEXT NOT NULL, "
    "kind TEXT NOT NULL, scope TEXT, pattern_iid INTEGER, rack_channel INTEGER, name TEXT NOT NULL, channel TEXT, "
    "preview_path TEXT, note_count INTEGER, bars REAL, pitch_min INTEGER, pitch_max INTEGER, polyphony INTEGER, "
    "key_guess TEXT, source_path TEXT, resolved_path TEXT, exists_on_disk INTEGER, source_root TEXT, category TEXT, "
    "category_src TEXT, fingerprint TEXT, hidden INTEGER NOT NULL DEFAULT 0, user_category TEXT)",
    "CREATE INDEX IF NOT EXISTS ix_crumb_project ON crumb(project_key)",
    "CREATE INDEX IF NOT EXISTS ix_crumb_category ON crumb(category)",
    "CREATE INDEX IF NOT EXISTS ix_crumb_source ON crumb(source_root)",
    "CREATE INDEX IF NOT EXISTS ix_crumb_fp ON crumb(fingerprint)",
    "CREATE INDEX IF NOT EXISTS ix_crumb_kind_category ON crumb(kind, category)",
    "CREATE INDEX IF NOT EXISTS ix_crumb_project_kind ON crumb(project_key, kind)",
    "CREATE INDEX IF NOT EXISTS ix_crumb_hidden ON crumb(hidden)",
};

// Any SQLite error, such as a fresh file without a meta table, gives nullopt just as an absent key
// does, so callers read both as "not stamped".
std::optional<std::string> read_meta(sql::Database& db, const char* key) {
  try {
    auto st = db.prepare("SELECT value FROM meta WHERE key = ?");
    st.bind(1, std::string_view(key));
    if (st.step()) return std::string(st.column_text(0));
  } catch (const sql::SqliteError&) {
  }
  return std::nullopt;
}

void write_meta(sql::Database& db, std::string_view key, std::string_view value) {
  // INSERT OR REPLACE on the primary key lets a second write of a key overwrite its value instead
  // of failing.
  auto st = db.prepare("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
  st.bind(1, key).bind(2, value).run();
}

void add_column_if_missing(sql::Database& db, const std::string& table, const std::string& column,
                           const std::string& decl) {
  // The column list is checked first because ALTER TABLE ADD COLUMN fails on a column that exists;
  // this lets a step run over a file that already has some of its columns.
  const auto cols = table_columns(db, table);
  if (std::find(cols.begin(), cols.end(), column) != cols.end()) return;
  db.exec("ALTER TABLE " + table + " ADD COLUMN " + column + " " + decl);
}

// Brings a stored schema up to the current version; false when it refuses or fails.
bool migrate_schema(sql::Database& db, const std::string& stored) {
  int64_t version = 0;
  // Only a whole number from 1 to SCHEMA_VERSION is migrated: "abc", "0" or a version above the
  // current one gives false, and open_index then deletes the index.
  if (!util::parse_int64(util::trim(stored), version) || version < 1 || version > SCHEMA_VERSION) return false;
  try {
    // The steps are cumulative, so a stored version 1 runs both the version-2 and version-3 steps,
    // and the new version is stamped in the same transaction only after all of them have run.
    sql::Transaction tx(db);
    if (version < 2) {
      add_column_if_missing(db, "crumb", "hidden", "INTEGER NOT NULL DEFAULT 0");
      add_column_if_missing(db, "crumb", "user_category", "TEXT");
    }
    if (version < 3) add_column_if_missing(db, "project", "parser_revision", "INTEGER NOT NULL DEFAULT 0");
    write_meta(db, "schema_version", std::to_string(SCHEMA_VERSION));
    tx.commit();
    return true;
  } catch (const sql::SqliteError&) {
    return false;
  }
}

// Removes the database file and its companions; throws naming the first that stays.
void delete_index_files(const std::string& path) {
  // The main file plus its write-ahead log, shared-memory and rollback journal; a file that does
  // not exist is not an error, so only a removal that fails throws.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string file = path + suffix;
    std::error_code ec;
    std::filesystem::remove(util::to_path(file), ec);
    if (ec) throw std::runtime_error("Crumbs index file " + file + " could not be removed: " + ec.message());
  }
}

bool schema_complete(sql::Database& db) {
  std::vector<std::string> names = {"meta", "project", "crumb", "ix_crumb_project", "ix_crumb_category",
                                    "ix_crumb_source", "ix_crumb_fp", "ix_crumb_kind_category",
                                    "ix_crumb_project_kind", "ix_crumb_hidden"};
  const auto& aids = query_aid_names();
  names.insert(names.end(), aids.begin(), aids.end());
  // Counts the expected names that exist, through json_each over the list; the schema is complete
  // only when every one of them is found.
  auto st = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name IN (SELECT value FROM json_each(?))");
  st.bind(1, std::string_view(json(names).dump()));
  return st.step() && st.column_int(0) == static_cast<int64_t>(names.size());
}

// Creates what is missing and stamps the versions; writes nothing when all is in place, so that
// readers opening the index never wait for a build's write lock. The query counts are checked
// (and made again when stale) before this version is stamped.
void ensure_schema(sql::Database& db, const std::string& app_version) {
  // Any missing stamp compares unequal to the expected string, so a new or partly built file falls
  // through to the write path.
  const bool current = schema_complete(db) && read_meta(db, "schema_version") == std::to_string(SCHEMA_VERSION) &&
                       read_meta(db, "app_version") == app_version && query_aids_current(db);
  if (current) return;
  sql::Transaction tx(db);
  for (const char* stmt : SCHEMA) db.exec(stmt);
  ensure_query_aids(db);
  write_meta(db, "schema_version", std::to_string(SCHEMA_VERSION));
  // The app version and the query-aid stamp are written only when the version changes, after
  // ensure_query_aids has checked the aids inside this transaction.
  if (read_meta(db, "app_version") != app_version) {
    write_meta(db, "app_version", app_version);
    stamp_query_aids(db);
  }
  tx.commit();
}

int64_t count(sql::Database& db, const char* query) {
  auto st = db.prepare(query);
  // A query that yields no row counts as 0.
  return st.step() ? st.column_int(0) : 0;
}

// These keys are the same ones refresh_meta stores in meta; unknown_count tests the stored
// category, not the user's category.
json table_counts(sql::Database& db) {
  return {{"project_count", count(db, "SELECT COUNT(*) FROM project")},
          {"parsed_projects", count(db, "SELECT COUNT(*) FROM project WHERE parsed_ok = 1")},
          {"unreadable_projects", count(db, "SELECT COUNT(*) FROM project WHERE parsed_ok = 0")},
          {"crumb_count", count(db, "SELECT COUNT(*) FROM crumb")},
          {"midi_count", count(db, "SELECT COUNT(*) FROM crumb WHERE kind = 'midi'")},
          {"sample_count", count(db, "SELECT COUNT(*) FROM crumb WHERE kind = 'sample'")},
          {"unknown_count", count(db, "SELECT COUNT(*) FROM crumb WHERE category = 'unknown'")}};
}

// "INSERT ... (a, b, c) VALUES (?, ?, ?)" over a record's fields.
template <class Row>
std::string insert_sql(const char* verb, const char* table) {
  std::vector<std::string> names;
  // A default-built record is read only for its field names, in visit_fields order; bind_row walks
  // the same order, so the n-th field binds to the n-th mark, as fields a, b, c give "(a, b, c)
  // VALUES (?, ?, ?)".
  Row probe{};
  visit_fields(probe, [&](const char* name, auto&) { names.push_back(name); });
  std::string marks;
  for (size_t i = 0; i < names.size(); ++i) marks += i ? ", ?" : "?";
  return std::string(verb) + " INTO " + table + " (" + util::join(names, ", ") + ") VALUES (" + marks + ")";
}

template <class Row>
void bind_row(sql::Statement& st, const Row& row) {
  // Starts at 0 and pre-increments because SQLite parameters are numbered from 1.
  int i = 0;
  visit_fields(row, [&](const char*, const auto& value) { st.bind(++i, value); });
}

}  // namespace

Connection::Connection(const std::string& file, sql::Database::Mode mode)
    : path(file), db(file, mode, INDEX_BUSY_TIMEOUT_MS) {}

std::vector<std::string> table_columns(sql::Database& db, const std::string& table) {
  std::vector<std::string> out;
  auto st = db.prepare("SELECT name FROM pragma_table_info(?)");
  st.bind(1, std::string_view(table));
  while (st.step()) out.emplace_back(st.column_text(0));
  return out;
}

namespace {

// Write-ahead logging, which the file keeps once set. Switching a new file to it needs the file to
// itself, and SQLite answers "locked" at once (without the busy wait) while another connection, such
// as the build making the file, holds it: this connection then waits and tries again.
void use_write_ahead_log(sql::Database& db) {
  // The retry shares the busy timeout's length; errors other than SQLITE_BUSY, or BUSY after the
  // deadline, are rethrown, and between tries it sleeps 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(INDEX_BUSY_TIMEOUT_MS);
  while (true) {
    try {
      db.exec("PRAGMA journal_mode=WAL");
      return;
    } catch (const sql::SqliteError& e) {
      if (e.code() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::unique_ptr<Connection> open_index(const std::string& path, const std::string& app_version) {
  const std::string file = util::abspath(path);
  std::error_code ec;
  // A failure to make the folder is ignored here; the open that follows reports it.
  std::filesystem::create_directories(util::to_path(util::dir_name(file)), ec);
  auto conn = std::make_unique<Connection>(file, sql::Database::Mode::ReadWriteCreate);
  const auto stored = read_meta(conn->db, "schema_version");
  // With no stored version (a new file) or an equal one, nothing migrates; the connection is reset
  // before the files are deleted so that no handle holds them open.
  if (stored && *stored != std::to_string(SCHEMA_VERSION) && !migrate_schema(conn->db, *stored)) {
    conn.reset();
    delete_index_files(file);
    conn = std::make_unique<Connection>(file, sql::Database::Mode::ReadWriteCreate);
  }
  use_write_ahead_log(conn->db);
  conn->db.exec("PRAGMA synchronous=NORMAL");
  // A batch's counts are grouped statements that sort in temporary storage: kept in memory, with
  // a page cache that holds a batch's changed pages.
  conn->db.exec("PRAGMA temp_store=MEMORY");
  // A negative cache size is in kibibytes: -65536 asks for 64 MiB of page cache.
  conn->db.exec("PRAGMA cache_size=-65536");
  ensure_schema(conn->db, app_version);
  return conn;
}

bool project_is_current(Connection& c, const std::string& project_key, int64_t mtime, int64_t size) {
  auto st = c.db.prepare(
      "SELECT mtime, size, parsed_ok, parse_error, parser_revision FROM project WHERE project_key = ?");
  st.bind(1, std::string_view(project_key));
  if (!st.step()) return false;
  // A changed modification time or size always means the project must be read again.
  if (st.column_int(0) != mtime || st.column_int(1) != size) return false;
  // A clean parse stays current whatever parser read it; a failed or error-bearing one stays
  // current only when read by PARSER_REVISION or later, so a stored revision 0 (or NULL) with a
  // newer parser is read again.
  const bool clean = st.column_int(2) == 1 && (st.column_is_null(3) || st.column_text(3).empty());
  if (clean) return true;
  const int64_t revision = st.column_is_null(4) ? 0 : st.column_int(4);
  return revision >= PARSER_REVISION;
}

void replace_projects(Connection& c, const std::vector<Extraction>& results) {
  // An empty batch returns before any transaction opens.
  if (results.empty()) return;
  std::vector<std::string> keys;
  for (const Extraction& r : results) keys.push_back(r.project.project_key);
  const std::string key_list = json(keys).dump();
  {
    sql::Transaction tx(c.db);
    // Runs while the batch's old crumb rows still exist, before they are deleted; add_usage and
    // relist_projects run after the new rows are in, all within one commit.
    drop_usage(c.db, key_list);
    auto del = c.db.prepare("DELETE FROM crumb WHERE project_key = ?");
    auto put_project = c.db.prepare(insert_sql<ProjectRow>("INSERT OR REPLACE", "project"));
    auto put_crumb = c.db.prepare(insert_sql<CrumbRecord>("INSERT", "crumb"));
    for (const Extraction& r : results) {
      // Each project's old crumbs go before its new ones are added; if a key appears twice in a
      // batch, the later extraction's crumbs replace the earlier's.
      del.bind(1, std::string_view(r.project.project_key)).run();
      bind_row(put_project, r.project);
      put_project.run();
      for (const CrumbRecord& crumb : r.crumbs) {
        bind_row(put_crumb, crumb);
        put_crumb.run();
      }
    }
    add_usage(c.db, key_list);
    relist_projects(c.db, key_list);
    tx.commit();
  }
  // Runs after the commit, outside the transaction, on the fresh rows of every project in the
  // batch.
  reapply_overrides_for(c, keys);
}

void replace_project(Connection& c, const Extraction& result) { replace_projects(c, {result}); }

json refresh_meta(Connection& c, const std::optional<std::string>& built_at) {
  // Without a given build time, the current local time with its offset is stored.
  const std::string when = built_at ? *built_at : util::local_iso_offset(now_seconds());
  sql::Transaction tx(c.db);
  json values = table_counts(c.db);
  for (auto it = values.begin(); it != values.end(); ++it) write_meta(c.db, it.key(), std::to_string(it->get<int64_t>()));
  write_meta(c.db, "built_at", when);
  tx.commit();
  // Fresh statistics let the planner see that the hidden flag and the kind split the rows
  // unevenly (a scan beats the index for the common values). Sampled, so it stays quick.
  c.db.exec("PRAGMA analysis_limit=1000");
  // Runs after the commit so that the statistics see the counts and rows just written.
  c.db.exec("ANALYZE");
  values["built_at"] = when;
  return values;
}

json status_payload(Connection& c, bool enabled, bool building, bool paused, bool can_build,
                    const json& build_state, const std::string& app_version) {
  const auto built_at = read_meta(c.db, "built_at");
  const bool ready = built_at && !built_at->empty();
  const json counts = table_counts(c.db);
  const bool has_state = build_state.is_object() && !build_state.empty();
  auto state_value = [&](const char* key, const json& fallback) {
    return has_state && build_state.contains(key) ? build_state[key] : fallback;
  };
  std::string phase;
  const std::string state_phase = has_state && build_state.contains("phase") && build_state["phase"].is_string()
                                      ? build_state["phase"].get<std::string>()
                                      : "";
  // While building, paused wins, then the build's own phase, then "building"; when idle, a phase
  // from the build state wins over "ready" or "not_built".
  if (building) phase = paused ? "paused" : (state_phase.empty() ? "building" : state_phase);
  else if (!state_phase.empty()) phase = state_phase;
  else phase = ready ? "ready" : "not_built";
  // Progress fields take the build state's values when present, else the stored counts once built,
  // else 0.
  const int64_t projects = counts["project_count"];
  const util::FileStat st = util::stat_path(c.path);
  json out = {{"ok", true},
              {"enabled", enabled},
              {"ready", ready},
              {"building", building},
              {"paused", paused},
              {"can_build", can_build},
              {"phase", phase},
              {"processed_projects", state_value("processed_projects", ready ? projects : 0)},
              {"total_projects", state_value("total_projects", ready ? projects : 0)},
              {"parsed_projects", state_value("parsed_projects", counts["parsed_projects"])},
              {"unreadable_projects", state_value("unreadable_projects", counts["unreadable_projects"])},
              {"project_count", projects},
              {"crumb_count", counts["crumb_count"]},
              {"midi_count", counts["midi_count"]},
              {"sample_count", counts["sample_count"]},
              {"unknown_count", counts["unknown_count"]},
              {"schema_version", SCHEMA_VERSION},
              {"app_version", !app_version.empty() ? json(app_version) : json(read_meta(c.db, "app_version").value_or(""))},
              {"built_at", ready ? json(*built_at) : json(nullptr)},
              {"index_size_bytes", st.is_file ? static_cast<int64_t>(st.size) : 0}};
  return out;
}

}  // namespace wrenly::crumbs
