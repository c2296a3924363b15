// The desktop routes: native pickers, and opening the data folder, the manual and the legal documents.
#pragma once

#include "web/http.h"

namespace wrenly::shell {

void register_desktop_routes(web::Router& router);

}  // namespace wrenly::shell
