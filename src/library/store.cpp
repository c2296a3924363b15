// The library store: wrenly_data.db with the wrenly_data.json snapshot, the cached document,
// import, quarantine, the corruption notice and the key-value table.
#include "library/cloud_backup.h"
#include "library/detail.h"
#include "library/library.h"
#include "library/sqlite.h"

#include "util/app.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace wrenly::library {

namespace {

// ---- paths and signatures -------------------------------------------------------------------

struct StorePaths {
  std::string dir;
  std::string db;
  std::string json;
  std::vector<std::string> legacy;
};

// Read from the application's paths on every call (tests re-point them per fixture).
StorePaths store_paths() {
  const app::AppPaths& ap = app::paths();
  return StorePaths{ap.user_data_dir, ap.data_db_file, ap.data_file, ap.legacy_data_files};
}

// File status used to validate the cache. The file id catches a file replaced by another of the
// same size within the file system's timestamp granularity.
struct Signature {
  int64_t mtime_ns = 0;
  int64_t size = 0;
  uint64_t file_id = 0;
  bool exists = false;
  bool operator==(const Signature&) const = default;
};

Signature file_signature(const std::string& path) {
  Signature s;
#ifdef _WIN32
  util::FileStat st = util::stat_path(path);
  if (!st.exists) return s;
  s.mtime_ns = static_cast<int64_t>(st.mtime * 1e9);
  s.size = static_cast<int64_t>(st.size);
  s.exists = true;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return s;
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  s.size = static_cast<int64_t>(st.st_size);
  s.file_id = static_cast<uint64_t>(st.st_ino) ^ (static_cast<uint64_t>(st.st_dev) << 32);
  s.exists = true;
#endif
  return s;
}

// The database's signature when it exists, else the snapshot's, else zeros.
Signature store_signature(const StorePaths& p) {
  Signature s = file_signature(p.db);
  if (s.exists) return s;
  s = file_signature(p.json);
  if (s.exists) return s;
  return Signature{};
}

// ---- process state --------------------------------------------------------------------------

struct State {
  std::string db_path;  // the store this state belongs to
  std::shared_ptr<const Document> cache;
  Signature cache_sig;
  // The document the database's rows were last known to hold, and the database's signature right
  // after that. Null: the next write rewrites every row.
  std::shared_ptr<const Document> db_baseline;
  Signature db_sig;
  CorruptionNotice notice;
  WriteStats last_write;
};

// DATA_LOCK: the cache, the notice and every connection to the database.
std::mutex& data_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

State& state() {
  static State* s = new State;
  return *s;
}

// Caller holds data_lock(). A different database path (a new user-data folder) starts clean.
State& bound_state(const StorePaths& p) {
  State& st = state();
  if (st.db_path != p.db) {
    st = State{};
    st.db_path = p.db;
    detail::reset_cloud_backup_state();
  }
  return st;
}

std::mutex& tuning_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

StoreTuning& tuning_ref() {
  static StoreTuning* t = new StoreTuning;
  return *t;
}

int busy_timeout_ms() {
  double s = store_tuning().busy_timeout_seconds;
  if (!(s >= 0)) s = 0;
  return static_cast<int>(s * 1000.0);
}

// ---- database -------------------------------------------------------------------------------

// A database that SQLite can read but that is not a usable library store (a `beats` table of
// another layout, say).
class UnusableStore : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void init_db(sql::Database& db) {
  db.exec("PRAGMA journal_mode=DELETE");
  db.exec("PRAGMA synchronous=FULL");
  db.exec("CREATE TABLE IF NOT EXISTS beats (id TEXT PRIMARY KEY, meta TEXT NOT NULL)");
  db.exec("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
}

std::optional<std::string> read_kv(sql::Database& db, std::string_view key) {
  auto st = db.prepare("SELECT value FROM kv WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return std::string(st.column_text(0));
}

void write_kv(sql::Database& db, std::string_view key, std::string_view value) {
  auto st = db.prepare("INSERT INTO kv(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  st.bind(1, key).bind(2, value);
  st.run();
}

std::string meta_text(const BeatMeta& m) { return util::dump(to_json(m)); }

struct DbLoad {
  Document doc;
  int version = DATA_SCHEMA_VERSION;
};

// Reads the database. nullopt: never completely written (no version marker).
std::optional<DbLoad> db_load(const StorePaths& p) {
  sql::Database db(p.db, sql::Database::Mode::ReadWrite, busy_timeout_ms());
  init_db(db);
  DbLoad out;
  int64_t skipped = 0;
  try {
    auto marker = read_kv(db, "version");
    if (!marker) return std::nullopt;
    auto v = int_value(Json(*marker));
    out.version = v ? static_cast<int>(std::clamp<int64_t>(*v, -1000000, 1000000)) : DATA_SCHEMA_VERSION;
    bool migrate = detail::migration_needed(out.version, detail::data_migrations());
    detail::RawDocument raw;
    if (migrate) raw.data = Json{{"beats", Json::object()}, {"version", out.version}};
    auto st = db.prepare("SELECT id, meta FROM beats ORDER BY rowid");
    while (st.step()) {
      std::string_view id = st.column_text(0);
      if (migrate) {
        Json meta = util::parse_or_discard(st.column_text(1));
        if (meta.is_discarded() || !meta.is_object()) {
          ++skipped;
          continue;
        }
        std::string key(id);
        if (!raw.data["beats"].contains(key)) raw.beat_order.push_back(key);
        raw.data["beats"][key] = std::move(meta);
        continue;
      }
      BeatMeta meta;
      if (!detail::beat_meta_from_text(st.column_text(1), meta)) {
        ++skipped;
        continue;
      }
      out.doc.beats.set(id, std::move(meta));
    }
    if (migrate) {
      detail::migrate_raw_document(raw);
      out.doc = detail::shape_raw_document(raw);
    } else if (out.version > DATA_SCHEMA_VERSION) {
      migrate_data(OrderedJson{{"version", out.version}});  // logs the newer-version warning
    }
  } catch (const sql::SqliteError& e) {
    if (e.is_sql_error()) throw UnusableStore(e.what());
    throw;
  }
  if (skipped > 0)
    util::log_runtime(std::to_string(skipped) + " unreadable beat record(s) skipped while loading " + p.db + ".",
                      "warning");
  out.doc.version = DATA_SCHEMA_VERSION;
  return out;
}

// The records of ids straight from the database, without reading the whole document; nullopt when
// the database cannot answer that way (missing, never completely written, of another schema
// version, or not readable now).
std::optional<Document> db_load_records(const StorePaths& p, const std::vector<std::string>& ids) {
  if (!util::path_exists(p.db)) return std::nullopt;
  try {
    sql::Database db(p.db, sql::Database::Mode::ReadWrite, busy_timeout_ms());
    db.exec("BEGIN");  // a read snapshot for the marker and every record (closing ends it)
    auto marker = read_kv(db, "version");
    if (!marker) return std::nullopt;
    auto v = int_value(Json(*marker));
    if (!v || *v != DATA_SCHEMA_VERSION) return std::nullopt;
    Document doc;
    auto st = db.prepare("SELECT meta FROM beats WHERE id = ?1");
    for (const std::string& id : ids) {
      st.reset();
      st.bind(1, id);
      if (!st.step()) continue;
      BeatMeta meta;
      if (detail::beat_meta_from_text(st.column_text(0), meta)) doc.beats.set(id, std::move(meta));
    }
    db.exec("COMMIT");
    doc.version = DATA_SCHEMA_VERSION;
    return doc;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Writes doc in one transaction: only the rows that differ from baseline, or every row when there
// is no baseline or the database lacks its completeness marker. Answers the rows touched.
int64_t db_write(const StorePaths& p, const Document* baseline, const Document& doc, bool& full) {
  sql::Database db(p.db, sql::Database::Mode::ReadWriteCreate, busy_timeout_ms());
  init_db(db);
  sql::Transaction tx(db);
  bool marker = read_kv(db, "version").has_value();
  full = baseline == nullptr || !marker;
  int64_t touched = 0;
  if (full) {
    db.exec("DELETE FROM beats");
    auto ins = db.prepare("INSERT INTO beats(id, meta) VALUES(?1, ?2)");
    doc.beats.for_each_shared([&](const std::string& id, const std::shared_ptr<const BeatMeta>& m) {
      ins.bind(1, id).bind(2, meta_text(*m));
      ins.run();
      ++touched;
    });
  } else {
    auto up = db.prepare(
        "INSERT INTO beats(id, meta) VALUES(?1, ?2) ON CONFLICT(id) DO UPDATE SET meta = excluded.meta");
    for (size_t i = 0; i < doc.beats.size(); ++i) {
      const BeatMeta* mine = doc.beats.at(i);
      const BeatMeta* before = baseline->beats.find_near(doc.beats.id_at(i), i);
      if (before && (before == mine || *before == *mine)) continue;
      up.bind(1, doc.beats.id_at(i)).bind(2, meta_text(*mine));
      up.run();
      ++touched;
    }
    auto del = db.prepare("DELETE FROM beats WHERE id = ?1");
    for (size_t j = 0; j < baseline->beats.size(); ++j) {
      const std::string& id = baseline->beats.id_at(j);
      if (doc.beats.find_near(id, j)) continue;
      del.bind(1, id);
      del.run();
      ++touched;
    }
  }
  write_kv(db, "version", std::to_string(doc.version));
  tx.commit();
  return touched;
}

// ---- snapshot -------------------------------------------------------------------------------

void save_data_json_atomic(const StorePaths& p, const Document& doc) {
  std::error_code ec;
  fs::create_directories(util::to_path(p.dir), ec);
  util::atomic_write(p.json, document_text(doc), "wrenly_", ".tmp");
}

using CorruptHandler = std::function<void(const std::string& path, const std::string& error)>;

// The snapshot, else the first readable legacy file (copied to the snapshot's place when there is
// none), else an empty document.
detail::RawDocument read_snapshot_with_legacy(const StorePaths& p, const CorruptHandler& on_corrupt) {
  if (util::path_exists(p.json)) {
    try {
      return detail::parse_raw_document(util::read_file_or_throw(p.json));
    } catch (const std::exception& e) {
      util::log_runtime("Failed to read primary JSON file " + p.json + ": " + e.what());
      on_corrupt(p.json, e.what());
    }
  }
  for (const std::string& legacy : p.legacy) {
    if (legacy.empty() || !util::path_exists(legacy)) continue;
    std::string text;
    detail::RawDocument raw;
    try {
      text = util::read_file_or_throw(legacy);
      raw = detail::parse_raw_document(text);
    } catch (const std::exception& e) {
      util::log_runtime("Failed to read legacy JSON file " + legacy + ": " + e.what());
      continue;
    }
    if (!util::same_path(legacy, p.json) && !util::path_exists(p.json)) {
      try {
        std::error_code ec;
        fs::create_directories(util::to_path(p.dir), ec);
        util::atomic_write(p.json, text, "wrenly_", ".tmp");
      } catch (const std::exception& e) {
        util::log_runtime("Could not migrate " + legacy + " to " + p.json + ": " + e.what());
      }
    }
    return raw;
  }
  detail::RawDocument empty;
  empty.data = Json{{"beats", Json::object()}, {"version", DATA_SCHEMA_VERSION}};
  return empty;
}

// ---- quarantine -----------------------------------------------------------------------------

std::string free_name(const std::string& base) {
  if (!util::path_exists(base)) return base;
  for (int i = 2;; ++i) {
    std::string c = base + "-" + std::to_string(i);
    if (!util::path_exists(c)) return c;
  }
}

bool copy_with_times(const std::string& from, const std::string& to, std::string& error) {
  std::error_code ec;
  fs::copy_file(util::to_path(from), util::to_path(to), fs::copy_options::none, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  util::set_mtime(to, util::stat_path(from).mtime);
  return true;
}

CorruptionNotice quarantine_info(const std::string& path, const std::string& qpath, const std::string& error,
                                 double now) {
  CorruptionNotice info;
  info.original = path;
  info.quarantine_path = qpath;
  info.detected_at = util::local_datetime(now);
  info.error = util::utf8_truncate(error, 300);
  return info;
}

// The damaged database leaves its place: moved (with any journal beside it) to the ".corrupt-"
// name, or copied there and then deleted. The original is never deleted without its copy.
CorruptionNotice preserve_corrupt_db(const std::string& path, const std::string& error) {
  double now = detail::store_clock().wall();
  std::string qpath = free_name(path + ".corrupt-" + util::local_stamp(now));
  std::error_code ec;
  fs::rename(util::to_path(path), util::to_path(qpath), ec);
  if (ec) {
    std::string copy_error;
    if (copy_with_times(path, qpath, copy_error) && util::stat_path(qpath).size == util::stat_path(path).size) {
      std::error_code rm;
      fs::remove(util::to_path(path), rm);
    } else {
      std::error_code rm;
      fs::remove(util::to_path(qpath), rm);
      util::log_runtime("Could not quarantine corrupt data file " + path + ": " +
                            (copy_error.empty() ? ec.message() : copy_error),
                        "error");
      return quarantine_info(path, "", error, now);
    }
  }
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::string side = path + suffix;
    if (!util::path_exists(side)) continue;
    std::error_code sec;
    fs::rename(util::to_path(side), util::to_path(qpath + suffix), sec);
    if (sec) util::log_runtime("Could not move " + side + " aside: " + sec.message(), "error");
  }
  util::log_runtime("Data file " + path + " was unreadable (" + error + "); preserved a copy at " + qpath + ".",
                    "error");
  return quarantine_info(path, qpath, error, now);
}

// A damaged snapshot is copied aside and stays in place.
CorruptionNotice preserve_corrupt_json(const std::string& path, const std::string& error) {
  double now = detail::store_clock().wall();
  std::string qpath = free_name(path + ".corrupt-" + util::local_stamp(now));
  std::string copy_error;
  if (!copy_with_times(path, qpath, copy_error)) {
    util::log_runtime("Could not quarantine corrupt data file " + path + ": " + copy_error, "error");
    return quarantine_info(path, "", error, now);
  }
  util::log_runtime("Data file " + path + " was unreadable (" + error + "); preserved a copy at " + qpath + ".",
                    "error");
  return quarantine_info(path, qpath, error, now);
}

void register_data_corruption(State& st, const CorruptionNotice& info, bool recovered) {
  if (recovered) return;
  st.notice = info;
  st.notice.active = true;
}

// ---- load -----------------------------------------------------------------------------------

// Caller holds data_lock().
std::shared_ptr<const Document> load_locked(const StorePaths& p) {
  State& st = bound_state(p);
  Signature sig = store_signature(p);
  if (st.cache && sig == st.cache_sig) return st.cache;

  std::vector<CorruptionNotice> quarantined;
  std::optional<Document> doc;
  bool from_db = false;
  int db_version = DATA_SCHEMA_VERSION;
  if (util::path_exists(p.db)) {
    try {
      auto loaded = db_load(p);
      if (loaded) {
        doc = std::move(loaded->doc);
        db_version = loaded->version;
        from_db = true;
      }
    } catch (const sql::SqliteError& e) {
      // Only a file SQLite calls damaged or not a database leaves its place; anything that may
      // pass (busy, permission, I/O) fails this load and leaves the file alone.
      if (!e.is_corruption()) throw StoreError("Could not read " + p.db + ": " + e.what());
      quarantined.push_back(preserve_corrupt_db(p.db, e.what()));
    } catch (const UnusableStore& e) {
      quarantined.push_back(preserve_corrupt_db(p.db, e.what()));
    }
  }
  if (!doc) {
    detail::RawDocument raw = read_snapshot_with_legacy(p, [&](const std::string& path, const std::string& error) {
      quarantined.push_back(preserve_corrupt_json(path, error));
    });
    detail::migrate_raw_document(raw);
    doc = detail::shape_raw_document(raw);
  }
  bool recovered = !doc->beats.empty();
  for (auto& q : quarantined) register_data_corruption(st, q, recovered);

  auto published = std::make_shared<const Document>(std::move(*doc));
  st.db_baseline = nullptr;
  if (from_db) {
    // A document of another schema version is stored whole at the next save.
    if (db_version == DATA_SCHEMA_VERSION) {
      st.db_baseline = published;
      st.db_sig = file_signature(p.db);
    }
  } else if (!published->beats.empty()) {
    try {
      bool full = true;
      int64_t imported = db_write(p, nullptr, *published, full);
      st.last_write = WriteStats{imported, true};
      st.db_baseline = published;
      st.db_sig = file_signature(p.db);
      util::log_runtime("Data store migrated: " + std::to_string(imported) + " beats imported from " + p.json +
                        " into " + p.db + " (the JSON file stays as a rollback snapshot).");
    } catch (const std::exception& e) {
      util::log_runtime(std::string("SQLite import failed (") + e.what() + "); staying on JSON for now.", "error");
    }
  }
  st.cache = published;
  st.cache_sig = store_signature(p);
  return published;
}

}  // namespace

// ---- public ---------------------------------------------------------------------------------

namespace detail {
void forget_store_state() {
  std::lock_guard<std::mutex> l(data_lock());
  state() = State{};
  reset_cloud_backup_state();
}

util::Clock& store_clock() {
  util::Clock* c = store_tuning().clock;
  return c ? *c : util::system_clock();
}
}  // namespace detail

void set_store_tuning(const StoreTuning& tuning) {
  std::lock_guard<std::mutex> l(tuning_mutex());
  tuning_ref() = tuning;
}

StoreTuning store_tuning() {
  std::lock_guard<std::mutex> l(tuning_mutex());
  return tuning_ref();
}

std::mutex& update_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::shared_ptr<const Document> load_data_readonly() {
  StorePaths p = store_paths();
  std::lock_guard<std::mutex> l(data_lock());
  return load_locked(p);
}

Document load_data() { return Document(*load_data_readonly()); }

std::shared_ptr<const Document> load_records_readonly(const std::vector<std::string>& ids) {
  StorePaths p = store_paths();
  {
    // Busy: the whole document is being read (start-up) or written; not worth waiting for.
    std::unique_lock<std::mutex> l(data_lock(), std::try_to_lock);
    if (l.owns_lock()) {
      State& st = bound_state(p);
      if (st.cache && store_signature(p) == st.cache_sig) return st.cache;
    }
  }
  if (std::optional<Document> doc = db_load_records(p, ids)) return std::make_shared<const Document>(std::move(*doc));
  return load_data_readonly();
}

void save_data(const Document& doc) {
  StorePaths p = store_paths();
  std::shared_ptr<const Document> base;
  {
    std::lock_guard<std::mutex> l(data_lock());
    base = bound_state(p).cache;
  }
  // Normalise. A record that is still the cached one is normalised already; a changed record that
  // normalises back to the cached one keeps sharing it.
  auto norm = std::make_shared<Document>(doc);
  for (size_t i = 0; i < norm->beats.size(); ++i) {
    const BeatMeta* mine = norm->beats.at(i);
    const std::string& id = norm->beats.id_at(i);
    const BeatMeta* cached = base ? base->beats.find_near(id, i) : nullptr;
    if (cached == mine) continue;
    BeatMeta n = normalise_beat_meta(*mine);
    if (cached && *cached == n)
      norm->beats.replace_at(i, base->beats.shared_near(id, i));
    else
      norm->beats.replace_at(i, std::make_shared<const BeatMeta>(std::move(n)));
  }
  norm->version = DATA_SCHEMA_VERSION;
  std::shared_ptr<const Document> published = std::move(norm);

  std::error_code ec;
  fs::create_directories(util::to_path(p.dir), ec);
  {
    std::lock_guard<std::mutex> l(data_lock());
    State& st = bound_state(p);
    // Diffs are taken against the rows last committed, and only while the file is still the one
    // that commit left behind.
    const Document* baseline = nullptr;
    if (st.db_baseline && file_signature(p.db) == st.db_sig) baseline = st.db_baseline.get();
    try {
      bool full = true;
      int64_t touched = db_write(p, baseline, *published, full);
      st.last_write = WriteStats{touched, full};
      st.db_baseline = published;
      st.db_sig = file_signature(p.db);
      util::log_runtime("Saved " + std::to_string(touched) + " beat record(s) to " + p.db);
    } catch (const std::exception& e) {
      // Whatever the database holds now, the next write rewrites every row.
      st.db_baseline = nullptr;
      util::log_runtime("SQLite save to " + p.db + " failed (" + e.what() + "); falling back to the atomic JSON write.",
                        "error");
      save_data_json_atomic(p, *published);  // a failure here reaches the caller; the cache stays
      if (util::path_exists(p.db)) {
        std::error_code mv;
        fs::rename(util::to_path(p.db), util::to_path(p.db + ".stale"), mv);
        if (mv)
          util::log_runtime("Could not sideline stale " + p.db + " (" + mv.message() +
                                "); the JSON fallback holds the newest data but the db may shadow it on next start.",
                            "error");
      }
    }
    st.cache = published;
    st.cache_sig = store_signature(p);
  }
  write_cloud_backup(*published);
}

std::pair<int64_t, int64_t> data_file_signature() {
  Signature s = store_signature(store_paths());
  return {s.mtime_ns, s.size};
}

namespace {
void set_kv_locked(const std::string& key, const Json& value);
}  // namespace

Json data_db_get_kv_json(const std::string& key, const Json& def) {
  StorePaths p = store_paths();
  if (!util::path_exists(p.db)) return def;
  std::optional<std::string> text;
  try {
    std::lock_guard<std::mutex> l(data_lock());
    bound_state(p);
    sql::Database db(p.db, sql::Database::Mode::ReadWrite, busy_timeout_ms());
    init_db(db);
    text = read_kv(db, key);
  } catch (const sql::SqliteError& e) {
    throw StoreError("Could not read '" + key + "' from " + p.db + ": " + e.what());
  }
  if (!text) return def;
  try {
    return Json::parse(*text);
  } catch (const std::exception& e) {
    util::log_runtime("Unreadable user-data value '" + key + "' ignored: " + e.what(), "warning");
    return def;
  }
}

void data_db_set_kv_json(const std::string& key, const Json& value) {
  try {
    set_kv_locked(key, value);
  } catch (const sql::SqliteError& e) {
    throw StoreError("Could not store '" + key + "' in " + app::paths().data_db_file + ": " + e.what());
  }
}

namespace {
void set_kv_locked(const std::string& key, const Json& value) {
  // A pending import of the snapshot happens before this write creates the database.
  load_data_readonly();
  std::string text = util::dump(value);
  StorePaths p = store_paths();
  std::error_code ec;
  fs::create_directories(util::to_path(p.dir), ec);
  std::lock_guard<std::mutex> l(data_lock());
  State& st = bound_state(p);
  Signature before_db = file_signature(p.db);
  Signature before_store = store_signature(p);
  bool baseline_current = st.db_baseline && before_db == st.db_sig;
  bool cache_current = st.cache && before_store == st.cache_sig;
  sql::Database db(p.db, sql::Database::Mode::ReadWriteCreate, busy_timeout_ms());
  init_db(db);
  sql::Transaction tx(db);
  bool marker = read_kv(db, "version").has_value();
  if (!marker) {
    // The completeness marker is only ever written together with every beat, so rows left by an
    // unfinished write are replaced by the document in memory.
    db.exec("DELETE FROM beats");
    if (st.cache) {
      auto ins = db.prepare("INSERT INTO beats(id, meta) VALUES(?1, ?2)");
      st.cache->beats.for_each_shared([&](const std::string& id, const std::shared_ptr<const BeatMeta>& m) {
        ins.bind(1, id).bind(2, meta_text(*m));
        ins.run();
      });
    }
    write_kv(db, "version", std::to_string(DATA_SCHEMA_VERSION));
  }
  write_kv(db, key, text);
  tx.commit();
  // The beats did not change: the cached document and the diff baseline stay valid for the file
  // as it is now (unless something else had changed the file before).
  if (!marker && st.cache) {
    st.db_baseline = st.cache;
    baseline_current = true;
  }
  if (baseline_current)
    st.db_sig = file_signature(p.db);
  else
    st.db_baseline = nullptr;
  if (cache_current || (!marker && st.cache)) st.cache_sig = store_signature(p);
}
}  // namespace

CorruptionNotice data_corruption_notice() {
  StorePaths p = store_paths();
  std::lock_guard<std::mutex> l(data_lock());
  return bound_state(p).notice;
}

WriteStats last_write_stats() {
  StorePaths p = store_paths();
  std::lock_guard<std::mutex> l(data_lock());
  return bound_state(p).last_write;
}

}  // namespace wrenly::library
