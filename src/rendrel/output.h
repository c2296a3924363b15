// Accepting a render: finding the file FL Studio wrote, waiting until it is let go, its duration,
// the durations of the beat's earlier renders, and the verdict with its fixed messages.
#pragma once

#include "util/json.h"

#include <optional>
#include <string>
#include <vector>

namespace wrenly::rendrel {

using util::Json;

inline constexpr int64_t RENDER_MIN_BYTES = 16384;
inline constexpr double RENDER_WAV_WARN_SECONDS = 2.0;
inline constexpr double RENDER_PATTERN_REFUSE_SECONDS = 2.0;
inline constexpr double RENDER_SHORT_WARN_SECONDS = 8.0;
inline constexpr double RENDER_COMPARE_MIN_PREVIOUS = 12.0;
inline constexpr double RENDER_COMPARE_FLOOR_SECONDS = 4.0;
inline constexpr double RENDER_COMPARE_RATIO = 0.45;
inline constexpr size_t RENDER_PREVIOUS_LIMIT = 5;

// The comparison form of a path: resolved through links, case-folded where the system folds case.
std::string rendrel_realpath(const std::string& path);

// The render file, or "" when none turned up within `timeout` seconds (at least the timings'
// min_wait). Narrow: only the expected names; broad: the output, project and export folders too.
std::string rendrel_find_output_file(const std::string& project_path, const std::string& out_path,
                                     const std::string& fmt, double started_at, double timeout = 75.0,
                                     bool broad_search = true);
// Whether the file kept its size and time for `stable_checks` readings and could then be opened
// for writing, within `timeout` seconds.
bool rendrel_wait_file_unlocked(const std::string& path, double timeout = 45.0, int stable_checks = 3);
// Seconds of an integer-PCM WAV (three decimals); 0 for anything else.
double probe_audio_duration(const std::string& path);
// Up to five earlier render durations of the beat, longest first.
std::vector<double> rendrel_previous_render_durations(const std::string& beat_id, const std::string& project_path,
                                                      const std::string& exclude_path);

struct RenderVerification {
  bool ok = false;
  std::string path;
  int64_t size = 0;
  double duration = 0;
  std::vector<std::string> warnings;
  bool playlist_ok = true;
  std::string playlist_confidence = "unchecked";
  std::optional<double> previous_render_duration;
  Json to_json() const;
};
RenderVerification verify_render_output(const std::string& path, const std::string& project_path,
                                        bool playlist_required, const std::string& beat_id);

}  // namespace wrenly::rendrel
