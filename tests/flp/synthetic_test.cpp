// The reader against small projects built by the test writer: one behaviour per fixture.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flp/reader.h"
#include "flp_writer.h"

using namespace wrenly::flp;
using wrenly::flp::testing::Bytes;
using wrenly::flp::testing::FlpWriter;
using wrenly::flp::testing::NoteRecord;

namespace {

// The third record sits at the edges: key 131 is the highest named note, with length 0 and
// velocity 128.
const std::vector<NoteRecord> THREE_NOTES = {
    {.position = 0, .rack = 0, .length = 96, .key = 60, .velocity = 100},
    {.position = 96, .rack = 1, .length = 48, .key = 61, .velocity = 80},
    {.position = 384, .rack = 0, .length = 0, .key = 131, .velocity = 128},
};

// Checks the three records above after decoding. Pan is expected as 64 although THREE_NOTES never
// sets it.
void expect_three_notes(const Pattern& pt) {
  ASSERT_EQ(pt.notes.size(), 3u);
  EXPECT_EQ(pt.notes[0].key, "C5");
  EXPECT_EQ(pt.notes[0].midi_key, 60);
  EXPECT_EQ(pt.notes[0].length, 96u);
  EXPECT_EQ(pt.notes[0].velocity, 100);
  EXPECT_EQ(pt.notes[1].key, "C#5");
  EXPECT_EQ(pt.notes[1].rack_channel, 1);
  EXPECT_EQ(pt.notes[1].position, 96u);
  EXPECT_EQ(pt.notes[1].velocity, 80);
  EXPECT_EQ(pt.notes[2].key, "B10");
  EXPECT_EQ(pt.notes[2].midi_key, 131);
  EXPECT_EQ(pt.notes[2].length, 0u);
  EXPECT_EQ(pt.notes[2].position, 384u);
  EXPECT_EQ(pt.notes[2].velocity, 128);
  EXPECT_EQ(pt.notes[2].pan, 64);
}

// ---------------------------------------------------------------- note records

struct NoteSizeCase {
  // The version string decides which record width the reader expects; an empty one leaves the
  // width to divisibility.
  const char* version;
  int written_size;   // record size the file really holds
  bool expect_warning;
};

class NoteRecordSize : public ::testing::TestWithParam<NoteSizeCase> {};

TEST_P(NoteRecordSize, ReadsRecordsOfTheRightWidth) {
  const NoteSizeCase& c = GetParam();
  FlpWriter w(c.version);
  w.channel(0, 0, "Kick").channel(1, 0, "Snare");
  // Event 65 opens pattern 1, and the note blob follows it, written at the case's width whatever
  // the version says.
  w.word(65, 1).notes(THREE_NOTES, c.written_size);
  const ParseResult r = parse_bytes(w.bytes());
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.project.patterns.size(), 1u);
  expect_three_notes(r.project.patterns[0]);
  // A warning is expected only where the version's width does not divide the blob and the reader
  // falls back to the other width.
  EXPECT_EQ(r.warnings.empty(), !c.expect_warning);
}

INSTANTIATE_TEST_SUITE_P(Flp, NoteRecordSize,
                         ::testing::Values(NoteSizeCase{"8.0.0", 20, false},   // FL 8: 20-byte records
                                           NoteSizeCase{"9.0.0", 24, false},   // FL 9 on: 24-byte records
                                           NoteSizeCase{"20.8.4.2576", 24, false},
                                           NoteSizeCase{"", 24, false},        // no version: by divisibility
                                           NoteSizeCase{"", 20, false},
                                           // 3 x 20 = 60 bytes cannot be 24-byte records: the other width fits
                                           NoteSizeCase{"20.8.4.2576", 20, true}));

TEST(FlpNotes, PartialRecordAtTheEndIsDroppedAlone) {
  FlpWriter w("20.8.4.2576");
  w.channel(0, 0, "Kick");
  // The blob is 55 bytes. 55 % 24 leaves 7 and 55 % 20 leaves 15, so neither width divides it, and
  // the reader keeps two 24-byte records, the width this version uses.
  Bytes blob(24 * 2 + 7, 0);  // two records and 7 stray bytes (fits neither width)
  for (int i = 0; i < 2; ++i) {
    // Byte 12 of each 24-byte record is the key and byte 21 the velocity, as the assertions below
    // read them back.
    blob[size_t(i) * 24 + 12] = 64;   // key E5
    blob[size_t(i) * 24 + 21] = 90;   // velocity
  }
  w.word(65, 1).blob(224, blob);
  const ParseResult r = parse_bytes(w.bytes());
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.project.patterns[0].notes.size(), 2u);
  EXPECT_EQ(r.project.patterns[0].notes[1].key, "E5");
  EXPECT_EQ(r.project.patterns[0].notes[1].velocity, 90);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("7 trailing"), std::string::npos);
}

