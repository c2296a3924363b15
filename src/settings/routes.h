// Settings routes: /api/config, /api/config/reset_preferences, /api/onboarding.
#pragma once

#include "web/http.h"

namespace wrenly::settings {

void register_routes(web::Router& router);

// The read of everything the settings panel shows.
web::Json config_snapshot();
// Folder settings write; answers the HTTP response.
web::Response set_config(const web::Json& body);
// Resets the non-folder preferences; throws on failure.
void reset_config_preferences();
// Stores the hint flags and answers the five stored values.
web::Json set_onboarding(const web::Json& body);

}  // namespace wrenly::settings
