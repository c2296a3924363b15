#include "metadata/routes.h"

#include "metadata/flp_meta.h"
#include "metadata/tags.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <set>
#include <utility>

namespace wrenly::metadata {

namespace {

// Repeats are found by the resolved path for existing files, by the written path otherwise
// (both case-folded where the platform folds path case).
std::string repeat_key(const std::string& path) {
  if (util::file_exists(path)) return util::path_key(path);
  return util::lexical_key(path);
}

}  // namespace

web::Json Detection::to_json() const {
  web::Json list = web::Json::array();
  for (const DetectSource& s : sources) list.push_back({{"field", s.field}, {"origin", s.origin}, {"path", s.path}});
  web::Json out = web::Json::object();
  out["ok"] = true;
  out["bpm"] = bpm ? web::Json(*bpm) : web::Json(nullptr);
  out["key"] = key ? web::Json(*key) : web::Json(nullptr);
  out["sources"] = std::move(list);
  return out;
}

Detection detect_bpm_key(const DetectRow& row) {
  Detection d;
  std::vector<std::string> audio;
  for (const auto* list : {&row.exports, &row.other_audio}) {
    for (const std::string& p : *list) {
      if (!p.empty()) audio.push_back(p);
    }
  }

  // 1. Tags of the audio files, in order; the first value of each kind wins.
  std::set<std::string> seen;
  for (const std::string& path : audio) {
    if (d.bpm && d.key) break;
    if (!seen.insert(repeat_key(path)).second) continue;
    BpmKey tags = read_audio_tags(path);
    if (!d.bpm && tags.bpm) {
      d.bpm = tags.bpm;
      d.sources.push_back({"bpm", "audio_tag", path});
    }
    if (!d.key && tags.key) {
      d.key = tags.key;
      d.sources.push_back({"key", "audio_tag", path});
    }
  }

  // 2. The tempo stored in the FL Studio project.
  if (!d.bpm && util::ends_with_icase(row.flp_path, ".flp") && util::file_exists(row.flp_path)) {
    FlpMetadata meta = read_flp_metadata(row.flp_path);
    if (meta.bpm) {
      d.bpm = util::format_double(*meta.bpm);
      d.sources.push_back({"bpm", "flp_project", row.flp_path});
    }
  }

  // 3. A tempo written in a name: the project path, each audio path, then the row's name.
  if (!d.bpm) {
    std::vector<std::string> texts;
    if (!row.flp_path.empty()) texts.push_back(row.flp_path);
    texts.insert(texts.end(), audio.begin(), audio.end());
    texts.push_back(row.name);
    for (const std::string& text : texts) {
      if (auto bpm = detect_bpm_from_filename(text)) {
        d.bpm = std::to_string(*bpm);
        d.sources.push_back({"bpm", "filename", text});
        break;
      }
    }
  }
  return d;
}

web::Response detect_bpm_key_response(const web::Request& req, const RowLookup& lookup) {
  const web::Json& body = req.json();
  std::string id;
  if (auto it = body.find("id"); it != body.end()) id = util::trim(util::text_form(*it));
  if (id.empty()) return web::error_response(400, "missing id");
  std::optional<DetectRow> row = lookup ? lookup(id) : std::nullopt;
  if (!row) return web::error_response(404, "beat not found");
  return web::json_response(detect_bpm_key(*row).to_json());
}

void register_routes(web::Router& router, RowLookup lookup) {
  router.post("/api/detect_bpm_key", [lookup = std::move(lookup)](const web::Request& req) {
    return detect_bpm_key_response(req, lookup);
  });
}

}  // namespace wrenly::metadata
