/*
 * Checks the MIDI export by turning note rows into Standard MIDI File bytes and parsing them back
 * with a test reader. It compares the header, the name and tempo meta events and the note on and
 * off events against expected lists. The file also tests the export naming helpers: how
 * `export_stem` cleans a stem, and how `export_unique_name` picks suffixes against a shared
 * `ClaimedNames` set.
 */
#include <gtest/gtest.h>

#include "crumbs_core/export_names.h"
#include "crumbs_core/midi.h"
#include "midi_reader.h"

namespace wrenly::crumbs {
namespace {

using nlohmann::json;
using testing::MidiEvent;
using testing::MidiReader;
using testing::off;
using testing::on;

// The parameters come in reading order, but `NoteRow` takes the channel first. Velocity defaults
// to 100 and the channel to 0.
NoteRow row(int64_t position, int midi, int64_t length, int64_t velocity = 100, int64_t channel = 0) {
  return NoteRow{channel, midi, position, length, velocity};
}

// Keeps only note on and off events, dropping the name, tempo and end meta events, so tests can
// compare note lists whatever meta events are written.
std::vector<MidiEvent> notes_of(const testing::MidiFile& f) {
  std::vector<MidiEvent> out;
  for (const MidiEvent& e : f.events) {
    if (e.type == "on" || e.type == "off") out.push_back(e);
  }
  return out;
}

TEST(MidiBytes, LeadParsesBackToTheSameEvents) {
  // A four-note lead with a chord, a repeated pitch that touches end to end and a one-shot.
  const std::vector<NoteRow> lead = {row(0, 72, 96, 110), row(96, 72, 48, 90), row(96, 64, 192, 100),
                                     row(96, 67, 192, 100), row(384, 74, 0, 0)};
  // The name "  Lead  " comes back trimmed as "Lead". The header division equals the 96 passed as
  // PPQ, and one note list gives a format 1 file with one track.
  const testing::MidiFile f = MidiReader(midi_bytes(lead, 96, 140.0, "  Lead  ")).read();
  EXPECT_EQ(f.format, 1);
  EXPECT_EQ(f.tracks, 1);
  EXPECT_EQ(f.division, 96);
  ASSERT_GE(f.events.size(), 3u);
  EXPECT_EQ(f.events[0].type, "name");
  EXPECT_EQ(f.events[0].text, "Lead");
  EXPECT_EQ(f.events[1].type, "tempo");
  EXPECT_EQ(f.events[1].tempo, 428571);  // 60,000,000 / 140, rounded
  EXPECT_EQ(f.events.back().type, "end");
  // At tick 96 the note-off of 72 comes before the three note-ons, so the repeated pitch is not
  // cut. The ons at one tick come out as 64, 67, 72, not in input order. The one-shot (length 0,
  // velocity 0) becomes a one-tick note at velocity 100, so the end event sits at 385.
  const std::vector<MidiEvent> expected = {
      on(0, 72, 110),  off(96, 72),     on(96, 64, 100), on(96, 67, 100), on(96, 72, 90),
      off(144, 72),    off(288, 64),    off(288, 67),    on(384, 74, 100), off(385, 74)};
  EXPECT_EQ(notes_of(f), expected);
  EXPECT_EQ(f.events.back().tick, 385);
}

// `tempo` is JSON so one case can pass a number, a numeric string, text or null; `micros` is the
// expected microseconds per quarter note.
struct ClampCase {
  const char* what;
  std::vector<NoteRow> notes;
  json tempo;
  std::vector<MidiEvent> events;
  int64_t micros;
};

TEST(MidiBytes, ClampsAndOrder) {
  // Worked tempos: 90 BPM gives 60,000,000 / 90 = 666,666.7, rounded to 666,667; the string "128"
  // gives 468,750. 1.5 BPM would be 40,000,000, past the 24-bit field, so it is clamped to
  // 0xFFFFFF. Null, 0, 1200 and non-numeric text all fall back to 120 BPM (500,000).
  const std::vector<ClampCase> cases = {
      {"note-off before note-on on one pitch", {row(96, 60, 96), row(0, 60, 96)}, 120.0,
       {on(0, 60, 100), off(96, 60), on(96, 60, 100), off(192, 60)}, 500000},
      {"one-shot is one tick, velocity 0 is 100", {row(10, 60, 0, 0)}, 90.0, {on(10, 60, 100), off(11, 60)}, 666667},
      {"pitch 131 is 127, velocity 128 is 127", {row(0, 131, 5, 128)}, json(), {on(0, 127, 127), off(5, 127)}, 500000},
      {"negative position starts at 0", {row(-20, 50, 4, 1)}, "128", {on(0, 50, 1), off(4, 50)}, 468750},
      {"tempo 0 is 120", {row(0, 60, 1)}, 0, {on(0, 60, 100), off(1, 60)}, 500000},
      {"tempo 1200 is 120", {row(0, 60, 1)}, 1200, {on(0, 60, 100), off(1, 60)}, 500000},
      {"tempo text that is no number is 120", {row(0, 60, 1)}, "fast", {on(0, 60, 100), off(1, 60)}, 500000},
      {"very slow tempo keeps within 24 bits", {row(0, 60, 1)}, 1.5, {on(0, 60, 100), off(1, 60)}, 0xFFFFFF},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::MidiFile f = MidiReader(midi_bytes(c.notes, 96, c.tempo, "")).read();
    // With an empty name the tempo event must be first, which proves no name event was written.
    EXPECT_EQ(f.events.front().type, "tempo") << "an empty name writes no name event";
    EXPECT_EQ(f.events.front().tempo, c.micros);
    EXPECT_EQ(notes_of(f), c.events);
  }
}

TEST(MidiBytes, LongTimesAndNamesAndBadPpq) {
  // The 200-character name is cut to 120 characters in the name event.
  const std::string long_name(200, 'x');
  // A position of three million ticks needs a multi-byte variable-length delta time and still
  // round-trips exactly.
  const testing::MidiFile f = MidiReader(midi_bytes({row(3'000'000, 60, 96)}, 960, 120, long_name)).read();
  EXPECT_EQ(f.events[0].text.size(), 120u);
  EXPECT_EQ(notes_of(f), (std::vector<MidiEvent>{on(3'000'000, 60, 100), off(3'000'096, 60)}));
  EXPECT_NO_THROW(MidiReader(midi_bytes({}, 96, 120, "empty")).read());
  // A PPQ of 0, a negative PPQ or 40000 is rejected before any bytes are built; 40000 does not fit
  // the 15 bits a ticks-per-quarter division has.
  for (int64_t ppq : {0, -96, 40000}) EXPECT_THROW(midi_bytes({row(0, 60, 1)}, ppq, 120, ""), std::invalid_argument);
}

TEST(ExportNames, Stems) {
  // Worked cases: reserved filename characters and whitespace runs become single spaces; leading
  // and trailing dots and blanks are stripped. A stem left empty becomes "crumb". Reserved device
  // names get "_" before any extension, whatever their case, while "console" is left alone. Stems
  // are cut to 80 characters, and non-ASCII text is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Lead  ", "Lead"},
      {"a<>b:\"c\"/d\\e|f?g*h", "a b c d e f g h"},
      {"tab\tand\nline  runs", "tab and line runs"},
      {"..dots and blanks. .", "dots and blanks"},
      {"", "crumb"},
      {" ?* ", "crumb"},
      {"CON", "CON_"},
      {"com1.wav", "com1_.wav"},
      {"Lpt9", "Lpt9_"},
      {"console", "console"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {"Tëst 808 ☂", "Tëst 808 ☂"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(export_stem(in), out) << in;
  // The second argument replaces "crumb" as the name used when nothing is left.
  EXPECT_EQ(export_stem("", "pattern"), "pattern");
}

TEST(ExportNames, UniqueNamesWithinAndAcrossProjects) {
  ClaimedNames used;
  // `used` is shared by every call, so each returned name is claimed and later calls must avoid
  // it.
  auto midi = [&](const std::string& owner, int pattern, const std::string& project) {
    return export_unique_name(used, "Kick", ".mid", owner, "pattern " + std::to_string(pattern), project);
  };
  EXPECT_EQ(midi("a", 1, "Song"), "Kick.mid");
  EXPECT_EQ(midi("a", 2, "Song"), "Kick (pattern 2).mid");
  EXPECT_EQ(midi("a", 3, "Song"), "Kick (pattern 3).mid");
  // A different owner and project here gets the project suffix. The same owner "a" got the pattern
  // suffix for patterns 2 and 3.
  EXPECT_EQ(midi("b", 1, "OtherSong"), "Kick (OtherSong).mid");
  // Every suffix taken: the first suffix of the order with a counter.
  EXPECT_EQ(midi("b", 1, "OtherSong"), "Kick (pattern 1).mid");
  EXPECT_EQ(midi("b", 1, "OtherSong"), "Kick (OtherSong) (2).mid");
  // Names compare without letter case; empty suffixes are passed over.
  ClaimedNames samples;
  // The extension keeps the case it was given (".WAV" and ".wav").
  EXPECT_EQ(export_unique_name(samples, "kick", ".WAV", "a", "", ""), "kick.WAV");
  EXPECT_EQ(export_unique_name(samples, "KICK", ".wav", "a", "", ""), "KICK (2).wav");
  EXPECT_EQ(export_unique_name(samples, "Kick", ".wav", "b", "", "Other"), "Kick (Other).wav");
  // Three claims leave three entries, so each returned name is stored once.
  EXPECT_EQ(samples.size(), 3u);
}

}  // namespace
}  // namespace wrenly::crumbs
