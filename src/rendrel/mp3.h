// Encoding a WAV master to MP3. The front checks the master, picks the MP3's shape and feeds the
// samples one second at a time (the cancel request is read before each second); the encoder behind
// it is the system's: LAME off Windows, Media Foundation on Windows.
#pragma once

#include "rendrel/wav.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace wrenly::rendrel {

inline constexpr int RENDREL_MP3_BITRATE = 320000;
inline constexpr int64_t RENDREL_MP3_MIN_BYTES = 4096;

// The MP3's shape: at most 2 channels; 44100 Hz for a source rate that is a whole multiple of
// 44100, else 48000; the byte rate is the bit rate / 8, held to 8000..40000.
struct Mp3Shape {
  int channels = 2;
  int64_t sample_rate = 44100;
  int avg_bytes_per_second = 40000;
  int bitrate_bps = RENDREL_MP3_BITRATE;
};
Mp3Shape rendrel_mp3_shape(const WavHeader& source, int bitrate_bps);

// One second (or the last, shorter piece) of the master's raw sample bytes, whole frames only.
struct Mp3Piece {
  std::string_view bytes;
  int64_t frames = 0;
  int64_t first_frame = 0;  // frames sent before this piece
};

// The system's encoder: writes dst from the pieces `feed` hands it (feed answers false at the end)
// or throws std::runtime_error.
class Mp3Backend {
 public:
  virtual ~Mp3Backend() = default;
  virtual void encode(const WavHeader& source, const Mp3Shape& shape, const std::string& dst,
                      const std::function<bool(Mp3Piece&)>& next_piece) = 0;
};
// LAME off Windows, Media Foundation on Windows.
Mp3Backend& system_mp3_backend();

// Writes dst_mp3 from src_wav or throws std::runtime_error ("encoding cancelled", "no audio frames
// were encoded", "encoder produced no usable MP3 file", a header error or the backend's own).
// Never deletes the source; leaves no partial MP3 behind. `cancelled` defaults to the running
// job's cancel request.
void rendrel_wav_to_mp3(const std::string& src_wav, const std::string& dst_mp3, int bitrate_bps = RENDREL_MP3_BITRATE,
                        const std::function<bool()>& cancelled = nullptr);

}  // namespace wrenly::rendrel
