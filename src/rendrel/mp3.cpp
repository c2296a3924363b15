/*
 * Encodes a WAV master into an MP3 through system_mp3_backend. rendrel_wav_to_mp3 parses the
 * header, derives the output shape, and gives the backend a callback that pulls pieces of the data
 * chunk from PieceReader, each holding whole frames and at most one second of audio. Cancellation
 * is checked before each piece. Any failure deletes the partial destination before the exception
 * is rethrown.
 */
#include "rendrel/mp3.h"

#include "rendrel/state.h"
#include "util/fs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace wrenly::rendrel {

Mp3Shape rendrel_mp3_shape(const WavHeader& source, int bitrate_bps) {
  Mp3Shape s;
  s.channels = std::min(source.channels, 2);
  // Rates divisible by 44100 (44100, 88200) map to 44100. Every other rate, such as 96000 or
  // 22050, maps to 48000.
  s.sample_rate = source.sample_rate % 44100 == 0 ? 44100 : 48000;
  s.bitrate_bps = bitrate_bps;
  // Bits per second become bytes per second, clamped to 8000..40000: 320000 gives 40000, while
  // 32000 gives 4000, raised to 8000.
  s.avg_bytes_per_second = std::clamp(bitrate_bps / 8, 8000, 40000);
  return s;
}

namespace {

bool job_cancelled() {
  std::lock_guard<std::mutex> l(rendrel_lock());
  return rendrel_state().proc.cancel;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Hands out the master's data one second at a time.
class PieceReader {
 public:
  PieceReader(const std::string& path, const WavHeader& h, std::function<bool()> cancelled)
      : h_(h), cancelled_(std::move(cancelled)), file_(util::open_file(path, "rb")) {
    if (!file_) throw std::runtime_error("not a RIFF/WAVE file");
    // The buffer holds one second of frames. For example, 48000 Hz with a block_align of 4 gives
    // 192000 bytes.
    buffer_.resize(static_cast<size_t>(h.sample_rate * h.block_align));
#ifdef _WIN32
    _fseeki64(file_.get(), h.data_offset, SEEK_SET);
#else
    fseeko(file_.get(), static_cast<off_t>(h.data_offset), SEEK_SET);
#endif
  }

  bool next(Mp3Piece& piece) {
    if (left_ <= 0) return false;
    if (cancelled_()) throw std::runtime_error("encoding cancelled");
    size_t want = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(buffer_.size())));
    size_t got = std::fread(buffer_.data(), 1, want, file_.get());
    if (got == 0) return false;
    left_ -= static_cast<int64_t>(got);
    // Bytes of a trailing partial frame are dropped, and a read shorter than one frame ends the
    // stream. Reading stops after data_size bytes even if the file continues.
    size_t usable = got - got % static_cast<size_t>(h_.block_align);
    if (usable == 0) return false;
    piece.bytes = std::string_view(buffer_.data(), usable);
    piece.frames = static_cast<int64_t>(usable) / h_.block_align;
    piece.first_frame = sent_;
    sent_ += piece.frames;
    return true;
  }
  int64_t frames_sent() const { return sent_; }

 private:
  WavHeader h_;
  std::function<bool()> cancelled_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::string buffer_;
  // Initialized from h_, which is declared before it and so is already set.
  int64_t left_ = h_.data_size;
  int64_t sent_ = 0;
};

void remove_quietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(util::to_path(path), ec);
}

}  // namespace

void rendrel_wav_to_mp3(const std::string& src_wav, const std::string& dst_mp3, int bitrate_bps,
                        const std::function<bool()>& cancelled) {
  WavHeader h = rendrel_parse_wav_header(src_wav);
  Mp3Shape shape = rendrel_mp3_shape(h, bitrate_bps);
  try {
    // Without a caller's check, the job's cancel flag decides.
    PieceReader reader(src_wav, h, cancelled ? cancelled : job_cancelled);
    system_mp3_backend().encode(h, shape, dst_mp3, [&](Mp3Piece& p) {
      bool more = reader.next(p);
      // An empty data chunk raises an error instead of yielding an empty MP3.
      if (!more && reader.frames_sent() == 0) throw std::runtime_error("no audio frames were encoded");
      return more;
    });
    // The output must exist as a file of at least RENDREL_MP3_MIN_BYTES after the encode returns.
    util::FileStat st = util::stat_path(dst_mp3);
    if (!st.is_file || static_cast<int64_t>(st.size) < RENDREL_MP3_MIN_BYTES)
      throw std::runtime_error("encoder produced no usable MP3 file");
  } catch (...) {
    // Runs for reader, encoder and size failures alike; the original exception is rethrown
    // unchanged.
    remove_quietly(dst_mp3);
    throw;
  }
}

}  // namespace wrenly::rendrel
