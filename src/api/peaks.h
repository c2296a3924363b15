// Waveform peaks for the player: GET /api/audio_peaks?path= answers the peaks of a file the audio
// sandbox allows, computed once per file version (resolved path, size, modification time) and kept
// in the user-data folder, so playback never waits for the page to download and decode a file.
#pragma once

#include "api/media.h"
#include "web/http.h"

#include <cstddef>
#include <string>

namespace wrenly::api {

inline constexpr size_t AUDIO_PEAKS_COUNT = 1600;
inline constexpr const char* AUDIO_PEAKS_DIR = "audio_peaks";
// At most this many files are kept; the least recently written go first.
inline constexpr size_t AUDIO_PEAKS_KEEP = 5000;

// The cache file of an opened media file's current version.
std::string audio_peaks_cache_file(const MediaFile& media);

// {"ok": true, "duration", "sample_rate", "channels", "peaks": [0 .. 1, AUDIO_PEAKS_COUNT of them]}
// from the cache, else decoded and stored; 422 {"ok": false, "error"} naming the file when it cannot
// be decoded (the page then decodes it itself, or says it cannot be played).
web::Response audio_peaks_response(const MediaFile& media);

// Removes the oldest cache files beyond keep.
void prune_audio_peaks(size_t keep);

void register_peak_routes(web::Router& router);

}  // namespace wrenly::api
