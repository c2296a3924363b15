// The WAV master's header reader, the integer-PCM duration probe and the MP3's shape.
#include "rendrel/mp3.h"
#include "rendrel/output.h"
#include "rendrel/wav.h"
#include "rendrel/wav_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace wrenly::rendrel {
namespace {

using test::WavSpec;

// One layout to write and the header fields the reader must report for it: offset is where the
// sample bytes start, size how many of them it counts.
struct HeaderCase {
  const char* name;
  WavSpec spec;
  int tag, channels, rate, bits, align;
  int64_t offset, size;
};

TEST(WavHeader, ReadsEveryLayoutARenderMayHave) {
  WavSpec list_first;
  list_first.before_fmt = {{"LIST", "INFOabc"}};       // odd size: a pad byte follows
  list_first.before_data = {{"junk", "x"}, {"fact", "abcd"}};
  WavSpec ext_pcm{.tag = 1, .bits = 24, .extensible = true};
  WavSpec ext_float{.tag = 3, .bits = 32, .extensible = true};
  WavSpec float_96k{.tag = 3, .rate = 96000, .bits = 32};
  WavSpec promises_more{.declared_extra = 1000, .cut = 3};  // an unfinished write, cut mid-frame
  // Offsets add up chunk by chunk: a 12-byte RIFF/WAVE head, 8 bytes per chunk header, and bodies
  // padded to even length. LIST with its 7-byte body takes 16, fmt 24, junk 10, fact 12 and the
  // data header 8, which gives 82. An extensible fmt body grows from 16 to 40 bytes, so its
  // samples start at 12 + 48 + 8 = 68. In the last case the file keeps 176400 - 3 = 176397 sample
  // bytes, and the expected 176396 is that count rounded down to whole 4-byte frames.
  const HeaderCase cases[] = {
      {"plain", WavSpec{}, 1, 2, 44100, 16, 4, 44, 44100 * 4},
      {"LIST before fmt, odd chunks", list_first, 1, 2, 44100, 16, 4, 12 + 16 + 24 + 10 + 12 + 8, 44100 * 4},
      {"extensible PCM", ext_pcm, 1, 2, 44100, 24, 6, 68, 44100 * 6},
      {"extensible float", ext_float, 3, 2, 44100, 32, 8, 68, 44100 * 8},
      {"float 96 kHz", float_96k, 3, 2, 96000, 32, 8, 44, 96000 * 8},
      {"declared size larger than the file", promises_more, 1, 2, 44100, 16, 4, 44, 44100 * 4 - 4},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WavHeader h = rendrel_parse_wav_header(dir.write("a.wav", test::wav_file(c.spec)));
    EXPECT_EQ(h.format_tag, c.tag);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.sample_rate, c.rate);
    EXPECT_EQ(h.bits_per_sample, c.bits);
    EXPECT_EQ(h.block_align, c.align);
    EXPECT_EQ(h.data_offset, c.offset);
    EXPECT_EQ(h.data_size, c.size);
  }
}

TEST(WavHeader, RefusesWithTheReadersTexts) {
  WavSpec no_samples{.seconds = 0};
  WavSpec zero_channels{.channels = 0};
  WavSpec ext_other{.tag = 2, .extensible = true};
  WavSpec adpcm{.tag = 2};
  // The first 36 bytes of a plain file are the RIFF head and the fmt chunk, so no data chunk
  // follows. short_fmt declares a 14-byte fmt body, two short of the 16 the basic fields take, and
  // must be refused with the same text.
  std::string no_data = test::wav_file(WavSpec{}).substr(0, 36);
  std::string short_fmt = std::string("RIFF\0\0\0\0WAVEfmt \x0e\0\0\0", 20) + std::string(14, '\1') +
                          std::string("data\4\0\0\0abcd", 12);
  const std::pair<std::string, const char*> cases[] = {
      {"", "not a RIFF/WAVE file"},
      {std::string("RIFF\0\0\0\0AVI LIST", 16), "not a RIFF/WAVE file"},
      {no_data, "missing fmt or data chunk"},
      {short_fmt, "missing fmt or data chunk"},
      {test::wav_file(adpcm), "unsupported WAV format tag 2"},
      {test::wav_file(ext_other), "unsupported WAV format tag 2"},
      {test::wav_file(zero_channels), "corrupt WAV header"},
      {test::wav_file(no_samples), "WAV contains no audio data"},
  };
  test::TempDir dir;
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    std::string path = dir.write("bad.wav", bytes);
    // Only std::runtime_error is caught, so any other exception type escapes and fails the test.
    try {
      rendrel_parse_wav_header(path);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
  // A path that cannot be read is refused with the same text as bytes that are not RIFF/WAVE.
  try {
    rendrel_parse_wav_header(dir.file("missing.wav"));
    ADD_FAILURE() << "accepted a missing file";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "not a RIFF/WAVE file");
  }
}

TEST(WavDuration, OnlyIntegerPcmWavsHaveOne) {
  test::TempDir dir;
  const std::pair<WavSpec, double> cases[] = {
      {WavSpec{.seconds = 2.5}, 2.5},
      {WavSpec{.bits = 24, .seconds = 1.5, .extensible = true}, 1.5},
      {WavSpec{.seconds = 1.0, .declared_extra = 44100 * 4}, 2.0},  // what the header declares
      {WavSpec{.tag = 3, .bits = 32}, 0},
      {WavSpec{.rate = 0}, 0},
  };
  // The third case declares 176400 bytes more than it holds, and the expected 2.0 is that declared
  // size over the byte rate, not the bytes present. A float file and a zero rate both give 0.
  for (const auto& [spec, seconds] : cases) EXPECT_DOUBLE_EQ(probe_audio_duration(dir.write("a.wav", test::wav_file(spec))), seconds);
  EXPECT_EQ(probe_audio_duration(dir.write("a.mp3", test::wav_file(WavSpec{}))), 0) << "only .wav files are probed";
  EXPECT_EQ(probe_audio_duration(dir.write("b.wav", "RIFF")), 0);
}

TEST(Mp3Shape, AtMostTwoChannelsAt441Or48kHz) {
  struct Case {
    int channels, rate, out_channels, out_rate;
  } cases[] = {{2, 44100, 2, 44100}, {2, 88200, 2, 44100}, {2, 176400, 2, 44100}, {2, 96000, 2, 48000},
               {2, 32000, 2, 48000}, {6, 48000, 2, 48000}, {1, 22050, 1, 48000}};
  // Rates that are multiples of 44100 come out at 44100, and every other rate here, 22050 and
  // 32000 included, at 48000. Six channels become two, while mono stays mono.
  for (const auto& c : cases) {
    WavHeader h;
    h.channels = c.channels;
    h.sample_rate = c.rate;
    Mp3Shape s = rendrel_mp3_shape(h, RENDREL_MP3_BITRATE);
    EXPECT_EQ(s.channels, c.out_channels) << c.channels;
    EXPECT_EQ(s.sample_rate, c.out_rate) << c.rate;
    EXPECT_EQ(s.avg_bytes_per_second, 40000);
  }
  // The byte rate is the bitrate over 8, so 32000 gives 8000, while 640000 still gives 40000, the
  // ceiling.
  EXPECT_EQ(rendrel_mp3_shape(WavHeader{}, 32000).avg_bytes_per_second, 8000);
  EXPECT_EQ(rendrel_mp3_shape(WavHeader{}, 640000).avg_bytes_per_second, 40000);
}

}  // namespace
}  // namespace wrenly::rendrel
