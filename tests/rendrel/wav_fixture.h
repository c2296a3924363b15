// WAV files of any shape built in memory for the master and acceptance tests: integer or float
// samples of a 440 Hz tone, extensible headers, extra chunks before "fmt " and "data", and data
// chunks that promise more than they hold.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace wrenly::test {

struct WavSpec {
  int tag = 1;               // 1 PCM, 3 float, anything else as written
  int channels = 2;
  int rate = 44100;
  int bits = 16;
  double seconds = 1.0;
  bool extensible = false;   // tag 0xFFFE with `tag` as the sub-format
  std::vector<std::pair<std::string, std::string>> before_fmt, before_data;  // id, body
  int64_t declared_extra = 0;  // bytes the data chunk declares beyond what it holds
  int64_t cut = 0;             // bytes dropped from the end of the file
};

inline void wav_le(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string wav_chunk(const std::string& id, const std::string& body, int64_t declared_extra = 0) {
  std::string out = id;
  wav_le(out, body.size() + declared_extra, 4);
  out += body;
  if (body.size() % 2) out.push_back('\0');
  return out;
}

inline std::string wav_samples(const WavSpec& w) {
  std::string out;
  int64_t frames = static_cast<int64_t>(w.seconds * w.rate);
  for (int64_t f = 0; f < frames; ++f) {
    double v = 0.3 * std::sin(2 * 3.14159265358979 * 440.0 * static_cast<double>(f) / w.rate);
    for (int c = 0; c < w.channels; ++c) {
      if (w.tag == 3) {
        float x = static_cast<float>(v);
        uint32_t b;
        std::memcpy(&b, &x, 4);
        wav_le(out, b, 4);
      } else {
        wav_le(out, static_cast<uint64_t>(std::llround(v * ((1LL << (w.bits - 1)) - 1))), w.bits / 8);
      }
    }
  }
  return out;
}

inline std::string wav_file(const WavSpec& w) {
  int align = w.channels * w.bits / 8;
  std::string fmt;
  wav_le(fmt, w.extensible ? 0xFFFE : w.tag, 2);
  wav_le(fmt, w.channels, 2);
  wav_le(fmt, w.rate, 4);
  wav_le(fmt, static_cast<uint64_t>(w.rate) * align, 4);
  wav_le(fmt, align, 2);
  wav_le(fmt, w.bits, 2);
  if (w.extensible) {
    wav_le(fmt, 22, 2);
    wav_le(fmt, w.bits, 2);
    wav_le(fmt, 0, 4);
    wav_le(fmt, static_cast<uint32_t>(w.tag), 4);
    fmt += std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
  }
  std::string body = "WAVE";
  for (auto& [id, b] : w.before_fmt) body += wav_chunk(id, b);
  body += wav_chunk("fmt ", fmt);
  for (auto& [id, b] : w.before_data) body += wav_chunk(id, b);
  body += wav_chunk("data", wav_samples(w), w.declared_extra);
  std::string out = "RIFF";
  wav_le(out, body.size(), 4);
  out += body;
  out.resize(out.size() - static_cast<size_t>(w.cut));
  return out;
}

}  // namespace wrenly::test
