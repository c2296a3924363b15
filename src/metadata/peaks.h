// Waveform peaks of an audio file: the loudest sample of each of a number of equal stretches of the
// file, enough to draw its waveform without decoding it in the page.
#pragma once

#include "platform/opened_file.h"
#include "util/result.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wrenly::metadata {

struct AudioPeaks {
  double duration = 0;     // seconds
  int sample_rate = 0;
  int channels = 0;
  std::vector<float> peaks;  // 0 .. 1, one per stretch, over all channels
};

// Folds decoded audio into peaks: frames arrive in order, interleaved, as floats in -1 .. 1. With the
// frame count known the stretches are equal; without it (total_frames <= 0) blocks of a fixed size
// are kept and merged into count stretches at the end.
class PeakFolder {
 public:
  PeakFolder(int64_t total_frames, int channels, size_t count);
  void add(const float* interleaved, size_t frames);
  // The peaks, count of them (fewer for audio shorter than count frames).
  std::vector<float> take();
  int64_t frames_seen() const { return seen_; }

 private:
  void close_bucket();

  int64_t total_;
  int channels_;
  size_t count_;
  int64_t seen_ = 0;
  int64_t bucket_end_ = 0;
  float current_ = 0;
  std::vector<float> out_;
};

// Whether this build can decode audio for peaks (it needs libsndfile).
bool audio_peaks_supported();
// Decodes the open file (WAV, AIFF, FLAC, Ogg Vorbis, Opus and MP3, as far as the installed
// libsndfile reads them) into count peaks. The error names what went wrong in a few words
// ("not an audio file this program can read", "the file is damaged").
util::Result<AudioPeaks> read_audio_peaks(const platform::OpenedFile& file, size_t count);

}  // namespace wrenly::metadata
