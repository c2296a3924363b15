#include "rendrel/routes.h"

#include "rendrel/fl_control.h"
#include "rendrel/preflight.h"
#include "rendrel/queue.h"
#include "settings/settings.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

#include <algorithm>

namespace wrenly::rendrel {

using util::Json;

namespace {

// A member as text: strings as they are, numbers as written; nullopt when absent or of another kind.
std::optional<std::string> text_of(const Json& body, const char* key) {
  // Numbers come back as their JSON text, so 3 gives "3" and 2.5 gives "2.5"; booleans, arrays and
  // objects give nullopt, so "id": true counts as missing.
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

// A switch as a person or a script would send it: "false", "0", "no" and "off" are off.
bool flag_of(const Json& v) {
  if (v.is_string()) {
    std::string s = util::to_lower_ascii(util::trim(v.get<std::string>()));
    // Example: " OFF ", "0" and "" are off, while "yes", "2" or any other non-empty text is on.
    return !(s.empty() || s == "false" || s == "0" || s == "no" || s == "off");
  }
  return util::truthy(v);
}

bool flag(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && flag_of(*it);
}

std::string choice(const Json& v, std::initializer_list<const char*> allowed, const char* fallback) {
  // Matching ignores case and surrounding spaces, so "MP3" is stored as "mp3"; non-string or
  // unlisted values give the fallback.
  std::string s = v.is_string() ? util::to_lower(util::trim(v.get<std::string>())) : "";
  for (const char* a : allowed)
    if (s == a) return s;
  return fallback;
}

PreflightOptions preflight_options(const Json& body) {
  PreflightOptions o;
  // A field left as nullopt is later passed to rendrel_enqueue as an empty string, which means the
  // setting applies.
  o.format = text_of(body, "format");
  o.output_dir = text_of(body, "output_dir");
  o.force = flag(body, "force");
  o.collision_policy = text_of(body, "collision_policy");
  return o;
}

std::vector<RequestedProject> requested_projects(const Json& list) {
  std::vector<RequestedProject> out;
  if (!list.is_array()) return out;
  for (const Json& p : list) {
    if (!p.is_object()) {
      // A non-object entry becomes an empty request rather than being dropped, so later entries
      // keep their positions in the list.
      out.push_back({});
      continue;
    }
    out.push_back({text_of(p, "id").value_or(""), text_of(p, "project_path").value_or("")});
  }
  return out;
}

// The queue gate and, after a confirmation, the close permission for the first job that starts.
std::optional<web::Response> pass_gate(const Json& body) {
  // A refused gate answers 409 with the gate record. Close permission is granted only when the
  // gate passed and the request carried the confirmation.
  bool confirmed = flag(body, "fl_close_confirmed");
  Json gate = rendrel_require_fl_closed(confirmed);
  if (!gate.value("ok", false)) return web::json_response(gate, 409);
  if (confirmed) rendrel_grant_fl_close();
  return std::nullopt;
}

web::Response queue_one(const web::Request& req) {
  const Json& body = req.json();
  std::string id = util::trim(text_of(body, "id").value_or(""));
  std::string path = util::trim(text_of(body, "project_path").value_or(""));
  // The id must be present as a string or number but may be empty; the path must be non-empty. The
  // file check runs before the gate, so a missing file answers 404 without touching the gate.
  if (!text_of(body, "id") || path.empty()) return web::error_response(400, "Missing id or project_path");
  if (!util::file_exists(path)) return web::error_response(404, "Project file not found");
  if (auto refused = pass_gate(body)) return *refused;
  ProjectLookup lookup = rendrel_fresh_project_lookup();
  QueueSnapshot snap = rendrel_queue_snapshot();
  PreflightOptions opt = preflight_options(body);
  Json pre = rendrel_preflight({{id, path}}, opt, &lookup, &snap);
  // When nothing is queueable, the reason from the first preflight row is returned with ok false,
  // and nothing is enqueued.
  if (pre["counts"]["queueable"].get<int64_t>() == 0) {
    std::string reason = pre["projects"].empty() ? "Project is not queueable."
                                                 : pre["projects"][0].value("reason", "Project is not queueable.");
    return web::json_response(Json{{"ok", false}, {"message", reason}, {"preflight", pre}});
  }
  auto [queued, message] = rendrel_enqueue({id, path, opt.format.value_or(""), opt.output_dir.value_or(""), opt.force,
                                            opt.collision_policy.value_or("")},
                                           &lookup, &snap);
  return web::json_response(Json{{"ok", queued}, {"message", message}, {"preflight", pre}});
}

web::Response queue_batch(const web::Request& req) {
  const Json& body = req.json();
  auto it = body.find("projects");
  // An empty list is refused here, although preflight_route accepts one.
  if (it == body.end() || !it->is_array() || it->empty()) return web::error_response(400, "No projects provided");
  if (auto refused = pass_gate(body)) return *refused;
  ProjectLookup lookup = rendrel_fresh_project_lookup();
  QueueSnapshot snap = rendrel_queue_snapshot();
  PreflightOptions opt = preflight_options(body);
  Json pre = rendrel_preflight(requested_projects(*it), opt, &lookup, &snap);
  int64_t queued = 0, skipped = 0;
  Json errors = Json::array();
  for (const Json& row : pre["projects"]) {
    std::string status = row.value("status", "");
    std::string id = row.value("id", "");
    if (status != "queueable") {
      ++skipped;
      // Every row that is not queueable counts as skipped, but only error and unsupported rows are
      // listed; each is keyed by its id, or by its path when the id is empty.
      if (status == "error" || status == "unsupported")
        errors.push_back(Json{{"id", id.empty() ? row.value("project_path", "") : id},
                              {"error", row.value("reason", "Skipped")}});
      continue;
    }
    auto [ok, message] = rendrel_enqueue({id, row.value("project_path", ""), opt.format.value_or(""),
                                          opt.output_dir.value_or(""), opt.force, opt.collision_policy.value_or("")},
                                         &lookup, &snap);
    // Refusals from rendrel_enqueue count as skipped and do not enter errors. Example: the same
    // project listed twice in one format is queued once; the second call finds the first job in
    // the live queue.
    ok ? ++queued : ++skipped;
  }
  return web::json_response(
      Json{{"ok", true}, {"queued", queued}, {"skipped", skipped}, {"errors", errors}, {"preflight", pre}});
}

web::Response preflight_route(const web::Request& req) {
  const Json& body = req.json();
  auto it = body.find("projects");
  if (it == body.end() || !it->is_array()) return web::error_response(400, "projects must be a list.");
  // Only reports; no gate is checked and nothing is queued.
  return web::json_response(rendrel_preflight(requested_projects(*it), preflight_options(body), nullptr, nullptr));
}

web::Response cancel_route(const web::Request& req) {
  Json body = Json::object();
  // An empty body cancels everything. Parsing does not throw; a body that is malformed or not an
  // object answers 400.
  if (!util::trim(req.body).empty()) {
    body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return web::error_response(400, "invalid request body");
  }
  std::optional<std::string> id = text_of(body, "id");
  // An empty id is treated like no id, so it clears the whole queue.
  if (id && id->empty()) id.reset();
  return web::ok_response(Json{{"cleared", rendrel_cancel(id)}});
}

web::Response report_route(const web::Request&) {
  try {
    std::optional<std::string> path = rendrel_write_report();
    if (!path) return web::json_response(Json{{"ok", false}, {"error", "No Rendrel activity to report yet."}});
    return web::ok_response(Json{{"path", *path}});
  } catch (const std::exception& e) {
    // Write errors, such as an unwritable reports folder, become a 500 carrying the exception
    // text.
    return web::error_response(500, e.what());
  }
}

web::Response settings_route(const web::Request& req) {
  SettingsWrite w = rendrel_save_settings(req.json());
  if (!w.ok) return web::error_response(400, w.error);
  // The path in the answer comes from a fresh executable search, not from the poll cache.
  return web::ok_response(Json{{"settings", rendrel_settings_json()}, {"fl_studio_path", find_windows_fl_executable()}});
}

}  // namespace

SettingsWrite rendrel_save_settings(const Json& body) {
  // The recursive config lock is held from load to publish, so two settings writes cannot
  // interleave. Keys absent from the body keep their stored values.
  std::lock_guard<std::recursive_mutex> lock(settings::config_lock());
  settings::Config cfg = settings::load_config();
  for (const char* key : {"rendrel_enabled", "rendrel_low_priority", "rendrel_force_fl_background",
                          "rendrel_keep_final_render_open"})
    if (body.contains(key)) cfg[key] = flag_of(body[key]);
  if (body.contains("rendrel_format")) cfg["rendrel_format"] = choice(body["rendrel_format"], {"mp3", "wav"}, "wav");
  if (body.contains("rendrel_output_dir"))
    cfg["rendrel_output_dir"] = util::trim(text_of(body, "rendrel_output_dir").value_or(""));
  if (body.contains("rendrel_timeout_seconds"))
    cfg["rendrel_timeout_seconds"] = std::clamp<int64_t>(
        settings::normalize_config_int(settings::Config::parse(body["rendrel_timeout_seconds"].dump()), 2700), 300,
        21600);
  if (body.contains("rendrel_collision_policy"))
    cfg["rendrel_collision_policy"] = choice(body["rendrel_collision_policy"], {"new", "replace"}, "new");
  if (body.contains("rendrel_render_mode"))
    cfg["rendrel_render_mode"] = choice(body["rendrel_render_mode"], {"auto", "manual"}, "auto");
  if (body.contains("fl_studio_path")) {
    std::string path = util::trim(text_of(body, "fl_studio_path").value_or(""));
    if (!path.empty()) {
      platform::FlStudioCheck check = validate_fl_studio_executable(path);
      // Returning here skips save_config, so a bad executable path leaves every setting unchanged,
      // including keys that were already applied to cfg.
      if (!check.ok) return {false, check.error.empty() ? "Invalid FL Studio executable" : check.error};
      // The stored path is the one validation returns; an empty path skips validation and clears
      // the setting.
      path = check.path;
    }
    cfg["fl_studio_path"] = path;
  }
  settings::save_config(cfg);
  settings::publish_values(settings::normalize_config(cfg));
  return {true, ""};
}

void register_routes(web::Router& router) {
  router.get("/api/rendrel/status", [](const web::Request&) { return web::json_response(rendrel_status()); });
  router.post("/api/rendrel/queue", queue_one);
  router.post("/api/rendrel/preflight", preflight_route);
  router.post("/api/rendrel/queue_batch", queue_batch);
  router.post("/api/rendrel/cancel", cancel_route);
  router.post("/api/rendrel/report", report_route);
  router.post("/api/rendrel/settings", settings_route);
  register_fl_routes(router);
}

}  // namespace wrenly::rendrel
