/*
 * Tests the core of Crumbs: reading FL note names, note measures, fingerprints, classification by
 * text and by note statistics, source labels, and extract_crumbs over generated or injected
 * projects. rows_of builds NoteRow vectors from position, length and pitch. The Extracting fixture
 * gives each test a temp dir and a ConfigGuard, and tests that call configure to swap the parser
 * or the source labeller hold such a guard. Failures in reading or parsing come back as fields of
 * the extraction, not as exceptions.
 */
#include <gtest/gtest.h>

#include "crumbs_core/classify.h"
#include "crumbs_core/extract.h"
#include "crumbs_core/notes.h"
#include "fixtures.h"
#include "util/paths.h"

namespace wrenly::crumbs {
namespace {

using testing::ChannelSpec;
using testing::ConfigGuard;
using testing::note;
using testing::PatternSpec;
using testing::write_project;

// Each NoteRow starts with 0 and ends with 100; that 100 shows up as the last number of each note
// in the fingerprint text.
std::vector<NoteRow> rows_of(std::initializer_list<std::tuple<int64_t, int64_t, int>> notes) {
  std::vector<NoteRow> rows;
  for (auto [pos, len, midi] : notes) rows.push_back(NoteRow{0, midi, pos, len, 100});
  return rows;
}

// C5 is 60, and each octave adds 12: C#4 is 48+1 = 49 and Db3 is 36+1 = 37. The range is C0 = 0 to
// B10 = 131, so Cb0 and B#10 fall outside it. Surrounding spaces are trimmed, but inner spaces,
// missing or negative octaves, trailing text and the letter H are refused.
TEST(NoteNames, ReadsFlNamesAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<int> midi;
  } cases[] = {
      {"C5", 60},  {"c5", 60},    {" C#4 ", 49},  {"Db3", 37},     {"B10", 131}, {"C0", 0},
      {"Cb0", {}}, {"B#10", {}},  {"C#2099", {}}, {"H2", {}},      {"", {}},     {"C11", {}},
      {"C#", {}},  {"C-1", {}},   {"C 5", {}},    {"C5x", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(note_name_to_midi(c.text), c.midi) << c.text;
}

// Polyphony is the largest number of notes sounding together. A note ending where the next starts
// does not overlap it, and zero-length notes count as one tick: the two at 0 overlap each other,
// but the one at 1 overlaps neither.
TEST(NoteMeasures, PolyphonyCountsOverlapsOnly) {
  EXPECT_EQ(polyphony(rows_of({{0, 96, 60}, {96, 96, 62}})), 1);          // touching end to end
  EXPECT_EQ(polyphony(rows_of({{0, 96, 60}, {0, 96, 64}, {0, 96, 67}})), 3);
  EXPECT_EQ(polyphony(rows_of({{0, 0, 60}, {0, 0, 60}, {1, 0, 60}})), 2);  // one-shots last one tick
  EXPECT_EQ(polyphony({}), 0);
}

// C-E-G gives C and A-C-E gives Am, but the two notes C and E give no guess.
TEST(NoteMeasures, KeyGuess) {
  EXPECT_EQ(key_guess(rows_of({{0, 96, 60}, {96, 96, 64}, {192, 96, 67}})), "C");
  EXPECT_EQ(key_guess(rows_of({{0, 96, 57}, {96, 96, 60}, {192, 96, 64}})), "Am");
  EXPECT_EQ(key_guess(rows_of({{0, 96, 60}, {96, 96, 64}})), std::nullopt);
}

// The text sorts notes by position and makes positions relative to the first, so the shifted copy
// at 384 and 480 hashes the same. A one-tick change in length changes the hash, and no notes give
// no fingerprint. The full hash is pinned, so any change to the text format or to the hashing
// fails here.
TEST(Fingerprints, CompactJsonOfRelativeNotes) {
  const auto rows = rows_of({{96, 96, 62}, {0, 96, 60}});
  EXPECT_EQ(fingerprint_text(rows), "[[0,96,60,100],[96,96,62,100]]");
  EXPECT_EQ(fingerprint_midi(rows), "sha256:b8bfffe619be37b6944d7fea142d38f2d5bcdce1692e917d6671039b23ddee98");
  EXPECT_EQ(fingerprint_midi(rows_of({{384, 96, 60}, {480, 96, 62}})), fingerprint_midi(rows));
  EXPECT_NE(fingerprint_midi(rows_of({{0, 96, 60}, {96, 95, 62}})), fingerprint_midi(rows));
  EXPECT_EQ(fingerprint_midi({}), std::nullopt);
}

// "." and empty segments are dropped, ".." removes the folder before it, and slashes become
// backslashes; case is folded only where the platform's paths fold case.
TEST(Fingerprints, SamplePathNormalised) {
  EXPECT_EQ(fingerprint_sample("/lib/./kits//a/../Kick.wav"), util::kPathsFoldCase ? "\\lib\\kits\\kick.wav"
                                                                                   : "\\lib\\kits\\Kick.wav");
}

// Each category has its own text rule: snare matches as a plain substring, while hat matches only
// as a whole word, where underscores and letters of any script join a word. Kick matches before an
// underscore but not in "kicks". Rules are tried in order, so "Snare Lead" is snare. The path is
// consulted only when the name says nothing, and then the source is "path".
TEST(Classify, TextRulesInOrder) {
  struct Case {
    const char* name;
    const char* path;
    const char* category;
    const char* src;
  } cases[] = {
      {"kick_2", "", "kick", "name"},
      {"Kick 2", "", "kick", "name"},
      {"kicks", "", "unknown", "unknown"},
      {"hat_2", "", "unknown", "unknown"},  // the underscore is a word character
      {"Open Hat", "", "hat", "name"},
      {"Hi-Hat loop", "", "hat", "name"},
      {"Snares", "", "snare", "name"},      // plain substring
      {"CLAP", "", "snare", "name"},
      {"808 Glide", "", "808", "name"},
      {"Sub Bass", "", "808", "name"},
      {"Bass", "", "unknown", "unknown"},
      {"Conga", "", "perc", "name"},
      {"Warm Pad", "", "chord", "name"},
      {"Lead", "", "melody", "name"},
      {"Riser", "", "fx", "name"},
      {"Snare Lead", "", "snare", "name"},  // snare is tried first
      {"éhat", "", "unknown", "unknown"},   // letters of any script are word characters
      {"HAT", "", "hat", "name"},
      {"Channel 3", "D:\\Samples\\Drums\\Kick 01.wav", "kick", "path"},
      {"Channel 3", "D:\\Samples\\Drums\\thing.wav", "unknown", "unknown"},
  };
  for (const Case& c : cases) {
    const auto path = *c.path ? std::optional<std::string>(c.path) : std::nullopt;
    EXPECT_EQ(classify_crumb(c.name, path), std::make_pair(std::string(c.category), std::string(c.src))) << c.name;
  }
}

// Statistics are used only when rows are passed. Low, sparse, long single notes give 808, sixteen
// short quick notes give hat, three notes held together give chord and a wide single line gives
// melody. Two close notes match no rule.
TEST(Classify, NoteStatisticsWhenTextSaysNothing) {
  // Monophonic, low, sparse and long: 808, also for a channel named Bass.
  const auto bass = rows_of({{0, 192, 36}, {384, 192, 36}, {768, 192, 41}});
  EXPECT_EQ(classify_crumb("Bass", std::nullopt, &bass, 1.0), std::make_pair(std::string("808"), std::string("stats")));
  std::vector<NoteRow> hats;
  for (int i = 0; i < 16; ++i) hats.push_back(NoteRow{0, 70 + i % 3, i * 24, 12, 100});
  EXPECT_EQ(classify_crumb("x", std::nullopt, &hats, 1.0).first, "hat");
  const auto chord = rows_of({{0, 384, 60}, {0, 384, 64}, {0, 384, 67}});
  EXPECT_EQ(classify_crumb("x", std::nullopt, &chord, 1.0).first, "chord");
  const auto line = rows_of({{0, 96, 60}, {96, 96, 67}, {192, 96, 72}});
  EXPECT_EQ(classify_crumb("x", std::nullopt, &line, 1.0).first, "melody");
  const auto flat = rows_of({{0, 96, 60}, {96, 96, 62}});
  EXPECT_EQ(classify_crumb("x", std::nullopt, &flat, 1.0).first, "unknown");
  // Without rows the statistics are not consulted.
  EXPECT_EQ(classify_crumb("Bass").first, "unknown");
}

// FL's Audio/Rendered and Audio/Recorded folders are recognised regardless of case. A configured
// labeller replaces the folder rule for real paths, but an empty path stays "Unknown".
TEST(SourceLabel, FlFoldersLabellerAndParent) {
  ConfigGuard guard;
  EXPECT_EQ(source_root(std::string("C:/Users/me/Documents/Image-Line/FL Studio/Audio/Rendered/x.wav")), "FL Rendered");
  EXPECT_EQ(source_root(std::string("C:\\FL\\AUDIO\\Recorded\\take.wav")), "FL Recorded");
  EXPECT_EQ(source_root(std::string("D:\\Samples\\Drums\\k.wav")), "Drums");
  EXPECT_EQ(source_root(std::string("k.wav")), "Unknown");
  EXPECT_EQ(source_root(std::nullopt), "Unknown");
  configure({.source_root_label = [](const std::string&) { return std::string("Labelled"); }});
  EXPECT_EQ(source_root(std::string("D:\\Samples\\Drums\\k.wav")), "Labelled");
  EXPECT_EQ(source_root(std::string("")), "Unknown");  // a synth channel has no path at all
}

class Extracting : public ::testing::Test {
 protected:
  ConfigGuard guard;
  test::TempDir dir;
};

// In pattern 1, channel A plays 48 and channel B plays 60, 64 and 67, so each channel gets a
// crumb, followed by a pattern crumb that joins them. Its polyphony is 2 because 48 and 60 both
// start at 0. B's bars are (192+96)/96/4 = 0.75. Pattern 2 only gives B a channel crumb and
// pattern 3 gives nothing. Then come one sample crumb per channel with a sample, including the
// unused one.
TEST_F(Extracting, ChannelCrumbsThenPatternCrumbThenSamples) {
  const std::string path = write_project(
      dir, "Song.flp",
      {{0, "A", "D:\\Samples\\Drums\\Kick 01.wav"}, {1, "B", ""}, {2, "Unused", "D:\\Packs\\Vox\\Hey.wav"}},
      {{1, "Beat", {note(0, 1, 60), note(0, 0, 48), note(96, 1, 64), note(192, 1, 67)}},
       {2, "", {note(0, 1, 72), note(96, 1, 74)}},
       {3, "Empty", {}}});
  const Extraction r = extract_crumbs(path);
  ASSERT_EQ(r.project.parsed_ok, 1) << r.project.parse_error.value_or("");
  EXPECT_EQ(r.project.flp_version, "20.8.4.2576");
  EXPECT_EQ(r.project.ppq, 96);
  EXPECT_EQ(r.project.tempo, 140.0);
  EXPECT_EQ(r.project.parser_revision, PARSER_REVISION);
  EXPECT_EQ(r.project.project_key, util::lexical_key(path));
  ASSERT_EQ(r.crumbs.size(), 6u);

  const CrumbRecord& a = r.crumbs[0];
  EXPECT_EQ(a.kind, "midi");
  EXPECT_EQ(a.scope, "channel");
  EXPECT_EQ(a.pattern_iid, 1);
  EXPECT_EQ(a.rack_channel, 0);
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.source_path, "D:\\Samples\\Drums\\Kick 01.wav");
  EXPECT_EQ(a.preview_path, a.source_path);
  // The D: path is not on this disk, so the file counts as missing, yet the category still comes
  // from the path.
  EXPECT_EQ(a.exists_on_disk, 0);
  EXPECT_EQ(a.source_root, "Drums");
  EXPECT_EQ(a.category, "kick");
  EXPECT_EQ(a.category_src, "path");

  const CrumbRecord& b = r.crumbs[1];
  EXPECT_EQ(b.rack_channel, 1);
  EXPECT_EQ(b.source_path, std::nullopt);
  EXPECT_EQ(b.source_root, "Unknown");
  EXPECT_EQ(b.note_count, 3);
  EXPECT_EQ(b.key_guess, "C");
  EXPECT_DOUBLE_EQ(*b.bars, (192.0 + 96) / 96 / 4);

  const CrumbRecord& ab = r.crumbs[2];
  EXPECT_EQ(ab.scope, "pattern");
  EXPECT_EQ(ab.name, "Beat");
  EXPECT_EQ(ab.channel, "A, B");
  EXPECT_EQ(ab.rack_channel, std::nullopt);
  EXPECT_EQ(ab.source_root, "Project folder");
  EXPECT_EQ(ab.note_count, 4);
  EXPECT_EQ(ab.pitch_min, 48);
  EXPECT_EQ(ab.pitch_max, 67);
  EXPECT_EQ(ab.polyphony, 2);

  // Pattern 2 plays one channel: one channel crumb, no pattern crumb. Pattern 3 has no notes.
  EXPECT_EQ(r.crumbs[3].pattern_iid, 2);
  EXPECT_EQ(r.crumbs[3].scope, "channel");

  const CrumbRecord& s0 = r.crumbs[4];
  EXPECT_EQ(s0.kind, "sample");
  EXPECT_EQ(s0.scope, std::nullopt);
  EXPECT_EQ(s0.name, "Kick 01.wav");
  EXPECT_EQ(s0.channel, "A");
  EXPECT_EQ(s0.category, "kick");
  EXPECT_EQ(s0.note_count, std::nullopt);
  EXPECT_EQ(r.crumbs[5].name, "Hey.wav");  // loaded but never played
  EXPECT_EQ(r.crumbs[5].category, "fx");
  EXPECT_EQ(r.crumbs[5].category_src, "path");
}

// The resolver maps the stored placeholder to the real file. Both the channel crumb and the sample
// crumb take that path, exist on disk and are labelled "FL Rendered". With an identity resolver
// the placeholder text is kept and does not exist, but it still earns the same label.
TEST_F(Extracting, ResolverDecidesPathsAndExistence) {
  const std::string sample = dir.write("FL/Audio/Rendered/x.wav", "RIFF");
  const std::string path = write_project(dir, "Song.flp", {{0, "Loop", "%FLStudioUserData%\\Audio\\Rendered\\x.wav"}},
                                         {{1, "P", {note(0, 0, 60)}}});
  const auto resolve = [&](const std::string& stored) {
    return stored.rfind("%FLStudioUserData%", 0) == 0 ? sample : stored;
  };
  const Extraction r = extract_crumbs(path, resolve);
  ASSERT_EQ(r.crumbs.size(), 2u);
  for (const CrumbRecord& c : r.crumbs) {
    EXPECT_EQ(c.resolved_path, sample);
    EXPECT_EQ(c.exists_on_disk, 1);
    EXPECT_EQ(c.source_root, "FL Rendered");
  }
  EXPECT_EQ(r.crumbs[0].preview_path, sample);
  EXPECT_EQ(r.crumbs[1].fingerprint, fingerprint_sample(sample));
  // Without FL Studio the placeholder stays as written and the file does not exist.
  const Extraction plain = extract_crumbs(path, [](const std::string& s) { return s; });
  EXPECT_EQ(plain.crumbs[1].resolved_path, "%FLStudioUserData%\\Audio\\Rendered\\x.wav");
  EXPECT_EQ(plain.crumbs[1].exists_on_disk, 0);
  EXPECT_EQ(plain.crumbs[1].source_root, "FL Rendered");
}

// A zip header gives "unsupported format" but still records the size. An upper-case .FLP extension
// parses. Junk gives a parse error prefixed "FlpParseError: " and no crumbs, and a missing file
// gives an mtime and a size of 0.
TEST_F(Extracting, FormatAndReadFailuresAreData) {
  const std::string zip = dir.write("Song.zip", "PK\x03\x04");
  const Extraction z = extract_crumbs(zip);
  EXPECT_EQ(z.project.parsed_ok, 0);
  EXPECT_EQ(z.project.parse_error, "unsupported format");
  EXPECT_GT(z.project.size, 0);

  const std::string upper = write_project(dir, "Song.FLP", {{0, "Kick", ""}}, {{1, "", {note(0, 0, 60)}}});
  EXPECT_EQ(extract_crumbs(upper).project.parsed_ok, 1);

  const std::string junk = dir.write("Junk.flp", "not a project at all");
  const Extraction j = extract_crumbs(junk);
  EXPECT_EQ(j.project.parsed_ok, 0);
  ASSERT_TRUE(j.project.parse_error);
  EXPECT_EQ(j.project.parse_error->rfind("FlpParseError: ", 0), 0u) << *j.project.parse_error;
  EXPECT_TRUE(j.crumbs.empty());

  const Extraction gone = extract_crumbs(dir.file("Gone.flp"));
  EXPECT_EQ(gone.project.parsed_ok, 0);
  EXPECT_EQ(gone.project.mtime, 0);
  EXPECT_EQ(gone.project.size, 0);
}

// The injected project goes through the same steps as a parsed file. The pattern without an id
// yields nothing, and the channel without an id gets no sample crumb. Notes on rack channel 5
// still give a crumb named "Channel 5", and the unnamed pattern is called "Pattern 1". Channel 0
// keeps C5 and E5 once the C#2099 note is dropped, which gives a count of 2.
TEST_F(Extracting, UnreadableNotesAndIdlessObjectsAreDroppedAlone) {
  // A parser handing out what a damaged file yields: an unreadable note name, a pattern without
  // an id, a channel without an id, notes on a channel the rack does not hold.
  flp::Project p;
  p.ppq = 96;
  flp::Channel kick;
  kick.iid = 0;
  kick.name = "Kick";
  kick.sample_path = "D:\\Kicks\\k.wav";
  flp::Channel anonymous;
  anonymous.name = "NoId";
  anonymous.sample_path = "D:\\x.wav";
  p.channels = {kick, anonymous};
  auto n = [](int rack, const char* key, uint32_t pos) {
    flp::Note x;
    x.rack_channel = rack;
    x.key = key;
    x.position = pos;
    x.length = 48;
    return x;
  };
  flp::Pattern lead_in;  // no id
  lead_in.notes = {n(0, "C5", 0)};
  flp::Pattern one;
  one.iid = 1;
  one.notes = {n(0, "C5", 0), n(0, "C#2099", 48), n(0, "E5", 96), n(5, "G5", 0)};
  p.patterns = {lead_in, one};
  // The injected parser returns p whatever the file holds, so "x" is enough content.
  configure({.parse_project = [p](const std::string&) { return p; }});
  const std::string path = dir.write("Damaged.flp", "x");
  const Extraction r = extract_crumbs(path);
  ASSERT_EQ(r.project.parsed_ok, 1);
  ASSERT_EQ(r.crumbs.size(), 4u);
  EXPECT_EQ(r.crumbs[0].note_count, 2);  // C#2099 dropped, the others kept
  EXPECT_EQ(r.crumbs[1].name, "Channel 5");
  EXPECT_EQ(r.crumbs[2].scope, "pattern");
  EXPECT_EQ(r.crumbs[2].name, "Pattern 1");
  EXPECT_EQ(r.crumbs[2].channel, "Kick, Channel 5");
  EXPECT_EQ(r.crumbs[3].kind, "sample");  // only the channel with an id
  EXPECT_EQ(r.crumbs[3].name, "k.wav");
  EXPECT_EQ(r.project.flp_version, std::nullopt);
}

// A throwing parser still produces the project row, with parsed_ok 0, the message prefixed
// "ExtractionError: " and ppq unset.
TEST_F(Extracting, ParserFailureKeepsTheRow) {
  configure({.parse_project = [](const std::string&) -> flp::Project { throw std::runtime_error("boom"); }});
  const Extraction r = extract_crumbs(dir.write("a.flp", "x"));
  EXPECT_EQ(r.project.parsed_ok, 0);
  EXPECT_EQ(r.project.parse_error, "ExtractionError: boom");
  EXPECT_EQ(r.project.ppq, std::nullopt);
}

}  // namespace
}  // namespace wrenly::crumbs