TEST(FlpNotes, ImpossibleKeyDropsOnlyThatNote) {
  FlpWriter w("20.8.4.2576");
  w.channel(0, 0, "Lead");
  // Keys 132 and 0xFFFF lie above the highest note 131 and are dropped, while 59 and 0 remain; a
  // single warning counts both.
  w.word(65, 1).notes({{.key = 59}, {.key = 132}, {.key = 0}, {.key = 0xFFFF}});
  const ParseResult r = parse_bytes(w.bytes());
  ASSERT_TRUE(r.ok());
  const auto& notes = r.project.patterns[0].notes;
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].key, "B4");
  EXPECT_EQ(notes[1].key, "C0");
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("2 note(s)"), std::string::npos);
}

// ---------------------------------------------------------------- text

struct TextCase {
  const char* version;
  uint8_t name_id;         // 192 up to FL 11, 203 from FL 12
  Bytes payload;           // the raw name event payload
  const char* expected;    // UTF-8
};

class TextEncodingByVersion : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextEncodingByVersion, ChannelNameBecomesUtf8) {
  const TextCase& c = GetParam();
  FlpWriter w(c.version);
  // Event 64 opens channel 0, so the name event that follows is taken as its name.
  w.word(64, 0).blob(c.name_id, c.payload);
  const ParseResult r = parse_bytes(w.bytes());
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.project.channels.size(), 1u);
  EXPECT_EQ(r.project.channels[0].name, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Flp, TextEncodingByVersion,
    ::testing::Values(
        // FL 11.1: code page 1252, including the 0x80..0x9F block and Latin-1 letters.
        TextCase{"11.1.0", 192, {'C', 'a', 'f', 0xE9, ' ', 0x80, ' ', 0x93, 'x', 0x94, 0}, "Caf\u00e9 \u20ac \u201cx\u201d"},
        // Text after the terminator is not part of the name.
        TextCase{"11.1.0", 192, {'K', 'i', 'c', 'k', 0, 'j', 'u', 'n', 'k'}, "Kick"},
        // 11.5 is the first UTF-16 version; 12.0 must not be mistaken for older (minor 0 < 5).
        TextCase{"11.5.0", 192, {'B', 0, 0xE4, 0, 's', 0, 0, 0}, "B\u00e4s"},
        TextCase{"12.0.1", 203, {'B', 0, 0xE4, 0, 's', 0, 0, 0}, "B\u00e4s"},
        // A character outside the BMP as a surrogate pair, and a lone surrogate.
        TextCase{"20.8.4.2576", 203, {0x3C, 0xD8, 0xB9, 0xDF, '!', 0, 0, 0}, "\U0001F3B9!"},
        TextCase{"20.8.4.2576", 203, {'a', 0, 0x00, 0xD8, 'b', 0, 0, 0}, "a\uFFFDb"},
        // An odd trailing byte is ignored; an empty text is present but empty.
        TextCase{"20.8.4.2576", 203, {'o', 0, 'k', 0, 'x'}, "ok"},
        TextCase{"20.8.4.2576", 203, {0, 0}, ""}));

// With no version event, event 192 is read as single-byte text and event 203 as UTF-16, each on
// its own.
TEST(FlpText, WithoutVersionEachTextIsJudgedByItsShape) {
  FlpWriter w("");  // no version event
  w.word(64, 0).blob(192, {'O', 'l', 'd', 0});
  w.word(64, 1).blob(203, {'N', 0, 'e', 0, 'w', 0, 0, 0});
  const ParseResult r = parse_bytes(w.bytes());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.project.version, "");
  EXPECT_FALSE(r.project.fl_version.known);
  EXPECT_EQ(r.project.channels[0].name, "Old");
  EXPECT_EQ(r.project.channels[1].name, "New");
}

// ---------------------------------------------------------------- tempo

TEST(FlpTempo, NewFormIsThousandthsOfBpm) {
  FlpWriter w("20.8.4.2576");
  w.dword(156, 140500);
  const ParseResult r = parse_bytes(w.bytes());
  ASSERT_TRUE(r.project.tempo);
  EXPECT_DOUBLE_EQ(*r.project.tempo, 140.5);
  EXPECT_EQ(scan_tempo(w.bytes()), 140.5);
}

struct OldTempoCase {
  // Each pair is an event id and its word value, written in list order.
  std::vector<std::pair<uint8_t, uint16_t>> events;
  std::optional<double> tempo;
};

