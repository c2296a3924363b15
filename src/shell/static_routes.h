// The interface files and images: "/", /assets/, /vendor/, the logo routes.
#pragma once

#include "web/http.h"

#include <string>

namespace wrenly::shell {

// Reads wrenly.html once; on failure keeps an error page that names the problem.
void load_html_template();
const std::string& html_page();

void register_static_routes(web::Router& router);

}  // namespace wrenly::shell
