// POST /api/detect_bpm_key: tempo and key suggestions for one beat row.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "web/http.h"

namespace wrenly::metadata {

// The few fields of a scanned beat row that the detection reads.
struct DetectRow {
  std::vector<std::string> exports;      // paths of the row's `exports` entries, in order
  std::vector<std::string> other_audio;  // paths of its `other_audio` entries, in order
  std::string flp_path;                  // the project file (any DAW)
  std::string name;                      // the row's display name
};

// Finds the row of a beat id in the scan's rows (fast mode); none when there is no such row.
using RowLookup = std::function<std::optional<DetectRow>(const std::string& id)>;

struct DetectSource {
  std::string field;   // "bpm" or "key"
  std::string origin;  // "audio_tag", "flp_project" or "filename"
  std::string path;    // the file, or the text the tempo was read from
};

struct Detection {
  std::optional<std::string> bpm;
  std::optional<std::string> key;
  std::vector<DetectSource> sources;
  // {"ok": true, "bpm": ..., "key": ..., "sources": [...]}
  web::Json to_json() const;
};

// Suggestions from, most trusted first: the tags of the row's audio files, the tempo stored in
// its FL Studio project, and a tempo written in the project, audio or row name. Only suggests;
// nothing is written.
Detection detect_bpm_key(const DetectRow& row);

// The route's work: 400 "missing id", 404 "beat not found", else 200 with the detection.
web::Response detect_bpm_key_response(const web::Request& req, const RowLookup& lookup);

void register_routes(web::Router& router, RowLookup lookup);

}  // namespace wrenly::metadata
