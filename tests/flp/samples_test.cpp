// The reader against real projects saved by FL Studio 8 to 25.2. The files live
// outside the repository (WRENLY_FLP_SAMPLES_DIR); the tests skip when it is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "flp/reader.h"

namespace fs = std::filesystem;
using namespace wrenly::flp;

namespace {

// With the macro undefined this is an empty path, so the later file checks fail to find the
// samples and the tests skip.
fs::path samples_dir() {
#ifdef WRENLY_FLP_SAMPLES_DIR
  return fs::path(WRENLY_FLP_SAMPLES_DIR);
#else
  return {};
#endif
}

// Skips the calling test when the file is missing.
#define REQUIRE_SAMPLE(path)                                                   \
  do {                                                                         \
    if (!fs::is_regular_file(path)) GTEST_SKIP() << "missing sample " << (path); \
  } while (0)

// Reads the whole file in binary mode; a missing file gives an empty vector.
std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the first channel with that id, or nullptr.
const Channel* channel_by_iid(const Project& p, int iid) {
  for (const Channel& c : p.channels) {
    if (c.iid == iid) return &c;
  }
  return nullptr;
}

const Pattern* pattern_by_iid(const Project& p, int iid) {
  for (const Pattern& pt : p.patterns) {
    if (pt.iid == iid) return &pt;
  }
  return nullptr;
}

struct SampleCase {
  const char* file;
  const char* version;
  double tempo;
  size_t channels;
  // Indexed by the numeric channel type.
  std::array<int, 6> type_counts;  // channels of type 0..5
  std::vector<int> pattern_order;  // iids in order of first appearance
  size_t patterns_with_notes;
  size_t notes;
};

// Figures published with the sample files.
const std::vector<SampleCase> DOCUMENTED = {
    {"pyflp_fl20.8.4.flp", "20.8.4.2576", 69.42, 19, {9, 0, 5, 1, 3, 1}, {3, 1, 2, 4, 5}, 1, 48},
    {"pyflp_multi-channel_fl20.8.4.flp", "20.8.4.2576", 140, 2, {2, 0, 0, 0, 0, 0}, {1}, 1, 2},
    {"nodeflp_mdl_fl11.1.0.flp", "11.1.0", 140, 20, {11, 0, 0, 0, 7, 2}, {5, 6, 3, 2, 7}, 2, 34},
    {"mcp_ThreeTracks_fl25.1.6.flp", "25.1.6.4669", 130, 3, {0, 0, 3, 0, 0, 0}, {1, 2, 3}, 3, 19},
    {"lz_ChronoTriggerMusic_fl8.0.0.flp", "8.0.0", 140, 9, {4, 0, 5, 0, 0, 0}, {1, 2, 9}, 2, 176},
};

class DocumentedSample : public ::testing::TestWithParam<SampleCase> {};

// The checks are: version, ppq, tempo, channel count, each channel's id equal to its rack
// position, how many channels have each type 0..5, pattern ids in stored order, how many patterns
// hold notes, and the total note count.
TEST_P(DocumentedSample, MatchesPublishedFigures) {
  const SampleCase& c = GetParam();
  const fs::path path = samples_dir() / c.file;
  REQUIRE_SAMPLE(path);
  const ParseResult r = parse_file(path.string());
  ASSERT_TRUE(r.ok()) << r.error;
  const Project& p = r.project;
  EXPECT_EQ(p.version, c.version);
  EXPECT_EQ(p.ppq, 96);
  ASSERT_TRUE(p.tempo.has_value());
  EXPECT_NEAR(*p.tempo, c.tempo, 1e-9);
  ASSERT_EQ(p.channels.size(), c.channels);
  std::array<int, 6> types{};
  for (size_t i = 0; i < p.channels.size(); ++i) {
    const Channel& ch = p.channels[i];
    EXPECT_EQ(ch.iid, static_cast<int>(i)) << "rack order";
    ASSERT_TRUE(ch.type.has_value());
    const int t = static_cast<int>(*ch.type);
    ASSERT_GE(t, 0);
    ASSERT_LE(t, 5);
    ++types[size_t(t)];
  }
  EXPECT_EQ(types, c.type_counts);
  std::vector<int> order;
  size_t with_notes = 0, notes = 0;
  for (const Pattern& pt : p.patterns) {
    ASSERT_TRUE(pt.iid.has_value());
    order.push_back(*pt.iid);
    with_notes += pt.notes.empty() ? 0 : 1;
    notes += pt.notes.size();
  }
  EXPECT_EQ(order, c.pattern_order);
  EXPECT_EQ(with_notes, c.patterns_with_notes);
  EXPECT_EQ(notes, c.notes);
}

// Names each case after its file up to the first dot, with other non-alphanumerics as '_'. For
// example, pyflp_multi-channel_fl20.8.4.flp becomes pyflp_multi_channel_fl20.
INSTANTIATE_TEST_SUITE_P(Flp, DocumentedSample, ::testing::ValuesIn(DOCUMENTED),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           n = n.substr(0, n.find('.'));
                           std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(uint8_t(ch)); }, '_');
                           return n;
                         });

