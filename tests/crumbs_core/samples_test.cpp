// Extraction over the real FL Studio projects (outside the repository; skipped without them)
// and over damaged copies of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "crumbs_core/index.h"
#include "fixtures.h"
#include "util/fs.h"
#include "util/paths.h"

namespace wrenly::crumbs {
namespace {

namespace fs = std::filesystem;

// Collects the .flp files lying directly in WRENLY_FLP_SAMPLES_DIR, sorted so every run sees the
// same order. A missing or unreadable folder gives an empty list, which the tests take as a reason
// to skip.
std::vector<std::string> sample_projects() {
  std::vector<std::string> out;
  const fs::path dir(WRENLY_FLP_SAMPLES_DIR);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".flp") out.push_back(util::from_path(e.path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RealProjects, EveryProjectGivesCrumbs) {
  testing::ConfigGuard guard;
  const auto projects = sample_projects();
  if (projects.empty()) GTEST_SKIP() << "no sample folder";
  test::TempDir dir;
  auto c = open_index(dir.file("crumbs_index.db"), "test");
  const nlohmann::json r = build_index(*c, projects, {}, {.batch_sleep = 0});
  EXPECT_EQ(r["phase"], "ready");
  EXPECT_EQ(r["parsed_projects"], projects.size());
  for (const std::string& p : projects) {
    // For each project, counts its crumbs through the project_key join. Every project must have at
    // least one crumb and a ppq of 96.
    auto st = c->db.prepare(
        "SELECT COUNT(*), SUM(c.kind = 'midi'), MAX(p.ppq) FROM crumb c JOIN project p USING (project_key) "
        "WHERE p.path = ?");
    // The index stores absolute paths, so the listed path is made absolute before it is bound.
    st.bind(1, std::string_view(util::abspath(p)));
    ASSERT_TRUE(st.step());
    EXPECT_GT(st.column_int(0), 0) << p;
    EXPECT_EQ(st.column_int(2), 96) << p;
  }
}

TEST(RealProjects, KnownContentOfTheDrumsAndChordsProject) {
  testing::ConfigGuard guard;
  const std::string path = std::string(WRENLY_FLP_SAMPLES_DIR) + "/mcp_drumsAndChords_fl25.2.2.flp";
  if (!util::file_exists(path)) GTEST_SKIP() << "sample absent";
  const Extraction r = extract_crumbs(path);
  ASSERT_EQ(r.project.parsed_ok, 1);
  // rfind(prefix, 0) == 0 means the version starts with "25.2.2". A missing version becomes "",
  // where rfind gives npos and the check fails.
  EXPECT_EQ(r.project.flp_version.value_or("").rfind("25.2.2", 0), 0u);
  ASSERT_TRUE(r.project.tempo);
  size_t midi = 0;
  for (const CrumbRecord& c : r.crumbs) {
    if (c.kind != "midi") continue;
    ++midi;
    // Every midi crumb must carry a positive note count and a fingerprint that begins with
    // "sha256:".
    EXPECT_GT(*c.note_count, 0);
    EXPECT_TRUE(c.fingerprint && c.fingerprint->rfind("sha256:", 0) == 0);
  }
  EXPECT_GT(midi, 0u);
}

// Truncated and bit-flipped copies of every sample: extraction must end, answer a row and
// never throw. Seeded, so a failure repeats. WRENLY_CRUMBS_CORPUS names a further folder of
// inputs (the fuzzer's corpus) to run as they are.
TEST(RealProjects, DamagedCopiesNeverCrash) {
  testing::ConfigGuard guard;
  auto projects = sample_projects();
  std::vector<std::string> corpus;
  if (const char* extra = std::getenv("WRENLY_CRUMBS_CORPUS")) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(extra), ec)) corpus.push_back(util::from_path(e.path()));
  }
  if (projects.empty() && corpus.empty()) GTEST_SKIP() << "no sample folder";
  test::TempDir dir;
  // The fixed seed makes every run flip the same positions to the same values.
  std::mt19937 rng(20);
  int runs = 0;
  auto run = [&](const std::string& bytes) {
    const std::string p = dir.write("case.flp", bytes);
    const Extraction r = extract_crumbs(p);
    // Whatever the damage, parsed_ok is 1 exactly when no parse_error was recorded.
    EXPECT_EQ(r.project.parsed_ok == 1, !r.project.parse_error.has_value());
    ++runs;
  };
  for (const std::string& p : projects) {
    const std::string bytes = util::read_file(p).value_or("");
    // For a 700-byte sample the cuts are 0, 10, 30, 100, 233 and 699 bytes. For an empty sample,
    // size() - 1 wraps to the largest size_t, and min brings that back to 0.
    for (size_t cut : {size_t{0}, size_t{10}, size_t{30}, bytes.size() / 7, bytes.size() / 3, bytes.size() - 1}) {
      run(bytes.substr(0, std::min(cut, bytes.size())));
    }
    for (int k = 0; k < 20; ++k) {
      std::string damaged = bytes;
      // Up to 8 random bytes are overwritten; a position can repeat, so fewer may change. The
      // empty check avoids a modulo by zero.
      for (int flips = 0; flips < 8 && !damaged.empty(); ++flips) {
        damaged[rng() % damaged.size()] = static_cast<char>(rng());
      }
      run(damaged);
    }
  }
  // Corpus inputs are run unchanged, with no cuts or flips.
  for (const std::string& p : corpus) run(util::read_file(p).value_or(""));
  // Guards against the case where no input at all was exercised.
  EXPECT_GT(runs, 0);
}

}  // namespace
}  // namespace wrenly::crumbs
