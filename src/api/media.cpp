/*
 * Decides which files the media routes may serve, and serves them. A path is allowed when, once
 * resolved, it lies under a configured root, equals a file linked by hand in the library data, or
 * is known to the Crumbs sample index. Each of the three has its own cache, invalidated by the
 * settings, the data file signature, or the index file's mtime and size respectively. open_media
 * opens a file first and judges its resolved path. The routes then stream it, compute its content
 * signature, or serve an image under a wider set of roots.
 */
#include "api/media.h"

#include "library/library.h"
#include "metadata/fl_paths.h"
#include "platform/opened_file.h"
#include "settings/settings.h"
#include "util/app.h"
#include "util/clock.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>


namespace wrenly::api {

namespace {

// Null means the system clock; set_media_clock swaps in another clock atomically.
std::atomic<util::Clock*> g_clock{nullptr};
util::Clock& media_clock() {
  util::Clock* c = g_clock.load();
  return c ? *c : util::system_clock();
}

// One build of the roots: key is the settings input it came from, ts when it was built,
// all_present whether every listed folder existed.
struct RootsCache {
  std::vector<std::string> key;
  std::vector<std::string> roots;
  double ts = 0;
  bool all_present = false;
};

// Replaced as a whole; readers copy the pointer.
std::shared_ptr<const RootsCache>& roots_cache() {
  // The cache object is never changed once published; roots_ptr_mutex guards only reading and
  // replacing this pointer, and manual_cache's pointer too.
  static auto* c = new std::shared_ptr<const RootsCache>;
  return *c;
}
std::mutex& roots_ptr_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

struct ManualCache {
  // Starts at -1 so no real data file signature matches before the first build.
  std::pair<int64_t, int64_t> data_sig{-1, -1};
  std::string data_path;
  std::set<std::string> paths;  // keys (resolved, case-folded where the platform folds)
};
std::shared_ptr<const ManualCache>& manual_cache() {
  static auto* c = new std::shared_ptr<const ManualCache>;
  return *c;
}

// An LRU memo of Crumbs lookup answers for one index version. `index` maps a key to its node in
// `order`, so a hit moves to the back without searching.
struct CrumbsMemo {
  std::optional<std::pair<int64_t, int64_t>> epoch;
  std::list<std::pair<std::string, bool>> order;  // least recently used first
  std::unordered_map<std::string, std::list<std::pair<std::string, bool>>::iterator> index;
};
std::mutex& memo_lock() {
  static auto* m = new std::mutex;
  return *m;
}
CrumbsMemo& memo() {
  static auto* m = new CrumbsMemo;
  return *m;
}

// Comparisons ignore case only on platforms whose paths fold case.
std::string fold(const std::string& p) { return util::kPathsFoldCase ? util::casefold(p) : p; }

std::pair<int64_t, int64_t> file_epoch(const std::string& path) {
  util::FileStat st = util::stat_path(path);
  // A missing file counts as {0, 0}, so an absent write-ahead log adds nothing to the epoch.
  if (!st.exists) return {0, 0};
  return {static_cast<int64_t>(st.mtime * 1e9), static_cast<int64_t>(st.size)};
}

}  // namespace

void set_media_clock(util::Clock* clock) { g_clock = clock; }

std::vector<std::string> allowed_audio_roots() {
  auto v = settings::values();
  std::string fl = metadata::fl_user_data_dir();
  std::vector<std::string> key = v->beats_roots;
  // The separator entries keep the lists apart in the key, so moving a folder from beats_roots to
  // export_folders changes the key even though the same strings remain.
  key.push_back("\x1f");
  key.insert(key.end(), v->export_folders.begin(), v->export_folders.end());
  key.push_back("\x1f" + v->crumbs_export_dir);
  key.push_back("\x1f" + fl);

  std::shared_ptr<const RootsCache> cached;
  {
    std::lock_guard<std::mutex> l(roots_ptr_mutex());
    cached = roots_cache();
  }
  double now = media_clock().monotonic();
  // Reused while the settings are unchanged and either every folder existed or the build is
  // younger than AUDIO_ROOTS_OFFLINE_TTL. Example: a drive missing at t = 0 and asked about at t =
  // 25 is looked for again.
  if (cached && cached->key == key && (cached->all_present || now - cached->ts < AUDIO_ROOTS_OFFLINE_TTL))
    return cached->roots;

  auto fresh = std::make_shared<RootsCache>();
  fresh->key = key;
  fresh->all_present = true;
  std::set<std::string> seen;
  // Skips blank entries, entries already seen after resolving and folding (the first wins), and
  // missing folders; a missing folder marks the build incomplete.
  auto take = [&](const std::string& entry) {
    if (util::trim(entry).empty()) return;
    std::string resolved = util::resolve_path(entry);
    // The entry is recorded as seen before its existence check, so a missing folder listed twice
    // is checked once.
    if (!seen.insert(fold(resolved)).second) return;
    if (!util::dir_exists(resolved)) {
      fresh->all_present = false;
      return;
    }
    fresh->roots.push_back(resolved);
  };
  for (auto& r : v->beats_roots) take(r);
  for (auto& e : v->export_folders) take(e);
  take(v->crumbs_export_dir);
  take(fl);
  fresh->ts = now;
  {
    std::lock_guard<std::mutex> l(roots_ptr_mutex());
    roots_cache() = fresh;
  }
  return fresh->roots;
}

std::set<std::string> allowed_manual_audio_paths() {
  // Rebuilt only when the data file's signature or location changes.
  auto sig = library::data_file_signature();
  std::string data_path = app::paths().data_db_file;
  std::shared_ptr<const ManualCache> cached;
  {
    std::lock_guard<std::mutex> l(roots_ptr_mutex());
    cached = manual_cache();
  }
  if (cached && cached->data_sig == sig && cached->data_path == data_path) return cached->paths;
  auto fresh = std::make_shared<ManualCache>();
  fresh->data_sig = sig;
  fresh->data_path = data_path;
  auto doc = library::load_data_readonly();
  for (auto item : doc->beats)
    for (const std::string& p : item.meta.linked_audio)
      if (!util::trim(p).empty()) fresh->paths.insert(fold(util::resolve_path(p)));
  {
    std::lock_guard<std::mutex> l(roots_ptr_mutex());
    manual_cache() = fresh;
  }
  return fresh->paths;
}

bool is_allowed_audio_path(const std::string& path) {
  try {
    // Empty paths and paths with a NUL byte are refused before any filesystem call.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    std::string resolved = util::resolve_path(path);
    for (const std::string& root : allowed_audio_roots())
      if (util::is_under_resolved(resolved, root)) return true;
    // Checked in order: configured roots, then hand-linked files, then the Crumbs index, the only
    // step that may open a database.
    if (allowed_manual_audio_paths().count(fold(resolved))) return true;
    return is_crumbs_indexed_audio_path(path);
  } catch (...) {
    return false;
  }
}

bool is_allowed_image_path(const std::string& path) {
  try {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    std::string resolved = util::resolve_path(path);
    // Images are also allowed under the script folder, and under beats roots that
    // allowed_audio_roots dropped for being missing.
    std::vector<std::string> roots{util::resolve_path(app::paths().script_dir)};
    for (auto& r : allowed_audio_roots()) roots.push_back(r);
    for (auto& r : settings::values()->beats_roots) {
      std::string rr = util::resolve_path(r);
      if (std::find(roots.begin(), roots.end(), rr) == roots.end()) roots.push_back(rr);
    }
    for (auto& root : roots)
      if (util::is_under_resolved(resolved, root)) return true;
    return false;
  } catch (...) {
    return false;
  }
}

std::optional<std::pair<int64_t, int64_t>> crumbs_audio_memo_epoch() {
  const std::string& db = app::paths().crumbs_index_file;
  if (!util::file_exists(db)) return std::nullopt;
  // Newly indexed samples may sit in the write-ahead log before a checkpoint: it is part of the version.
  auto main = file_epoch(db);
  auto wal = file_epoch(db + "-wal");
  // The later of the two mtimes and the sum of the sizes, so a write to either file changes the
  // epoch.
  return std::make_pair(std::max(main.first, wal.first), main.second + wal.second);
}

bool crumbs_indexed_audio_lookup(const std::string& path) {
  std::vector<std::string> candidates;
  // The normalised, absolute and resolved spellings are all tried, duplicates removed, since the
  // index may hold any of them.
  for (const std::string& c : {util::normpath(path), util::abspath(path), util::resolve_path(path)})
    if (!c.empty() && std::find(candidates.begin(), candidates.end(), c) == candidates.end()) candidates.push_back(c);
  sqlite3* db = nullptr;
  bool found = false;
  try {
    std::string file = app::paths().crumbs_index_file;
    // A failed open throws into the catch below, which logs a warning and answers false.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error(db ? sqlite3_errmsg(db) : "cannot open the Crumbs index");
    // Waits up to 2 s for a lock held by another writer before failing.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_exec(db, "PRAGMA query_only=ON", nullptr, nullptr, nullptr);
    std::string sql = "SELECT 1 FROM crumb WHERE ";
    // One bracketed pair of placeholders per candidate: three distinct spellings give six
    // parameters.
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (i) sql += " OR ";
      sql += "(resolved_path = ? COLLATE NOCASE OR preview_path = ? COLLATE NOCASE)";
    }
    sql += " LIMIT 1";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    int k = 1;
    for (auto& c : candidates) {
      // Each candidate is bound twice, once for resolved_path and once for preview_path.
      sqlite3_bind_text(st, k++, c.c_str(), static_cast<int>(c.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, k++, c.c_str(), static_cast<int>(c.size()), SQLITE_TRANSIENT);
    }
    int rc = sqlite3_step(st);
    found = rc == SQLITE_ROW;
    // Any step result other than a row or done is an error.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      std::string err = sqlite3_errmsg(db);
      sqlite3_finalize(st);
      throw std::runtime_error(err);
    }
    sqlite3_finalize(st);
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Crumbs audio index lookup failed: ") + e.what(), "warning");
    found = false;
  }
  // Closed after the catch as well, so a failed lookup also releases the handle.
  if (db) sqlite3_close(db);
  return found;
}

