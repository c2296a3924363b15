// The program's own ID3v2 reader over tag blocks built byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "metadata/id3.h"
#include "support/temp_dir.h"
#include "util/text.h"

using namespace wrenly::metadata;
using namespace wrenly::metadata::testing;

namespace {

BpmKey read(const Bytes& tag) { return id3_bpm_key(std::span<const uint8_t>(tag)); }

struct TextCase {
  const char* label;
  int major;
  Enc enc;
  const char* written;
  const char* expected;
};

class Id3Text : public ::testing::TestWithParam<TextCase> {};

// Every encoding in both common versions: the frame text is decoded by its encoding byte.
TEST_P(Id3Text, DecodesByEncodingByte) {
  const TextCase& c = GetParam();
  Bytes tag = Id3Tag(c.major)
                  .frame("TIT2", text_body(Enc::latin1, "Night Shift"))
                  .frame("TBPM", text_body(c.enc, c.written))
                  .frame("TKEY", text_body(c.enc, "Am"))
                  .padding(64)
                  .bytes();
  BpmKey r = read(tag);
  ASSERT_TRUE(r.bpm.has_value()) << c.label;
  EXPECT_EQ(*r.bpm, c.expected) << c.label;
  EXPECT_EQ(r.key, std::optional<std::string>("Am")) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, Id3Text,
    ::testing::Values(TextCase{"v2.3 Latin-1", 3, Enc::latin1, "140", "140"},
                      TextCase{"v2.3 UTF-16 LE BOM", 3, Enc::utf16_bom_le, "140", "140"},
                      TextCase{"v2.3 UTF-16 BE BOM", 3, Enc::utf16_bom_be, "92.5", "92.5"},
                      TextCase{"v2.3 UTF-16 without BOM", 3, Enc::utf16_no_bom, "128", "128"},
                      TextCase{"v2.4 Latin-1", 4, Enc::latin1, "140", "140"},
                      TextCase{"v2.4 UTF-16 LE BOM", 4, Enc::utf16_bom_le, "140", "140"},
                      TextCase{"v2.4 UTF-16BE", 4, Enc::utf16be, "87", "87"},
                      TextCase{"v2.4 UTF-8", 4, Enc::utf8, "174", "174"},
                      TextCase{"padded value", 4, Enc::utf8, "  140 ", "140"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Id3Text, NonAsciiTextSurvivesEachEncoding) {
  const std::string sharp = "F\xE2\x99\xAF" "m";  // F♯m
  for (Enc enc : {Enc::utf16_bom_le, Enc::utf16_bom_be, Enc::utf16be, Enc::utf8}) {
    Bytes tag = Id3Tag(4).frame("TKEY", text_body(enc, sharp)).bytes();
    EXPECT_EQ(read(tag).key, std::optional<std::string>(sharp)) << int(enc);
  }
  // Latin-1 bytes above 0x7F are characters of their own, not UTF-8.
  Bytes tag = Id3Tag(3).frame("TKEY", text_body(Enc::latin1, "R\xC3\xA9")).bytes();  // "Ré"
  EXPECT_EQ(read(tag).key, std::optional<std::string>("R\xC3\xA9"));
}

TEST(Id3Text, FrameBodyDecoding) {
  struct Case {
    const char* label;
    Bytes body;
    std::optional<std::string> expected;
  };
  Bytes multi = {0, '1', '2', '8', 0, '1', '3', '0', 0};
  Bytes leading_nul = {0, 0, '1', '4', '0'};
  Bytes utf16_two = text_body(Enc::utf16_bom_le, "Am");
  Bytes second = text_body(Enc::utf16_bom_be, "Cm");
  utf16_two.insert(utf16_two.end(), second.begin() + 1, second.end());
  Bytes odd_utf16 = {1, 0xFF, 0xFE, '9', 0, '0', 0, '7'};  // a stray last byte
  const std::vector<Case> cases = {
      {"first of several values", multi, "128"},
      {"an empty first value is passed over", leading_nul, "140"},
      {"each UTF-16 value has its own byte order mark", utf16_two, "Am"},
      {"odd trailing byte of UTF-16 dropped", odd_utf16, "90"},
      {"UTF-8 byte order mark dropped", Bytes{3, 0xEF, 0xBB, 0xBF, '9', '5'}, "95"},
      {"invalid UTF-8 repaired", Bytes{3, '9', 0xFF}, "9\xEF\xBF\xBD"},
      {"unknown encoding byte", Bytes{7, '1', '4', '0'}, std::nullopt},
      {"only the encoding byte", Bytes{0}, std::string()},
      {"nothing at all", Bytes{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_id3_text(std::span<const uint8_t>(c.body)), c.expected) << c.label;
  }
}

TEST(Id3Structure, FrameSizesFollowTheVersion) {
  // A 200-byte comment ahead of the tempo: its size is 0x000000C8 as a plain number and
  // 0x00000148 synchsafe. Reading either version with the other rule loses the tempo.
  Bytes filler(200, 'x');
  filler[0] = 0;
  Bytes v3 = Id3Tag(3).frame("COMM", filler).frame("TBPM", text_body(Enc::latin1, "140")).bytes();
  Bytes v4 = Id3Tag(4).frame("COMM", filler).frame("TBPM", text_body(Enc::utf16_bom_le, "141")).bytes();
  EXPECT_EQ(read(v3).bpm, std::optional<std::string>("140"));
  EXPECT_EQ(read(v4).bpm, std::optional<std::string>("141"));
  // Some writers store plain sizes in 2.4 tags. 0xC8 has its high bit set, so it cannot be synchsafe.
  Bytes buggy = Id3Tag(4).frame("COMM", filler, 0, true).frame("TBPM", text_body(Enc::latin1, "142")).bytes();
  EXPECT_EQ(read(buggy).bpm, std::optional<std::string>("142"));
  // 0x0000012C plain reads as 172 synchsafe, which lands inside the frame: the size that lands
  // on the next frame wins.
  Bytes big(300, 'y');
  Bytes buggy_high = Id3Tag(4).frame("PRIV", big, 0, true).frame("TBPM", text_body(Enc::latin1, "143")).bytes();
  EXPECT_EQ(read(buggy_high).bpm, std::optional<std::string>("143"));
}

TEST(Id3Structure, VersionTwoPointTwoFrames) {
  Bytes tag = Id3Tag(2).frame("TT2", text_body(Enc::latin1, "x")).frame("TBP", text_body(Enc::latin1, "96"))
                  .frame("TKE", text_body(Enc::utf16_bom_le, "Dm")).bytes();
  BpmKey r = read(tag);
  EXPECT_EQ(r.bpm, std::optional<std::string>("96"));
  EXPECT_EQ(r.key, std::optional<std::string>("Dm"));
}

TEST(Id3Structure, Unsynchronisation) {
  // UTF-16 text starts with FF FE, which unsynchronisation turns into FF 00 FE.
  Bytes v3 = Id3Tag(3, 0x80).frame("TBPM", text_body(Enc::utf16_bom_le, "140")).frame("TKEY", text_body(Enc::latin1, "Am")).bytes();
  ASSERT_NE(v3, Id3Tag(3).frame("TBPM", text_body(Enc::utf16_bom_le, "140")).frame("TKEY", text_body(Enc::latin1, "Am")).bytes());
  BpmKey r3 = read(v3);
  EXPECT_EQ(r3.bpm, std::optional<std::string>("140"));
  EXPECT_EQ(r3.key, std::optional<std::string>("Am"));

  // In 2.4 each frame says so itself (format flag 0x02), here with a data length indicator (0x01).
  Bytes plain_body = text_body(Enc::utf16_bom_le, "150");
  Bytes body;
  put_synchsafe(body, uint32_t(plain_body.size()));
  Bytes synced = unsync(plain_body);
  body.insert(body.end(), synced.begin(), synced.end());
  Bytes v4 = Id3Tag(4).frame("TBPM", body, 0x03).bytes();
  EXPECT_EQ(read(v4).bpm, std::optional<std::string>("150"));
}

TEST(Id3Structure, ExtendedHeadersAreSkipped) {
  Bytes ext3;
  put_be32(ext3, 6);  // size without the size field
  ext3.insert(ext3.end(), {0, 0, 0, 0, 0, 0});
  Bytes v3 = Id3Tag(3, 0x40).raw(ext3).frame("TBPM", text_body(Enc::latin1, "120")).bytes();
  EXPECT_EQ(read(v3).bpm, std::optional<std::string>("120"));

  Bytes ext4;
  put_synchsafe(ext4, 6);  // whole extended header
  ext4.insert(ext4.end(), {1, 0});
  Bytes v4 = Id3Tag(4, 0x40).raw(ext4).frame("TBPM", text_body(Enc::latin1, "121")).bytes();
  EXPECT_EQ(read(v4).bpm, std::optional<std::string>("121"));
}

TEST(Id3Structure, WhichFramesCount) {
  // A later frame of the same id replaces an earlier one.
  Bytes twice = Id3Tag(3).frame("TBPM", text_body(Enc::latin1, "100")).frame("TBPM", text_body(Enc::latin1, "101")).bytes();
  EXPECT_EQ(read(twice).bpm, std::optional<std::string>("101"));
  // An empty frame does not clear what an earlier one set.
  Bytes empty_later = Id3Tag(3).frame("TBPM", text_body(Enc::latin1, "100")).frame("TBPM", text_body(Enc::latin1, "  ")).bytes();
  EXPECT_EQ(read(empty_later).bpm, std::optional<std::string>("100"));
  // Compressed and encrypted frames cannot be read as text.
  Bytes compressed = Id3Tag(4).frame("TBPM", Bytes{0, 0, 0, 0, 3, 'x', 'y', 'z'}, 0x09).bytes();
  EXPECT_FALSE(read(compressed).bpm);
  Bytes encrypted = Id3Tag(3).frame("TBPM", Bytes{0x80, 0, '1', '2'}, 0x40).bytes();
  EXPECT_FALSE(read(encrypted).bpm);
  // Frames after the padding are not frames.
  Bytes after_padding = Id3Tag(3).padding(20).frame("TBPM", text_body(Enc::latin1, "99")).bytes();
  EXPECT_FALSE(read(after_padding).bpm);
  // A one-byte body holds no text.
  Bytes tiny = Id3Tag(3).frame("TBPM", Bytes{0}).frame("TKEY", text_body(Enc::latin1, "Em")).bytes();
  BpmKey r = read(tiny);
  EXPECT_FALSE(r.bpm);
  EXPECT_EQ(r.key, std::optional<std::string>("Em"));
}

TEST(Id3Structure, HeadersThatAreNotTags) {
  const Bytes ok_frames = Id3Tag(3).frame("TBPM", text_body(Enc::latin1, "140")).bytes();
  struct Case {
    const char* label;
    Bytes bytes;
  };
  Bytes bad_magic = ok_frames;
  bad_magic[0] = 'X';
  Bytes high_bit_size = ok_frames;
  high_bit_size[9] |= 0x80;
  Bytes version5 = ok_frames;
  version5[3] = 5;
  Bytes compressed22 = Id3Tag(2, 0x40).frame("TBP", text_body(Enc::latin1, "140")).bytes();
  const std::vector<Case> cases = {
      {"five bytes", bytes_of("ID3\x03\x00")},
      {"no ID3 magic", bad_magic},
      {"size zero", Id3Tag(3).frame("TBPM", text_body(Enc::latin1, "140")).bytes_declaring(0)},
      {"size above 8 MiB", Id3Tag(3).frame("TBPM", text_body(Enc::latin1, "140")).bytes_declaring(8388609)},
      {"size byte with high bit", high_bit_size},
      {"unknown major version", version5},
      {"compressed v2.2 tag", compressed22},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.bytes), BpmKey{}) << c.label;
}

TEST(Id3Structure, TruncatedTagsReadWhatIsThere) {
  const Bytes full = Id3Tag(4)
                         .frame("TBPM", text_body(Enc::utf16_bom_le, "140"))
                         .frame("TIT2", text_body(Enc::utf8, "Night Shift"))
                         .frame("TKEY", text_body(Enc::utf8, "Am"))
                         .bytes();
  const size_t tbpm_end = 10 + 10 + text_body(Enc::utf16_bom_le, "140").size();
  // Every cut: never a read past the end (the sanitizer builds check that), never a partial
  // frame taken as text, and whole frames before the cut still count.
  for (size_t n = 0; n <= full.size(); ++n) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + long(n));
    BpmKey r = id3_bpm_key(std::span<const uint8_t>(cut.data(), cut.size()));
    const bool has_bpm = n >= tbpm_end;
    const bool has_key = n == full.size();
    EXPECT_EQ(r.bpm.has_value(), has_bpm) << n;
    EXPECT_EQ(r.key.has_value(), has_key) << n;
    if (has_bpm) {
      EXPECT_EQ(*r.bpm, "140");
    }
  }
  // A frame claiming more than the tag holds ends the walk.
  Bytes liar = Id3Tag(3).frame("TKEY", text_body(Enc::latin1, "Am")).bytes();
  liar[10 + 7] = 0x7F;  // TKEY size low byte: far past the end
  EXPECT_EQ(read(liar), BpmKey{});
}

TEST(Id3Structure, DamagedBytesAnywhere) {
  // Each byte of a tag with every header feature replaced in turn by values that upset sizes,
  // flags and encodings. Run under the sanitizers this checks that no read leaves the buffer;
  // here it checks that whatever comes out is valid UTF-8 text.
  Bytes ext;
  put_synchsafe(ext, 6);
  ext.insert(ext.end(), {1, 0});
  const Bytes plain = text_body(Enc::utf16_bom_le, "150");
  Bytes dli_body;
  put_synchsafe(dli_body, uint32_t(plain.size()));
  Bytes synced = unsync(plain);
  dli_body.insert(dli_body.end(), synced.begin(), synced.end());
  const Bytes v4 = Id3Tag(4, 0x40).raw(ext).frame("TBPM", dli_body, 0x03)
                       .frame("TKEY", text_body(Enc::utf16be, "Am")).padding(8).bytes();
  const Bytes v3 = Id3Tag(3, 0x80).frame("TBPM", text_body(Enc::utf16_bom_le, "140"))
                       .frame("TKEY", text_body(Enc::latin1, "Am")).bytes();
  const Bytes v2 = Id3Tag(2).frame("TBP", text_body(Enc::latin1, "96")).frame("TKE", text_body(Enc::utf8, "Dm")).bytes();
  for (const Bytes& original : {v4, v3, v2}) {
    for (size_t i = 0; i < original.size(); ++i) {
      for (uint8_t v : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0x80), uint8_t(0xFF)}) {
        Bytes damaged = original;
        damaged[i] = v;
        // Exactly sized copies, so that any overrun is outside the allocation.
        std::vector<uint8_t> exact(damaged.begin(), damaged.end());
        BpmKey r = id3_bpm_key(std::span<const uint8_t>(exact.data(), exact.size()));
        EXPECT_TRUE(wrenly::util::is_valid_utf8(r.bpm.value_or(""))) << i;
        EXPECT_TRUE(wrenly::util::is_valid_utf8(r.key.value_or(""))) << i;
      }
    }
  }
}

