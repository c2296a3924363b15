// The library API's routes.
#pragma once

#include "metadata/routes.h"
#include "scan/beat_row.h"
#include "web/http.h"

namespace wrenly::api {

// What tempo and key detection reads of a row: the beat's own audio only, that is the primary
// render and the files linked by hand or rendered for it. Other audio shown with a project
// (renders of other versions, loose matches from the export folders) may belong to another
// project, and its tempo would be a wrong suggestion.
metadata::DetectRow detect_row_of(const scan::BeatRow& row);

void register_routes(web::Router& router);

}  // namespace wrenly::api
