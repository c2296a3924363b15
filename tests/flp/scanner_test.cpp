// The fast tempo scanner and the event walker it shares with the reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flp/events.h"
#include "flp/reader.h"
#include "flp/text.h"
#include "flp_writer.h"

using namespace wrenly::flp;
using wrenly::flp::testing::Bytes;
using wrenly::flp::testing::FlpWriter;

namespace {

// Event 156 holds thousandths of a BPM. 30000 is 30 BPM and 301000 is 301 BPM, both out of range,
// so the scanner keeps going and returns the third value, 140 BPM.
TEST(FlpScanTempo, OutOfRangeTempoIsSkippedForALaterOne) {
  FlpWriter w("20.8.4.2576");
  w.dword(156, 30000).dword(156, 301000).dword(156, 140000);
  EXPECT_EQ(scan_tempo(w.bytes()), 140.0);
}

TEST(FlpScanTempo, BoundsAreInclusiveAndValuesRounded) {
  struct Case {
    uint32_t milli;
    std::optional<double> expected;
  };
  // The bounds are 40 and 300 BPM inclusive. 69420 gives 69.42, and 120005 (120.005 BPM) is
  // expected as 120.01, so results are rounded to hundredths with the half going up.
  const std::vector<Case> cases = {{40000, 40.0},  {300000, 300.0}, {39999, std::nullopt},
                                   {300001, std::nullopt}, {69420, 69.42}, {120005, 120.01},
                                   {0, std::nullopt}, {0xFFFFFFFF, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milli);
    EXPECT_EQ(scan_tempo(FlpWriter("20.8.4.2576").dword(156, c.milli).bytes()), c.expected);
  }
}

TEST(FlpScanTempo, NeedsBothChunkMarkers) {
  // The header marker starts at byte 0. The data marker ends at byte 17, after 4 marker bytes, 4
  // length bytes and 6 header bytes. Each edit below spoils one of the two markers.
  Bytes b = FlpWriter("20.8.4.2576").dword(156, 140000).bytes();
  ASSERT_EQ(scan_tempo(b), 140.0);
  Bytes no_hd = b;
  no_hd[0] = 'X';
  EXPECT_FALSE(scan_tempo(no_hd));
  Bytes no_dt = b;
  no_dt[17] = 'X';
  EXPECT_FALSE(scan_tempo(no_dt));
}

TEST(FlpScanTempo, OnlyTheBytesGivenAreSearched) {
  // The tempo sits behind a large plugin blob; a 256 KiB head does not reach it.
  FlpWriter w("20.8.4.2576");
  // The 300000-byte blob pushes the tempo event past the first 262144 bytes.
  w.word(64, 0).blob(213, Bytes(300000, 7)).dword(156, 140000);
  const Bytes b = w.bytes();
  EXPECT_EQ(scan_tempo(b), 140.0);
  EXPECT_FALSE(scan_tempo(std::span<const uint8_t>(b).first(262144)));
  // A head that ends inside the tempo event itself finds nothing either.
  EXPECT_FALSE(scan_tempo(std::span<const uint8_t>(b).first(b.size() - 1)));
}

TEST(FlpScanTempo, AbsurdLengthEndsTheScan) {
  FlpWriter w("20.8.4.2576");
  // The length bytes after id 213 are taken as absurd, and the scan stops there instead of
  // reaching the tempo behind them.
  w.raw({213, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}).dword(156, 140000);
  EXPECT_FALSE(scan_tempo(w.bytes()));
}

TEST(FlpScanTempo, SkipsEvent172OfFl25_2BeforeTheTempo) {
  FlpWriter w("25.2.2.4864");
  // Under version 25.2, event 172 carries three bytes. Reading it as four would misalign the text
  // and tempo events that follow.
  w.fixed(172, {1, 1, 0}).text(192, "FL Studio 25.2.2.4864.4864").dword(156, 130000);
  EXPECT_EQ(scan_tempo(w.bytes()), 130.0);
}

TEST(FlpScanTempo, OldTempoOutOfRangeGivesNothing) {
  // Events 93 and 66 give the older tempo form. A whole part of 20 or 400 BPM is out of range, so
  // nothing comes back.
  EXPECT_FALSE(scan_tempo(FlpWriter("8.0.0").word(93, 0).word(66, 20).bytes()));
  EXPECT_FALSE(scan_tempo(FlpWriter("8.0.0").word(66, 400).bytes()));
}

// ---------------------------------------------------------------- walker

std::vector<uint8_t> ids_of(const Bytes& file) {
  // Reads the header, then walks every event from the data offset to the end of the file. It
  // checks that the walk finished complete and returns the ids in file order.
  FileHeader h;
  std::string error;
  EXPECT_TRUE(read_header(file, h, error)) << error;
  EventWalker walker(file, h.data_offset, file.size());
  std::vector<uint8_t> ids;
  Event ev;
  while (walker.next(ev)) ids.push_back(ev.id);
  EXPECT_EQ(walker.end_state(), WalkEnd::complete) << describe_walk_end(walker);
  return ids;
}

TEST(FlpEventWalker, PayloadSizesByIdRange) {
  FlpWriter w("20.8.4.2576");
  w.byte_event(0, 1).word(64, 2).dword(128, 3).blob(192, Bytes(127, 0)).blob(255, Bytes(128, 0));
  w.blob(230, Bytes(16384, 0));  // three length bytes
  // The leading 199 is the version event, which comes ahead of the written events. The 127- and
  // 128-byte blobs fall on either side of a one-byte length.
  EXPECT_EQ(ids_of(w.bytes()), (std::vector<uint8_t>{199, 0, 64, 128, 192, 255, 230}));
}

TEST(FlpEventWalker, FixedValuesAreLittleEndian) {
  // An empty version string puts no version event in the stream, so the first event read is id 5.
  const Bytes b = FlpWriter("").byte_event(5, 0xFE).word(70, 0xBEEF).dword(132, 0x00020001).bytes();
  FileHeader h;
  std::string error;
  ASSERT_TRUE(read_header(b, h, error));
  EventWalker walker(b, h.data_offset, b.size());
  Event ev;
  ASSERT_TRUE(walker.next(ev));
  EXPECT_EQ(ev.value(), 0xFEu);
  ASSERT_TRUE(walker.next(ev));
  EXPECT_EQ(ev.value(), 0xBEEFu);
  ASSERT_TRUE(walker.next(ev));
  // 0x00020001 splits into low word 1 and high word 2.
  EXPECT_EQ(ev.low16(), 1);
  EXPECT_EQ(ev.high16(), 2);
  EXPECT_FALSE(walker.next(ev));
  EXPECT_EQ(walker.end_state(), WalkEnd::complete);
  EXPECT_FALSE(walker.next(ev));  // stays ended
}

TEST(FlpEventWalker, LearnsTheVersionFromItsEvent) {
  const Bytes b = FlpWriter("25.2.2.4864").fixed(172, {0, 0, 0}).word(64, 0).bytes();
  FileHeader h;
  std::string error;
  ASSERT_TRUE(read_header(b, h, error));
  EventWalker walker(b, h.data_offset, b.size());
  EXPECT_EQ(walker.fixed_size(172), 4u);  // before the version is known
  Event ev;
  ASSERT_TRUE(walker.next(ev));
  EXPECT_EQ(walker.version_text(), "25.2.2.4864");
  // Once version 25.2.2 is seen, only id 172 shrinks to three bytes; its neighbour 171 keeps four.
  EXPECT_EQ(walker.fixed_size(172), 3u);
  EXPECT_EQ(walker.fixed_size(171), 4u);
  ASSERT_TRUE(walker.next(ev));
  EXPECT_EQ(ev.id, 172);
  EXPECT_EQ(ev.payload.size(), 3u);
  ASSERT_TRUE(walker.next(ev));
  EXPECT_EQ(ev.id, 64);
}

TEST(FlpVersion, ParsesLeadingNumbers) {
  struct Case {
    const char* text;
    bool known;
    int major, minor, patch, build;
  };
  // Text with no leading digit is unknown. Missing parts default to 0, parts beyond the fourth are
  // ignored, and an overlong number caps at 1000000000.
  const std::vector<Case> cases = {
      {"20.8.4.2576", true, 20, 8, 4, 2576}, {"9.0.3", true, 9, 0, 3, 0}, {"12", true, 12, 0, 0, 0},
      {"11.5", true, 11, 5, 0, 0},           {"", false, 0, 0, 0, 0},     {"FL 20", false, 0, 0, 0, 0},
      {"25.2.2.4864.4864", true, 25, 2, 2, 4864}, {"99999999999999.1", true, 1000000000, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const FlVersion v = parse_version(c.text);
    EXPECT_EQ(v.known, c.known);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
    EXPECT_EQ(v.build, c.build);
  }
  EXPECT_TRUE(parse_version("12.0").at_least(11, 5));
  EXPECT_FALSE(parse_version("11.4.9").at_least(11, 5));
  // An unknown version never satisfies at_least, even against 0.0.
  EXPECT_FALSE(parse_version("").at_least(0, 0));
}

TEST(FlpNoteName, SharpsAndOctaves) {
  // The octave is key / 12, so 60 is C5 and 131 is B10. Keys outside 0 to 131 give an empty name.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "C0"}, {1, "C#0"}, {11, "B0"}, {57, "A4"}, {60, "C5"}, {70, "A#5"},
      {119, "B9"}, {120, "C10"}, {131, "B10"}, {132, ""}, {-1, ""}};
  for (const auto& [key, name] : cases) EXPECT_EQ(note_name(key), name) << key;
}

}  // namespace
