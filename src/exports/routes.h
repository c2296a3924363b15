// The export routes: backlog report, bundles and their download, packs and bulk stems.
#pragma once

#include "web/http.h"

namespace wrenly::exports {

void register_routes(web::Router& router);

}  // namespace wrenly::exports
