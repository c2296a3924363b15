/*
 * Wires every subsystem into the process in one call. Hook registration and configuration run
 * first, handing each subsystem functions that belong to another: audio roots, FL Studio lookup
 * and crumbs health. After that, each subsystem adds its routes to the router passed in.
 */
#include "api/routes.h"
#include "api/utilities.h"
#include "crumbs/kit_routes.h"
#include "crumbs/routes.h"
#include "crumbs/service.h"
#include "exports/routes.h"
#include "maintenance/diagnostics.h"
#include "maintenance/routes.h"
#include "library/routes.h"
#include "api/media.h"
#include "platform/desktop.h"
#include "rendrel/fl_control.h"
#include "rendrel/host.h"
#include "rendrel/routes.h"
#include "rendrel/state.h"
#include "scan/project_scan.h"
#include "scan/watcher.h"
#include "settings/routes.h"
#include "shell/desktop_routes.h"
#include "shell/shell.h"
#include "shell/static_routes.h"
#include "shell/winauto_wiring.h"

namespace wrenly::shell {

// Every subsystem's routes and hooks, in one place.
void register_all_routes(web::Router& router) {
  // Render hooks are registered first. The context then gives the render side
  // api::allowed_audio_roots as the roots it may take audio from.
  rendrel::register_hooks();
  rendrel::RendrelContext render_roots;
  render_roots.allowed_audio_roots = api::allowed_audio_roots;
  rendrel::configure_rendrel(render_roots);
  // The desktop layer gets FL Studio lookup and validation from the render subsystem as callbacks.
  platform::configure_desktop({.find_fl_studio = rendrel::find_windows_fl_executable,
                               .validate_fl_studio = rendrel::validate_fl_studio_executable});
  configure_window_automation();
  scan::register_scan_hooks();
  scan::register_watcher_hooks();
  maintenance::register_hooks();
  crumbs::register_hooks();
  // The same crumbs_health_snapshot function feeds both the startup health report and diagnostics.
  api::set_startup_crumbs_health(crumbs::crumbs_health_snapshot);
  maintenance::configure_diagnostics({.crumbs_health = crumbs::crumbs_health_snapshot});
  // Routes go into the router passed in, which initialize supplies as the process-wide router().
  register_static_routes(router);
  register_desktop_routes(router);
  settings::register_routes(router);
  library::register_routes(router);
  api::register_routes(router);
  rendrel::register_routes(router);
  crumbs::register_routes(router);
  crumbs::register_kit_routes(router);
  crumbs::register_download_routes(router);
  exports::register_routes(router);
  maintenance::register_routes(router);
}

}  // namespace wrenly::shell