// Every project in the folder, whatever it is: read whole, with a tempo the fast scanner agrees on.
TEST(FlpSamples, EveryFileReadsWholeWithTempo) {
  const fs::path dir = samples_dir();
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no sample folder " << dir;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".flp") continue;
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<uint8_t> bytes = read_all(entry.path());
    const ParseResult r = parse_bytes(bytes);
    ASSERT_TRUE(r.ok()) << r.error;
    // The streamed message is only evaluated when the expectation fails, so front() is reached
    // only when there are warnings.
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    const Project& p = r.project;
    EXPECT_FALSE(p.version.empty());
    EXPECT_EQ(p.format, 0);
    // The channel count in the header must match the channels actually read.
    EXPECT_EQ(p.header_channel_count, static_cast<int>(p.channels.size()));
    ASSERT_TRUE(p.tempo.has_value());
    EXPECT_GE(*p.tempo, MIN_SCAN_TEMPO);
    EXPECT_LE(*p.tempo, MAX_SCAN_TEMPO);
    const std::optional<double> scanned = scan_tempo(bytes);
    ASSERT_TRUE(scanned.has_value());
    // The scanner's value equals the parsed tempo rounded to two decimals, e.g. 69.42 stays 69.42.
    EXPECT_DOUBLE_EQ(*scanned, std::round(*p.tempo * 100) / 100);
    // The metadata fallback only reads the first 256 KiB.
    const auto head = std::span<const uint8_t>(bytes).first(std::min<size_t>(bytes.size(), 262144));
    EXPECT_EQ(scan_tempo(head), scanned);
    // Every note plays a channel of the rack and has a real note name.
    std::set<int> iids;
    for (const Channel& c : p.channels) iids.insert(*c.iid);
    for (const Pattern& pt : p.patterns) {
      for (const Note& n : pt.notes) {
        // A note whose rack_channel names no existing channel id fails here.
        EXPECT_TRUE(iids.count(n.rack_channel)) << "pattern " << pt.iid.value_or(-1) << " rack " << n.rack_channel;
        EXPECT_FALSE(n.key.empty());
      }
    }
  }
  // An existing folder with no .flp files is a failure, not a pass.
  EXPECT_GT(files, 0);
}

// Tempo of every sample (from the tempo events as found in each file).
TEST(FlpSamples, TempoOfEachFile) {
  const std::map<std::string, double> expected = {
      {"lz_BassBass_fl20.7.1.flp", 110},          {"lz_ChronoTriggerMusic_fl8.0.0.flp", 140},
      {"lz_IcyPeak_fl21.2.2.flp", 90},            {"lz_Sampled_fl12.4.2.flp", 140},
      {"mcp_ThreeTracks_fl25.1.6.flp", 130},      {"mcp_drumsAndChords_fl25.2.2.flp", 130},
      {"nodeflp_TheCastle_19_fl9.0.3.flp", 135},  {"nodeflp_mdl_fl11.1.0.flp", 140},
      {"pyflp_fl20.8.4.flp", 69.42},              {"pyflp_multi-channel_fl20.8.4.flp", 140},
  };
  if (!fs::is_directory(samples_dir())) GTEST_SKIP() << "no sample folder";
  for (const auto& [file, tempo] : expected) {
    const fs::path path = samples_dir() / file;
    // Missing files are skipped one by one, so a partial sample folder still tests the rest.
    if (!fs::is_regular_file(path)) continue;
    SCOPED_TRACE(file);
    const ParseResult r = parse_file(path.string());
    ASSERT_TRUE(r.project.tempo.has_value());
    EXPECT_NEAR(*r.project.tempo, tempo, 1e-9);
    // Exact equality: for these tempos the scanner's two-decimal rounding changes nothing.
    EXPECT_EQ(scan_tempo(read_all(path)), tempo);
  }
}

