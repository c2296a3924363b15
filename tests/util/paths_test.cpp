/*
 * Checks the path helpers: normpath's lexical cleanup on each platform, is_under_resolved
 * comparing whole components, and resolution on disk that follows links and, on Windows, ignores
 * letter case and separator kind. Each case table runs every row through the same check and names
 * the input when a row fails.
 */
#include "util/paths.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

namespace wrenly::util {
namespace {

TEST(Paths, UnderRootComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool under;
  } cases[] = {
      {"/lib/a.wav", "/lib", true},  {"/lib", "/lib", true},      {"/lib2/a.wav", "/lib", false},
      {"/lib/x/../a", "/lib", true}, {"/lib/../etc", "/lib", false}, {"/a", "/", true},
      {"/lib/a", "/lib/", true},
  };
  // Both sides are normalised first, so ".." is resolved before components are compared, and
  // "/lib2" does not count as under "/lib".
  for (auto& c : cases) EXPECT_EQ(is_under_resolved(normpath(c.path), normpath(c.root)), c.under) << c.path;
}

TEST(Paths, NormpathCollapsesDotsAndSeparators) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
#ifdef _WIN32
      {"/a//b/./c/../d/", "\\a\\b\\d"},
      {"a/../../b", "..\\b"},
      {"C:/Beats\\x/../Night.flp", "C:\\Beats\\Night.flp"},
      {"c:\\..\\a\\", "c:\\a"},
      {"C:", "C:"},
#else
      {"/a//b/./c/../d/", "/a/b/d"},
      {"a/../../b", "../b"},
      {"/a\\b/../c", "/c"},  // a backslash is part of a POSIX name
#endif
      {"", "."},
  };
  // Empty input becomes "." on both platforms.
  for (auto& c : cases) EXPECT_EQ(normpath(c.in), c.out) << c.in;
}

#ifdef _WIN32
// Windows: the same file in any letter case and with either separator; the disk decides.
TEST(Paths, WindowsPathsCompareWithoutCaseAfterResolution) {
  test::TempDir dir;
  dir.mkdir("Lib\\Night Drive");
  dir.write("Lib2\\x.wav", "x");
  std::string lib = dir.file("Lib");
  std::string shout = lib;
  // Upper-cases the path and turns backslashes into forward slashes, so the same folder is spelled
  // differently.
  for (char& c : shout) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_TRUE(same_path(shout, lib));
  EXPECT_EQ(path_key(shout + "/night drive"), path_key(lib + "\\Night Drive"));
  EXPECT_EQ(path_key(lib + "\\missing\\New.wav"), path_key(shout + "/MISSING/new.WAV"));
  // Resolution returns the spelling stored on disk, not the spelling asked for.
  EXPECT_EQ(resolve_path(shout + "/night drive"), normpath(lib + "\\Night Drive"));  // the spelling on the disk
  EXPECT_TRUE(is_path_under_root(shout + "/NIGHT DRIVE/a.wav", lib));
  EXPECT_FALSE(is_path_under_root(dir.file("Lib2\\x.wav"), shout));
  // A ".." that leaves lib is judged after resolution and rejected.
  EXPECT_FALSE(is_path_under_root(shout + "/../Lib2/x.wav", lib));
  EXPECT_TRUE(is_under_resolved("C:\\x", "c:\\"));
  EXPECT_EQ(lexical_key("C:/Beats/A.flp"), lexical_key("c:\\beats\\a.FLP"));
}
#endif

TEST(Paths, ResolutionFollowsLinks) {
  test::TempDir dir;
  dir.mkdir("lib");
  dir.mkdir("outside");
  dir.write("outside/secret.wav", "x");
  std::error_code ec;
  std::filesystem::create_directory_symlink(dir.file("outside"), dir.file("lib/link"), ec);
  if (ec) GTEST_SKIP() << "this system makes no directory links: " << ec.message();
  // The link lies inside lib but points outside; resolution follows it, so the file is not under
  // lib.
  EXPECT_FALSE(is_path_under_root(dir.file("lib/link/secret.wav"), dir.file("lib")));
  // A path that does not exist yet still counts as under its root, so files not yet written can be
  // checked.
  EXPECT_TRUE(is_path_under_root(dir.file("lib/missing/new.wav"), dir.file("lib")));
  EXPECT_TRUE(same_path(dir.file("lib/../outside"), dir.file("outside")));
}

}  // namespace
}  // namespace wrenly::util
