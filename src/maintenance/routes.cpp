/*
 * Connects the maintenance area to the server: the about endpoint, the update and diagnostics
 * routes, and a start hook for the update check.
 */
#include "maintenance/routes.h"

#include "maintenance/about.h"
#include "maintenance/diagnostics.h"
#include "maintenance/update_check.h"
#include "util/app.h"

namespace wrenly::maintenance {

void register_routes(web::Router& r) {
  r.get("/api/about", [](const web::Request&) {
    web::Response res;
    res.body = util::dump(about_payload());
    return res;
  });
  register_update_routes(r);
  register_diagnostics_routes(r);
}

void register_hooks() {
  // This only starts the thread; the check itself waits for the feed's startup delay before it
  // does anything.
  app::add_hook(app::Hook::Start, "update check", [] { check_for_update_background(); });
}

}  // namespace wrenly::maintenance
