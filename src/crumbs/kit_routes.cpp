/*
 * Serves the Crumbs endpoints for kits and overrides, and the kit export. The override and export
 * handlers first pass crumbs_route_refusal, which configures the core and checks the setting and
 * the index file. They then open a fresh connection for each request. Kits are read and written
 * through load_kits_state and save_kits_state, and kits_response adds crumb lookups to the
 * normalised state when an index file exists. Overrides are read, merged per identity token, saved
 * under overrides_lock and then applied to the index. Export picks a kit, resolves a destination
 * folder and hands the items to export_kit with options built here.
 */
#include "crumbs/kit_routes.h"

#include <filesystem>
#include <mutex>

#include "crumbs/downloads.h"
#include "crumbs/context.h"
#include "crumbs/kits.h"
#include "crumbs/service.h"
#include "crumbs_core/export_names.h"
#include "crumbs_core/kit_export.h"
#include "crumbs_core/model.h"
#include "crumbs_core/overrides.h"
#include "metadata/fl_paths.h"
#include "platform/fs_ops.h"
#include "settings/settings.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

namespace wrenly::crumbs {
namespace fs = std::filesystem;
using util::Json;

namespace {

// PUT /api/crumbs/kits: the body must be a JSON object; {} resets to the default state.
web::Response put_kits(const web::Request& req) {
  Json body;
  try {
    // A body that is not JSON at all is answered with 400 before anything is stored.
    body = Json::parse(req.body);
  } catch (const std::exception&) {
    return web::error_response(400, "invalid_kit_state");
  }
  // Without this check, an array or scalar would be normalised into the default state and silently
  // stored over the user's kits.
  if (!body.is_object()) return web::error_response(400, "invalid_kit_state");
  // Configures the core before any index connection is opened further down.
  crumbs_module();
  Json stored;
  try {
    // The stored state can differ from the body, because normalisation drops extra kits, renames
    // duplicate ids and repairs the active id. The reply is built from what was stored.
    stored = save_kits_state(body);
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Crumbs kits could not be saved: ") + e.what(), "error");
    return web::error_response(500, "kit_save_failed");
  }
  // The index is only opened when its file exists. Otherwise the empty ProjectMeta is used, and
  // kits_response skips the lookup for the same reason.
  auto c = util::file_exists(app::paths().crumbs_index_file) ? crumbs_route_connect() : nullptr;
  return web::json_response(kits_response(stored, c ? kits_project_meta(*c) : ProjectMeta{}));
}

web::Response get_kits(const web::Request&) {
  crumbs_module();
  const Json state = load_kits_state();
  auto c = util::file_exists(app::paths().crumbs_index_file) ? crumbs_route_connect() : nullptr;
  return web::json_response(kits_response(state, c ? kits_project_meta(*c) : ProjectMeta{}));
}

// The category a request asks for: "" clears it; none when the value is not a text.
std::optional<std::string> requested_category(const Json& value) {
  // A JSON null asks to clear the category, so it maps to the empty string rather than to none.
  if (value.is_null()) return std::string();
  if (!value.is_string()) return std::nullopt;
  // Trimmed and lowercased, e.g. " Drums " becomes "drums", before is_category checks it.
  return util::to_lower(util::trim(value.get<std::string>()));
}

web::Response post_override(const web::Request& req) {
  if (auto refusal = crumbs_route_refusal()) return *refusal;
  const Json& body = req.json();
  const Json items = body.value("items", Json());
  if (!items.is_array() || items.empty()) return web::error_response(400, "bad_request");
  if (items.size() > CRUMBS_MAX_KIT_ITEMS) return web::error_response(400, "too_many_items");
  // A null "hidden" counts as no change, unlike a null "category", which clears.
  const bool hidden_change = body.contains("hidden") && !body["hidden"].is_null();
  const bool category_change = body.contains("category");
  std::string category;
  if (category_change) {
    const auto asked = requested_category(body["category"]);
    // The empty category (clear) is allowed. Any other value must pass is_category, and a non-text
    // value is refused.
    if (!asked || (!asked->empty() && !is_category(*asked))) return web::error_response(400, "unknown_category");
    category = *asked;
  }
  if (!hidden_change && !category_change) return web::error_response(400, "nothing_to_change");

  // Held across load, merge and save so two concurrent posts cannot overwrite each other's edits.
  // It is recursive because save_crumb_overrides takes the same lock again.
  std::lock_guard<std::recursive_mutex> lock(overrides_lock());
  const Json stored = load_crumb_overrides();
  Json updates = Json::object();
  for (const Json& item : items) {
    const auto token = identity_token(item);
    // Items without a valid identity are skipped quietly. If every item is skipped, the request
    // ends as 400 below.
    if (!token) continue;
    // Merges with what is stored, so changing only "hidden" keeps an earlier category. For
    // example, stored {category:"drums"} with hidden:true becomes {category:"drums", hidden:true}.
    Json o = stored.contains(*token) ? stored[*token] : Json::object();
    if (hidden_change) {
      // A false value removes the flag instead of storing false, so an override can end up empty.
      if (util::truthy(body["hidden"])) o["hidden"] = true;
      else o.erase("hidden");
    }
    if (category_change) {
      if (!category.empty()) o["category"] = category;
      else o.erase("category");
    }
    // Two items with the same identity share one token and are counted once in "updated".
    updates[*token] = o;
  }
  if (updates.empty()) return web::error_response(400, "bad_request");
  // Tokens whose override ended up empty are removed from the store by save_crumb_overrides.
  save_crumb_overrides(updates);
  auto c = crumbs_route_connect();
  const int64_t rows = apply_overrides(*c, updates);
  return web::ok_response({{"updated", updates.size()}, {"rows", rows}});
}

// The kit to export: by id, else the active kit, else the first.
Json chosen_kit(const Json& state, const std::string& kit_id) {
  // An empty id means the active kit.
  const std::string wanted = kit_id.empty() ? state["active_kit_id"].get<std::string>() : kit_id;
  for (const Json& kit : state["kits"]) {
    if (kit["id"] == wanted) return kit;
  }
  // The normalised state always holds at least one kit, so an unknown id falls back to a real kit.
  return state["kits"][0];
}

struct ExportFolder {
  std::string path;
  std::optional<web::Response> refusal;
};

ExportFolder export_folder(const std::string& target, const std::string& output_dir) {
  // The FL browser target always exports under the Crumbs export root and ignores output_dir. A
  // blank output_dir does the same for any other target.
  if (target == "fl_browser" || util::trim(output_dir).empty()) {
    const std::string root = crumbs_export_root();
    std::error_code ec;
    fs::create_directories(util::to_path(root), ec);
    if (ec || !util::dir_exists(root)) {
      // When creation reported no error but the path is still no directory, the message says "not
      // a folder".
      return {root, web::error_response(500, "Could not create " + root + ": " + (ec ? ec.message() : "not a folder"))};
    }
    return {root, std::nullopt};
  }
  // A folder given by the user is never created. It must already exist, or the answer is 404.
  const std::string folder = expand_user_path(output_dir);
  if (!util::dir_exists(folder)) return {folder, web::error_response(404, "Destination folder does not exist.")};
  return {folder, std::nullopt};
}

void copy_keeping_times(const std::string& from, const std::string& to) {
  const platform::FsResult r = platform::copy_file_no_replace(from, to);
  // Turns a failed copy result into an exception. An empty error text becomes "copy failed".
  if (!r.ok) throw std::runtime_error(r.error.empty() ? "copy failed" : r.error);
}

web::Response run_export(const web::Request&, const Json& kit, const std::string& target, const std::string& pack,
                         const std::string& destination) {
  auto c = crumbs_route_connect();
  ExportOptions o;
  o.project_meta = kits_project_meta(*c);
  o.app_version = app::APP_VERSION;
  o.pack_name = pack;
  o.created_at = util::utc_now_iso();
  o.copy_file = copy_keeping_times;
  o.resolve_sample_path = [](const std::string& raw) { return metadata::resolve_flp_sample_path(raw); };
  Json summary;
  try {
    const std::vector<Json> items(kit["items"].begin(), kit["items"].end());
    summary = Json(export_kit(*c, items, destination, o));
  } catch (const ExportError& e) {
    // An ExportError is answered with 409, carrying its code and the skipped items, rather than
    // with 500.
    return web::json_response({{"ok", false}, {"error", e.code}, {"skipped", Json(e.skipped)}}, 409);
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Crumbs export failed: ") + e.what(), "error");
    return web::error_response(500, std::string("Export failed: ") + e.what());
  }
  // The per-file list is dropped from the reply.
  summary.erase("files");
  summary["ok"] = true;
  summary["kit_id"] = kit["id"];
  summary["kit_name"] = kit["name"];
  summary["target"] = target;
  if (target == "fl_browser") summary["fl_browser"] = crumbs_fl_browser_state();
  return web::json_response(summary);
}

web::Response post_export(const web::Request& req) {
  if (auto refusal = crumbs_route_refusal()) return *refusal;
  const Json& body = req.json();
  const Json kit = chosen_kit(load_kits_state(), util::trim(util::get_string(body, "kit_id")));
  if (kit["items"].empty()) return web::error_response(400, "kit_empty");
  std::string target = util::to_lower(util::trim(util::get_string(body, "target", "folder")));
  // An explicitly blank target also becomes "folder".
  if (target.empty()) target = "folder";
  std::string name = util::trim(util::get_string(body, "name"));
  // Without a name in the body, the pack is named after the kit.
  if (name.empty()) name = kit["name"].get<std::string>();
  const std::string pack = export_stem(name, "Crumbs Pack");
  const ExportFolder folder = export_folder(target, util::get_string(body, "output_dir"));
  if (folder.refusal) return *folder.refusal;
  const std::string destination = util::normpath(util::path_join(folder.path, pack));
  // An existing file or folder is never merged into. The reply offers a free name from
  // suggest_free_name in the same folder.
  if (util::path_exists(destination)) {
    return web::json_response({{"ok", false},
                               {"code", "name_exists"},
                               {"error", "A file or folder called " + pack + " already exists in the destination."},
                               {"existing_path", destination},
                               {"suggested_name", suggest_free_name(folder.path, pack)}},
                              409);
  }
  return run_export(req, kit, target, pack, destination);
}

}  // namespace

ProjectMeta kits_project_meta(Connection& c) { return meta_from_map(crumbs_project_context(&c)->metadata); }

std::optional<web::Response> crumbs_route_refusal() {
  crumbs_module();
  // The disabled check comes first, so a disabled Crumbs answers 403 even when no index exists.
  if (!settings::values()->crumbs_enabled) return web::error_response(403, "crumbs_disabled");
  if (!util::file_exists(app::paths().crumbs_index_file)) return web::error_response(409, "index_missing");
  return std::nullopt;
}

std::unique_ptr<Connection> crumbs_route_connect() { return crumbs_connect(); }

void register_kit_routes(web::Router& router) {
  // The core writes the stored overrides back onto freshly extracted rows.
  router.get("/api/crumbs/kits", get_kits);
  router.add("PUT", "/api/crumbs/kits", put_kits);
  router.post("/api/crumbs/override", post_override);
  // This route answers without crumbs_route_refusal, so it works while Crumbs is disabled or
  // unindexed.
  router.get("/api/crumbs/fl_browser", [](const web::Request&) { return web::json_response(crumbs_fl_browser_state()); });
  router.post("/api/crumbs/export", post_export);
}

}  // namespace wrenly::crumbs