class FlpOldTempo : public ::testing::TestWithParam<OldTempoCase> {};

TEST_P(FlpOldTempo, WholeAndFineParts) {
  FlpWriter w("9.0.3");
  for (const auto& [id, v] : GetParam().events) w.word(id, v);
  const Bytes b = w.bytes();
  const ParseResult r = parse_bytes(b);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.project.tempo, GetParam().tempo);
  EXPECT_EQ(scan_tempo(b), GetParam().tempo);
}

// Event 66 is the whole BPM and 93 the fine part in thousandths. 135 + 250/1000 = 135.25 and 92 +
// 500/1000 = 92.5, in either order. A fine part alone gives no tempo.
INSTANTIATE_TEST_SUITE_P(Flp, FlpOldTempo,
                         ::testing::Values(OldTempoCase{{{66, 135}, {93, 250}}, 135.25},
                                           OldTempoCase{{{93, 500}, {66, 92}}, 92.5},  // FL writes the fine part first
                                           OldTempoCase{{{66, 128}}, 128.0},
                                           OldTempoCase{{{93, 500}}, std::nullopt},
                                           OldTempoCase{{}, std::nullopt}));

// ---------------------------------------------------------------- unknown ids

TEST(FlpUnknownEvents, EverySizeClassIsSkipped) {
  // Ids 13, 120 and 190 fall in the byte, word and dword ranges, and the test treats them as
  // unknown. Their values are all ones, so a misread would show in the later fields.
  FlpWriter w("20.8.4.2576");
  w.byte_event(13, 0xFF).word(120, 0xFFFF).dword(190, 0xFFFFFFFF);
  w.channel(0, 2, "Lead");
  // 63, 127 and 191 are the top ids of each fixed size. They are followed by a 300-byte blob,
  // whose length takes more than one byte, and an empty blob.
  w.byte_event(63, 1).word(127, 2).dword(191, 3).blob(255, Bytes(300, 0xAB)).blob(250, {});
  w.text(201, "Sytrus");
  w.dword(156, 128000);
  const ParseResult r = parse_bytes(w.bytes());
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.project.channels.size(), 1u);
  EXPECT_EQ(r.project.channels[0].name, "Lead");
  EXPECT_EQ(r.project.channels[0].plugin_name, "Sytrus");
  EXPECT_EQ(r.project.tempo, 128.0);
}

// ---------------------------------------------------------------- damage

// A project with two channels, one pattern of notes and a tempo at the very end.
FlpWriter damage_fixture(size_t* channels_end, size_t* notes_end) {
  // Channel 0 also gets a sample path (event 196), so a cut can be shown to keep fields of
  // complete channels. Both end sizes are measured in event-data bytes, so callers add 22 to get
  // file offsets.
  FlpWriter w("20.8.4.2576");
  w.channel(0, 0, "Kick").text(196, "C:\\kick.wav");
  w.channel(1, 2, "Keys");
  *channels_end = w.stream_size();
  w.word(65, 1).text(193, "Verse").notes(THREE_NOTES);
  *notes_end = w.stream_size();
  // The tempo is the last event, so every truncated copy loses it.
  w.dword(156, 150000);
  return w;
}

TEST(FlpDamage, TruncationKeepsEverythingBeforeTheCut) {
  size_t channels_end = 0, notes_end = 0;
  const Bytes full = damage_fixture(&channels_end, &notes_end).bytes();
  // The event data starts at file offset 22. Before it come the 4-byte header marker, its 4-byte
  // length and 6 header bytes, then the 4-byte data marker and its 4-byte length.
  const size_t events = 22;
  // Cut at every byte from inside the pattern notes to one byte before the end.
  for (size_t keep = events + channels_end + 1; keep < full.size(); ++keep) {
    SCOPED_TRACE(keep);
    const Bytes cut(full.begin(), full.begin() + std::ptrdiff_t(keep));
    const ParseResult r = parse_bytes(cut);
    // Truncation is reported as damaged rather than failed, and the events read before the cut are
    // still returned.
    ASSERT_EQ(r.status, ParseStatus::damaged);
    EXPECT_NE(r.error.find("damaged"), std::string::npos);
    ASSERT_EQ(r.project.channels.size(), 2u);
    EXPECT_EQ(r.project.channels[0].sample_path, "C:\\kick.wav");
    EXPECT_EQ(r.project.channels[1].name, "Keys");
    EXPECT_FALSE(r.project.tempo.has_value());
    if (keep >= events + notes_end) expect_three_notes(r.project.patterns.at(0));
  }
}

