// crumbs_index.db: the SQLite file that holds every project row and crumb record. It is derived
// data: it can be thrown away and rebuilt from the projects at any time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crumbs_core/extract.h"
#include "util/clock.h"
#include "util/sqlite.h"

namespace wrenly::crumbs {

inline constexpr int SCHEMA_VERSION = 3;
inline constexpr int INDEX_BUSY_TIMEOUT_MS = 5000;

namespace sql = util::sql;

// One open index: the database and the file it lives in.
struct Connection {
  Connection(const std::string& file, sql::Database::Mode mode);
  std::string path;
  sql::Database db;
};

// Opens or creates the index at `path`, bringing it to the current schema. A stored version this
// program cannot migrate, or a migration that fails, gives a fresh empty file. Throws when the
// file is not a database or a stale companion file cannot be removed.
std::unique_ptr<Connection> open_index(const std::string& path, const std::string& app_version);

// The columns of a table, in table order (empty when it does not exist).
std::vector<std::string> table_columns(sql::Database& db, const std::string& table);

// Whether a project whose file has this modification time and size can be skipped.
bool project_is_current(Connection& c, const std::string& project_key, int64_t mtime, int64_t size);

// Stores a batch of extractions (each replacing the project's rows) in one transaction, then
// writes the stored overrides back onto the new rows.
void replace_projects(Connection& c, const std::vector<Extraction>& results);
void replace_project(Connection& c, const Extraction& result);

// Recomputes and stores the summary counts and built_at (now when not given).
nlohmann::json refresh_meta(Connection& c, const std::optional<std::string>& built_at = std::nullopt);

// The answer of the status route.
nlohmann::json status_payload(Connection& c, bool enabled, bool building, bool paused, bool can_build,
                              const nlohmann::json& build_state, const std::string& app_version);

struct BuildOptions {
  int batch_size = 200;
  bool force = false;
  std::function<void()> wait_if_paused;
  std::function<bool()> pause_pending;  // a pause is asked for: the count so far is reported before waiting
  std::function<bool()> should_stop;
  std::function<void(const nlohmann::json&)> on_progress;
  double batch_sleep = 0.025;        // seconds after each committed batch
  bool prune_missing = true;
  double progress_interval = 0.5;    // seconds between throttled reports
  util::Clock* clock = nullptr;      // sleeping and the report throttle; the system clock when none
};

// One build pass over the given project files; answers the final progress record.
nlohmann::json build_index(Connection& c, const std::vector<std::string>& project_paths,
                           const ResolveSamplePath& resolve_sample_path, const BuildOptions& options = {});

}  // namespace wrenly::crumbs
