/*
 * Delivers export packs. The build route checks the request and resolves ids against one library
 * view. plan_pack then picks each beat's audio and project file under entry names that are unique
 * ignoring case, and the plan is written as either a folder or a zip in the chosen destination,
 * with a manifest. The plan's skipped reasons and manifest_beats go unchanged into both the
 * manifest and the route's answer. The preflight route only reports, per id, which distinct
 * existing audio versions a beat has. Bulk stems hands the chosen beats to the bundle writer
 * instead.
 */
#include "exports/packs.h"

#include "api/beats.h"
#include "exports/bundles.h"
#include "exports/entry_names.h"
#include "exports/library_view.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"
#include "util/zip_writer.h"

#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

namespace wrenly::exports {

using util::Json;

namespace {

// Entries that are not objects are dropped. An object without a path still yields "", so every
// caller skips empty strings.
std::vector<std::string> audio_paths(const Json& beat, const char* key) {
  std::vector<std::string> out;
  auto it = beat.find(key);
  if (it != beat.end() && it->is_array())
    for (const Json& e : *it)
      if (e.is_object()) out.push_back(util::get_string(e, "path"));
  return out;
}

// exports come before other_audio, which is what makes resolve_pack_audio_path prefer the primary
// renders.
std::vector<std::string> own_audio(const Json& beat) {
  std::vector<std::string> all = audio_paths(beat, "exports");
  for (std::string& p : audio_paths(beat, "other_audio")) all.push_back(std::move(p));
  return all;
}

// A path as the platform compares them, without touching the disk.
std::string compare_key(const std::string& path) { return util::lexical_key(util::abspath(path)); }

bool is_flp(const std::string& path) { return util::ends_with_icase(path, ".flp"); }

std::string name_or_untitled(const Json& beat) {
  std::string name = util::get_string(beat, "name");
  return name.empty() ? "Untitled" : name;
}

// The beat's folder inside a pack.
std::string pack_beat_folder(const Json& beat) {
  std::string base = util::get_string(beat, "name");
  if (base.empty()) base = util::get_string(beat, "id");
  if (base.empty()) base = "project";
  return util::guard_reserved_device_name(safe_bundle_slug(base, "bundle"));
}

// The id list of a request body, or the 400 answer.
std::optional<web::Response> read_ids(const Json& body, std::vector<std::string>& ids) {
  auto list = api::request_id_list(body.value("beat_ids", Json()));
  if (!list) return web::error_response(400, "beat_ids must be a list.");
  if (list->empty()) return web::error_response(400, "No projects selected.");
  ids = std::move(*list);
  return std::nullopt;
}

// A key that is present is judged by truthy even when it is null; only an absent key takes the
// default.
bool truthy_default(const Json& body, const char* key, bool def) {
  auto it = body.find(key);
  return it == body.end() ? def : util::truthy(*it);
}

// ---- building ----

struct PackFile {
  std::string source;
  std::string entry;  // pack-relative, "/"-separated
  // Audio entries are zipped at the fast level and the other entries at the default level.
  bool audio = false;
};

struct PackPlan {
  std::vector<PackFile> files;
  // Ordered JSON keeps each beat's keys in insertion order in the written manifest.
  util::OrderedJson manifest_beats = util::OrderedJson::array();
  std::vector<std::string> skipped;
};

// What goes into the pack: per chosen beat its audio and project file, under unique names.
PackPlan plan_pack(const std::vector<Json>& beats, const Json& version_paths, bool include_project,
                   bool skip_missing) {
  PackPlan plan;
  // One EntryNames serves the whole pack, so beats whose names slug to the same folder share it
  // but get "mix (2).wav" style names for clashing files.
  EntryNames names;
  for (const Json& beat : beats) {
    const std::string id = util::get_string(beat, "id");
    // version_paths maps a beat id to its chosen audio path. Anything that is not an object is
    // ignored.
    const std::string override_path = version_paths.is_object() ? util::get_string(version_paths, id) : "";
    const std::string audio = resolve_pack_audio_path(beat, override_path);
    // Without skip_missing, a beat with no audio still gets a manifest entry, holding only its
    // project file or an empty files list.
    if (audio.empty() && skip_missing) {
      plan.skipped.push_back(name_or_untitled(beat) + ": no audio/render");
      continue;
    }
    const std::string folder = pack_beat_folder(beat);
    util::OrderedJson files = util::OrderedJson::array();
    // The entry is claimed once and used for both plan.files and the beat's manifest list, so the
    // two always agree.
    auto add = [&](const std::string& source, bool is_audio) {
      std::string entry = names.file(folder, stored_file_name(source));
      plan.files.push_back({source, entry, is_audio});
      files.push_back(entry);
    };
    if (!audio.empty()) add(audio, true);
    const std::string project = util::get_string(beat, "flp_path");
    // A project file missing on disk is left out silently; it does not add a skipped reason.
    if (include_project && !project.empty() && util::file_exists(project)) add(project, false);
    // The manifest records the raw name, which may be empty, while skipped reasons use "Untitled".
    plan.manifest_beats.push_back({{"beat_id", id}, {"name", util::get_string(beat, "name")}, {"files", files}});
  }
  return plan;
}

std::string pack_manifest(const std::string& pack_name, const PackPlan& plan) {
  util::OrderedJson m;
  m["app"] = app::APP_NAME;
  m["version"] = app::APP_VERSION;
  m["created_at"] = util::utc_now_iso();
  m["pack_name"] = pack_name;
  // count covers only the beats that were planned; skipped beats are not counted.
  m["count"] = plan.manifest_beats.size();
  m["beats"] = plan.manifest_beats;
  return util::dump(m, 2);
}

web::Response built(const std::string& mode, const std::string& path, const PackPlan& plan) {
  return web::ok_response(
      {{"output_mode", mode}, {"output_path", path}, {"count", plan.manifest_beats.size()}, {"skipped", plan.skipped}});
}

web::Response build_folder_pack(const std::string& output_dir, const std::string& name, const PackPlan& plan) {
  namespace fs = std::filesystem;
  const std::string pack_dir = util::normpath(util::path_join(output_dir, name));
  std::error_code ec;
  // symlink_status counts even a dangling link as taken, so it is refused with 409 rather than
  // followed.
  if (fs::exists(fs::symlink_status(util::to_path(pack_dir), ec)))
    return web::error_response(409, "A file or folder called " + name + " already exists in the destination.");
  // create_directory answers false without an error when the folder appeared in the meantime,
  // which gives the "it exists" message.
  if (!fs::create_directory(util::to_path(pack_dir), ec) || ec)
    return web::error_response(500, "Could not create pack folder: " + (ec ? ec.message() : "it exists"));
  try {
    for (const PackFile& f : plan.files) {
      fs::path target = util::to_path(util::path_join(pack_dir, f.entry));
      fs::create_directories(target.parent_path());
      // copy_options::none makes an existing target an error instead of overwriting it.
      fs::copy_file(util::to_path(f.source), target, fs::copy_options::none);
      // The copy keeps the source file's modification time.
      util::set_mtime(util::from_path(target), util::stat_path(f.source).mtime);
    }
  } catch (...) {
    // A pack that could not be completed is not left half-written in the destination.
    fs::remove_all(util::to_path(pack_dir), ec);
    // After the cleanup the exception goes on to the caller, so no built answer is returned.
    throw;
  }
  // A failed manifest is only logged: the copied files stay, and the answer still reports success.
  try {
    util::atomic_write(util::path_join(pack_dir, "manifest.json"), pack_manifest(name, plan));
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Pack manifest write failed: ") + e.what(), "warning");
  }
  return built("folder", pack_dir, plan);
}

web::Response build_zip_pack(const std::string& output_dir, const std::string& name, const PackPlan& plan) {
  const std::string target = util::normpath(util::path_join(output_dir, name + ".zip"));
  if (util::path_exists(target))
    return web::error_response(409, "A file called " + name + ".zip already exists in the destination.");
  try {
    util::ZipWriter zip(output_dir, "wrenly_pack_", ".zip");
    // Every entry sits under a top folder named after the pack, so unzipping gives the same layout
    // as folder mode.
    for (const PackFile& f : plan.files)
      zip.add_file(name + "/" + f.entry, f.source, f.audio ? util::ZIP_LEVEL_FAST : util::ZIP_LEVEL_DEFAULT);
    zip.add_bytes(name + "/manifest.json", pack_manifest(name, plan));
    zip.commit(target);
  } catch (const std::exception& e) {
    // Unlike folder mode, a zip failure turns into a 500 answer instead of propagating.
    return web::error_response(500, std::string("Pack zip failed: ") + e.what());
  }
  return built("zip", target, plan);
}

}  // namespace

std::string safe_pack_name(const std::string& value, const std::string& fallback) {
  std::string out;
  bool space = false;
  for (char c : util::trim(value)) {
    // The unsigned cast lets UTF-8 bytes of 128 and above through; only control bytes and the
    // listed characters are blank.
    const bool blank = static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"/\\|?* \t").find(c) != std::string_view::npos;
    if (blank) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  auto edge = [](char c) { return c == ' ' || c == '.'; };
  size_t a = 0, b = out.size();
  while (a < b && edge(out[a])) ++a;
  while (b > a && edge(out[b - 1])) --b;
  // Truncating can expose a trailing space or dot again, hence the second trim.
  out = util::utf8_truncate(out.substr(a, b - a), 80);
  while (!out.empty() && edge(out.back())) out.pop_back();
  if (out.empty()) return fallback;
  return util::guard_reserved_device_name(out);
}

std::string resolve_pack_audio_path(const Json& beat, const std::string& override_path) {
  const std::vector<std::string> candidates = own_audio(beat);
  // The override is honoured only when it matches one of the beat's own files by lexical key; any
  // other path is ignored.
  if (!util::trim(override_path).empty()) {
    const std::string want = compare_key(override_path);
    for (const std::string& c : candidates)
      if (!c.empty() && compare_key(c) == want) {
        if (util::file_exists(c)) return c;
        // A matching override that no longer exists falls through to the first existing candidate.
        break;
      }
  }
  for (const std::string& c : candidates)
    if (!c.empty() && util::file_exists(c)) return c;
  return "";
}

web::Response export_pack_preflight_route(const web::Request& req) {
  std::vector<std::string> ids;
  if (auto refusal = read_ids(req.json(), ids)) return *refusal;
  const LibraryView view = take_library_view();
  Json rows = Json::array();
  Json missing_ids = Json::array();
  for (const std::string& id : ids) {
    const scan::BeatRow* row = view.find(id);
    if (!row) {
      rows.push_back({{"id", id}, {"name", ""}, {"has_render", false}, {"missing", true}, {"reason", "not found"},
                      {"versions", Json::array()}});
      continue;
    }
    Json beat = view.enriched(*row);
    Json versions = Json::array();
    // Paths are deduplicated by compare key before the existence check, so a file listed in both
    // arrays shows up once, as "primary".
    std::set<std::string> seen;
    for (const char* key : {"exports", "other_audio"})
      for (const std::string& p : audio_paths(beat, key))
        if (!p.empty() && seen.insert(compare_key(p)).second && util::file_exists(p))
          versions.push_back({{"path", p},
                              {"label", util::base_name(p)},
                              {"kind", std::string(key) == "exports" ? "primary" : "alt"}});
    const bool has = !versions.empty();
    const std::string project = util::get_string(beat, "flp_path");
    // missing_ids lists only FL Studio projects with no existing render.
    if (!has && is_flp(project)) missing_ids.push_back(id);
    rows.push_back({{"id", id},
                    {"name", util::get_string(beat, "name")},
                    {"project_path", project},
                    {"has_render", has},
                    {"missing", !has},
                    {"versions", versions},
                    {"is_flp", is_flp(project)}});
  }
  // total counts the requested ids as sent, including unknown ones and duplicates.
  return web::ok_response({{"rows", rows}, {"missing_ids", missing_ids}, {"total", ids.size()}});
}

web::Response export_pack_build_route(const web::Request& req) {
  const Json& body = req.json();
  std::vector<std::string> ids;
  if (auto refusal = read_ids(body, ids)) return *refusal;
  if (ids.size() > PACK_MAX_BEATS) return web::error_response(400, "Export pack is capped at 500 projects per build.");
  // The mode defaults to "zip" and is read ignoring case and surrounding spaces.
  const std::string mode = util::to_lower(util::trim(util::get_string(body, "output_mode", "zip")));
  if (mode != "folder" && mode != "zip")
    return web::error_response(400, "output_mode must be \"folder\" or \"zip\".");
  const std::string output_dir = util::trim(util::get_string(body, "output_dir"));
  if (output_dir.empty() || !util::dir_exists(output_dir))
    return web::error_response(404, "Destination folder does not exist.");
  const std::string name = safe_pack_name(util::get_string(body, "name"));
  const Json version_paths = body.value("version_paths", Json::object());

  const LibraryView view = take_library_view();
  ChosenBeats chosen = choose_beats(view, ids);
  std::vector<std::string> unknown;
  for (const std::string& id : chosen.unknown) unknown.push_back("Missing project id: " + id);
  // When no id matches, the answer lists every unknown id and builds nothing.
  if (chosen.beats.empty())
    return web::json_response(
        {{"ok", false}, {"error", "None of the requested projects were found."}, {"skipped", unknown}}, 404);
  PackPlan plan = plan_pack(chosen.beats, version_paths, truthy_default(body, "include_project", true),
                            truthy_default(body, "skip_missing", true));
  // Unknown-id reasons come before the per-beat reasons.
  plan.skipped.insert(plan.skipped.begin(), unknown.begin(), unknown.end());
  return mode == "folder" ? build_folder_pack(output_dir, name, plan) : build_zip_pack(output_dir, name, plan);
}

web::Response bulk_stems_route(const web::Request& req) {
  std::vector<std::string> ids;
  if (auto refusal = read_ids(req.json(), ids)) return *refusal;
  if (ids.size() > PACK_MAX_BEATS)
    return web::error_response(400, "Bulk stems is capped at 500 projects per archive. Split into smaller batches.");
  const LibraryView view = take_library_view();
  ChosenBeats chosen = choose_beats(view, ids);
  std::vector<std::string> skipped;
  // Only the first BUNDLE_MAX_LISTED_UNKNOWN unknown ids are listed, and the answer counts only
  // those. For example, 30 unknown ids give 25 reasons and skipped 25.
  for (size_t i = 0; i < chosen.unknown.size() && i < BUNDLE_MAX_LISTED_UNKNOWN; ++i)
    skipped.push_back("Missing project id: " + chosen.unknown[i]);
  if (chosen.beats.empty())
    return web::json_response(
        {{"ok", false}, {"error", "None of the requested projects were found."}, {"skipped", skipped}}, 404);
  BundleOptions options = bundle_default_options("archive_pack");
  // With require_audio off, beats without audio still go into the archive.
  options.require_audio = false;
  auto [filename, path] = write_export_bundle("archive_pack", chosen.beats, options, skipped);
  return bundle_answer(filename, chosen.beats.size(), skipped.size(), "archive_pack");
}

}  // namespace wrenly::exports
