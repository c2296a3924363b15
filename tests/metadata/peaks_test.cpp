// Waveform peaks: the folding of decoded frames, and decoding real files of each format.
#include "metadata/peaks.h"

#include "support/temp_dir.h"
#include "support/wav_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#ifdef WRENLY_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace wrenly::metadata {
namespace {

// Each case feeds all its frames in one add call and compares take() peak by peak. A peak is the
// largest absolute sample of any channel in its stretch: mono {0.1, -0.4, 0.2, 0.3} in two
// stretches gives max(0.1, 0.4) = 0.4 and max(0.2, 0.3) = 0.3. A stated count of 8 with only 2
// frames delivered leaves the later stretches at 0, and 2 frames asked for 8 peaks give just 2.
TEST(PeakFolder, FoldsFramesIntoEqualStretches) {
  struct Case {
    const char* what;
    int64_t stated;  // frame count given up front (0: unknown)
    int channels;
    std::vector<float> frames;  // interleaved
    size_t count;
    std::vector<float> want;
  } cases[] = {
      {"mono, two stretches", 4, 1, {0.1f, -0.4f, 0.2f, 0.3f}, 2, {0.4f, 0.3f}},
      {"stereo takes the louder channel", 2, 2, {0.1f, -0.9f, 0.5f, 0.2f}, 2, {0.9f, 0.5f}},
      {"fewer frames than peaks", 2, 1, {0.5f, 0.25f}, 8, {0.5f, 0.25f}},
      {"a short file ends in silence", 8, 1, {0.5f, 0.5f}, 4, {0.5f, 0.0f, 0.0f, 0.0f}},
      {"values past full scale are clipped", 1, 1, {-1.5f}, 1, {1.0f}},
  };
  for (auto& c : cases) {
    PeakFolder f(c.stated, c.channels, c.count);
    // The frame vectors are interleaved, so the sample count divided by the channel count is the
    // frame count: 4 stereo samples are 2 frames.
    f.add(c.frames.data(), c.frames.size() / static_cast<size_t>(c.channels));
    std::vector<float> got = f.take();
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << c.what << " at " << i;
  }
}

// With a stated count of 0 the stretch length is not known while frames arrive, yet take() still
// returns the asked-for 10 peaks over the 10,000 frames: the first peak covers only the loud first
// block and the last peak covers only quiet ones.
TEST(PeakFolder, UnknownLengthIsMergedAtTheEnd) {
  // 10,000 frames in pieces: loud in the first tenth only.
  PeakFolder f(0, 1, 10);
  std::vector<float> block(1000, 0.0f);
  for (int k = 0; k < 10; ++k) {
    // The one buffer is refilled before each add, so every block of 1,000 frames is either all 0.8
    // or all 0.1.
    std::fill(block.begin(), block.end(), k == 0 ? 0.8f : 0.1f);
    f.add(block.data(), block.size());
  }
  std::vector<float> got = f.take();
  ASSERT_EQ(got.size(), 10u);
  EXPECT_FLOAT_EQ(got[0], 0.8f);
  EXPECT_FLOAT_EQ(got[9], 0.1f);
  // frames_seen sums across every add call: 10 blocks of 1,000.
  EXPECT_EQ(f.frames_seen(), 10000);
}

#ifdef WRENLY_HAVE_SNDFILE

// Writes two seconds (a tone at half scale, then silence) in a format through libsndfile itself.
bool write_with_sndfile(const std::string& path, int format) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = format;
  // sf_format_check rejects a format and subtype pair this libsndfile cannot write, and the caller
  // reports that as a failure instead of opening the file.
  if (!sf_format_check(&info)) return false;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!sf) return false;
  // Two seconds at 44,100 Hz is 88,200 frames, and the stereo buffer holds two samples per frame,
  // both set to the same value.
  const int frames = 2 * info.samplerate;
  std::vector<float> buf(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    // The first 44,100 frames are a 440 Hz sine at amplitude 0.5, and the rest are zeros.
    float v = i < frames / 2 ? 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / info.samplerate)) : 0.0f;
    buf[2 * i] = buf[2 * i + 1] = v;
  }
  sf_writef_float(sf, buf.data(), frames);
  sf_close(sf);
  return true;
}

// Of 100 peaks over about two seconds, peak 20 falls near 0.4 s, inside the tone, and peak 80
// falls near 1.6 s, in the silence, for every format.
TEST(AudioPeaks, EachFormatDecodesToTheSameShape) {
  test::TempDir dir;
  struct Case {
    const char* name;
    int format;
  } cases[] = {
      {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"b.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"c.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {"d.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"e.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"f.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
  };
  for (auto& c : cases) {
    std::string path = dir.file(c.name);
    if (!write_with_sndfile(path, c.format)) {
      ADD_FAILURE() << "libsndfile cannot write " << c.name << " on this machine";
      continue;
    }
    auto file = platform::open_for_reading(path);
    ASSERT_TRUE(file) << c.name;
    auto peaks = read_audio_peaks(*file, 100);
    ASSERT_TRUE(peaks) << c.name << ": " << peaks.error;
    EXPECT_NEAR(peaks->duration, 2.0, 0.1) << c.name;  // lossy coders add a little padding
    EXPECT_EQ(peaks->channels, 2) << c.name;
    ASSERT_EQ(peaks->peaks.size(), 100u) << c.name;
    // Half scale on write should come back near 0.5 after decoding, with some slack for lossy
    // coders.
    EXPECT_NEAR(peaks->peaks[20], 0.5, 0.1) << c.name;
    EXPECT_LT(peaks->peaks[80], 0.05) << c.name;
  }
}

#endif

TEST(AudioPeaks, DamagedAndForeignFilesAreRefusedWithAReason) {
  test::TempDir dir;
  std::string wav = test::half_tone_wav(1.0, 0.5);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // "" when peaks come out
  } cases[] = {
      {"notes.wav", "these are notes, not audio", "not an audio file"},
      {"empty.wav", "", "not an audio file"},
      // The header states a second; the data holds the first 1,000 frames (all tone).
      {"cut.wav", wav.substr(0, 44 + 4000), ""},
  };
  for (auto& c : cases) {
    auto file = platform::open_for_reading(dir.write(c.name, c.bytes));
    ASSERT_TRUE(file) << c.name;
    auto peaks = read_audio_peaks(*file, 10);
    // Without a decoder every file is refused, including the one that holds valid audio.
    if (!audio_peaks_supported()) {
      EXPECT_FALSE(peaks) << c.name;
      continue;
    }
    // An empty expected error means peaks must come out; otherwise the reason only has to contain
    // the phrase.
    if (*c.error) {
      ASSERT_FALSE(peaks) << c.name;
      EXPECT_NE(peaks.error.find(c.error), std::string::npos) << c.name << ": " << peaks.error;
    } else {
      ASSERT_TRUE(peaks) << c.name << ": " << peaks.error;
      // The length is what the file delivers, as a player would play it.
      EXPECT_NEAR(peaks->duration, 1000.0 / 8000, 1e-6) << c.name;
      // The last of 10 peaks over the 1,000 delivered frames still lies in the tone, so the
      // missing data is not counted as silence.
      EXPECT_NEAR(peaks->peaks[9], 0.5, 0.05) << c.name;
    }
  }
}

}  // namespace
}  // namespace wrenly::metadata
