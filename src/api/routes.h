// The library API's routes.
#pragma once

#include "web/http.h"

namespace wrenly::api {

void register_routes(web::Router& router);

}  // namespace wrenly::api
