// 16-bit PCM WAV files built in memory for tests: the samples come from a function of the frame
// and channel (values in -1 .. 1).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

namespace wrenly::test {

inline std::string wav_bytes(int64_t frames, int sample_rate, int channels,
                             const std::function<double(int64_t frame, int channel)>& sample) {
  auto le = [](std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const uint32_t data_size = static_cast<uint32_t>(frames * channels * 2);
  std::string out = "RIFF";
  le(out, 36 + data_size, 4);
  out += "WAVEfmt ";
  le(out, 16, 4);
  le(out, 1, 2);
  le(out, static_cast<uint32_t>(channels), 2);
  le(out, static_cast<uint32_t>(sample_rate), 4);
  le(out, static_cast<uint32_t>(sample_rate * channels * 2), 4);
  le(out, static_cast<uint32_t>(channels * 2), 2);
  le(out, 16, 2);
  out += "data";
  le(out, data_size, 4);
  out.reserve(out.size() + data_size);
  for (int64_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) {
      double v = std::max(-1.0, std::min(1.0, sample(f, c)));
      le(out, static_cast<uint32_t>(static_cast<int16_t>(std::lround(v * 32767))) & 0xFFFF, 2);
    }
  return out;
}

// A tone of the given amplitude for the first half, silence for the second.
inline std::string half_tone_wav(double seconds, double amplitude, int sample_rate = 8000, int channels = 2) {
  const int64_t frames = static_cast<int64_t>(seconds * sample_rate);
  return wav_bytes(frames, sample_rate, channels, [&](int64_t f, int) {
    return f < frames / 2 ? amplitude * std::sin(2 * 3.14159265358979323846 * 440.0 * static_cast<double>(f) / sample_rate) : 0.0;
  });
}

}  // namespace wrenly::test