bool is_crumbs_indexed_audio_path(const std::string& path) {
  // When Crumbs is turned off or the path is empty, no index file is touched.
  if (!settings::values()->crumbs_enabled || path.empty()) return false;
  auto epoch = crumbs_audio_memo_epoch();
  if (!epoch) return false;
  std::string key = fold(util::abspath(path));
  {
    std::lock_guard<std::mutex> l(memo_lock());
    CrumbsMemo& m = memo();
    // A new index version drops every memoised answer.
    if (m.epoch != epoch) {
      m.epoch = epoch;
      m.order.clear();
      m.index.clear();
    } else if (auto it = m.index.find(key); it != m.index.end()) {
      // A hit moves its entry to the back, the most recently used end.
      m.order.splice(m.order.end(), m.order, it->second);
      return it->second->second;
    }
  }
  // The lookup runs outside the lock, so a slow query does not hold up other callers.
  bool answer = crumbs_indexed_audio_lookup(path);
  std::lock_guard<std::mutex> l(memo_lock());
  CrumbsMemo& m = memo();
  // Memoised only if the index version did not change during the lookup; the answer is returned
  // either way. An entry another caller stored for the same key meanwhile is replaced.
  if (m.epoch == epoch) {
    if (auto it = m.index.find(key); it != m.index.end()) m.order.erase(it->second);
    m.order.emplace_back(key, answer);
    m.index[key] = std::prev(m.order.end());
    // Evicts from the least recently used end until CRUMBS_AUDIO_MEMO_LIMIT entries remain.
    while (m.order.size() > CRUMBS_AUDIO_MEMO_LIMIT) {
      m.index.erase(m.order.front().first);
      m.order.pop_front();
    }
  }
  return answer;
}

