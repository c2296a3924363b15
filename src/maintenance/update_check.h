// The update check: once per launch (and on request) the release feed's latest release of the
// program's repository is compared with the running version and the answer kept in
// update_cache.json. It only records what it found; nothing is downloaded or run.
#pragma once

#include "util/json.h"
#include "web/http.h"

#include <string>
#include <utility>
#include <vector>

namespace wrenly::maintenance {

inline constexpr int UPDATE_CHECK_TIMEOUT_SEC = 8;
inline constexpr int UPDATE_CHECK_STARTUP_DELAY_SEC = 8;

// Where releases are looked up. The build sets both (WRENLY_RELEASES_REPO, WRENLY_RELEASES_API);
// an empty repository, or one without "/", means the program never contacts the network.
struct UpdateFeed {
  std::string api_base;  // "https://api.github.com"
  std::string repo;      // "owner/name"
  double startup_delay_sec = UPDATE_CHECK_STARTUP_DELAY_SEC;
};
UpdateFeed build_update_feed();
UpdateFeed update_feed();
// Tests point the check at their own server.
void set_update_feed(const UpdateFeed& feed);

// "1.6.3" -> {1, 6, 3}; a leading "v" dropped; each piece its leading digits; empty when unreadable.
std::vector<long long> parse_version_parts(const std::string& text);
bool version_is_newer(const std::string& candidate, const std::string& baseline);
// (installer URL, portable URL) from a release's assets.
std::pair<std::string, std::string> select_update_asset(const util::Json& assets);

util::Json load_update_cache();
void save_update_cache(const util::Json& payload);

// Runs one check; answers the stored object, an unstored one when another check is in flight, or an
// empty object when no repository is configured. Never throws.
util::Json check_for_update();
// The one delayed background check of a launch ("wrenly-update-check").
void check_for_update_background();
// The status answer of the update routes from a cache object.
util::Json update_check_payload(const util::Json& cache);

void register_update_routes(web::Router& router);

}  // namespace wrenly::maintenance
