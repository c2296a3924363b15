/*
 * Reads the header of a RIFF/WAVE file by walking its chunks from byte 12 until both "fmt " and
 * "data" have been seen, then decodes the format fields as little-endian integers.
 * rendrel_parse_wav_header throws on anything it cannot use, and it trims the data size to the
 * whole frames really present on disk. wav_pcm_declared_seconds shares the same walk but returns 0
 * instead of throwing, and it trusts the size the data chunk declares. Both open the file through
 * a unique_ptr that closes it on every return or throw.
 */
#include "rendrel/wav.h"

#include "util/fs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace wrenly::rendrel {

namespace {

// Builds the value from the last byte down, so the first byte ends up least significant; for
// example, bytes {0x10, 0x00} with bytes = 2 give 16.
uint32_t le(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Uses 64-bit seeks so that chunks beyond the range of a long offset can still be reached.
bool seek(std::FILE* f, int64_t pos) {
#ifdef _WIN32
  return _fseeki64(f, pos, SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
#endif
}

// What the chunk walk found.
struct Chunks {
  std::string fmt;  // the first bytes of "fmt " (at most 64)
  bool has_fmt = false, has_data = false;
  int64_t data_offset = 0, data_declared = 0;
};

// Each chunk is an 8-byte head (a 4-byte id and a 4-byte little-endian size) followed by its body.
// The walk stops once both wanted chunks are found, when a further head would not fit in
// file_size, or when a seek or read fails. Chunks with other ids are skipped by their declared
// size.
Chunks walk_chunks(std::FILE* f, int64_t file_size) {
  Chunks c;
  int64_t pos = 12;
  unsigned char head[8];
  while (!(c.has_fmt && c.has_data) && pos + 8 <= file_size && seek(f, pos) && std::fread(head, 1, 8, f) == 8) {
    std::string id(reinterpret_cast<char*>(head), 4);
    int64_t size = le(head + 4, 4);
    int64_t body = pos + 8;
    if (id == "fmt ") {
      c.fmt.resize(static_cast<size_t>(std::min<int64_t>(size, 64)));
      // The chunk shrinks to the bytes actually read, so a truncated "fmt " chunk comes back
      // shorter than 16 bytes and is rejected by the caller.
      c.fmt.resize(std::fread(c.fmt.data(), 1, c.fmt.size(), f));
      c.has_fmt = true;
    } else if (id == "data") {
      c.data_offset = body;
      c.data_declared = size;
      c.has_data = true;
    }
    // Example: a 5-byte chunk whose head sits at 12 has its body at 20, so the next head is at 20
    // + 5 + 1 = 26.
    pos = body + size + (size % 2);  // a chunk of odd size is followed by one pad byte
  }
  return c;
}

}  // namespace

WavHeader rendrel_parse_wav_header(const std::string& path) {
  util::FileStat st = util::stat_path(path);
  File f(util::open_file(path, "rb"));
  unsigned char riff[12];
  if (!f || !st.is_file || std::fread(riff, 1, 12, f.get()) != 12 || std::string(reinterpret_cast<char*>(riff), 4) != "RIFF" ||
      std::string(reinterpret_cast<char*>(riff) + 8, 4) != "WAVE")
    throw std::runtime_error("not a RIFF/WAVE file");
  const int64_t file_size = static_cast<int64_t>(st.size);
  Chunks c = walk_chunks(f.get(), file_size);
  // The fields decoded below reach byte 15 of "fmt ", so fewer than 16 bytes cannot be read.
  if (!c.has_fmt || c.fmt.size() < 16 || !c.has_data) throw std::runtime_error("missing fmt or data chunk");

  const auto* p = reinterpret_cast<const unsigned char*>(c.fmt.data());
  WavHeader h;
  h.format_tag = static_cast<int>(le(p, 2));
  h.channels = static_cast<int>(le(p + 2, 2));
  h.sample_rate = le(p + 4, 4);
  h.block_align = static_cast<int>(le(p + 12, 2));
  h.bits_per_sample = static_cast<int>(le(p + 14, 2));
  // An extensible header's real tag is taken from its sub-format at byte 24, but only when the
  // full 40-byte extension is present; otherwise the tag stays 0xFFFE and is rejected below.
  if (h.format_tag == WAVE_FORMAT_EXTENSIBLE && c.fmt.size() >= 40) h.format_tag = static_cast<int>(le(p + 24, 4));
  if (h.format_tag != WAVE_FORMAT_PCM && h.format_tag != WAVE_FORMAT_IEEE_FLOAT)
    throw std::runtime_error("unsupported WAV format tag " + std::to_string(h.format_tag));
  // Zero values here would later become divisors or make the frame trimming meaningless.
  if (h.channels == 0 || h.sample_rate == 0 || h.block_align == 0) throw std::runtime_error("corrupt WAV header");

  // A header may promise more than the file holds (an unfinished write): only whole frames on disk count.
  h.data_offset = c.data_offset;
  // Example: file_size 1000, data at 44, 2000 bytes declared: 956 bytes are available; with
  // block_align 6 the size drops by 956 % 6 = 2, to 954.
  int64_t available = std::max<int64_t>(0, file_size - c.data_offset);
  h.data_size = std::min(c.data_declared, available);
  h.data_size -= h.data_size % h.block_align;
  if (h.data_size <= 0) throw std::runtime_error("WAV contains no audio data");
  return h;
}

double wav_pcm_declared_seconds(const std::string& path) {
  util::FileStat st = util::stat_path(path);
  File f(util::open_file(path, "rb"));
  unsigned char riff[12];
  if (!f || !st.is_file || std::fread(riff, 1, 12, f.get()) != 12 || std::string(reinterpret_cast<char*>(riff), 4) != "RIFF" ||
      std::string(reinterpret_cast<char*>(riff) + 8, 4) != "WAVE")
    return 0;
  Chunks c = walk_chunks(f.get(), static_cast<int64_t>(st.size));
  if (!c.has_fmt || c.fmt.size() < 16 || !c.has_data) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(c.fmt.data());
  uint32_t tag = le(p, 2);
  // This reads the sub-format once 28 bytes are present; a shorter extensible header gets tag 0
  // and yields 0 seconds.
  if (tag == WAVE_FORMAT_EXTENSIBLE) tag = c.fmt.size() >= 28 ? le(p + 24, 4) : 0;
  // Bytes per sample round the bit depth up, so 24 bits give 3 and 12 bits give 2.
  int64_t channels = le(p + 2, 2), rate = le(p + 4, 4), bytes = (le(p + 14, 2) + 7) / 8;
  if (tag != WAVE_FORMAT_PCM || rate == 0 || channels == 0 || bytes == 0) return 0;
  // The declared size is used, not what is on disk: 1,764,000 bytes of stereo 16-bit audio give
  // 441,000 frames, which is 10.0 s at 44100 Hz.
  int64_t frames = c.data_declared / (channels * bytes);
  // Rounds to milliseconds; for example, 44,123 frames at 44100 Hz are 1.000521 s, which becomes
  // 1.001.
  return std::round(static_cast<double>(frames) / static_cast<double>(rate) * 1000.0) / 1000.0;
}

}  // namespace wrenly::rendrel
