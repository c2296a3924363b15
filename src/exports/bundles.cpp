/*
 * Builds zip bundles of chosen beats for download and serves them back. The export route checks
 * the request, starts from the bundle type's default options, lets the payload override them, and
 * takes beats from one library view, setting aside those without usable audio as skipped.
 * write_export_bundle then streams an optional manifest, per-beat metadata and files into a
 * temporary zip in the bundle folder. It commits the zip under a process-wide lock with a unique
 * name and prunes older bundles. The download route serves a bundle by its bare file name from
 * that folder only.
 */
#include "exports/bundles.h"

#include "api/beats.h"
#include "exports/entry_names.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"
#include "util/zip_writer.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

namespace wrenly::exports {

using util::Json;

namespace {

// Option names and aliases of a request, and the member each sets.
const std::map<std::string, bool BundleOptions::*>& option_names() {
  // Several request names set one member; keys not listed here are ignored by
  // bundle_options_from_payload.
  static const std::map<std::string, bool BundleOptions::*> names = {
      {"include_best_audio", &BundleOptions::include_best_audio},
      {"include_all_audio", &BundleOptions::include_all_audio},
      {"include_project_file", &BundleOptions::include_project_file},
      {"include_artwork", &BundleOptions::include_artwork},
      {"include_metadata", &BundleOptions::include_metadata},
      {"include_manifest", &BundleOptions::include_manifest},
      {"require_audio", &BundleOptions::require_audio},
      {"best_audio", &BundleOptions::include_best_audio},
      {"all_audio", &BundleOptions::include_all_audio},
      {"project_file", &BundleOptions::include_project_file},
      {"projects", &BundleOptions::include_project_file},
      {"artwork", &BundleOptions::include_artwork},
      {"metadata", &BundleOptions::include_metadata},
      {"manifest", &BundleOptions::include_manifest},
      {"skip_missing_audio", &BundleOptions::require_audio},
      {"require_render", &BundleOptions::require_audio},
  };
  return names;
}

std::string str(const Json& beat, const char* key) { return util::get_string(beat, key); }

// Takes the "path" of each object element of the array; a missing or non-array key gives an empty
// list, and non-object elements are skipped.
std::vector<std::string> entry_paths(const Json& beat, const char* key) {
  std::vector<std::string> out;
  auto it = beat.find(key);
  if (it == beat.end() || !it->is_array()) return out;
  for (const Json& e : *it)
    if (e.is_object()) out.push_back(util::get_string(e, "path"));
  return out;
}

// Only string elements are kept, so numbers or nulls in "artists" or "tags" silently drop out.
std::vector<std::string> text_list(const Json& beat, const char* key) {
  std::vector<std::string> out;
  auto it = beat.find(key);
  if (it != beat.end() && it->is_array())
    for (const Json& v : *it)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

int64_t int_of(const Json& beat, const char* key) {
  auto it = beat.find(key);
  if (it == beat.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
}

bool beat_reviewed(const Json& beat) {
  return util::get_bool(beat, "reviewed") || util::get_bool(beat, "effective_reviewed");
}

// The manifest's option line spells booleans as "True"/"False".
const char* py_bool(bool v) { return v ? "True" : "False"; }

// Each existing path once per resolved path, in order.
class UniquePaths {
 public:
  // Refuses empty or nonexistent paths; comparing by path_key makes two spellings of one path
  // count once, so only the first of them is taken.
  bool take(const std::string& path) {
    if (path.empty() || !util::path_exists(path)) return false;
    return seen_.insert(util::path_key(path)).second;
  }

 private:
  std::set<std::string> seen_;
};

// "artist_handoff" -> "Artist Handoff".
std::string title_of_type(const std::string& type) {
  // Only ASCII lowercase letters at the start or after an underscore are raised, so "release_pack"
  // becomes "Release Pack"; other characters pass through unchanged.
  std::string out;
  bool start = true;
  for (char c : type) {
    char ch = c == '_' ? ' ' : c;
    out += start && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    start = ch == ' ';
  }
  return out;
}

// A function-local static, so every bundle writer in the process shares one lock for choosing a
// name and committing.
std::mutex& bundle_name_lock() {
  static std::mutex m;
  return m;
}

// The final name of a bundle: the stamped name, or with "-2", "-3", ... when a bundle of that name
// exists already (two bundles of one type in the same second).
std::string free_bundle_name(const std::string& dir, const std::string& base) {
  // The existence check and the later commit race unless both run under bundle_name_lock, as
  // write_export_bundle does.
  std::string name = base + ".zip";
  for (int n = 2; util::path_exists(util::path_join(dir, name)); ++n) name = base + "-" + std::to_string(n) + ".zip";
  return name;
}

// Files go under "<slug>/<folder>/" with names made unique by EntryNames; a directory path becomes
// a directory entry, and audio uses the fast level, while other files use the default level.
void add_beat_entries(util::ZipWriter& zip, EntryNames& names, const Json& beat, const BundleOptions& options) {
  const std::string slug = util::guard_reserved_device_name(safe_bundle_slug(str(beat, "name"), "untitled"));
  if (options.include_metadata)
    zip.add_bytes(names.numbered("metadata", slug, ".json"), bundle_beat_metadata(beat));
  for (const BundleFile& f : bundle_paths_for_beat(beat, options)) {
    const std::string entry = names.file(slug + "/" + f.folder, stored_file_name(f.path));
    if (util::dir_exists(f.path))
      zip.add_directory(entry);
    else
      zip.add_file(entry, f.path, f.folder == "audio" ? util::ZIP_LEVEL_FAST : util::ZIP_LEVEL_DEFAULT);
  }
}

}  // namespace

bool is_bundle_type(const std::string& type) {
  return std::find(std::begin(BUNDLE_TYPES), std::end(BUNDLE_TYPES), type) != std::end(BUNDLE_TYPES);
}

// release_pack adds every audio file; archive_pack adds every audio file and the project file and
// stops requiring audio; other types keep BundleOptions' defaults.
BundleOptions bundle_default_options(const std::string& bundle_type) {
  BundleOptions o;
  if (bundle_type == "release_pack") {
    o.include_all_audio = true;
  } else if (bundle_type == "archive_pack") {
    o.include_all_audio = true;
    o.include_project_file = true;
    o.require_audio = false;
  }
  return o;
}

// Defaults come first so the payload only overrides; a non-object options value leaves the
// defaults whole, and each recognized key is read with util::truthy through its member pointer.
BundleOptions bundle_options_from_payload(const std::string& bundle_type, const Json& options) {
  BundleOptions o = bundle_default_options(bundle_type);
  if (!options.is_object()) return o;
  for (const auto& [key, value] : options.items()) {
    auto it = option_names().find(key);
    if (it != option_names().end()) o.*(it->second) = util::truthy(value);
  }
  return o;
}

// Keeps ASCII letters, digits, '.', '_' and '-', turns each run of other characters into one '-',
// strips those edge characters from both ends, then caps at 80. "  My Beat!! v2 " becomes
// "My-Beat-v2"; an empty result gives the fallback.
std::string safe_bundle_slug(const std::string& value, const std::string& fallback) {
  std::string slug;
  bool in_run = false;
  for (char c : util::trim(value)) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-';
    if (keep) {
      slug += c;
      in_run = false;
    } else if (!in_run) {
      slug += '-';
      in_run = true;
    }
  }
  auto edge = [](char c) { return c == '-' || c == '_' || c == '.'; };
  size_t a = 0, b = slug.size();
  while (a < b && edge(slug[a])) ++a;
  while (b > a && edge(slug[b - 1])) --b;
  slug = slug.substr(a, std::min<size_t>(b - a, 80));
  return slug.empty() ? fallback : slug;
}

// Candidates in priority order are the bounce output, the latest export, each export entry, then
// each other audio entry; repeats by path_key are skipped, and the first that exists as a file
// wins, else "".
std::string bundle_best_audio_path(const Json& beat) {
  std::vector<std::string> candidates = {str(beat, "bounce_output_path"), str(beat, "latest_export_path")};
  for (const std::string& p : entry_paths(beat, "exports")) candidates.push_back(p);
  for (const std::string& p : entry_paths(beat, "other_audio")) candidates.push_back(p);
  std::set<std::string> seen;
  for (const std::string& p : candidates) {
    if (p.empty() || !seen.insert(util::path_key(p)).second) continue;
    if (util::file_exists(p)) return p;
  }
  return "";
}

// True on the flags alone, or on a non-empty latest_export_path even when that file is gone; only
// the last test checks the disk.
bool beat_has_export_for_bundle(const Json& beat) {
  return util::get_bool(beat, "has_export") || !str(beat, "latest_export_path").empty() ||
         !bundle_best_audio_path(beat).empty();
}

// One UniquePaths across all folders, so a file picked as best audio is not added again by the
// all-audio pass; paths that do not exist are dropped.
std::vector<BundleFile> bundle_paths_for_beat(const Json& beat, const BundleOptions& options) {
  std::vector<BundleFile> out;
  UniquePaths unique;
  auto add = [&](const std::string& path, const char* folder) {
    if (unique.take(path)) out.push_back({path, folder});
  };
  if (options.include_best_audio) add(bundle_best_audio_path(beat), "audio");
  if (options.include_all_audio) {
    for (const std::string& p : entry_paths(beat, "exports")) add(p, "audio");
    for (const std::string& p : entry_paths(beat, "other_audio")) add(p, "audio");
  }
  if (options.include_artwork) add(str(beat, "cover_art_path"), "artwork");
  if (options.include_project_file) add(str(beat, "flp_path"), "projects");
  return out;
}

// OrderedJson keeps the keys in this order in the pretty-printed (indent 2) output.
std::string bundle_beat_metadata(const Json& beat) {
  util::OrderedJson m;
  m["id"] = str(beat, "id");
  m["name"] = str(beat, "name");
  m["project_path"] = str(beat, "flp_path");
  m["folder"] = str(beat, "rel_folder");
  m["artists"] = text_list(beat, "artists");
  m["tags"] = text_list(beat, "tags");
  m["rating"] = int_of(beat, "rating");
  m["reviewed"] = beat_reviewed(beat);
  m["bounce_status"] = str(beat, "bounce_status");
  m["render_state"] = str(beat, "render_state");
  m["notes"] = str(beat, "notes");
  return util::dump(m, 2);
}

// With 53 skipped reasons, 50 are listed followed by "- …and 3 more"; the whole text is trimmed
// and ends in exactly one newline.
std::string build_bundle_manifest(const std::vector<Json>& beats, const std::string& bundle_type,
                                  const BundleOptions& o, const std::vector<std::string>& skipped,
                                  const std::string& generated) {
  std::vector<std::string> lines = {
      "# Wrenly " + title_of_type(bundle_type),
      "",
      "Generated: " + generated,
      "Projects: " + std::to_string(beats.size()),
      std::string("Options: best_audio=") + py_bool(o.include_best_audio) + ", all_audio=" +
          py_bool(o.include_all_audio) + ", projects=" + py_bool(o.include_project_file) +
          ", artwork=" + py_bool(o.include_artwork),
      "",
  };
  if (!skipped.empty()) {
    lines.insert(lines.end(), {"## Skipped projects", ""});
    for (size_t i = 0; i < skipped.size() && i < 50; ++i) lines.push_back("- " + skipped[i]);
    if (skipped.size() > 50) lines.push_back("- …and " + std::to_string(skipped.size() - 50) + " more");
    lines.push_back("");
  }
  for (const Json& b : beats) {
    const std::string name = str(b, "name");
    std::vector<std::string> artists = text_list(b, "artists");
    std::vector<std::string> tags = text_list(b, "tags");
    lines.insert(lines.end(), {
        "## " + (name.empty() ? std::string("Untitled") : name),
        "- Folder: " + str(b, "rel_folder"),
        "- DAW: " + str(b, "daw_type"),
        "- Rating: " + std::to_string(int_of(b, "rating")),
        std::string("- Reviewed: ") + (beat_reviewed(b) ? "Yes" : "No"),
        "- Bounce: " + str(b, "bounce_status_label"),
        "- Render state: " + str(b, "render_state"),
        "- BPM: " + util::text_form(b.value("bpm", Json())),
        "- Key: " + str(b, "key"),
        "- Artists: " + (artists.empty() ? std::string("-") : util::join(artists, ", ")),
        "- Tags: " + (tags.empty() ? std::string("-") : util::join(tags, ", ")),
    });
    const std::string notes = util::trim(str(b, "notes"));
    if (!notes.empty()) lines.insert(lines.end(), {"", "Notes:", "", notes});
    lines.push_back("");
  }
  return util::trim(util::join(lines, "\n")) + "\n";
}

// Directory creation errors are ignored here and left for the zip writer to meet. The base is
// "Wrenly-<type slug with '_' turned to '-'>-<local stamp>".
std::pair<std::string, std::string> write_export_bundle(const std::string& bundle_type, const std::vector<Json>& beats,
                                                        const BundleOptions& options,
                                                        const std::vector<std::string>& skipped) {
  const std::string dir = app::paths().bundle_dir;
  std::error_code ec;
  std::filesystem::create_directories(util::to_path(dir), ec);
  const double now = util::now_epoch();
  std::string type_slug = safe_bundle_slug(bundle_type, "bundle");
  std::replace(type_slug.begin(), type_slug.end(), '_', '-');
  const std::string base = "Wrenly-" + type_slug + "-" + util::local_stamp(now);

  // Entries are written to a temporary file in the bundle folder; commit gives it its final name.
  util::ZipWriter zip(dir, ".bundle-", ".zip.tmp");
  EntryNames names;
  if (options.include_manifest)
    zip.add_bytes(names.file("", "manifest.md"),
                  build_bundle_manifest(beats, bundle_type, options, skipped, util::local_datetime(now)));
  for (const Json& beat : beats) add_beat_entries(zip, names, beat, options);

  std::string filename;
  {
    // Choosing the free name and committing happen under one lock, so two bundles of one type in
    // the same second cannot claim the same name.
    std::lock_guard<std::mutex> lock(bundle_name_lock());
    filename = free_bundle_name(dir, base);
    zip.commit(util::path_join(dir, filename));
  }
  // Runs after every write, keeping the BUNDLE_RETENTION newest bundles, the new one among them.
  prune_export_bundles(BUNDLE_RETENTION);
  return {filename, util::path_join(dir, filename)};
}

// Only regular files ending in ".zip" (any case) count, so ".zip.tmp" files in progress are never
// removed. Entries whose time cannot be read are skipped, and the rest are sorted newest first
// with everything past `keep` removed.
void prune_export_bundles(size_t keep) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> zips;
  for (fs::directory_iterator it(util::to_path(app::paths().bundle_dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    if (!util::ends_with_icase(util::from_path(it->path().filename()), ".zip")) continue;
    fs::file_time_type t = it->last_write_time(e2);
    if (!e2) zips.emplace_back(t, it->path());
  }
  if (zips.size() <= keep) return;
  std::sort(zips.begin(), zips.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = keep; i < zips.size(); ++i) fs::remove(zips[i].second, ec);
}

// The download link carries the bare file name that export_bundle_download_route expects.
web::Response bundle_answer(const std::string& filename, size_t count, size_t skipped, const std::string& type) {
  return web::ok_response({{"filename", filename},
                           {"download_url", "/api/export_bundle/download?name=" + filename},
                           {"count", count},
                           {"skipped", skipped},
                           {"bundle_type", type}});
}

// A missing or null bundle_type means artist_handoff. Checks run in order: known type, id list
// shape, non-empty, at most BUNDLE_MAX_BEATS.
web::Response export_bundle_route(const web::Request& req) {
  const Json& body = req.json();
  std::string type = util::to_lower(util::trim(util::get_string(body, "bundle_type", "artist_handoff")));
  if (body.contains("bundle_type") && body["bundle_type"].is_null()) type = "artist_handoff";
  if (!is_bundle_type(type)) return web::error_response(400, "Unknown bundle type.");
  const BundleOptions options = bundle_options_from_payload(type, body.value("options", Json::object()));
  auto ids = api::request_id_list(body.value("beat_ids", Json()));
  if (!ids) return web::error_response(400, "beat_ids must be a list.");
  if (ids->empty()) return web::error_response(400, "No projects selected.");
  if (ids->size() > BUNDLE_MAX_BEATS)
    return web::error_response(400, "Too many projects selected for one bundle. Split this into smaller packs.");

  const LibraryView view = take_library_view();
  ChosenBeats chosen = choose_beats(view, *ids);
  std::vector<std::string> skipped;
  // At most BUNDLE_MAX_LISTED_UNKNOWN unknown ids are reported, and the response's skipped count
  // counts only the listed reasons.
  for (size_t i = 0; i < chosen.unknown.size() && i < BUNDLE_MAX_LISTED_UNKNOWN; ++i)
    skipped.push_back("Missing project id: " + chosen.unknown[i]);
  std::vector<Json> beats;
  // Beats are moved out of the chosen set, which is not used afterwards.
  for (Json& beat : chosen.beats) {
    const std::string name = str(beat, "name").empty() ? std::string("Untitled") : str(beat, "name");
    const bool has_audio = beat_has_export_for_bundle(beat);
    if (options.require_audio && !has_audio) {
      skipped.push_back(name + ": no audio/render found");
    } else if (type == "release_pack" && !has_audio && str(beat, "render_state") != "up_to_date") {
      skipped.push_back(name + ": not ready for release pack");
    } else {
      beats.push_back(std::move(beat));
    }
  }
  // When nothing is eligible, no zip is written and the skip reasons go back with the 400.
  if (beats.empty())
    return web::json_response(
        {{"ok", false}, {"error", "No matching projects were eligible for that bundle."}, {"skipped", skipped}}, 400);
  auto [filename, path] = write_export_bundle(type, beats, options, skipped);
  return bundle_answer(filename, beats.size(), skipped.size(), type);
}

web::Response export_bundle_download_route(const web::Request& req) {
  // base_name drops any directory part, and the root check below also holds the joined path inside
  // the bundle folder.
  const std::string name = util::base_name(req.query_param("name"));
  if (name.empty()) return web::error_response(404, "Bundle not found.");
  const std::string dir = app::paths().bundle_dir;
  const std::string path = util::path_join(dir, name);
  if (!util::is_path_under_root(path, dir)) return web::error_response(403, "Bundle is outside the bundle folder.");
  if (!util::file_exists(path)) return web::error_response(404, "Bundle not found.");
  web::Response res = web::file_response(req, path, "application/zip", "no-store");
  // The attachment header is set only on a full or partial success answer.
  if (res.status == 200 || res.status == 206) res.set_header("Content-Disposition", "attachment; filename=" + name);
  return res;
}

}  // namespace wrenly::exports
