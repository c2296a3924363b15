/*
 * Serves HTTP routes that read the library's tag and genre lists and that list, verify and restore
 * backup files in the configured backup folder, plus a start hook that loads the library on a
 * background thread. Verify and restore both go through resolve_target, which turns the request
 * body's name into a path inside that folder or into a ready refusal response. Restore reads and
 * checks the backup before taking the update lock. Under the lock it writes a snapshot of the
 * current library and then migrates and saves the backup's data. It fires LibrarySaved only after
 * the lock is released.
 */
#include "library/routes.h"

#include "library/cloud_backup.h"
#include "library/detail.h"
#include "library/library.h"

#include "util/app.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"
#include "util/thread.h"

#include <cmath>

namespace wrenly::library {

namespace {

Json string_list(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (auto& s : v) a.push_back(s);
  return a;
}

// The last path component of the trimmed `name` member; nullopt for names that address no file of
// the folder ("", ".", "..").
std::optional<std::string> requested_backup_name(const Json& body) {
  std::string raw;
  if (body.is_object()) {
    auto it = body.find("name");
    if (it != body.end()) raw = util::text_form(*it);
  }
  std::string name = util::base_name(util::trim(raw));
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return std::nullopt;
  return name;
}

struct Target {
  std::string name;
  std::string path;
  std::optional<web::Response> refusal;
};

// An unset backup folder and an unusable name both give 400, and a usable name with no file behind
// it gives 404. Callers may use `path` only when `refusal` is empty.
Target resolve_target(const web::Request& req) {
  Target t;
  std::string folder = cloud_backup_enabled();
  auto name = requested_backup_name(req.json());
  if (folder.empty() || !name) {
    t.refusal = web::error_response(400, "invalid backup name");
    return t;
  }
  t.name = *name;
  t.path = util::path_join(folder, *name);
  if (!util::file_exists(t.path)) t.refusal = web::error_response(404, "backup not found");
  return t;
}

// Gives 0 when the data is not an object or when `beats` is missing or not an object, so a payload
// whose `beats` is an array is counted as 0.
int64_t beats_member_count(const Json& j) {
  if (!j.is_object()) return 0;
  auto it = j.find("beats");
  return it != j.end() && it->is_object() ? static_cast<int64_t>(it->size()) : 0;
}

// Any object with a `beats` member counts, whatever that member's type.
bool is_payload(const Json& j) { return j.is_object() && j.contains("beats"); }

web::Response api_tags(const web::Request&) {
  return web::json_response(string_list(global_tags_from_data(*load_data_readonly())));
}

web::Response api_genre_tags(const web::Request&) {
  return web::json_response(string_list(global_genres_from_data(*load_data_readonly())));
}

web::Response api_cloud_backup_list(const web::Request&) {
  std::string folder = cloud_backup_enabled();
  if (folder.empty()) return web::json_response(Json{{"ok", true}, {"configured", false}, {"backups", Json::array()}});
  Json rows = Json::array();
  for (const BackupFile& f : list_cloud_backup_files()) {
    // The hash and the validity flag start empty and false, so a file that cannot be read still
    // gets a row, with the reason added under `error` by the catch.
    Json row = {{"name", f.name},
                {"path", f.path},
                {"size", f.size},
                {"mtime", static_cast<int64_t>(std::floor(f.mtime))},
                {"sha256", ""},
                {"valid", false}};
    try {
      row["sha256"] = sha256_of_file(f.path);
      // A discarded parse marks the row invalid instead of throwing. Verify uses Json::parse, so
      // malformed JSON there ends in its 500 response.
      Json parsed = util::parse_or_discard(util::read_file_or_throw(f.path));
      row["valid"] = !parsed.is_discarded() && is_payload(parsed);
    } catch (const std::exception& e) {
      row["sha256"] = "";
      row["valid"] = false;
      row["error"] = e.what();
    }
    rows.push_back(std::move(row));
  }
  return web::json_response(Json{{"ok", true}, {"configured", true}, {"folder", folder}, {"backups", rows}});
}

web::Response api_cloud_backup_verify(const web::Request& req) {
  Target t = resolve_target(req);
  if (t.refusal) return *t.refusal;
  try {
    std::string sha = sha256_of_file(t.path);
    Json parsed = Json::parse(util::read_file_or_throw(t.path));
    return web::json_response(Json{{"ok", true},
                                   {"name", t.name},
                                   {"sha256", sha},
                                   {"valid", is_payload(parsed)},
                                   {"beat_count", beats_member_count(parsed)}});
  } catch (const std::exception& e) {
    return web::error_response(500, e.what());
  }
}

web::Response api_cloud_backup_restore(const web::Request& req) {
  Target t = resolve_target(req);
  if (t.refusal) return *t.refusal;
  detail::RawDocument raw;
  try {
    // Read and parse failures return 422 before the lock is taken or anything is written.
    raw = detail::parse_raw_document(util::read_file_or_throw(t.path));
  } catch (const std::exception& e) {
    return web::error_response(422, std::string("backup is unreadable: ") + e.what());
  }
  if (!is_payload(raw.data)) return web::error_response(422, "backup file does not contain a Wrenly data payload");
  int64_t beat_count = beats_member_count(raw.data);
  {
    // The lock covers both the snapshot and the save, so for writers that take the same lock, the
    // snapshot is exactly the library that the save replaces.
    std::lock_guard<std::mutex> lock(update_lock());
    // The library as it is now goes beside the backups first. When neither the backup folder nor
    // the user-data folder takes it, nothing is restored: the current library would be lost.
    try {
      std::string text = document_text(*load_data_readonly());
      double wall = detail::store_clock().wall();
      std::string folder = util::dir_name(t.path);
      try {
        // If writing beside the backups throws, the failure is logged as a warning and the
        // snapshot goes to the user-data folder. If that also throws, the outer catch returns 500.
        detail::write_stamped_json(folder, PRE_RESTORE_PREFIX, text, wall);
      } catch (const std::exception& e) {
        util::log_runtime(std::string("Pre-restore snapshot failed: ") + e.what(), "warning");
        std::string fallback = detail::write_stamped_json(app::paths().user_data_dir, PRE_RESTORE_PREFIX, text, wall);
        util::log_runtime("Pre-restore snapshot written to " + fallback + " instead.");
      }
    } catch (const std::exception& e) {
      util::log_runtime(std::string("Pre-restore snapshot failed: ") + e.what(), "error");
      return web::error_response(500, std::string("restore failed: the current library could not be preserved (") +
                                          e.what() + ")");
    }
    try {
      // Migration and shaping turn the raw backup into the current data form. A failure here
      // happens after the snapshot exists, so the snapshot stays on disk.
      detail::migrate_raw_document(raw);
      save_data(detail::shape_raw_document(raw));
    } catch (const std::exception& e) {
      return web::error_response(500, std::string("restore failed: ") + e.what());
    }
  }
  // The library was replaced as a whole: cached rows must be rebuilt.
  app::fire(app::Hook::LibrarySaved);
  util::log_runtime("Library restored from backup " + t.path);
  // The count comes from the backup as read, before migration.
  return web::json_response(Json{{"ok", true}, {"restored", t.name}, {"beat_count", beat_count}});
}

}  // namespace

void register_routes(web::Router& router) {
  router.get("/api/tags", api_tags);
  router.get("/api/genre_tags", api_genre_tags);
  router.get("/api/cloud_backup/list", api_cloud_backup_list);
  router.post("/api/cloud_backup/verify", api_cloud_backup_verify);
  router.post("/api/cloud_backup/restore", api_cloud_backup_restore);
}

void register_hooks() {
  // The hook only spawns the thread and returns, so start-up does not wait for the load. The
  // loaded data is not used here, and a failure is only logged as a warning.
  app::add_hook(app::Hook::Start, "library warm load", [] {
    util::spawn_thread("WrenlyLibraryWarmLoad", [] {
      try {
        load_data_readonly();
      } catch (const std::exception& e) {
        util::log_runtime(std::string("Could not read the library at start-up: ") + e.what(), "warning");
      }
    });
  });
}

}  // namespace wrenly::library
