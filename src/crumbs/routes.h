// The HTTP face of Crumbs: /api/crumbs (list), /status, /build, /sources, /project_counts and
// /preview, and the service's hooks (stop on shutdown and when Crumbs is disabled, the watcher's
// update after a rescan).
#pragma once

#include "web/http.h"

namespace wrenly::crumbs {

void register_routes(web::Router& router);
void register_hooks();

}  // namespace wrenly::crumbs