ContentSignature audio_content_signature(const std::string& path) {
  auto file = platform::open_for_reading(path);
  if (!file) throw std::runtime_error("No such file: '" + util::resolve_path(path) + "'");
  return audio_content_signature(*file);
}

ContentSignature audio_content_signature(const platform::OpenedFile& file) {
  ContentSignature sig;
  sig.path = file.resolved_path();
  sig.size = file.size();
  sig.mtime_ns = static_cast<int64_t>(file.mtime() * 1e9);
  // The digest covers the path, size and time, the first megabyte and the last one.
  std::string digest_input = util::sanitize_utf8(sig.path) + std::to_string(sig.size) + std::to_string(sig.mtime_ns);
  constexpr uint64_t kBlock = 1048576;
  // Appends up to one block read at offset, then shrinks the buffer to the bytes actually read.
  auto feed = [&](uint64_t offset) {
    size_t at = digest_input.size();
    digest_input.resize(at + kBlock);
    int64_t got = file.read_at(offset, digest_input.data() + at, kBlock);
    if (got < 0) throw std::runtime_error("Cannot read '" + sig.path + "'");
    digest_input.resize(at + static_cast<size_t>(got));
  };
  feed(0);
  // A 3 MiB file digests its first and last MiB; a file of 1 MiB or less is read once; one between
  // 1 and 2 MiB gives overlapping blocks.
  if (sig.size > kBlock) feed(sig.size - kBlock);
  sig.hash = util::sha1_hex(digest_input);
  return sig;
}

