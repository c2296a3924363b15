// Smoke test of the synthetic library generator: exact counts, realistic names, readable
// files, back-dated times, the same tree for the same seed, and a safe output folder.
#include "synthlib.h"

#include "flp/reader.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

namespace wrenly::synthlib {
namespace {

namespace fs = std::filesystem;

// Single-file projects that walk counts; ext_of lowercases first, so ".FLP" counts as well.
const std::set<std::string> PROJECT_EXTS = {".als", ".cpr", ".flp", ".npr", ".ptx", ".rpp", ".song", ".reason", ".bwproject"};
// Folder-shaped projects: walk counts a directory with one of these extensions as one project and
// never descends into it.
const std::set<std::string> BUNDLE_EXTS = {".logicx", ".band"};
// Audio extensions, used both by walk in the project roots and by the loops over the export roots.
const std::set<std::string> AUDIO_EXTS = {".m4a", ".mp3", ".ogg", ".wav", ".aiff", ".flac"};
// Matches "[rd-master-" or "[rd-render-" followed by eight hex digits and "]", in any letter case;
// walk skips such files before looking at their extension.
const std::regex STAGING(R"(\[rd-(?:master|render)-[0-9a-f]{8}\])", std::regex::icase);

// Lowercased extension with its dot, or empty when there is none, so set lookups ignore letter
// case.
std::string ext_of(const fs::path& p) { return util::to_lower_ascii(util::from_path(p.extension())); }

// What a project scan of one root sees: hidden folders and bundles are not walked, staging
// leftovers are ignored.
struct Seen {
  int projects = 0;
  int audio = 0;
  int project_dirs = 0;
  std::vector<std::string> names;   // stems of projects and audio
  std::vector<fs::path> flps;
};

// Depth first: the folder's own entries are filed before any subfolder is visited. holds_projects
// makes a folder count once, however many projects it holds. Folders whose name starts with a dot
// are neither walked nor counted.
void walk(const fs::path& dir, Seen& seen) {
  bool holds_projects = false;
  std::vector<fs::path> subdirs;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string name = util::from_path(e.path().filename());
    if (e.is_directory()) {
      // Bundles are tested before the hidden-name check; a bundle counts as a project and is never
      // pushed into subdirs.
      if (BUNDLE_EXTS.count(ext_of(e.path()))) {
        ++seen.projects;
        holds_projects = true;
        seen.names.push_back(util::from_path(e.path().stem()));
      } else if (name[0] != '.') {
        subdirs.push_back(e.path());
      }
      continue;
    }
    // The staging check runs before the extension check, so a leftover with a project or audio
    // extension counts as neither.
    if (std::regex_search(name, STAGING)) continue;
    std::string ext = ext_of(e.path());
    if (PROJECT_EXTS.count(ext)) {
      ++seen.projects;
      holds_projects = true;
      seen.names.push_back(util::from_path(e.path().stem()));
      // Only .flp files are collected, because FilesAreReadableAndBackDated parses each of them
      // with flp::parse_file.
      if (ext == ".flp") seen.flps.push_back(e.path());
    } else if (AUDIO_EXTS.count(ext)) {
      ++seen.audio;
      seen.names.push_back(util::from_path(e.path().stem()));
    }
  }
  // Counted after the loop, so a folder adds one however many projects it holds; a folder holding
  // only audio adds nothing.
  if (holds_projects) ++seen.project_dirs;
  // Recursion waits until the directory iterator is finished, so only one iterator per level is
  // open at a time.
  for (auto& d : subdirs) walk(d, seen);
}

// Every file and folder below root: relative path -> size, time and content digest.
std::map<std::string, std::string> listing(const std::string& root) {
  // Keyed by relative path, so trees written to different folders can be compared; std::map orders
  // the keys, so iteration order on disk does not matter.
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(util::to_path(root))) {
    std::string rel = util::from_path(fs::relative(e.path(), util::to_path(root)));
    if (rel == ".synthlib.json") continue;  // holds the run time
    // The truth file is left out too, so the listing covers only the generated library itself.
    if (rel == TRUTH_FILE) continue;
    auto st = util::stat_path(util::from_path(e.path()));
    // Folders carry only their mtime. Files add their size and a SHA-1 of their bytes, so a file
    // of the same size with other content still differs. A file that cannot be read is hashed as
    // empty.
    std::string v = std::to_string(static_cast<long long>(st.mtime));
    if (e.is_regular_file()) v += " " + std::to_string(st.size) + " " + util::sha1_hex(util::read_file(util::from_path(e.path())).value_or(""));
    out[rel] = v;
  }
  return out;
}

