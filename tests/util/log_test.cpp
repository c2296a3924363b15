/*
 * Checks the runtime log: the shape of each line, size-based rotation into zip archives with a cap
 * on how many are kept, and the fallback appender that works on a plain path. The rotation test
 * points the log at a temp folder with configure_log and resets it with a default LogOptions at
 * the end, so later tests do not write into that folder. archives_in lists the archive names
 * sorted.
 */
#include "util/log.h"

#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/time.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <regex>
#include <thread>

namespace wrenly::util {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> archives_in(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(to_path(dir))) {
    std::string n = from_path(e.path().filename());
    // ".log.zip" is 8 characters; requiring a longer name leaves out a file named only the suffix.
    if (n.size() > 8 && n.substr(n.size() - 8) == ".log.zip") out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LogLine, BracketedLocalTimePaddedLevelAndBar) {
  std::regex shape(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] (INFO   |WARNING|ERROR  ) \| .*)");
  EXPECT_TRUE(std::regex_match(format_log_line(now_epoch(), "info", "hello"), shape));
  // Time 0 is enough since only the level text is checked: input of any case is upper-cased and
  // padded to seven characters.
  EXPECT_NE(format_log_line(0, "info", "m").find("] INFO    | m"), std::string::npos);
  EXPECT_NE(format_log_line(0, "WARNING", "m").find("] WARNING | m"), std::string::npos);
  EXPECT_NE(format_log_line(0, "Error", "m").find("] ERROR   | m"), std::string::npos);
  // An unknown level such as "debug" is written as INFO.
  EXPECT_NE(format_log_line(0, "debug", "m").find("] INFO    | m"), std::string::npos);
  // A message with newlines is kept whole: no prefix is added to its second line.
  EXPECT_NE(format_log_line(0, "info", "line1\nline2").find("| line1\nline2"), std::string::npos);
}

TEST(LogRotation, FullLogIsZippedAndOnlyThreeArchivesSurvive) {
  test::TempDir dir;
  std::string log = dir.file("wrenly_runtime.log");
  // A log already at the limit rotates on the next event.
  dir.write("wrenly_runtime.log", std::string(4000, 'x'));
  configure_log(LogOptions{log, false, 4000, 3});
  log_runtime("after rotation");
  flush_log();
  auto archives = archives_in(dir.path());
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_NE(read_file(log).value_or("").find("| after rotation"), std::string::npos);
  int err = 0;
  zip_t* z = zip_open(dir.file(archives[0]).c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(z, 0, 0, &st), 0);
  // The archive's first entry holds all 4000 bytes of the old log.
  EXPECT_EQ(st.size, 4000u);
  zip_close(z);

  for (int round = 0; round < 4; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // 60 lines of over 60 bytes each exceed 4000 bytes, so each round rotates; after four more
    // rounds only three archives are left.
    for (int i = 0; i < 60; ++i) log_runtime("padding padding padding padding padding padding padding " + std::to_string(i));
    flush_log();
  }
  EXPECT_EQ(archives_in(dir.path()).size(), 3u);
  configure_log(LogOptions{});
}

TEST(LogFallback, RenamesALargeLogToDotOneAndAppendsWithoutLevel) {
  test::TempDir dir;
  std::string log = dir.write("wrenly_runtime.log", std::string(100, 'y'));
  // The limit of 100 equals the file's current size, so the old text moves to .1 and the message
  // starts a new file.
  fallback_append(log, "plain message", 100);
  EXPECT_EQ(dir.read("wrenly_runtime.log.1"), std::string(100, 'y'));
  std::string text = dir.read("wrenly_runtime.log");
  // Fallback lines carry the timestamp but no level and no bar.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] plain message\n)")));
}

TEST(LogFallback, UnwritableLogIsSwallowed) {
  EXPECT_NO_THROW(fallback_append("/nonexistent-dir/x/wrenly_runtime.log", "m"));
  // An unknown level must not throw either.
  EXPECT_NO_THROW(log_runtime("m", "bogus-level"));
}

}  // namespace
}  // namespace wrenly::util
