// MP3 encoding through Media Foundation: the file is an MPEG audio stream of about 320 kbit/s, and a
// cancel leaves nothing.
#include "rendrel/mp3.h"
#include "rendrel/wav_fixture.h"
#include "support/temp_dir.h"
#include "util/fs.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace wrenly::rendrel {
namespace {

using test::WavSpec;

// The first MPEG audio frame header after an optional ID3v2 tag: (version bits, layer bits) ok.
bool starts_with_mpeg_audio(const std::string& bytes) {
  size_t at = 0;
  if (bytes.rfind("ID3", 0) == 0 && bytes.size() > 10)
    at = 10 + ((bytes[6] & 0x7F) << 21 | (bytes[7] & 0x7F) << 14 | (bytes[8] & 0x7F) << 7 | (bytes[9] & 0x7F));
  return at + 1 < bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF &&
         (static_cast<unsigned char>(bytes[at + 1]) & 0xE6) == 0xE2;  // sync, layer III
}

TEST(Mp3EncodeWindows, MastersBecomeMp3Streams) {
  test::TempDir dir;
  const WavSpec cases[] = {WavSpec{.seconds = 3}, WavSpec{.tag = 3, .rate = 96000, .bits = 32, .seconds = 3},
                           WavSpec{.channels = 6, .rate = 48000, .seconds = 3}};
  for (const WavSpec& spec : cases) {
    std::string src = dir.write("master.wav", test::wav_file(spec)), dst = dir.file("out.mp3");
    rendrel_wav_to_mp3(src, dst, RENDREL_MP3_BITRATE, [] { return false; });
    std::string bytes = util::read_file(dst).value_or("");
    EXPECT_TRUE(starts_with_mpeg_audio(bytes)) << spec.rate << " Hz, " << spec.channels << " channels";
    EXPECT_NEAR(static_cast<double>(bytes.size()) / 3.0, 40000, 6000);
    std::filesystem::remove(dst);
  }
}

TEST(Mp3EncodeWindows, ACancelLeavesNoMp3) {
  test::TempDir dir;
  std::string src = dir.write("master.wav", test::wav_file(WavSpec{.seconds = 4})), dst = dir.file("out.mp3");
  int fed = 0;
  EXPECT_THROW(rendrel_wav_to_mp3(src, dst, RENDREL_MP3_BITRATE, [&] { return ++fed > 2; }), std::runtime_error);
  EXPECT_FALSE(util::path_exists(dst));
}

}  // namespace
}  // namespace wrenly::rendrel