// Small enough to keep each test fast; 120 projects in 60 folders gives two per folder on average.
Counts small_counts() {
  Counts c;
  c.projects = 120;
  c.project_folders = 60;
  c.renders = 360;
  c.export_files = 480;
  c.export_folders = 16;
  c.flat_projects = 20;
  c.flat_renders = 40;
  return c;
}

class SynthlibTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  // Each call targets its own subfolder of the fixture's temp dir, so one test can generate
  // several trees side by side.
  Options options(const std::string& sub, uint64_t seed = 7) {
    Options o;
    o.out_dir = tmp.file(sub);
    o.seed = seed;
    o.counts = small_counts();
    return o;
  }
};

TEST_F(SynthlibTest, WritesTheAskedCountsAsAScanWouldSeeThem) {
  Report r = generate(options("lib"));
  ASSERT_TRUE(r.ok) << r.error;
  // Index 0 is taken as the main tree and index 1 as the flat dump by the walks below.
  ASSERT_EQ(r.project_roots.size(), 2u);
  ASSERT_EQ(r.export_roots.size(), 2u);

  Seen main, flat;
  walk(util::to_path(r.project_roots[0]), main);
  walk(util::to_path(r.project_roots[1]), flat);
  EXPECT_EQ(main.projects, 120);
  EXPECT_EQ(main.audio, 360);
  // The generator may write more folders than asked (at least 60), so the scan is checked against
  // the report's own count.
  EXPECT_EQ(main.project_dirs, r.project_folders_written);
  EXPECT_GE(r.project_folders_written, 60);
  EXPECT_EQ(flat.projects, 20);
  EXPECT_EQ(flat.audio, 40);
  // Every flat project sits in a single folder, so the flat walk sees exactly one project folder.
  EXPECT_EQ(flat.project_dirs, 1);

  int export_audio = 0;
  std::set<std::string> export_dirs;
  for (auto& root : r.export_roots)
    for (auto& e : fs::recursive_directory_iterator(util::to_path(root)))
      if (e.is_regular_file() && AUDIO_EXTS.count(ext_of(e.path()))) {
        ++export_audio;
        export_dirs.insert(util::from_path(e.path().parent_path()));
      }
  EXPECT_EQ(export_audio, 480);
  EXPECT_EQ(export_dirs.size(), 16u);  // every export folder holds files when there are enough

  // Extras a scan must skip are there, and counted apart from the projects.
  EXPECT_GT(r.hidden_files, 0);
  // .Trash starts with a dot, so walk skipped it; its presence shows the extras exist but stay out
  // of the counts above.
  EXPECT_TRUE(fs::exists(util::to_path(r.project_roots[0]) / ".Trash"));
}

