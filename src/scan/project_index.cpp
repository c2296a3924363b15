#include "scan/project_index.h"

#include "platform/dir_walker.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

#include <cmath>
#include <filesystem>

namespace wrenly::scan {

namespace {

util::Json resolved_list(const std::vector<std::string>& paths) {
  util::Json out = util::Json::array();
  for (const auto& p : paths) {
    std::string t = util::trim(p);
    if (t.empty()) continue;
    out.push_back(util::resolve_path(t));
  }
  return out;
}

// created_at as a number: missing, null, false and 0 read as 0; true as 1; anything else fails.
std::optional<double> created_at_of(const util::Json& doc) {
  auto it = doc.find("created_at");
  if (it == doc.end() || it->is_null()) return 0.0;
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (it->is_number()) {
    double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

}  // namespace

util::Json project_scan_key(const settings::Values& values) {
  util::Json key = util::Json::object();
  key["version"] = PROJECT_SCAN_KEY_VERSION;
  key["beats_roots"] = resolved_list(values.beats_roots);
  key["export_folders"] = resolved_list(values.export_folders);
  key["exclude_duplicates_from_progress"] = values.exclude_duplicates_from_progress;
  return key;
}

util::Json project_scan_key() { return project_scan_key(*settings::values()); }

namespace {

// Adds one stored row to the list; false when the row is unusable (the whole file is then refused).
bool usable_row(const util::Json& b, BeatRows& rows) {
  auto id = b.find("id");
  if (id == b.end() || !util::truthy(*id)) return false;
  auto flp = b.find("flp_path");
  auto audio_only = b.find("audio_only");
  const bool has_flp = flp != b.end() && util::truthy(*flp);
  const bool is_audio_only = audio_only != b.end() && util::truthy(*audio_only);
  if (!has_flp && !is_audio_only) return false;
  std::optional<BeatRow> row = beat_row_from_json(b);
  if (!row || row->id.empty()) return false;  // an id that is not text
  if (!is_audio_only && row->flp_path.empty()) return false;
  rows.push_back(std::move(*row));
  return true;
}

}  // namespace

std::optional<ProjectIndexFile> parse_project_index_text(std::string_view text, const util::Json& scan_key,
                                                         double now) {
  // Each row becomes a record as soon as the parser has read it and is then dropped from the tree,
  // so a file of a hundred megabytes never stands in memory as one.
  using Event = util::Json::parse_event_t;
  auto rows = std::make_shared<BeatRows>();
  bool in_beats = false;     // the last key of the top object was "beats"
  bool beats_array = false;  // ... and its value is an array
  bool bad = false;
  util::Json doc = util::Json::parse(
      text.begin(), text.end(),
      [&](int depth, Event event, util::Json& parsed) {
        if (depth == 1) {
          if (event == Event::key) in_beats = parsed == "beats";
          if (event == Event::array_start && in_beats) beats_array = true;
          return true;
        }
        if (depth != 2 || !in_beats || !beats_array || bad) return true;
        if (event == Event::object_end) {
          try {
            if (!usable_row(parsed, *rows)) bad = true;
          } catch (const std::exception&) {
            bad = true;
          }
          return false;  // released: the record holds it now
        }
        if (event == Event::value || event == Event::array_start) bad = true;  // a row that is not an object
        return true;
      },
      false);
  if (bad || doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto key = doc.find("scan_key");
  if (key == doc.end() || *key != scan_key) return std::nullopt;
  auto beats = doc.find("beats");
  if (beats == doc.end() || !beats->is_array()) return std::nullopt;
  std::optional<double> created = created_at_of(doc);
  if (!created) return std::nullopt;
  if (*created != 0 && now - *created > PROJECT_INDEX_MAX_AGE_SECONDS) return std::nullopt;

  ProjectIndexFile f;
  f.created_at = *created;
  auto meta = doc.find("scan_meta");
  if (meta != doc.end() && meta->is_object()) f.scan_meta = util::OrderedJson::parse(meta->dump());
  f.beats = std::move(rows);
  return f;
}

std::optional<ProjectIndexFile> read_project_index_cache(const std::string& path, const util::Json& scan_key,
                                                         double now) {
  try {
    std::optional<std::string> text = util::read_file(path);
    if (!text) return std::nullopt;
    auto f = parse_project_index_text(*text, scan_key, now);
    if (f) f->path = path;
    return f;
  } catch (...) {
    return std::nullopt;
  }
}

std::string project_index_text(const BeatRows& rows, const util::OrderedJson& scan_meta, const util::Json& scan_key,
                               double now) {
  std::string out;
  size_t guess = 256;
  for (const auto& r : rows) guess += 900 + 420 * (r.exports.size() + r.other_audio.size());
  out.reserve(guess);
  out += "{\"schema\":";
  append_json_string(out, PROJECT_INDEX_SCHEMA);
  out += ",\"app_version\":";
  append_json_string(out, app::APP_VERSION);
  out += ",\"created_at\":";
  append_json_double(out, now);
  out += ",\"created_at_iso\":";
  append_json_string(out, util::utc_iso(now));
  out += ",\"scan_key\":";
  out += util::dump(scan_key);
  out += ",\"scan_meta\":";
  out += scan_meta.is_object() ? util::dump(scan_meta) : std::string("{}");
  out += ",\"beats\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    append_beat_row_json(out, rows[i]);
  }
  out += "]}";
  return out;
}

void sweep_stale_project_index_temps(const std::string& folder, double now, double max_age_seconds) {
  try {
    platform::DirListing listing = platform::list_directory(folder);
    if (!listing.ok) return;
    for (const auto& e : listing.entries) {
      if (e.is_dir || !e.has_stat) continue;
      if (e.name.rfind("project_index_", 0) != 0) continue;
      if (e.name.size() < 4 || e.name.compare(e.name.size() - 4, 4, ".tmp") != 0) continue;
      if (now - e.mtime <= max_age_seconds) continue;
      std::error_code ec;
      std::filesystem::remove(util::to_path(platform::join_path(folder, e.name)), ec);
    }
  } catch (...) {
  }
}

bool write_project_index_cache(const std::string& path, const BeatRows& rows, const util::OrderedJson& scan_meta,
                               const util::Json& scan_key, double now) {
  try {
    const std::string dir = util::dir_name(path);
    const std::string folder = dir.empty() ? std::string(1, '.') : dir;
    std::error_code ec;
    std::filesystem::create_directories(util::to_path(folder), ec);
    sweep_stale_project_index_temps(folder, now);
    std::string text = project_index_text(rows, scan_meta, scan_key, now);
    util::atomic_write(path, text, "project_index_", ".tmp");
    return true;
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Could not write project index cache: ") + e.what(), "warning");
  } catch (...) {
    util::log_runtime("Could not write project index cache: unknown error", "warning");
  }
  return false;
}

}  // namespace wrenly::scan