TEST(FlpSamples, Fl20EveryChannelKind) {
  const fs::path path = samples_dir() / "pyflp_fl20.8.4.flp";
  REQUIRE_SAMPLE(path);
  const Project p = parse_file(path.string()).project;
  const Channel* audio = channel_by_iid(p, 11);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->type, ChannelType::audio_clip);
  EXPECT_EQ(audio->sample_path, "%FLStudioFactoryData%\\Data\\Patches\\Packs\\Drums\\Kicks\\22in Kick.wav");
  int same_cut = 0;
  for (const Channel& c : p.channels) {
    EXPECT_EQ(c.keyboard.root_note, 60);
    // Counts channels whose non-zero cut group cuts itself, i.e. cut equals cut_by.
    if (c.cut_group && c.cut_group->cut != 0 && c.cut_group->cut == c.cut_group->cut_by) ++same_cut;
    // Mixer slot names after the rack must not leak into the last channel.
    ASSERT_TRUE(c.name.has_value());
    // When a channel has no separate display name, it equals the channel name here.
    EXPECT_EQ(c.display_name, c.name);
  }
  EXPECT_EQ(same_cut, 13);
  EXPECT_EQ(p.channels.back().name, "Zipped");
  EXPECT_EQ(p.channels[0].plugin_name, "BooBass");
  EXPECT_EQ(p.channels[6].plugin_name, "Fruity Wrapper");

  const std::vector<std::pair<int, const char*>> names = {
      {3, "MIDI"}, {1, "Default"}, {2, "Colored"}, {4, "Timemarkers"}, {5, "Selected"}};
  for (const auto& [iid, name] : names) {
    const Pattern* pt = pattern_by_iid(p, iid);
    ASSERT_NE(pt, nullptr);
    EXPECT_EQ(pt->name, name);
  }
  const Pattern* midi = pattern_by_iid(p, 3);
  int one_shots = 0;
  std::set<int> racks;
  // The reader names MIDI key 60 "C5".
  for (const Note& n : midi->notes) {
    EXPECT_EQ(n.key, "C5");
    EXPECT_EQ(n.midi_key, 60);
    one_shots += n.length == 0;
    racks.insert(n.rack_channel);
  }
  // 44 notes in pattern 3 have zero length.
  EXPECT_EQ(one_shots, 44);
  EXPECT_EQ(*racks.begin(), 1);
  EXPECT_EQ(*racks.rbegin(), 12);
  // Lowest rack 1, highest 12 and twelve distinct values, so every channel from 1 to 12 is played.
  EXPECT_EQ(racks.size(), 12u);
}

TEST(FlpSamples, MultiChannelPatternWithUnnamedChannels) {
  const fs::path path = samples_dir() / "pyflp_multi-channel_fl20.8.4.flp";
  REQUIRE_SAMPLE(path);
  const Project p = parse_file(path.string()).project;
  for (const Channel& c : p.channels) {
    EXPECT_FALSE(c.name.has_value() && !c.name->empty());
    EXPECT_FALSE(c.display_name.has_value());
  }
  ASSERT_EQ(p.patterns.size(), 1u);
  const auto& notes = p.patterns[0].notes;
  ASSERT_EQ(notes.size(), 2u);
  // Rack indexes are never negative, so a sum of 1 means one note on channel 0 and one on channel
  // 1.
  EXPECT_EQ(notes[0].rack_channel + notes[1].rack_channel, 1);
  for (const Note& n : notes) {
    EXPECT_EQ(n.key, "C5");
    // 384 ticks is four beats at this file's 96 PPQ.
    EXPECT_EQ(n.length, 384u);
    EXPECT_EQ(n.velocity, 100);
  }
}

TEST(FlpSamples, Fl11EightBitTextAndDataFolderPaths) {
  const fs::path path = samples_dir() / "nodeflp_mdl_fl11.1.0.flp";
  REQUIRE_SAMPLE(path);
  const Project p = parse_file(path.string()).project;
  int placeholder_paths = 0;
  for (const Channel& c : p.channels) {
    if (c.sample_path.rfind("%FLStudioData%\\Patches\\", 0) == 0) ++placeholder_paths;
  }
  EXPECT_GT(placeholder_paths, 0);
  // The ampersand shows that the name comes through the 8-bit text path intact.
  EXPECT_EQ(p.channels[6].name, "You & Tomorrow Snare (chopped)");
  // Patterns 2, 3 and 7 hold only step-sequencer dots, which are not turned into notes.
  for (int iid : {2, 3, 7}) {
    const Pattern* pt = pattern_by_iid(p, iid);
    ASSERT_NE(pt, nullptr);
    EXPECT_TRUE(pt->notes.empty());
  }
}