TEST_F(SynthlibTest, NamesLookLikeAProducersLibrary) {
  Report r = generate(options("lib"));
  ASSERT_TRUE(r.ok) << r.error;
  Seen seen;
  for (auto& root : r.project_roots) walk(util::to_path(root), seen);
  for (auto& root : r.export_roots)
    for (auto& e : fs::recursive_directory_iterator(util::to_path(root)))
      if (e.is_regular_file()) seen.names.push_back(util::from_path(e.path().stem()));

  // Each pattern stands for one naming style; the test needs just one matching name per style
  // among all project, audio and export stems.
  const struct {
    const char* what;
    std::regex re;
  } patterns[] = {
      {"type beat", std::regex("type beat", std::regex::icase)},
      {"BPM number", std::regex(R"((^|\D)(7\d|8\d|9\d|1[0-7]\d)(bpm)?( |$))", std::regex::icase)},
      {"key", std::regex(R"( [A-G][#b]?(m|min|maj| minor| major)?( |$))")},
      {"version", std::regex(R"([ _]v[23]\b)", std::regex::icase)},
      {"(Master)", std::regex(R"(\(Master\))")},
      {"[prod. X]", std::regex(R"(\[prod\. [^\]]+\])")},
      {"collab", std::regex(R"( x | feat\. )")},
  };
  for (auto& p : patterns) {
    // Names from the export roots were added above, so they take part in every pattern search.
    bool found = std::any_of(seen.names.begin(), seen.names.end(), [&](const std::string& n) { return std::regex_search(n, p.re); });
    EXPECT_TRUE(found) << "no name with " << p.what;
  }
  // Any byte at or above 0x80 marks a multi-byte UTF-8 character; the following loop then requires
  // every name to be valid UTF-8.
  EXPECT_TRUE(std::any_of(seen.names.begin(), seen.names.end(), [](const std::string& n) {
    return std::any_of(n.begin(), n.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  })) << "no name with a non-ASCII letter";
  for (auto& n : seen.names) EXPECT_TRUE(util::is_valid_utf8(n)) << n;
}

TEST_F(SynthlibTest, FilesAreReadableAndBackDated) {
  Report r = generate(options("lib"));
  ASSERT_TRUE(r.ok) << r.error;
  Seen seen;
  for (auto& root : r.project_roots) walk(util::to_path(root), seen);
  ASSERT_FALSE(seen.flps.empty());

  // Every FL Studio project reads; a BPM written in its name is its tempo.
  const std::regex bpm_in_name(R"((\d{2,3})bpm)", std::regex::icase);
  // Counts the stems that carry "<digits>bpm"; requiring at least one keeps the tempo comparison
  // from passing with nothing checked.
  int named_bpm = 0;
  for (auto& p : seen.flps) {
    flp::ParseResult res = flp::parse_file(util::from_path(p));
    ASSERT_TRUE(res.ok()) << util::from_path(p) << ": " << res.error;
    ASSERT_TRUE(res.project.tempo.has_value()) << util::from_path(p);
    EXPECT_GE(*res.project.tempo, 60.0);
    EXPECT_LE(*res.project.tempo, 180.0);
    std::smatch m;
    std::string stem = util::from_path(p.stem());
    if (std::regex_search(stem, m, bpm_in_name)) {
      ++named_bpm;
      // Within 0.5: a tempo of 140.3 in a file named "... 140bpm" passes, while 141 would fail.
      EXPECT_NEAR(*res.project.tempo, std::stod(m[1].str()), 0.5) << stem;
    }
  }
  EXPECT_GT(named_bpm, 0);

  // WAV headers agree with the file sizes; times lie between 2017 and mid-2025 over several years.
  double oldest = 1e18, newest = 0;
  int wavs = 0;
  // Walks all of lib, export roots and hidden extras included, skipping the two bookkeeping files
  // written at run time.
  for (auto& e : fs::recursive_directory_iterator(util::to_path(tmp.file("lib")))) {
    if (!e.is_regular_file() || util::from_path(e.path().filename()) == ".synthlib.json") continue;
    if (util::from_path(e.path().filename()) == TRUTH_FILE) continue;
    auto st = util::stat_path(util::from_path(e.path()));
    oldest = std::min(oldest, st.mtime);
    newest = std::max(newest, st.mtime);
    if (ext_of(e.path()) != ".wav") continue;
    ++wavs;
    std::string b = util::read_file(util::from_path(e.path())).value_or("");
    ASSERT_GE(b.size(), 44u);
    // Little-endian 32-bit read at byte offset at; each byte goes through uint8_t first so high
    // bytes do not sign-extend.
    auto u32 = [&](size_t at) {
      return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
             uint32_t(uint8_t(b[at + 3])) << 24;
    };
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    // The RIFF size counts everything after the first 8 bytes, and the data size at offset 40
    // counts everything after a 44-byte header. A 1044-byte file must hold 1036 and 1000, so any
    // extra chunk would fail.
    EXPECT_EQ(u32(4), b.size() - 8);
    EXPECT_EQ(u32(40), b.size() - 44);
  }
  EXPECT_GT(wavs, 0);
  EXPECT_GE(oldest, 1483228800.0);  // 2017-01-01
  EXPECT_LE(newest, 1751241600.0);  // 2025-06-30
  EXPECT_GT(newest - oldest, 4 * 365 * 86400.0);
  // Exact equality: the report's oldest_mtime must be the very minimum found by this scan.
  EXPECT_DOUBLE_EQ(r.oldest_mtime, oldest);
}

// The truth file names every audio file once, with a project that exists for every render.
TEST_F(SynthlibTest, TruthNamesEveryAudioFileAndItsProject) {
  Report r = generate(options("lib"));
  ASSERT_TRUE(r.ok) << r.error;
  const std::string root = tmp.file("lib");
  // Keyed by audio path relative to root; emplace returns false for a path already present, which
  // is reported as "twice".
  std::map<std::string, std::pair<std::string, std::string>> truth;  // audio -> project, kind
  auto lines = util::split(util::read_file(root + "/" + TRUTH_FILE).value_or(""), '\n');
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "audio\tproject\tkind");
  for (size_t i = 1; i < lines.size(); ++i) {
    // Blank lines, such as the one after a trailing newline, are skipped.
    if (lines[i].empty()) continue;
    auto cols = util::split(lines[i], '\t');
    ASSERT_EQ(cols.size(), 3u) << lines[i];
    EXPECT_TRUE(truth.emplace(cols[0], std::make_pair(cols[1], cols[2])).second) << "twice: " << cols[0];
  }
  std::map<std::string, int> kinds;
  for (auto& e : fs::recursive_directory_iterator(util::to_path(root))) {
    std::string ext = ext_of(e.path());
    if (!e.is_regular_file() || !AUDIO_EXTS.count(ext)) continue;
    // Forward slashes make the key match the truth file's spelling on every platform.
    std::string rel = util::forward_slashes(util::from_path(fs::relative(e.path(), util::to_path(root))));
    if (rel.find("[rd-") != std::string::npos) continue;  // staging leftovers belong to nobody
    auto it = truth.find(rel);
    ASSERT_NE(it, truth.end()) << rel;
    const auto& [project, kind] = it->second;
    ++kinds[kind];
    // Exactly the orphans have an empty project column; every other kind names a project.
    EXPECT_EQ(project.empty(), kind == "orphan") << rel;
    if (!project.empty()) {
      // The project path is relative to root, like the audio path, and must exist on disk.
      EXPECT_TRUE(fs::exists(util::to_path(root + "/" + project))) << project;
    }
  }
  EXPECT_GT(kinds["render"], 0);
  EXPECT_GT(kinds["stem"], 0);
  EXPECT_GT(kinds["orphan"], 0);
}

