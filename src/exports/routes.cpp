/*
 * Registers each export endpoint on the router with its HTTP method; a bundle is built by a POST
 * and then fetched by a separate GET download route.
 */
#include "exports/routes.h"

#include "exports/bundles.h"
#include "exports/packs.h"
#include "exports/report.h"

namespace wrenly::exports {

void register_routes(web::Router& r) {
  r.get("/api/export_report", export_report_route);
  r.post("/api/export_bundle", export_bundle_route);
  r.get("/api/export_bundle/download", export_bundle_download_route);
  r.post("/api/export_pack/preflight", export_pack_preflight_route);
  r.post("/api/export_pack/build", export_pack_build_route);
  r.post("/api/bulk_stems", bulk_stems_route);
}

}  // namespace wrenly::exports
