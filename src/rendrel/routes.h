// The HTTP face of the render queue: /api/rendrel/*.
#pragma once

#include "util/json.h"
#include "web/http.h"

#include <string>

namespace wrenly::rendrel {

// The outcome of a settings write: the stored values, or the refusal (nothing stored).
struct SettingsWrite {
  bool ok = false;
  std::string error;
};
// Applies the Rendrel keys and fl_studio_path present in body, all or nothing.
SettingsWrite rendrel_save_settings(const util::Json& body);

void register_routes(web::Router& router);

}  // namespace wrenly::rendrel
