// The maintenance routes: about, the update check and the diagnostics export.
#pragma once

#include "web/http.h"

namespace wrenly::maintenance {

void register_routes(web::Router& router);
// Starts the delayed background update check when the program starts.
void register_hooks();

}  // namespace wrenly::maintenance
