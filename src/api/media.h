// Media access: the path sandbox and the routes that play renders and show images.
#pragma once

#include "platform/opened_file.h"

#include "web/http.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wrenly::util {
class Clock;
}

namespace wrenly::api {

inline constexpr double AUDIO_ROOTS_OFFLINE_TTL = 20.0;
inline constexpr size_t CRUMBS_AUDIO_MEMO_LIMIT = 512;

// Resolved folders audio may be played from: library roots, export folders, the Crumbs export
// folder and FL Studio's user data folder (rebuilt on a settings change, and at most every 20 s
// while a folder is missing).
std::vector<std::string> allowed_audio_roots();
// Resolved paths of every file the user linked by hand.
std::set<std::string> allowed_manual_audio_paths();
bool is_allowed_audio_path(const std::string& path);
bool is_allowed_image_path(const std::string& path);
// Whether the Crumbs index knows the sample (memoised per index version).
bool is_crumbs_indexed_audio_path(const std::string& path);
bool crumbs_indexed_audio_lookup(const std::string& path);
// (mtime ns, size) of the Crumbs index with its write-ahead log, or nullopt when there is no index.
std::optional<std::pair<int64_t, int64_t>> crumbs_audio_memo_epoch();

struct ContentSignature {
  std::string hash;  // 40 hex digits
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  std::string path;  // resolved
};
// Throws std::runtime_error when the file cannot be read.
ContentSignature audio_content_signature(const std::string& path);
ContentSignature audio_content_signature(const platform::OpenedFile& file);

std::string audio_content_type(const std::string& path);

// The path parameter of a media request, percent-decoded once more after the query decoding.
std::string media_path(const web::Request& req);

// A requested media file, opened before it is judged: what was opened (by its resolved path) must
// lie in the sandbox, so a name swapped for a link between the check and the read serves nothing.
struct MediaFile {
  std::shared_ptr<const platform::OpenedFile> file;
  std::string resolved;
};
// The open file, or the refusal: 404 for a missing file, 403 outside the sandbox.
std::variant<MediaFile, web::Response> open_media(const std::string& path, bool (*allowed)(const std::string&));

// The clock the roots cache uses (tests).
void set_media_clock(util::Clock* clock);

void register_media_routes(web::Router& router);

}  // namespace wrenly::api