TEST_F(SynthlibTest, SameSeedGivesTheSameTree) {
  ASSERT_TRUE(generate(options("a", 42)).ok);
  Options two = options("b", 42);
  two.jobs = 1;  // thread count must not matter
  ASSERT_TRUE(generate(two).ok);
  ASSERT_TRUE(generate(options("c", 43)).ok);
  // a and b share seed 42 and differ only in thread count; c uses seed 43.
  auto a = listing(tmp.file("a")), b = listing(tmp.file("b")), c = listing(tmp.file("c"));
  // More than 1000 entries keeps a and b from matching merely because both are empty.
  EXPECT_GT(a.size(), 1000u);
  EXPECT_EQ(a, b);
  // A different seed must change at least one path, size, time or digest.
  EXPECT_NE(a, c);
}

TEST_F(SynthlibTest, OutputFolderIsNeverClobbered) {
  // A folder with someone else's files is refused and left alone.
  tmp.write("mine/keep.txt", "precious");
  Options foreign = options("mine");
  // force is on to show that even --force does not overwrite a folder that was not written by the
  // generator.
  foreign.force = true;
  Report r = generate(foreign);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("not written by synthlib"), std::string::npos) << r.error;
  EXPECT_EQ(tmp.read("mine/keep.txt"), "precious");

  // An earlier tree needs --force, then is replaced by exactly the new tree.
  Options o = options("lib");
  ASSERT_TRUE(generate(o).ok);
  auto first = listing(tmp.file("lib"));
  // A stray file is added, so the second run without force must refuse and leave it in place.
  tmp.write("lib/Projects/stray.flp", "x");
  r = generate(o);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("--force"), std::string::npos) << r.error;
  EXPECT_TRUE(tmp.exists("lib/Projects/stray.flp"));
  o.force = true;
  ASSERT_TRUE(generate(o).ok);
  // With force the stray file is gone and the listing, mtimes included, equals the first run's.
  EXPECT_EQ(listing(tmp.file("lib")), first);
}

