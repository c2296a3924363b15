#include "api/routes.h"

#include "api/media.h"

namespace wrenly::api {

void register_routes(web::Router& router) { register_media_routes(router); }

}  // namespace wrenly::api
