// The RIFF/WAVE header of a render master: enough to feed its samples to an encoder.
#pragma once

#include <cstdint>
#include <string>

namespace wrenly::rendrel {

inline constexpr int WAVE_FORMAT_PCM = 1;
inline constexpr int WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr int WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

struct WavHeader {
  int format_tag = 0;        // 1 integer PCM, 3 floating point (an extensible file's sub-format)
  int channels = 0;
  int64_t sample_rate = 0;   // Hz
  int bits_per_sample = 0;
  int block_align = 0;       // bytes per frame
  int64_t data_offset = 0;   // byte position of the first sample
  int64_t data_size = 0;     // bytes of whole frames that really are in the file
};

// Reads the header; throws std::runtime_error with "not a RIFF/WAVE file", "missing fmt or data
// chunk", "unsupported WAV format tag {tag}", "corrupt WAV header" or "WAV contains no audio data".
WavHeader rendrel_parse_wav_header(const std::string& path);

// Seconds of audio an integer-PCM WAV declares (tag 1, or extensible with a PCM sub-format), to
// three decimals; 0 for any other file, a floating-point WAV or one that cannot be read.
double wav_pcm_declared_seconds(const std::string& path);

}  // namespace wrenly::rendrel