TEST(Id3File, ReadsOnlyTheStartOfTheFile) {
  wrenly::test::TempDir dir;
  Bytes tag = Id3Tag(3).frame("TBPM", text_body(Enc::latin1, "140")).frame("TKEY", text_body(Enc::latin1, "Am")).padding(32).bytes();
  Bytes file = tag;
  Bytes audio = mp3_audio();
  file.insert(file.end(), audio.begin(), audio.end());
  BpmKey r = detect_id3_bpm_key_legacy(dir.write("a.mp3", text_of(file)));
  EXPECT_EQ(r.bpm, std::optional<std::string>("140"));
  EXPECT_EQ(r.key, std::optional<std::string>("Am"));

  // Only the first MiB of a large tag is walked.
  Bytes filler(ID3_MAX_FRAME_AREA, 'p');
  Bytes big = Id3Tag(3).frame("PRIV", filler).frame("TBPM", text_body(Enc::latin1, "150")).bytes();
  EXPECT_FALSE(detect_id3_bpm_key_legacy(dir.write("big.mp3", text_of(big))).bpm);

  EXPECT_EQ(detect_id3_bpm_key_legacy(dir.write("short.mp3", "ID3\x03\x00")), BpmKey{});
  EXPECT_EQ(detect_id3_bpm_key_legacy(dir.file("missing.mp3")), BpmKey{});
}

}  // namespace
