// MP3 encoding of WAV masters, checked by decoding the result.
#include "rendrel/mp3.h"
#include "rendrel/wav_fixture.h"
#include "support/temp_dir.h"
#include "util/fs.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace wrenly::rendrel {
namespace {

using test::WavSpec;

// seconds() divides the interleaved sample count by channels, then by rate, and is 0 when there
// are no channels.
struct Decoded {
  int rate = 0, channels = 0;
  std::vector<float> samples;  // interleaved
  double seconds() const { return channels ? static_cast<double>(samples.size()) / channels / rate : 0; }
  double rms() const {
    double s = 0;
    for (float v : samples) s += static_cast<double>(v) * v;
    return samples.empty() ? 0 : std::sqrt(s / static_cast<double>(samples.size()));
  }
};

// libsndfile decodes the MP3. The buffer is sized for the header's frame count, then cut to the
// frames actually read, and an unreadable file throws.
Decoded decode(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) throw std::runtime_error(std::string("cannot decode: ") + sf_strerror(nullptr));
  Decoded d{info.samplerate, info.channels, std::vector<float>(static_cast<size_t>(info.frames * info.channels))};
  d.samples.resize(static_cast<size_t>(sf_readf_float(f, d.samples.data(), info.frames) * info.channels));
  sf_close(f);
  return d;
}

// Rates map to 48 kHz or 44.1 kHz: 96k and 32k to 48k, 88.2k to 44.1k, and 8k raised to 48k. Six
// channels are folded to two, mono stays mono, and a truncated extensible file still gives its 3
// s.
TEST(Mp3Encode, MastersOfEveryShapeBecomeStereoMp3sAt441Or48kHz) {
  struct Case {
    const char* name;
    WavSpec spec;
    int rate, channels;
  } cases[] = {
      {"96 kHz float", WavSpec{.tag = 3, .rate = 96000, .bits = 32, .seconds = 3}, 48000, 2},
      {"88.2 kHz 24-bit", WavSpec{.rate = 88200, .bits = 24, .seconds = 3}, 44100, 2},
      {"32 kHz", WavSpec{.rate = 32000, .seconds = 3}, 48000, 2},
      {"6 channels", WavSpec{.channels = 6, .rate = 48000, .seconds = 3}, 48000, 2},
      {"mono", WavSpec{.channels = 1, .seconds = 3}, 44100, 1},
      {"8 kHz mono, raised to 48 kHz", WavSpec{.channels = 1, .rate = 8000, .seconds = 3}, 48000, 1},
      {"extensible PCM, promising more than it holds",
       WavSpec{.seconds = 3, .extensible = true, .declared_extra = 50000, .cut = 1}, 44100, 2},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = dir.write("master.wav", test::wav_file(c.spec)), dst = dir.file("out.mp3");
    rendrel_wav_to_mp3(src, dst, RENDREL_MP3_BITRATE, [] { return false; });
    Decoded d = decode(dst);
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_NEAR(d.seconds(), 3.0, 0.1);
    // 0.3/√2 ≈ 0.212 is the RMS of a sine with peak 0.3.
    EXPECT_NEAR(d.rms(), 0.3 / std::sqrt(2.0), 0.03) << "the tone comes through at its level";
    // 320 kbit/s: about 40000 bytes a second.
    EXPECT_NEAR(static_cast<double>(util::stat_path(dst).size) / 3.0, 40000, 4000);
    EXPECT_TRUE(util::file_exists(src)) << "the master is never deleted by the encoder";
  }
}

// The callback is asked before each second of audio and first answers true on its third call. The
// encoder then throws "encoding cancelled" and removes the partial MP3.
TEST(Mp3Encode, ACancelOrAFailureLeavesNoMp3) {
  test::TempDir dir;
  std::string src = dir.write("master.wav", test::wav_file(WavSpec{.seconds = 5})), dst = dir.file("out.mp3");
  int seconds_fed = 0;
  try {
    rendrel_wav_to_mp3(src, dst, RENDREL_MP3_BITRATE, [&] { return ++seconds_fed > 2; });
    ADD_FAILURE() << "not cancelled";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "encoding cancelled");
  }
  EXPECT_EQ(seconds_fed, 3) << "the request is read before each second";
  EXPECT_FALSE(util::path_exists(dst));

  // A 10 ms master yields nothing usable, and the output is removed.
  std::string tiny = dir.write("tiny.wav", test::wav_file(WavSpec{.seconds = 0.01}));
  try {
    rendrel_wav_to_mp3(tiny, dst, RENDREL_MP3_BITRATE, [] { return false; });
    ADD_FAILURE() << "a 10 ms master gave a usable MP3";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "encoder produced no usable MP3 file");
  }
  EXPECT_FALSE(util::path_exists(dst));

  // A master the encoder cannot read also throws and leaves no file.
  std::string adpcm = dir.write("adpcm.wav", test::wav_file(WavSpec{.tag = 2}));
  EXPECT_THROW(rendrel_wav_to_mp3(adpcm, dst, RENDREL_MP3_BITRATE, [] { return false; }), std::runtime_error);
  EXPECT_FALSE(util::path_exists(dst));
}

}  // namespace
}  // namespace wrenly::rendrel