TEST(FlpSamples, Fl25NamesAndPatterns) {
  const fs::path path = samples_dir() / "mcp_ThreeTracks_fl25.1.6.flp";
  REQUIRE_SAMPLE(path);
  const Project p = parse_file(path.string()).project;
  ASSERT_EQ(p.channels.size(), 3u);
  EXPECT_EQ(p.channels[0].name, "FL Keys");
  EXPECT_EQ(p.channels[1].name, "BooBass");
  EXPECT_EQ(p.channels[2].name, "Supersaw Buzz");
  EXPECT_EQ(p.channels[2].plugin_name, "FLEX");
  ASSERT_EQ(p.patterns.size(), 3u);
  EXPECT_EQ(p.patterns[0].name, "Melody");
  EXPECT_EQ(p.patterns[1].name, "Chords");
  EXPECT_EQ(p.patterns[2].name, "Bass");
}

TEST(FlpSamples, Fl8TwentyByteNotesAndRootNotes) {
  const fs::path path = samples_dir() / "lz_ChronoTriggerMusic_fl8.0.0.flp";
  REQUIRE_SAMPLE(path);
  const Project p = parse_file(path.string()).project;
  int root48 = 0;
  // Exactly three channels have root note 48 instead of the usual 60.
  for (const Channel& c : p.channels) root48 += c.keyboard.root_note == 48;
  EXPECT_EQ(root48, 3);
  EXPECT_EQ(p.channels[1].sample_path, "\\Patches\\Packs\\Shapes\\HQ\\HQ_SmoothInvSaw.wav");
  EXPECT_EQ(pattern_by_iid(p, 9)->name, "Main automation");
  // Read as 24-byte records these notes would give impossible keys; as 20-byte records
  // every key is a real note and every note plays an existing channel.
  for (const Pattern& pt : p.patterns) {
    for (const Note& n : pt.notes) {
      EXPECT_LE(n.midi_key, 131);
      // The file has nine channels, so every rack index must be below 9.
      EXPECT_LT(n.rack_channel, 9);
      EXPECT_LE(n.velocity, 128);
    }
  }
}

TEST(FlpSamples, Fl25_2ShortEvent172) {
  const fs::path path = samples_dir() / "mcp_drumsAndChords_fl25.2.2.flp";
  REQUIRE_SAMPLE(path);
  const ParseResult r = parse_file(path.string());
  ASSERT_TRUE(r.ok()) << r.error;
  const Project& p = r.project;
  EXPECT_EQ(p.version, "25.2.2.4864");
  ASSERT_EQ(p.channels.size(), 5u);
  // The project-level name event of FL 25.2 comes before the first channel and names none.
  EXPECT_EQ(p.channels[0].name, "808 Kick");
  // A sample path starting with /Users/ comes through unchanged.
  EXPECT_EQ(p.channels[0].sample_path.rfind("/Users/", 0), 0u);
  EXPECT_EQ(p.channels[4].name, "Praise");
  ASSERT_EQ(p.patterns.size(), 1u);
  EXPECT_EQ(p.patterns[0].notes.size(), 350u);
}

TEST(FlpSamples, Fl9PatternNamesInsideChannelBlocks) {
  const fs::path path = samples_dir() / "nodeflp_TheCastle_19_fl9.0.3.flp";
  REQUIRE_SAMPLE(path);
  const Project p = parse_file(path.string()).project;
  // A large FL 9 project: pattern 110's name is found even though it sits among the channel
  // events.
  EXPECT_EQ(p.channels.size(), 66u);
  EXPECT_EQ(p.channels[0].name, "VEC2 Bassdrums Breakbeat 01");
  const Pattern* pt = pattern_by_iid(p, 110);
  ASSERT_NE(pt, nullptr);
  EXPECT_EQ(pt->name, "chords");
  EXPECT_EQ(pt->notes.size(), 90u);
}

}  // namespace
