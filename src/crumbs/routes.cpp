/*
 * Binds the listing, status, build, sources, project-count and preview endpoints of Crumbs to the
 * router. It also wires the build into shutdown, the Crumbs stop hook and the file watcher. Each
 * read handler opens its own index connection, turns the query into a CrumbQuery with
 * crumbs_query_kwargs and answers with the core's JSON. The build endpoint hands its action to
 * crumbs_build_action and shapes the result.
 */
#include "crumbs/routes.h"

#include "crumbs/context.h"
#include "crumbs/service.h"
#include "crumbs_core/preview.h"
#include "scan/watcher.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/text.h"

namespace wrenly::crumbs {
namespace {

using util::Json;

// How long shutdown waits for a running build to close its index.
constexpr double SHUTDOWN_WAIT_SECONDS = 1.0;

web::Response status_route(const web::Request&) { return web::json_response(crumbs_status_response()); }

web::Response build_route(const web::Request& req) {
  if (!crumbs_enabled()) return web::error_response(409, "crumbs_disabled");
  // Parses without throwing. An invalid body yields a non-object value and is refused just below.
  const Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) return web::error_response(400, "invalid request body");
  std::string action = "start";
  if (auto it = body.find("action"); it != body.end() && !it->is_null())
    action = util::to_lower(util::trim(it->is_string() ? it->get<std::string>() : it->dump()));
  const bool force = body.contains("force") && util::truthy(body["force"]);
  BuildActionResult r = crumbs_build_action(action, force);
  if (r.error.empty()) return web::json_response(r.body);
  // An error that carries a status object returns it under "status" alongside the error code.
  if (r.body.is_object()) return web::json_response(Json{{"ok", false}, {"error", r.error}, {"status", r.body}}, r.status);
  return web::error_response(r.status, r.error);
}

web::Response list_route(const web::Request& req) {
  auto c = crumbs_connect();
  const CrumbQuery q = crumbs_query_kwargs(*c, req.query);
  return web::json_response(query_crumbs(*c, q));
}

web::Response sources_route(const web::Request& req) {
  QueryParams params = req.query;
  // Paging, sorting and the source root filter are removed, so the sources list covers the whole
  // filtered set.
  for (const char* dropped : {"page", "page_size", "source_root", "sort", "sort_dir"}) params.erase(dropped);
  auto c = crumbs_connect();
  const CrumbQuery q = crumbs_query_kwargs(*c, params);
  return web::json_response(query_sources(*c, q.filter));
}

web::Response project_counts_route(const web::Request& req) {
  const Json& body = req.json();
  auto it = body.find("beat_ids");
  if (it == body.end() || !it->is_array()) return web::error_response(400, "bad_request");
  std::vector<std::string> ids;
  for (const Json& v : *it) {
    // Ids beyond PROJECT_COUNT_LIMIT are ignored rather than refused.
    if (ids.size() >= PROJECT_COUNT_LIMIT) break;
    // Non-text ids are sent as their JSON text, and null becomes "".
    ids.push_back(v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump());
  }
  auto c = crumbs_connect();
  return web::json_response(crumbs_project_counts(*c, ids));
}

web::Response preview_route(const web::Request& req) {
  auto c = crumbs_connect();
  try {
    // A missing crumb gives 404, and a crumb that cannot be previewed gives 422.
    return web::json_response(preview_payload(*c, Json(req.query_param("id"))));
  } catch (const PreviewNotFound&) {
    return web::error_response(404, "preview_not_found");
  } catch (const PreviewUnavailable&) {
    return web::error_response(422, "preview_unavailable");
  }
}

}  // namespace

void register_routes(web::Router& router) {
  router.get("/api/crumbs/status", status_route);
  router.post("/api/crumbs/build", build_route);
  router.get("/api/crumbs", list_route);
  router.get("/api/crumbs/sources", sources_route);
  router.post("/api/crumbs/project_counts", project_counts_route);
  router.get("/api/crumbs/preview", preview_route);
}

void register_hooks() {
  // Disabling Crumbs stops a running build at its next project; a render keeps its gate.
  app::add_hook(app::Hook::CrumbsStop, "crumbs build", [] { request_crumbs_stop(); });
  app::add_hook(app::Hook::Shutdown, "crumbs build", [] {
    request_crumbs_stop();
    // Shutdown waits at most SHUTDOWN_WAIT_SECONDS. It returns even if the worker is still
    // running.
    wait_for_crumbs_build_end(SHUTDOWN_WAIT_SECONDS);
  });
  scan::CrumbsUpdate update;
  update.may_start = crumbs_can_build;
  // Watcher-started builds are never forced.
  update.start_build = [] { start_crumbs_index_background_build(false); };
  scan::set_fs_watch_crumbs_update(update);
}

}  // namespace wrenly::crumbs
