// Library routes: /api/tags, /api/genre_tags, /api/cloud_backup/list, /verify, /restore.
#pragma once

#include "web/http.h"

namespace wrenly::library {

void register_routes(web::Router& router);

}  // namespace wrenly::library
