/*
 * Turns decoded audio into a fixed number of waveform peaks. PeakFolder receives interleaved float
 * frames through add and keeps the loudest absolute sample of the current stretch. It closes that
 * stretch when its frame counter reaches bucket_end_, and take finishes the last stretch.
 * read_audio_peaks, built only with libsndfile, decodes through virtual I/O callbacks over a file
 * the caller already opened. It decodes in 8192-frame chunks into one PeakFolder and takes the
 * peaks once decoding stops.
 */
#include "metadata/peaks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef WRENLY_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace wrenly::metadata {

namespace {
// Stretch length while the frame count is unknown.
constexpr int64_t kBlockFrames = 1024;
}  // namespace

// Clamping count to the frame total keeps every stretch at least one frame long; with 10 frames
// and 4 stretches the first stretch ends at 10 / 4 = 2.
PeakFolder::PeakFolder(int64_t total_frames, int channels, size_t count)
    : total_(total_frames), channels_(std::max(1, channels)), count_(std::max<size_t>(1, count)) {
  if (total_ > 0 && static_cast<int64_t>(count_) > total_) count_ = static_cast<size_t>(total_);
  out_.reserve(total_ > 0 ? count_ : 4096);
  bucket_end_ = total_ > 0 ? total_ / static_cast<int64_t>(count_) : kBlockFrames;
}

void PeakFolder::close_bucket() {
  // A peak above 1 (decoded floats may overshoot full scale) is capped when its stretch closes.
  out_.push_back(std::min(current_, 1.0f));
  current_ = 0;
  // Stretch n ends at n * total / count frames, so 10 frames in 4 stretches end at 2, 5, 7 and 10,
  // giving lengths 2, 3, 2 and 3.
  const int64_t next = static_cast<int64_t>(out_.size()) + 1;
  if (total_ <= 0)
    bucket_end_ = next * kBlockFrames;
  else if (out_.size() >= count_)
    bucket_end_ = std::numeric_limits<int64_t>::max();  // frames past the stated count are ignored
  else
    bucket_end_ = next * total_ / static_cast<int64_t>(count_);
}

void PeakFolder::add(const float* interleaved, size_t frames) {
  const float* p = interleaved;
  for (size_t f = 0; f < frames; ++f) {
    // current_ carries the running maximum across calls, so one stretch may span several chunks;
    // each frame consumes channels_ floats.
    float m = current_;
    for (int c = 0; c < channels_; ++c, ++p) {
      float v = std::fabs(*p);
      if (v > m) m = v;
    }
    current_ = m;
    // seen_ counts frames, not samples, and is tested after the frame is folded in, so that frame
    // belongs to the stretch being closed.
    if (++seen_ >= bucket_end_) close_bucket();
  }
}

