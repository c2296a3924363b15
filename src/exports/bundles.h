// Export bundles: zip archives of selected beats (their best or all audio, artwork, project files,
// one metadata file per beat and a manifest), kept in the bundle folder, newest twelve only.
#pragma once

#include "exports/library_view.h"
#include "util/json.h"
#include "web/http.h"

#include <string>
#include <utility>
#include <vector>

namespace wrenly::exports {

inline constexpr size_t BUNDLE_RETENTION = 12;
inline constexpr size_t BUNDLE_MAX_BEATS = 2000;
inline constexpr size_t BUNDLE_MAX_LISTED_UNKNOWN = 25;
inline constexpr const char* BUNDLE_TYPES[] = {"artist_handoff", "release_pack", "archive_pack"};

struct BundleOptions {
  bool include_best_audio = true;
  bool include_all_audio = false;
  bool include_project_file = false;
  bool include_artwork = true;
  bool include_metadata = true;
  bool include_manifest = true;
  bool require_audio = true;
};

bool is_bundle_type(const std::string& type);
// The defaults of a type ("artist_handoff" for anything unknown).
BundleOptions bundle_default_options(const std::string& bundle_type);
// The defaults overridden by the option names and aliases of a request's options object.
BundleOptions bundle_options_from_payload(const std::string& bundle_type, const util::Json& options);

// Trimmed; runs of anything but ASCII letters, digits, ".", "_" and "-" become one "-"; "-", "_" and
// "." trimmed from both ends; at most 80 characters; fallback when empty.
std::string safe_bundle_slug(const std::string& value, const std::string& fallback = "bundle");

// Over enriched rows.
std::string bundle_best_audio_path(const util::Json& beat);
bool beat_has_export_for_bundle(const util::Json& beat);

// One file of a beat: its path and the archive folder ("audio", "artwork", "projects").
struct BundleFile {
  std::string path;
  std::string folder;
};
std::vector<BundleFile> bundle_paths_for_beat(const util::Json& beat, const BundleOptions& options);

std::string build_bundle_manifest(const std::vector<util::Json>& beats, const std::string& bundle_type,
                                  const BundleOptions& options, const std::vector<std::string>& skipped,
                                  const std::string& generated);
// The beat's metadata file (JSON, indented by 2).
std::string bundle_beat_metadata(const util::Json& beat);

// Writes the archive into the bundle folder and prunes it; answers (file name, full path). Throws on
// failure, leaving no partial archive behind.
std::pair<std::string, std::string> write_export_bundle(const std::string& bundle_type,
                                                        const std::vector<util::Json>& beats,
                                                        const BundleOptions& options,
                                                        const std::vector<std::string>& skipped = {});
// Deletes all but the keep newest ".zip" files of the bundle folder (errors ignored).
void prune_export_bundles(size_t keep = BUNDLE_RETENTION);

// The bundle's answer: ok, filename, download_url, count, skipped (the number of reasons), bundle_type.
web::Response bundle_answer(const std::string& filename, size_t count, size_t skipped, const std::string& type);

web::Response export_bundle_route(const web::Request& req);
web::Response export_bundle_download_route(const web::Request& req);

}  // namespace wrenly::exports
