// Export packs (selected beats delivered to a folder of the user's choosing, as a folder or one zip
// file, with a JSON manifest), their preflight, and bulk stems (an archive bundle of projects).
#pragma once

#include "util/json.h"
#include "web/http.h"

#include <string>

namespace wrenly::exports {

inline constexpr size_t PACK_MAX_BEATS = 500;

// Trimmed; runs of < > : " / \ | ? * and control characters become one space; white space
// collapsed; spaces and dots trimmed from both ends; at most 80 characters; fallback when empty;
// a reserved device name guarded.
std::string safe_pack_name(const std::string& value, const std::string& fallback = "wrenly-pack");

// The beat's audio for a pack (over an enriched row): the override when it is one of the beat's own
// files and exists, else the first existing file of exports, then other_audio; "" when none.
std::string resolve_pack_audio_path(const util::Json& beat, const std::string& override_path);

web::Response export_pack_preflight_route(const web::Request& req);
web::Response export_pack_build_route(const web::Request& req);
web::Response bulk_stems_route(const web::Request& req);

}  // namespace wrenly::exports