std::string audio_content_type(const std::string& path) {
  std::string ext = util::to_lower_ascii(util::extension(path));
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".flac") return "audio/flac";
  if (ext == ".ogg") return "audio/ogg";
  if (ext == ".m4a") return "audio/mp4";
  if (ext == ".aiff") return "audio/aiff";
  // Any other extension gets this generic type.
  return "audio/octet-stream";
}

std::string media_path(const web::Request& req) { return web::url_decode(req.query_param("path")); }

std::variant<MediaFile, web::Response> open_media(const std::string& path, bool (*allowed)(const std::string&)) {
  // Empty or NUL-containing paths answer 404 without opening anything.
  if (path.empty() || path.find('\0') != std::string::npos) return web::error_page(404);
  MediaFile m;
  m.file = platform::open_for_reading(path);
  if (!m.file) return web::error_page(404);
  m.resolved = m.file->resolved_path();
  // Judged by where the opened file really is, not by the name asked for.
  if (m.resolved.empty() || !allowed(m.resolved)) return web::error_page(403);
  return m;
}

void register_media_routes(web::Router& r) {
  r.get("/api/audio", [](const web::Request& req) {
    std::string path = media_path(req);
    auto opened = open_media(path, is_allowed_audio_path);
    if (auto* no = std::get_if<web::Response>(&opened)) return std::move(*no);
    auto& m = std::get<MediaFile>(opened);
    // The requested path, not the resolved one, names the response and chooses its content type.
    return web::file_response(req, m.file, path, audio_content_type(path), "private, max-age=3600");
  });
  r.get("/api/audio_signature", [](const web::Request& req) {
    std::string path = media_path(req);
    auto opened = open_media(path, is_allowed_audio_path);
    if (auto* no = std::get_if<web::Response>(&opened)) return std::move(*no);
    try {
      ContentSignature s = audio_content_signature(*std::get<MediaFile>(opened).file);
      return web::ok_response({{"hash", s.hash}, {"size", s.size}, {"mtime_ns", s.mtime_ns}, {"path", s.path}});
    } catch (const std::exception& e) {
      return web::error_response(500, e.what());
    }
  });
  r.get("/api/image", [](const web::Request& req) {
    std::string path = media_path(req);
    auto opened = open_media(path, is_allowed_image_path);
    if (auto* no = std::get_if<web::Response>(&opened)) return std::move(*no);
    // Images are served with an empty cache-control value.
    return web::file_response(req, std::get<MediaFile>(opened).file, path, web::guess_content_type(path), "");
  });
}

}  // namespace wrenly::api
