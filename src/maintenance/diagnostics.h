// The support bundle: the runtime logs, the settings with everything secret-looking blanked out and a
// short summary of the program's state, in one zip file in the user-data folder.
#pragma once

#include "util/json.h"
#include "web/http.h"

#include <functional>
#include <string>

namespace wrenly::maintenance {

inline constexpr const char* DIAG_REDACT_HINTS[] = {"token", "secret", "password", "passwd", "apikey", "api_key"};

// What the summary reads from parts of the program above this one.
struct DiagnosticsSources {
  // The Crumbs health snapshot (enabled, ready, project_count, crumb_count, unreadable_projects).
  std::function<util::Json()> crumbs_health;
};
void configure_diagnostics(DiagnosticsSources sources);

// A copy in which every map entry whose key is "key" or contains a hint (letter case ignored) has the
// value "<redacted>", at any depth.
util::OrderedJson redact_for_diagnostics(const util::OrderedJson& value);
std::string build_diagnostics_summary();
// Writes the bundle and answers its path; throws on failure (no partial file is left).
std::string export_diagnostics_bundle();

void register_diagnostics_routes(web::Router& router);

}  // namespace wrenly::maintenance