TEST(FlpDamage, CutInsideAnEventIsReportedWithItsOffset) {
  FlpWriter w("20.8.4.2576");
  w.channel(0, 0, "Kick");
  // This is the absolute file offset of the blob event, which is what the error message names.
  const size_t blob_at = 22 + w.stream_size();
  w.blob(213, Bytes(1000, 1));
  Bytes b = w.bytes();
  // Dropping the last 10 bytes leaves the 1000-byte blob short, so the cut falls inside that
  // event.
  b.resize(b.size() - 10);
  const ParseResult r = parse_bytes(b);
  EXPECT_EQ(r.status, ParseStatus::damaged);
  EXPECT_NE(r.error.find("event 213 at offset " + std::to_string(blob_at)), std::string::npos) << r.error;
  EXPECT_EQ(r.project.channels.size(), 1u);
}

struct HugeLengthCase {
  const char* what;
  Bytes length_bytes;
  const char* error_part;
};

class FlpHugeLength : public ::testing::TestWithParam<HugeLengthCase> {};

TEST_P(FlpHugeLength, IsDamageNotASkip) {
  FlpWriter w("20.8.4.2576");
  w.channel(0, 0, "Kick").dword(156, 120000);
  // The tail holds id 213, the case's length bytes and then 64 bytes of 0x40 filler.
  Bytes tail = {213};
  tail.insert(tail.end(), GetParam().length_bytes.begin(), GetParam().length_bytes.end());
  tail.resize(tail.size() + 64, 0x40);  // plenty of bytes that would parse as events after a bad skip
  w.raw(tail);
  const ParseResult r = parse_bytes(w.bytes());
  // A length the file cannot hold makes the result damaged. The channel and tempo read before it
  // are kept, and the scanner still finds the tempo.
  EXPECT_EQ(r.status, ParseStatus::damaged) << GetParam().what;
  EXPECT_NE(r.error.find("event 213"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find(GetParam().error_part), std::string::npos) << r.error;
  ASSERT_EQ(r.project.channels.size(), 1u);
  EXPECT_EQ(r.project.tempo, 120.0);
  EXPECT_EQ(scan_tempo(w.bytes()), 120.0);
}

INSTANTIATE_TEST_SUITE_P(Flp, FlpHugeLength,
                         ::testing::Values(
                             HugeLengthCase{"4 GiB", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, "impossible length (4294967295"},
                             HugeLengthCase{"exactly 256 MiB", {0x80, 0x80, 0x80, 0x80, 0x01}, "impossible length"},
                             HugeLengthCase{"sixth length byte", {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, "impossible length"},
                             // Plausible but longer than what is left: a cut-off file, not an absurd length.
                             HugeLengthCase{"length past the end", {0xFF, 0xFF, 0x03}, "needs 65535 bytes"}));

TEST(FlpDamage, DeclaredDataLongerThanTheFile) {
  FlpWriter w("20.8.4.2576");
  w.channel(0, 0, "Kick");
  // bytes_with takes the same first argument that bytes(960) takes below, plus a declared data
  // length, here 100 bytes more than the events written.
  const ParseResult r = parse_bytes(w.bytes_with(96, uint32_t(w.stream_size() + 100)));
  EXPECT_EQ(r.status, ParseStatus::damaged);
  EXPECT_NE(r.error.find("file ends"), std::string::npos) << r.error;
  EXPECT_EQ(r.project.channels.size(), 1u);
}

TEST(FlpDamage, BytesAfterTheDeclaredDataAreIgnored) {
  FlpWriter w("20.8.4.2576");
  w.channel(0, 0, "Kick");
  const uint32_t length = uint32_t(w.stream_size());
  // These six bytes lie past the declared length, so they are counted in a warning instead of
  // being parsed.
  w.raw({0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});  // would be damage if it were read
  const ParseResult r = parse_bytes(w.bytes_with(96, length));
  EXPECT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("6 byte(s)"), std::string::npos);
}

struct UnreadableCase {
  const char* what;
  Bytes bytes;
  const char* error_part;
};

class FlpUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(FlpUnreadable, FailsWithAReason) {
  const UnreadableCase& c = GetParam();
  const ParseResult r = parse_bytes(c.bytes);
  EXPECT_EQ(r.status, ParseStatus::failed) << c.what;
  // A failed result is not usable, and the scanner finds no tempo in the same bytes.
  EXPECT_FALSE(r.usable());
  EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.what << ": " << r.error;
  EXPECT_FALSE(scan_tempo(c.bytes).has_value()) << c.what;
}

// Overwrites the header chunk length at bytes 4 to 7, least significant byte first, leaving the
// rest of a default project as written.
Bytes with_header_length(uint32_t n) {
  Bytes b = FlpWriter().bytes();
  b[4] = uint8_t(n);
  b[5] = uint8_t(n >> 8);
  b[6] = uint8_t(n >> 16);
  b[7] = uint8_t(n >> 24);
  return b;
}

// The data-chunk case carries the marker "FLxx". Header lengths 2 and 0xFFFFFFFF are rejected
// whatever follows them.
INSTANTIATE_TEST_SUITE_P(
    Flp, FlpUnreadable,
    ::testing::Values(UnreadableCase{"empty file", {}, "empty"},
                      // A real corrupt project: hundreds of kilobytes of zeros.
                      UnreadableCase{"zero-filled", Bytes(437707, 0), "not an FL Studio project"},
                      UnreadableCase{"zip", {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not an FL Studio project"},
                      UnreadableCase{"header only", {'F', 'L', 'h', 'd', 6, 0, 0, 0, 0, 0}, "ends inside"},
                      UnreadableCase{"no data chunk",
                                     {'F', 'L', 'h', 'd', 6, 0, 0, 0, 0, 0, 1, 0, 96, 0, 'F', 'L', 'x', 'x', 0, 0, 0, 0},
                                     "no FLdt"},
                      UnreadableCase{"header length 2", with_header_length(2), "header length"},
                      UnreadableCase{"header length 4 GiB", with_header_length(0xFFFFFFFF), "header length"}));

// ---------------------------------------------------------------- event 172

TEST(FlpEvent172, ThreeBytesFromFl25_2) {
  // The way FL 25.2 opens a project: 172 with a 3-byte payload, then a project-level name.
  FlpWriter w("25.2.2.4864");
  // No channel is open yet, so this 192 text does not become a channel; the only channel is the
  // one opened two lines below.
  w.fixed(172, {0x01, 0x01, 0x00}).text(192, "FL Studio 25.2.2.4864.4864");
  w.dword(156, 130000);
  w.channel(0, 0, "808 Kick");
  const Bytes b = w.bytes();
  const ParseResult r = parse_bytes(b);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.project.tempo, 130.0);
  ASSERT_EQ(r.project.channels.size(), 1u);
  EXPECT_EQ(r.project.channels[0].name, "808 Kick");
  EXPECT_EQ(scan_tempo(b), 130.0);
}

TEST(FlpEvent172, FourBytesBeforeFl25_2) {
  for (const char* version : {"25.1.6.4669", "20.8.4.2576"}) {
    SCOPED_TRACE(version);
    FlpWriter w(version);
    // Before 25.2, event 172 is a dword, so the reader must take four bytes here for the tempo and
    // channel to follow.
    w.dword(172, 0x00010101).dword(156, 125000).channel(0, 0, "Kick");
    const Bytes b = w.bytes();
    const ParseResult r = parse_bytes(b);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.project.tempo, 125.0);
    EXPECT_EQ(r.project.channels.size(), 1u);
    EXPECT_EQ(scan_tempo(b), 125.0);
  }
}

TEST(FlpEvent172, VersionNumbersCompareAsNumbers) {
  // 25.10 is later than 25.2 even though "10" < "2" as text.
  FlpWriter w("25.10.0.1");
  // If 25.10 were compared as text and taken as older than 25.2, event 172 would be read as four
  // bytes and the tempo would be misread.
  w.fixed(172, {0, 0, 0}).dword(156, 99000);
  EXPECT_EQ(parse_bytes(w.bytes()).project.tempo, 99.0);
  FlpWriter w26("26.1.6");
  w26.fixed(172, {0, 0, 0}).dword(156, 99000);
  EXPECT_EQ(parse_bytes(w26.bytes()).project.tempo, 99.0);
}

// ---------------------------------------------------------------- channels and patterns

struct SectionEndCase {
  const char* version;
  uint8_t closing_id;
  // True writes the closing event as an 8-byte blob, false as a word.
  bool blob;
};

class FlpChannelSection : public ::testing::TestWithParam<SectionEndCase> {};

TEST_P(FlpChannelSection, MixerEventsDoNotNameTheLastChannel) {
  const SectionEndCase& c = GetParam();
  FlpWriter w(c.version);
  // Event 21 with value 0 sets the type. The text and dword events after the closing event must
  // not attach to this channel.
  w.word(64, 0).byte_event(21, 0);  // a sampler: no name, no plugin
  if (c.blob) {
    w.blob(c.closing_id, Bytes(8, 0));
  } else {
    w.word(c.closing_id, 0);
  }
  // Mixer slots carry plugin and display names too.
  w.text(201, "Fruity Limiter").text(203, "Master limiter").text(196, "C:\\not-a-sample.wav");
  w.dword(132, 0x00050005).dword(135, 72);
  const ParseResult r = parse_bytes(w.bytes());
  ASSERT_TRUE(r.ok()) << r.error;
  const Channel& ch = r.project.channels.at(0);
  EXPECT_FALSE(ch.name.has_value());
  EXPECT_FALSE(ch.display_name.has_value());
  EXPECT_FALSE(ch.plugin_name.has_value());
  EXPECT_EQ(ch.sample_path, "");
  EXPECT_FALSE(ch.cut_group.has_value());
  // The root note stays at its default 60 because event 135 came after the section ended.
  EXPECT_EQ(ch.keyboard.root_note, 60);
}

INSTANTIATE_TEST_SUITE_P(Flp, FlpChannelSection,
                         ::testing::Values(SectionEndCase{"20.8.4.2576", 99, false},   // arrangement
                                           SectionEndCase{"12.4.2.33", 236, true},     // mixer insert data
                                           SectionEndCase{"9.0.3", 204, true}));       // mixer insert name

TEST(FlpChannels, ChannelAfterTheMixerOpensANewSection) {
  FlpWriter w("20.8.4.2576");
  // Mixer event 99 ends channel A's section, so the slot text 203 is not taken. Event 64 for
  // channel 1 opens a new section, which takes the later plugin name.
  w.channel(0, 0, "A").word(99, 0).text(203, "slot").channel(1, 2, "B").text(201, "FLEX");
  const ParseResult r = parse_bytes(w.bytes());
  ASSERT_EQ(r.project.channels.size(), 2u);
  EXPECT_EQ(r.project.channels[0].name, "A");
  EXPECT_EQ(r.project.channels[1].name, "B");
  EXPECT_EQ(r.project.channels[1].plugin_name, "FLEX");
}

TEST(FlpChannels, PatternEventsInsideAChannelBlockKeepTheChannelOpen) {
  FlpWriter w("11.1.0");
  // Pattern events 65 and 193 and the word 91 sit between event 64 and the channel's own events
  // without closing the channel.
  w.word(64, 0).word(65, 2).text(193, "Beat").word(91, 0x0101).word(65, 3);
  w.byte_event(21, 0).text(192, "Kick").text(196, "%FLStudioData%\\Patches\\kick.wav");
  const ParseResult r = parse_bytes(w.bytes());
  ASSERT_TRUE(r.ok());
  const Channel& ch = r.project.channels.at(0);
  EXPECT_EQ(ch.name, "Kick");
  EXPECT_EQ(ch.type, ChannelType::sampler);
  EXPECT_EQ(ch.sample_path, "%FLStudioData%\\Patches\\kick.wav");
  ASSERT_EQ(r.project.patterns.size(), 2u);
  EXPECT_EQ(r.project.patterns[0].name, "Beat");
  EXPECT_FALSE(r.project.patterns[1].name.has_value());
}

struct NamingCase {
  const char* version;
  std::optional<std::string> legacy;   // event 192
  std::optional<std::string> user;     // event 203
  std::optional<std::string> plugin;   // event 201
  std::optional<std::string> name;
  std::optional<std::string> display_name;
};

class FlpChannelNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(FlpChannelNaming, NameAndDisplayName) {
  const NamingCase& c = GetParam();
  FlpWriter w(c.version);
  w.word(64, 0);
  if (c.user) w.text(203, *c.user);
  // Text 203 is written before 192, so under version 11 the preference for 192 holds whatever the
  // order.
  if (c.legacy) w.text(192, *c.legacy);
  if (c.plugin) w.text(201, *c.plugin);
  const Channel ch = parse_bytes(w.bytes()).project.channels.at(0);
  EXPECT_EQ(ch.name, c.name);
  EXPECT_EQ(ch.display_name, c.display_name);
}

INSTANTIATE_TEST_SUITE_P(
    Flp, FlpChannelNaming,
    ::testing::Values(
        // FL 11: the rack name is in 192; a plugin's own 203 ("Pilchard") must not replace it.
        NamingCase{"11.1.0", "Bass", "Pilchard", "WASP", "Bass", "Bass"},
        NamingCase{"11.1.0", std::nullopt, "Pilchard", std::nullopt, "Pilchard", "Pilchard"},
        NamingCase{"20.8.4.2576", std::nullopt, "Keys", "FL Keys", "Keys", "Keys"},
        // An empty name is kept as empty; the display name falls back to the plugin.
        NamingCase{"20.8.4.2576", std::nullopt, "", "Sytrus", "", "Sytrus"},
        NamingCase{"20.8.4.2576", std::nullopt, "", "", "", std::nullopt},
        NamingCase{"20.8.4.2576", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

TEST(FlpChannels, FirstEventOfEachKindWins) {
  FlpWriter w("20.8.4.2576");
  // Each id appears twice with different values. Only the first is kept, so type 4 (audio clip)
  // wins over 0.
  w.word(64, 7).byte_event(21, 4).byte_event(21, 0);
  w.text(203, "First").text(203, "Second");
  w.text(196, "a.wav").text(196, "b.wav");
  w.dword(132, 0x00020001).dword(132, 0x00040003);
  w.dword(135, 48).dword(135, 50);
  const Channel ch = parse_bytes(w.bytes()).project.channels.at(0);
  EXPECT_EQ(ch.iid, 7);
  EXPECT_EQ(ch.type, ChannelType::audio_clip);
  EXPECT_EQ(ch.name, "First");
  EXPECT_EQ(ch.sample_path, "a.wav");
  EXPECT_EQ(ch.cut_group, (CutGroup{1, 2}));  // low word cuts, high word is cut by
  EXPECT_EQ(ch.keyboard.root_note, 48);
}

TEST(FlpChannels, RootNoteOutsideTheKeyboardIsIgnored) {
  FlpWriter w("20.8.4.2576");
  // 0xFFFFFFFF is outside the keyboard, so channel 0 keeps the default 60 and one warning is
  // raised. 131, the highest key, is kept.
  w.word(64, 0).dword(135, 0xFFFFFFFF).word(64, 1).dword(135, 131).word(64, 2);
  const ParseResult r = parse_bytes(w.bytes());
  EXPECT_EQ(r.project.channels[0].keyboard.root_note, 60);
  EXPECT_EQ(r.project.channels[1].keyboard.root_note, 131);
  EXPECT_EQ(r.project.channels[2].keyboard.root_note, 60);
  EXPECT_EQ(r.warnings.size(), 1u);
}

TEST(FlpChannels, ChannelFloodIsCapped) {
  // 3 bytes per channel in the file, far more in memory: a flood of channel events is cut off.
  FlpWriter w("20.8.4.2576");
  // 70000 channel events exceed the cap of 65536 by 4464, the number the warning reports.
  for (uint32_t i = 0; i < 70000; ++i) w.word(64, uint16_t(i));
  // The name after the cut reaches no kept channel, but parsing goes on and the tempo is still
  // read.
  w.text(203, "late").dword(156, 100000);
  const ParseResult r = parse_bytes(w.bytes());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.project.channels.size(), 65536u);
  EXPECT_FALSE(r.project.channels.back().name.has_value());
  EXPECT_EQ(r.project.tempo, 100.0);
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_NE(r.warnings[0].find("4464 channel(s) beyond"), std::string::npos) << r.warnings[0];
}

TEST(FlpChannels, UnknownChannelTypeKeepsItsNumber) {
  FlpWriter w("20.8.4.2576");
  // Type value 9 is not a named ChannelType, yet it is kept as its number.
  w.word(64, 0).byte_event(21, 9);
  const Channel ch = parse_bytes(w.bytes()).project.channels.at(0);
  ASSERT_TRUE(ch.type.has_value());
  EXPECT_EQ(static_cast<int>(*ch.type), 9);
}

TEST(FlpPatterns, OrderOfFirstAppearanceAndFirstName) {
  FlpWriter w("20.8.4.2576");
  // Pattern 4 appears first and keeps first place, and its first name "Drop" beats "Ignored". A
  // second block for pattern 2 appends to its two notes.
  w.word(65, 4).notes({{.key = 48}});
  w.word(65, 2).notes({{.key = 50}, {.key = 52}});
  w.channel(0, 0, "Kick");
  w.word(65, 1).text(193, "Intro").word(65, 4).text(193, "Drop").text(193, "Ignored");
  w.word(65, 2).notes({{.key = 53}});  // a second note block for pattern 2 adds to it
  const Project p = parse_bytes(w.bytes()).project;
  ASSERT_EQ(p.patterns.size(), 3u);
  EXPECT_EQ(p.patterns[0].iid, 4);
  EXPECT_EQ(p.patterns[0].name, "Drop");
  EXPECT_EQ(p.patterns[1].iid, 2);
  EXPECT_FALSE(p.patterns[1].name.has_value());
  ASSERT_EQ(p.patterns[1].notes.size(), 3u);
  EXPECT_EQ(p.patterns[1].notes[2].key, "F4");
  EXPECT_EQ(p.patterns[2].iid, 1);
  EXPECT_EQ(p.patterns[2].name, "Intro");
  EXPECT_TRUE(p.patterns[2].notes.empty());
  EXPECT_EQ(p.channels.size(), 1u);
}

TEST(FlpPatterns, NotesBeforeAnyPatternGoToAPatternWithoutId) {
  FlpWriter w("20.8.4.2576");
  // Notes before any event 65 form a pattern with no iid, placed ahead of pattern 1.
  w.notes({{.key = 60}}).word(65, 1).notes({{.key = 62}});
  const Project p = parse_bytes(w.bytes()).project;
  ASSERT_EQ(p.patterns.size(), 2u);
  EXPECT_FALSE(p.patterns[0].iid.has_value());
  EXPECT_EQ(p.patterns[0].notes.at(0).key, "C5");
  EXPECT_EQ(p.patterns[1].iid, 1);
  EXPECT_EQ(p.patterns[1].notes.at(0).key, "D5");
}

// ---------------------------------------------------------------- header

TEST(FlpHeader, PpqVersionAndFormat) {
  FlpWriter w("12.4.2.33");
  w.channel(0, 0, "Kick");
  // The 960 passed to bytes comes back as the project's ppq.
  const ParseResult r = parse_bytes(w.bytes(960));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.project.ppq, 960);
  EXPECT_EQ(r.project.version, "12.4.2.33");
  EXPECT_EQ(r.project.fl_version.major, 12);
  EXPECT_EQ(r.project.fl_version.minor, 4);
  EXPECT_EQ(r.project.fl_version.patch, 2);
  EXPECT_EQ(r.project.fl_version.build, 33);
  EXPECT_EQ(r.project.header_channel_count, 1);
  EXPECT_TRUE(r.warnings.empty());

  Bytes state = w.bytes();
  // Byte 8 is the header's first field, the format.
  state[8] = 0x20;  // a channel state file, not a project
  const ParseResult s = parse_bytes(state);
  EXPECT_TRUE(s.ok());
  ASSERT_FALSE(s.warnings.empty());
  EXPECT_NE(s.warnings[0].find("not a project"), std::string::npos);
}

TEST(FlpHeader, LongerHeaderChunkIsTolerated) {
  const Bytes normal = FlpWriter("20.8.4.2576").dword(156, 100000).bytes();
  // Copies the marker, the length and the six header bytes, then declares eight header bytes and
  // inserts two zero bytes before the data chunk. The reader must skip the header by its declared
  // length to reach the tempo.
  Bytes longer(normal.begin(), normal.begin() + 14);
  longer[4] = 8;
  longer.push_back(0);
  longer.push_back(0);
  longer.insert(longer.end(), normal.begin() + 14, normal.end());
  const ParseResult r = parse_bytes(longer);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.project.tempo, 100.0);
}

// ---------------------------------------------------------------- files

class FlpFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name keep each test's directory distinct; TearDown removes it
    // with everything inside.
    dir_ = std::filesystem::temp_directory_path() /
           ("wrenly-flp-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FlpFiles, ReadsAFileWithAUtf8Name) {
  const std::string name = "Beat \xC3\xA9t\xC3\xA9 \xE2\x99\xAB.flp";  // "Beat été ♫.flp"
  // Building the path from a u8string gives the file the exact UTF-8 bytes as its name. parse_file
  // and parse then receive that same name as a plain std::string.
  const std::filesystem::path path = dir_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
  const Bytes b = FlpWriter("20.8.4.2576").dword(156, 92000).channel(0, 0, "Kick").bytes();
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  const std::string utf8 = (dir_.string() + "/" + name);
  const ParseResult r = parse_file(utf8);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.project.tempo, 92.0);
  EXPECT_EQ(parse(utf8).project.channels.size(), 1u);
}

TEST_F(FlpFiles, MissingOrEmptyFileFails) {
  const ParseResult missing = parse_file((dir_ / "none.flp").string());
  EXPECT_EQ(missing.status, ParseStatus::failed);
  EXPECT_NE(missing.error.find("cannot open"), std::string::npos);
  // Creates a zero-byte file.
  std::ofstream((dir_ / "empty.flp").string()).close();
  const ParseResult empty = parse_file((dir_ / "empty.flp").string());
  EXPECT_EQ(empty.status, ParseStatus::failed);
  EXPECT_EQ(empty.error, "empty file");
  // A directory path also fails.
  const ParseResult folder = parse_file(dir_.string());
  EXPECT_EQ(folder.status, ParseStatus::failed);
}

}  // namespace
