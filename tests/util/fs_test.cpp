/*
 * Checks the file helpers. atomic_write must replace a file and leave no temporary behind, even
 * when it fails. The path-piece helpers must split on both kinds of separator. stat_path must
 * report a file's size, a mtime the test set, and when a path does not exist. count_entries counts
 * only a folder's direct entries, which is how each test finds a leftover temporary file.
 */
#include "util/fs.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace wrenly::util {
namespace {

size_t count_entries(const std::string& dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(to_path(dir))) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  std::string target = dir.write("config.json", "old");
  // The last two arguments set the temporary's prefix and suffix; a single entry afterwards shows
  // the temporary was renamed onto the target, not left beside it.
  atomic_write(target, "new", "wrenly_config_", ".tmp");
  EXPECT_EQ(dir.read("config.json"), "new");
  EXPECT_EQ(count_entries(dir.path()), 1u);
}

TEST(AtomicWrite, FailureKeepsTheOldFileAndRemovesTheTemporary) {
  test::TempDir dir;
  // The target is a non-empty folder: the final rename fails after the temporary was written.
  dir.write("target/inner.txt", "keep");
  EXPECT_THROW(atomic_write(dir.file("target"), "data"), std::runtime_error);
  EXPECT_EQ(dir.read("target/inner.txt"), "keep");
  // One entry means only "target" is left: the temporary written before the rename failed was
  // removed.
  EXPECT_EQ(count_entries(dir.path()), 1u);
  // A missing folder fails before anything is written.
  EXPECT_THROW(atomic_write(dir.file("missing/x.json"), "data"), std::runtime_error);
}

TEST(PathPieces, SplitBothSeparators) {
  EXPECT_EQ(base_name("C:\\Beats\\song.flp"), "song.flp");
  EXPECT_EQ(base_name("/a/b/"), "b");
  EXPECT_EQ(dir_name("/a/b/c.wav"), "/a/b");
  // Only the last dot counts and letter case is kept; a name whose only dot leads it, like
  // ".hidden", has no extension.
  EXPECT_EQ(extension("beat.v2.FLP"), ".FLP");
  EXPECT_EQ(extension(".hidden"), "");
  EXPECT_EQ(stem("/x/beat.v2.flp"), "beat.v2");
}

TEST(FileStat, ReadsSizeAndSetMtime) {
  test::TempDir dir;
  std::string f = dir.write("a.wav", "12345", 1500000000.5);
  FileStat st = stat_path(f);
  EXPECT_TRUE(st.is_file);
  EXPECT_EQ(st.size, 5u);
  EXPECT_NEAR(st.mtime, 1500000000.5, 1e-3);
  EXPECT_FALSE(stat_path(dir.file("nope")).exists);
}

}  // namespace
}  // namespace wrenly::util
