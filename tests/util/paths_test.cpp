#include "util/paths.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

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
  for (auto& c : cases) EXPECT_EQ(is_under_resolved(normpath(c.path), normpath(c.root)), c.under) << c.path;
}

TEST(Paths, NormpathCollapsesDotsAndSeparators) {
  EXPECT_EQ(normpath("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(normpath("a/../../b"), "../b");
  EXPECT_EQ(normpath(""), ".");
}

TEST(Paths, ResolutionFollowsLinks) {
  test::TempDir dir;
  dir.mkdir("lib");
  dir.mkdir("outside");
  dir.write("outside/secret.wav", "x");
  std::filesystem::create_directory_symlink(dir.file("outside"), dir.file("lib/link"));
  EXPECT_FALSE(is_path_under_root(dir.file("lib/link/secret.wav"), dir.file("lib")));
  EXPECT_TRUE(is_path_under_root(dir.file("lib/missing/new.wav"), dir.file("lib")));
  EXPECT_TRUE(same_path(dir.file("lib/../outside"), dir.file("outside")));
}

}  // namespace
}  // namespace wrenly::util
