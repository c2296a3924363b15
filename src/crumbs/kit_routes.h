// The routes of kits, overrides, single downloads, staging and kit export under /api/crumbs.
#pragma once

#include <memory>
#include <optional>

#include "crumbs_core/index.h"
#include "crumbs_core/query.h"
#include "web/http.h"

namespace wrenly::crumbs {

// The library's metadata of indexed projects for crumb items (names, tempos, years, ratings).
ProjectMeta kits_project_meta(Connection& c);

// 403 "crumbs_disabled" when Crumbs is off, 409 "index_missing" without an index file.
std::optional<web::Response> crumbs_route_refusal();
std::unique_ptr<Connection> crumbs_route_connect();

void register_kit_routes(web::Router& router);
void register_download_routes(web::Router& router);

}  // namespace wrenly::crumbs
