/*
 * Serves waveform peaks for allowed audio files and caches each answer as a JSON file in the
 * user-data folder. The file is named by a hash of the audio file's resolved path, size and mtime.
 * audio_peaks_response reads that cache file first; otherwise it decodes through
 * metadata::read_audio_peaks, formats and stores the JSON. Every hundredth successful store prunes
 * the folder to AUDIO_PEAKS_KEEP files by write time. A changed audio file gets a new key, so old
 * entries are never read again and leave only through pruning.
 */
#include "api/peaks.h"

#include "metadata/peaks.h"
#include "util/app.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace wrenly::api {

namespace {

std::string peaks_dir() { return util::path_join(app::paths().user_data_dir, AUDIO_PEAKS_DIR); }

// Peaks with three decimals: enough for a drawing, a third of the text.
std::string peaks_json(const metadata::AudioPeaks& p) {
  std::string out = "{\"ok\":true,\"duration\":" + util::format_double(p.duration) +
                    ",\"sample_rate\":" + std::to_string(p.sample_rate) + ",\"channels\":" + std::to_string(p.channels) +
                    ",\"peaks\":[";
  for (size_t i = 0; i < p.peaks.size(); ++i) {
    if (i) out += ',';
    // Clamped to 0..1 and rounded to thousandths: 0.5004 gives 500 and prints "0.5", 0.0123 gives
    // "0.012", 1.0 prints "1" and 0 prints "0".
    int milli = static_cast<int>(std::lround(std::clamp(p.peaks[i], 0.0f, 1.0f) * 1000.0f));
    out += std::to_string(milli / 1000);
    if (milli % 1000) {
      char frac[8];
      std::snprintf(frac, sizeof frac, ".%03d", milli % 1000);
      std::string f(frac);
      while (f.back() == '0') f.pop_back();
      out += f;
    }
  }
  out += "]}";
  return out;
}

web::Response json_text(std::string body) {
  web::Response r;
  r.content_type = "application/json";
  r.body = std::move(body);
  return r;
}

void store(const std::string& file, const std::string& text) {
  // Shared by every call; only successful writes count toward the pruning interval.
  static std::atomic<unsigned> writes{0};
  try {
    std::filesystem::create_directories(util::to_path(peaks_dir()));
    util::atomic_write(file, text);
  } catch (const std::exception& e) {
    // A failed write is only logged; the caller still sends the peaks, uncached.
    util::log_runtime(std::string("Could not keep waveform peaks: ") + e.what(), "warning");
    return;
  }
  if (++writes % 100 == 0) prune_audio_peaks(AUDIO_PEAKS_KEEP);
}

}  // namespace

std::string audio_peaks_cache_file(const MediaFile& media) {
  // The mtime in nanoseconds is part of the key, so a file rewritten at the same size still gets a
  // new cache file.
  std::string key = util::sanitize_utf8(media.resolved) + "\n" + std::to_string(media.file->size()) + "\n" +
                    std::to_string(static_cast<int64_t>(media.file->mtime() * 1e9));
  return util::path_join(peaks_dir(), util::sha1_hex(key) + ".json");
}

web::Response audio_peaks_response(const MediaFile& media) {
  const std::string file = audio_peaks_cache_file(media);
  // An empty cache file counts as missing and the peaks are decoded again.
  if (auto cached = util::read_file(file); cached && !cached->empty()) return json_text(std::move(*cached));
  auto peaks = metadata::read_audio_peaks(*media.file, AUDIO_PEAKS_COUNT);
  if (!peaks)
    return web::error_response(422, "Cannot draw the waveform of \"" + util::base_name(media.resolved) + "\": " + peaks.error);
  std::string text = peaks_json(*peaks);
  store(file, text);
  return json_text(std::move(text));
}

void prune_audio_peaks(size_t keep) {
  std::error_code ec;
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
  for (const auto& e : std::filesystem::directory_iterator(util::to_path(peaks_dir()), ec)) {
    if (!e.is_regular_file(ec) || e.path().extension() != ".json") continue;
    files.emplace_back(e.last_write_time(ec), e.path());
  }
  // Sorting the pairs puts the oldest write time first, so the oldest files are removed.
  if (files.size() <= keep) return;
  std::sort(files.begin(), files.end());
  // Removal errors are left in ec and ignored; a file that cannot be removed stays.
  for (size_t i = 0; i < files.size() - keep; ++i) std::filesystem::remove(files[i].second, ec);
}

void register_peak_routes(web::Router& r) {
  r.get("/api/audio_peaks", [](const web::Request& req) {
    auto opened = open_media(media_path(req), is_allowed_audio_path);
    if (auto* no = std::get_if<web::Response>(&opened)) return std::move(*no);
    return audio_peaks_response(std::get<MediaFile>(opened));
  });
}

}  // namespace wrenly::api