TEST_F(SynthlibTest, RefusesImpossibleCounts) {
  const struct {
    const char* what;
    // Each case changes a fresh copy of small_counts, so only one count is wrong at a time.
    void (*change)(Counts&);
  } cases[] = {
      {"more folders than projects", [](Counts& c) { c.project_folders = c.projects + 1; }},
      {"projects without folders", [](Counts& c) { c.project_folders = 0; }},
      {"renders without projects", [](Counts& c) { c.projects = 0; c.project_folders = 0; }},
      {"export files without folders", [](Counts& c) { c.export_folders = 0; }},
      {"negative count", [](Counts& c) { c.renders = -1; }},
  };
  for (auto& k : cases) {
    Options o = options("bad");
    k.change(o.counts);
    Report r = generate(o);
    EXPECT_FALSE(r.ok) << k.what;
    EXPECT_FALSE(r.error.empty()) << k.what;
    // No Projects folder shows the counts are refused before anything is written.
    EXPECT_FALSE(tmp.exists("bad/Projects")) << k.what;
  }
}

TEST_F(SynthlibTest, BenchPresetMatchesTheBenchmarkLibrary) {
  Counts c;
  ASSERT_TRUE(preset_counts("bench", c));
  EXPECT_EQ(c.projects, 5000);
  EXPECT_EQ(c.project_folders, 2500);
  EXPECT_EQ(c.renders, 15000);
  EXPECT_EQ(c.export_files, 30000);
  EXPECT_EQ(c.export_folders, 1000);
  EXPECT_EQ(c.flat_projects, 800);
  EXPECT_EQ(c.flat_renders, 1500);
  // An unknown preset name makes preset_counts return false.
  EXPECT_FALSE(preset_counts("huge", c));
}

TEST_F(SynthlibTest, CommandLinePrintsTheSettingsRoots) {
  std::string out = tmp.file("cli");
  // With --json the tool prints its report as a JSON object on stdout, which is parsed below.
  auto res = platform::run_process({SYNTHLIB_EXE, "--out", out, "--preset", "tiny", "--seed", "3", "--json"}, 60);
  ASSERT_TRUE(res.started) << res.error;
  ASSERT_EQ(res.exit_code, 0) << res.err;
  util::Json j = util::parse_or_discard(res.out);
  ASSERT_TRUE(j.is_object()) << res.out;
  // Roots are the out folder joined with forward slashes, Projects first and then Flat Dump.
  EXPECT_EQ(j["project_roots"], util::Json::array({out + "/Projects", out + "/Flat Dump"}));
  EXPECT_EQ(j["export_roots"], util::Json::array({out + "/Exports", out + "/Bounces"}));
  EXPECT_EQ(j["projects"], 50);

  // The same folder again without --force is refused with exit status 1, and the error names
  // --force.
  auto text = platform::run_process({SYNTHLIB_EXE, "--out", out, "--preset", "tiny"}, 60);
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_NE(text.err.find("--force"), std::string::npos) << text.err;

  auto bad = platform::run_process({SYNTHLIB_EXE, "--preset", "tiny"}, 60);
  // A missing --out is a usage error with status 2, kept apart from the status 1 of a refused
  // folder.
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("--out DIR is required"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace wrenly::synthlib
