// The records of the library document: one BeatMeta per beat, with the waveform markers, the loop
// and the render outcomes it holds. Their fields are described, with their limits, by the table of
// library/beat_fields.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::library {

// Formats whose render outcome is kept per beat, in map order.
inline constexpr const char* RENDREL_DATA_FORMATS[] = {"mp3", "wav"};

// A waveform marker; time in seconds of the audio.
struct Marker {
  std::string id;
  double time = 0.0;
  std::string note;
  bool operator==(const Marker&) const = default;
};

// The waveform loop; positions as fractions of the audio's length.
struct WaveformLoop {
  double start = 0.0;
  double end = 1.0;
  bool enabled = true;
  bool operator==(const WaveformLoop&) const = default;
};

// Outcome of the renders of one beat in one format.
struct BounceEntry {
  std::string path;
  std::string last_success_at;
  double project_mtime_at_bounce = 0.0;
  double output_mtime = 0.0;
  int64_t output_size = 0;
  std::string last_error;
  std::string last_attempt_at;
  std::string last_result;  // "success", "failed" or ""
  bool operator==(const BounceEntry&) const = default;
};

// Exactly the formats of RENDREL_DATA_FORMATS.
struct BounceMap {
  BounceEntry mp3;
  BounceEntry wav;
  // The entry of "mp3" or "wav"; any other format answers the wav entry.
  BounceEntry& at(std::string_view fmt);
  const BounceEntry& at(std::string_view fmt) const;
  bool operator==(const BounceMap&) const = default;
};

// Per-beat metadata, fields in stored order. A record fresh from load_data() is normalised;
// values a writer sets are normalised again by save_data().
struct BeatMeta {
  std::vector<std::string> tags;
  std::string notes;
  bool reviewed = false;
  bool hidden = false;
  int rating = 0;
  std::string bpm;
  std::string key;
  std::vector<std::string> genre;
  std::vector<std::string> artists;
  std::vector<std::string> linked_audio;
  std::vector<Marker> waveform_markers;
  WaveformLoop waveform_loop;
  std::string preferred_version_path;
  std::string preferred_version_flp;
  std::vector<std::string> version_ab_order;
  std::string version_note;
  std::string display_name;
  std::string project_uid;
  std::vector<std::string> path_aliases;
  std::vector<std::string> stable_fingerprints;
  std::vector<std::string> name_history;
  BounceMap bounce;
  bool operator==(const BeatMeta&) const = default;
};

}  // namespace wrenly::library