std::vector<float> PeakFolder::take() {
  // A stretch begun but not finished (audio shorter than stated, or the last block).
  int64_t closed_end = out_.empty() ? 0 : (total_ > 0 ? static_cast<int64_t>(out_.size()) * total_ / static_cast<int64_t>(count_)
                                                      : static_cast<int64_t>(out_.size()) * kBlockFrames);
  // closed_end is where the last closed stretch ended; frames seen past it form an open stretch,
  // closed here unless all count stretches are already full.
  if (seen_ > closed_end && (total_ <= 0 || out_.size() < count_)) close_bucket();
  if (total_ > 0) {
    out_.resize(count_, 0.0f);  // what the file did not deliver is silence
    return std::move(out_);
  }
  const size_t n = out_.size();
  // Without a known total, blocks of 1024 frames are kept; when there are no more blocks than
  // count they are returned as they are.
  if (n <= count_) return std::move(out_);
  std::vector<float> merged(count_, 0.0f);
  for (size_t i = 0; i < count_; ++i) {
    // Each output takes the maximum over its share of blocks: 10 blocks into 4 give ranges 0..2,
    // 2..5, 5..7 and 7..10; the from + 1 floor keeps a range from being empty.
    size_t from = i * n / count_;
    size_t to = std::max(from + 1, (i + 1) * n / count_);
    merged[i] = *std::max_element(out_.begin() + static_cast<std::ptrdiff_t>(from), out_.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return merged;
}

#ifdef WRENLY_HAVE_SNDFILE

namespace {

// libsndfile reads through these callbacks from the file the caller opened and judged.
struct VirtualFile {
  const platform::OpenedFile* file;
  sf_count_t size;
  sf_count_t pos = 0;
};

sf_count_t vf_length(void* user) { return static_cast<VirtualFile*>(user)->size; }
sf_count_t vf_seek(sf_count_t offset, int whence, void* user) {
  auto* vf = static_cast<VirtualFile*>(user);
  sf_count_t base = whence == SEEK_CUR ? vf->pos : whence == SEEK_END ? vf->size : 0;
  // Offsets before the start or past the end are clamped rather than refused, and libsndfile is
  // told the clamped position.
  vf->pos = std::clamp<sf_count_t>(base + offset, 0, vf->size);
  return vf->pos;
}
sf_count_t vf_read(void* ptr, sf_count_t count, void* user) {
  auto* vf = static_cast<VirtualFile*>(user);
  if (count <= 0) return 0;
  int64_t got = vf->file->read_at(static_cast<uint64_t>(vf->pos), static_cast<char*>(ptr), static_cast<size_t>(count));
  // A failed or empty read reports zero bytes, which libsndfile treats as the end of data.
  if (got <= 0) return 0;
  vf->pos += got;
  return got;
}
// The file is opened for reading only, so any write reports nothing written.
sf_count_t vf_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t vf_tell(void* user) { return static_cast<VirtualFile*>(user)->pos; }

}  // namespace

bool audio_peaks_supported() { return true; }

util::Result<AudioPeaks> read_audio_peaks(const platform::OpenedFile& file, size_t count) {
  VirtualFile vf{&file, static_cast<sf_count_t>(file.size())};
  SF_VIRTUAL_IO io{vf_length, vf_seek, vf_read, vf_write, vf_tell};
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &vf);
  if (!sf) return util::Result<AudioPeaks>::failure(std::string("not an audio file this program can read (") +
                                                    sf_strerror(nullptr) + ")");
  if (info.channels <= 0 || info.samplerate <= 0) {
    sf_close(sf);
    return util::Result<AudioPeaks>::failure("the file is damaged (no channels or sample rate)");
  }
  // Some streams cannot tell their length up front (SF_COUNT_MAX): fold without it.
  const int64_t stated = info.frames > 0 && info.frames < SF_COUNT_MAX ? info.frames : 0;
  // A stated count of 0 puts the folder into fixed-block mode.
  PeakFolder folder(stated, info.channels, count);
  constexpr sf_count_t kChunk = 8192;
  // sf_readf_float counts frames, so the buffer holds kChunk frames of every channel.
  std::vector<float> buf(static_cast<size_t>(kChunk * info.channels));
  for (;;) {
    sf_count_t got = sf_readf_float(sf, buf.data(), kChunk);
    if (got <= 0) break;
    folder.add(buf.data(), static_cast<size_t>(got));
  }
  bool failed = sf_error(sf) != SF_ERR_NO_ERROR;
  // The error text is taken before sf_close, while the handle is still open.
  std::string why = failed ? sf_strerror(sf) : "";
  sf_close(sf);
  // A decoding error after some frames still yields peaks from what was read; only a file that
  // gave no frames at all fails.
  if (folder.frames_seen() == 0)
    return util::Result<AudioPeaks>::failure("the file is damaged (no audio could be decoded" +
                                             (why.empty() ? std::string() : ": " + why) + ")");
  AudioPeaks out;
  out.sample_rate = info.samplerate;
  out.channels = info.channels;
  // The stated frame count is preferred; for example 441000 frames at 44100 Hz gives 10 seconds.
  int64_t frames = stated > 0 ? stated : folder.frames_seen();
  out.duration = static_cast<double>(frames) / info.samplerate;
  out.peaks = folder.take();
  return util::Result<AudioPeaks>::success(std::move(out));
}

#else

bool audio_peaks_supported() { return false; }

util::Result<AudioPeaks> read_audio_peaks(const platform::OpenedFile&, size_t) {
  return util::Result<AudioPeaks>::failure("this build cannot decode audio");
}

#endif

}  // namespace wrenly::metadata
