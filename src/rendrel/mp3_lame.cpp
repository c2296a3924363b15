// The MP3 encoder off Windows: LAME at a constant bit rate. LAME resamples to the MP3's rate; the
// samples reach it as floats, mixed down to two channels here when the master has more.
#include "rendrel/mp3.h"

#include "util/fs.h"

#include <lame/lame.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace wrenly::rendrel {

namespace {

struct LameCloser {
  void operator()(lame_global_flags* g) const { lame_close(g); }
};
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// One sample of a frame as a float in -1 .. 1.
float sample_at(const unsigned char* p, int bytes, bool is_float) {
  if (is_float) {
    if (bytes == 8) {
      double d;
      std::memcpy(&d, p, 8);
      return static_cast<float>(d);
    }
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  if (bytes == 1) return (static_cast<int>(p[0]) - 128) / 128.0f;  // 8-bit WAV samples are unsigned
  int32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<int32_t>(p[i]) << (8 * (i + 4 - bytes));  // top-aligned
  return static_cast<float>(static_cast<double>(v) / 2147483648.0);
}

// Splits interleaved frames into the MP3's one or two channels. 5.1 is mixed the usual way without
// the LFE; any other layout above two channels sends its even channels left and its odd ones right.
void to_channels(const WavHeader& h, const Mp3Piece& piece, std::vector<float>& left, std::vector<float>& right) {
  const int bytes = h.block_align / h.channels;
  const bool is_float = h.format_tag == WAVE_FORMAT_IEEE_FLOAT;
  left.assign(static_cast<size_t>(piece.frames), 0.0f);
  right.assign(static_cast<size_t>(piece.frames), 0.0f);
  const auto* base = reinterpret_cast<const unsigned char*>(piece.bytes.data());
  std::vector<float> frame(static_cast<size_t>(h.channels));
  for (int64_t f = 0; f < piece.frames; ++f) {
    const unsigned char* p = base + f * h.block_align;
    for (int c = 0; c < h.channels; ++c) frame[c] = sample_at(p + c * bytes, bytes, is_float);
    float l = frame[0], r = h.channels > 1 ? frame[1] : frame[0];
    if (h.channels == 6) {
      const float k = 0.7071f, norm = 1.0f / (1.0f + 2 * k);
      l = (frame[0] + k * frame[2] + k * frame[4]) * norm;
      r = (frame[1] + k * frame[2] + k * frame[5]) * norm;
    } else if (h.channels > 2) {
      float sl = 0, sr = 0;
      for (int c = 0; c < h.channels; ++c) (c % 2 ? sr : sl) += frame[c];
      l = sl / static_cast<float>((h.channels + 1) / 2);
      r = sr / static_cast<float>(h.channels / 2);
    }
    left[f] = l;
    right[f] = r;
  }
}

class LameBackend : public Mp3Backend {
 public:
  void encode(const WavHeader& source, const Mp3Shape& shape, const std::string& dst,
              const std::function<bool(Mp3Piece&)>& next_piece) override {
    std::unique_ptr<lame_global_flags, LameCloser> gf(lame_init());
    if (!gf) throw std::runtime_error("MP3 encoder could not start");
    lame_set_num_channels(gf.get(), shape.channels);
    lame_set_in_samplerate(gf.get(), static_cast<int>(source.sample_rate));
    lame_set_out_samplerate(gf.get(), static_cast<int>(shape.sample_rate));
    lame_set_mode(gf.get(), shape.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(gf.get(), vbr_off);
    lame_set_brate(gf.get(), shape.bitrate_bps / 1000);
    lame_set_quality(gf.get(), 3);
    if (lame_init_params(gf.get()) < 0) throw std::runtime_error("MP3 encoder refused the settings");

    std::unique_ptr<std::FILE, FileCloser> out(util::open_file(dst, "w+b"));
    if (!out) throw std::runtime_error("could not create " + dst);
    std::vector<float> left, right;
    std::vector<unsigned char> mp3;
    auto write = [&](int n) {
      if (n < 0) throw std::runtime_error("MP3 encoding failed (LAME error " + std::to_string(n) + ")");
      if (n > 0 && std::fwrite(mp3.data(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n))
        throw std::runtime_error("could not write " + dst);
    };
    Mp3Piece piece;
    while (next_piece(piece)) {
      to_channels(source, piece, left, right);
      // LAME's own bound (1.25 bytes a sample plus 7200) counted in samples at the MP3's rate.
      int64_t out_frames = piece.frames * shape.sample_rate / source.sample_rate + 1;
      mp3.resize(static_cast<size_t>(out_frames + out_frames / 4 + 7200));
      write(lame_encode_buffer_ieee_float(gf.get(), left.data(), right.data(), static_cast<int>(piece.frames), mp3.data(),
                                          static_cast<int>(mp3.size())));
    }
    mp3.resize(7200);
    write(lame_encode_flush(gf.get(), mp3.data(), static_cast<int>(mp3.size())));
    // The info frame at the start carries the encoder delay and length for gapless players.
    size_t tag = lame_get_lametag_frame(gf.get(), mp3.data(), mp3.size());
    if (tag > 0 && tag <= mp3.size() && std::fseek(out.get(), 0, SEEK_SET) == 0)
      std::fwrite(mp3.data(), 1, tag, out.get());
    if (std::fflush(out.get()) != 0) throw std::runtime_error("could not write " + dst);
  }
};

}  // namespace

Mp3Backend& system_mp3_backend() {
  static LameBackend backend;
  return backend;
}

}  // namespace wrenly::rendrel
