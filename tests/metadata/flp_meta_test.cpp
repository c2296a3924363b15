// Project tempo: the fallback scanner, the cached reader and the real sample projects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "flp/reader.h"
#include "flp_writer.h"
#include "metadata/flp_meta.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace fs = std::filesystem;
namespace flp = wrenly::flp;
using namespace wrenly::metadata;
using wrenly::flp::testing::Bytes;
using wrenly::flp::testing::FlpWriter;
using wrenly::test::TempDir;

namespace {

// Files are written from strings, so byte buffers are converted first.
std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Runs the in-memory scanner, which has no read window, unlike the file-based
// detect_bpm_from_flp_legacy.
std::optional<double> scan(const Bytes& b) { return scan_flp_tempo_head(std::span<const uint8_t>(b)); }

// The tempo is stored as thousandths of a BPM in event 156, so 140000 reads back as 140.0. Two
// other events come first so the scanner has to walk past them.
Bytes project_with_tempo(uint32_t milli_bpm, const std::string& version = "20.8.4.2576") {
  return FlpWriter(version).word(64, 0).byte_event(21, 0).dword(156, milli_bpm).bytes();
}

TEST(LegacyTempoScanner, Cases) {
  Bytes wrong_magic = project_with_tempo(140000);
  // Corrupting byte 0 breaks the file magic.
  wrong_magic[0] = 'X';
  Bytes no_fldt = project_with_tempo(140000);
  // Offset 14 is where the case label below expects the data chunk tag, so overwriting it must
  // make the scan fail.
  no_fldt[14] = 'X';
  // FL 25.2 gives event 172 a 3-byte payload; a 4-byte rule swallows the tempo event's id.
  Bytes fl252 = FlpWriter("25.2.2.4864").fixed(172, {1, 2, 3}).dword(156, 128000).text(194, "tail").bytes();
  Bytes fl251 = FlpWriter("25.1.6.4669").fixed(172, {1, 2, 3, 4}).dword(156, 126000).bytes();
  // A length whose fifth byte still has its high bit set ends the walk.
  Bytes bad_length = FlpWriter().raw({200, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}).dword(156, 140000).bytes();
  // A tempo event cut off by the end of the bytes.
  Bytes cut = project_with_tempo(140000);
  // Dropping the last byte leaves the tempo event's four-byte payload incomplete.
  cut.resize(cut.size() - 1);
  struct Case {
    const char* label;
    Bytes bytes;
    std::optional<double> bpm;
  };
  // Comparisons are exact on optional<double>, so results must be rounded to hundredths. For
  // example, 140125 gives 140.125, which rounds half to even to 140.12. The accepted range is 40
  // to 300 inclusive, and a tempo outside it is skipped rather than ending the scan.
  const std::vector<Case> cases = {
      {"plain tempo", project_with_tempo(140000), 140.0},
      {"fraction", project_with_tempo(93500), 93.5},
      {"two decimals", project_with_tempo(69420), 69.42},
      {"rounded half to even", project_with_tempo(140125), 140.12},
      {"bounds are inclusive", project_with_tempo(40000), 40.0},
      {"upper bound", project_with_tempo(300000), 300.0},
      {"out of range, later one found",
       FlpWriter().dword(156, 30000).word(64, 0).dword(156, 128000).bytes(), 128.0},
      {"only out of range", FlpWriter().dword(156, 300001).dword(156, 39999).bytes(), std::nullopt},
      {"no FLhd", wrong_magic, std::nullopt},
      {"no FLdt at 14", no_fldt, std::nullopt},
      {"FL 25.2 short event 172", fl252, 128.0},
      {"FL 25.1 keeps the 4-byte event 172", fl251, 126.0},
      {"fifth length byte with high bit", bad_length, std::nullopt},
      {"tempo event cut off", cut, std::nullopt},
      {"old tempo events are not read", FlpWriter("8.0.0").word(66, 140).word(93, 0).bytes(), std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  // The label is streamed so a failure names its case.
  for (const Case& c : cases) EXPECT_EQ(scan(c.bytes), c.bpm) << c.label;
}

// The filler is FLP_LEGACY_SCAN_BYTES long. In "late" this pushes the tempo event past the window
// that the file-based scan reads, while in "early" the tempo comes before it.
TEST(LegacyTempoScanner, ReadsOnlyTheFirst256KiB) {
  TempDir dir;
  Bytes filler(FLP_LEGACY_SCAN_BYTES, 'x');
  Bytes early = FlpWriter().dword(156, 120000).blob(238, filler).bytes();
  Bytes late = FlpWriter().blob(238, filler).dword(156, 120000).bytes();
  EXPECT_EQ(detect_bpm_from_flp_legacy(dir.write("early.flp", as_text(early))), 120.0);
  EXPECT_EQ(detect_bpm_from_flp_legacy(dir.write("late.flp", as_text(late))), std::nullopt);
  // The in-memory scan of the same bytes still finds 120, which shows that only the file window
  // hides the event.
  EXPECT_EQ(scan(late), 120.0);  // the event is fine: only the window hides it
  // A missing file gives no tempo rather than an error.
  EXPECT_EQ(detect_bpm_from_flp_legacy(dir.file("missing.flp")), std::nullopt);
}

TEST(FlpParser, AvailableOnceAsked) {
  // After ensure_flp_parser succeeds, the recorded state is expected to be a known true rather
  // than unset.
  EXPECT_TRUE(ensure_flp_parser());
  EXPECT_EQ(flp_parser_state(), std::optional<bool>(true));
}

TEST(FlpMetadata, TempoFromTheReaderAndTheScanner) {
  TempDir dir;
  FlpMetadataReader reader;
  // An empty path, a missing file and a directory all give default metadata.
  EXPECT_EQ(reader.read(""), FlpMetadata{});
  EXPECT_EQ(reader.read(dir.file("missing.flp")), FlpMetadata{});
  EXPECT_EQ(reader.read(dir.path()), FlpMetadata{});
  EXPECT_EQ(reader.read(dir.write("a.flp", as_text(project_with_tempo(93500)))).bpm, 93.5);
  // The reader's tempo is out of range; a later tempo event is in range: the scanner finds it.
  Bytes two = FlpWriter().dword(156, 400000).word(64, 0).dword(156, 128000).bytes();
  const flp::ParseResult parsed = flp::parse_bytes(std::span<const uint8_t>(two));
  // The full parser does report a tempo here, yet the read result is 128. The reader is expected
  // to reject the out-of-range value and let the scanner find the later event.
  ASSERT_TRUE(parsed.project.tempo.has_value());
  EXPECT_EQ(reader.read(dir.write("b.flp", as_text(two))).bpm, 128.0);
  // A valid project with no tempo event gives empty metadata, and so does text that is not a
  // project.
  EXPECT_EQ(reader.read(dir.write("none.flp", as_text(FlpWriter().word(64, 0).bytes()))), FlpMetadata{});
  EXPECT_EQ(reader.read(dir.write("junk.flp", "not a project")), FlpMetadata{});
}

TEST(FlpMetadata, ScannerAloneWhenTheReaderIsUnavailable) {
  TempDir dir;
  std::atomic<int> parses{0};
  FlpTempoSources sources;
  // With the parser reported unavailable, parse must never be called; the count below checks this.
  sources.parser_available = [] { return false; };
  sources.parse = [&](const std::string& p) {
    ++parses;
    return parse_flp_tempo(p);
  };
  FlpMetadataReader reader(sources);
  const std::string path = dir.write("a.flp", as_text(project_with_tempo(141000)));
  EXPECT_EQ(reader.read(path).bpm, 141.0);
  EXPECT_EQ(parses.load(), 0);
  // Without the reader only a found tempo makes an entry.
  EXPECT_EQ(reader.cache_size(), 1u);
  EXPECT_EQ(reader.read(dir.write("none.flp", as_text(FlpWriter().bytes()))), FlpMetadata{});
  EXPECT_EQ(reader.cache_size(), 1u);
}

// The counting lambdas capture this. parses and scans are declared before reader, so they are
// built first, and the object cannot be copied because of the atomics.
struct CountingReader {
  std::atomic<int> parses{0};
  std::atomic<int> scans{0};
  FlpMetadataReader reader;
  explicit CountingReader(size_t max_entries = FLP_META_CACHE_MAX)
      : reader(FlpTempoSources{[] { return true; },
                               [this](const std::string& p) {
                                 ++parses;
                                 return parse_flp_tempo(p);
                               },
                               [this](const std::string& p) {
                                 ++scans;
                                 return detect_bpm_from_flp_legacy(p);
                               }},
               max_entries) {}
};

TEST(FlpMetadataCache, OneParsePerFileVersion) {
  TempDir dir;
  CountingReader c;
  // The final argument sets the file's modification time in seconds, which is part of the cache
  // key.
  const std::string path = dir.write("song.flp", as_text(project_with_tempo(140000)), 1700000000);
  EXPECT_EQ(c.reader.read(path).bpm, 140.0);
  EXPECT_EQ(c.reader.read(path).bpm, 140.0);
  EXPECT_EQ(c.parses.load(), 1);

  // Saved again within the same second with the same size: the same version as far as the key goes.
  dir.write("song.flp", as_text(project_with_tempo(150000)), 1700000000.4);
  EXPECT_EQ(c.reader.read(path).bpm, 140.0);
  EXPECT_EQ(c.parses.load(), 1);

  // A new modification second is a new version.
  ASSERT_TRUE(wrenly::util::set_mtime(path, 1700000005));
  EXPECT_EQ(c.reader.read(path).bpm, 150.0);
  EXPECT_EQ(c.parses.load(), 2);

  // So is a new size.
  dir.write("song.flp", as_text(FlpWriter().word(64, 0).word(64, 1).dword(156, 160000).bytes()), 1700000005);
  EXPECT_EQ(c.reader.read(path).bpm, 160.0);
  EXPECT_EQ(c.parses.load(), 3);
}

TEST(FlpMetadataCache, WhatIsKept) {
  TempDir dir;
  CountingReader c;
  // Read by the reader without a tempo: kept (empty), not parsed again.
  const std::string none = dir.write("none.flp", as_text(FlpWriter().word(64, 0).bytes()));
  c.reader.read(none);
  c.reader.read(none);
  // The parser read the file but found no tempo, so the scanner ran once. The empty result is
  // cached and the second read calls neither source.
  EXPECT_EQ(c.parses.load(), 1);
  EXPECT_EQ(c.scans.load(), 1);
  // Neither source could read it: tried again every time.
  const std::string junk = dir.write("junk.flp", "garbage");
  c.reader.read(junk);
  c.reader.read(junk);
  // Unreadable files are not cached: each of the two reads parses again (1 to 3), and the cache
  // still holds only the tempo-less file.
  EXPECT_EQ(c.parses.load(), 3);
  EXPECT_EQ(c.reader.cache_size(), 1u);
  auto key = flp_cache_key(none);
  ASSERT_TRUE(key);
  EXPECT_TRUE(c.reader.cached(*key));
  // A missing file has no key, since there is no size or mtime to build one from.
  EXPECT_FALSE(flp_cache_key(dir.file("missing.flp")));
}

TEST(FlpMetadataCache, FullCacheDropsItsOldestTenth) {
  TempDir dir;
  std::atomic<int> parses{0};
  // The parser always reports tempo 120 and the scanner finds nothing, so every miss costs exactly
  // one counted parse.
  FlpMetadataReader reader(FlpTempoSources{[] { return true; },
                                           [&](const std::string&) {
                                             ++parses;
                                             return ParsedTempo{true, 120.0};
                                           },
                                           [](const std::string&) { return std::optional<double>(); }});
  std::vector<std::string> paths;
  for (size_t i = 0; i <= FLP_META_CACHE_MAX; ++i) paths.push_back(dir.write("p" + std::to_string(i) + ".flp", "x"));
  for (size_t i = 0; i < FLP_META_CACHE_MAX; ++i) reader.read(paths[i]);
  EXPECT_EQ(reader.cache_size(), FLP_META_CACHE_MAX);
  reader.read(paths[FLP_META_CACHE_MAX]);  // the 1501st distinct file
  // Inserting into a full cache first drops the oldest tenth and then adds the new entry. With
  // 1500 entries, 150 are dropped and one is added, leaving 1351.
  EXPECT_EQ(reader.cache_size(), FLP_META_CACHE_MAX - FLP_META_CACHE_MAX / 10 + 1);
  EXPECT_FALSE(reader.cached(*flp_cache_key(paths[0])));
  // Entries 0 to 149, the oldest tenth, are gone; entry 150 onwards survives.
  EXPECT_FALSE(reader.cached(*flp_cache_key(paths[149])));
  EXPECT_TRUE(reader.cached(*flp_cache_key(paths[150])));
  EXPECT_TRUE(reader.cached(*flp_cache_key(paths[FLP_META_CACHE_MAX])));
  // A dropped file is read again; a kept one is not.
  const int before = parses.load();
  reader.read(paths[150]);
  EXPECT_EQ(parses.load(), before);
  reader.read(paths[0]);
  EXPECT_EQ(parses.load(), before + 1);
}

// ---- Real projects saved by FL Studio ----------------------------------------------------

fs::path samples_dir() {
  // A non-empty environment variable overrides the build-time folder; an empty value is ignored.
  if (const char* env = std::getenv("WRENLY_FLP_SAMPLES_DIR"); env && *env) return fs::path(env);
  return fs::path(WRENLY_FLP_SAMPLES_DIR);
}

std::vector<fs::path> sample_files() {
  std::vector<fs::path> out;
  std::error_code ec;
  // A missing folder gives an empty list, which makes the test skip.
  if (!fs::is_directory(samples_dir(), ec)) return out;
  for (const auto& e : fs::directory_iterator(samples_dir(), ec)) {
    if (e.path().extension() == ".flp") out.push_back(e.path());
  }
  // Sorting gives a stable order, since directory iteration order is unspecified.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FlpSamples, EveryProjectHasItsTempo) {
  const std::vector<fs::path> files = sample_files();
  if (files.empty()) GTEST_SKIP() << "no sample projects in " << samples_dir();
  // Tempos published with the samples.
  const std::map<std::string, double> known = {
      {"pyflp_fl20.8.4.flp", 69.42},       {"pyflp_multi-channel_fl20.8.4.flp", 140.0},
      {"nodeflp_mdl_fl11.1.0.flp", 140.0}, {"mcp_ThreeTracks_fl25.1.6.flp", 130.0},
      {"lz_ChronoTriggerMusic_fl8.0.0.flp", 140.0},
  };
  FlpMetadataReader reader;
  for (const fs::path& p : files) {
    const std::string name = p.filename().string();
    FlpMetadata meta = reader.read(p.string());
    ASSERT_TRUE(meta.bpm.has_value()) << name;
    EXPECT_GE(*meta.bpm, MIN_BPM) << name;
    EXPECT_LE(*meta.bpm, MAX_BPM) << name;
    // Rounding to hundredths must leave the value unchanged, so the BPM carries at most two
    // decimals.
    EXPECT_EQ(*meta.bpm, std::round(*meta.bpm * 100) / 100) << name;
    if (auto it = known.find(name); it != known.end()) {
      EXPECT_DOUBLE_EQ(*meta.bpm, it->second) << name;
    }
    // The scanner reads only the new tempo event; where it finds one it agrees with the reader.
    if (auto legacy = detect_bpm_from_flp_legacy(p.string())) {
      EXPECT_DOUBLE_EQ(*legacy, *meta.bpm) << name;
    }
  }
}

TEST(FlpSamples, ScannerWalksFl252Projects) {
  const fs::path p = samples_dir() / "mcp_drumsAndChords_fl25.2.2.flp";
  if (!fs::is_regular_file(p)) GTEST_SKIP() << "missing sample " << p;
  const flp::ParseResult parsed = flp::parse_file(p.string());
  // ok() is required here, where the earlier test only needed usable().
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  ASSERT_TRUE(parsed.project.tempo.has_value());
  std::optional<double> legacy = detect_bpm_from_flp_legacy(p.string());
  ASSERT_TRUE(legacy.has_value());
  // Tempos are compared as doubles so both routes must give the same rounded value for this
  // version 25.2 project.
  EXPECT_DOUBLE_EQ(*legacy, *parsed.project.tempo);
}

}  // namespace
