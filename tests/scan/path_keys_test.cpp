// Keys taken in bulk must be exactly the keys of norm_project_path, links and missing parts included:
// a differing key makes an incremental pass drop or duplicate a row.
#include "scan/path_keys.h"

#include "scan/identity.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace wrenly::scan {
namespace {

namespace fs = std::filesystem;

// A library with links in every position a key can meet them.
struct LinkedLibrary {
  test::TempDir t;
  std::string lib;
  bool links = true;

  LinkedLibrary() {
    t.write("lib/A/song.flp", "x");
    t.write("lib/A/Deep/er/beat.flp", "x");
    t.write("outside/Sub/far.flp", "x");
    lib = t.file("lib");
    try {
      fs::create_directory_symlink(t.file("lib/A"), t.file("lib/B"));           // a folder link under the root
      fs::create_directory_symlink(t.file("outside"), t.file("lib/A/Out"));     // a link in the middle of a path
      fs::create_symlink(t.file("lib/A/song.flp"), t.file("lib/A/alias.flp"));  // a project that is a link
      fs::create_symlink(t.file("lib/A/nowhere.flp"), t.file("lib/A/dangling.flp"));
    } catch (const fs::filesystem_error&) {
      links = false;  // no links on this system: the plain cases still run
    }
  }

  std::vector<std::string> projects() const {
    std::vector<std::string> out = {
        t.file("lib/A/song.flp"),        t.file("lib/A/Deep/er/beat.flp"), t.file("lib/A/missing.flp"),
        t.file("lib/Gone/x.flp"),        t.file("lib/A/../A/song.flp"),    t.file("lib/A/./song.flp"),
        t.file("lib/A/Deep/er/"),        lib,                              "",
        ".",                             "relative/beat.flp",              "/",
    };
    if (links)
      for (const char* rel : {"lib/B/song.flp", "lib/B/missing.flp", "lib/A/Out/Sub/far.flp", "lib/A/alias.flp",
                              "lib/A/dangling.flp", "lib/B/../A/song.flp", "lib/A/Out/Gone/x.flp"})
        out.push_back(t.file(rel));
    return out;
  }
};

TEST(PathKeys, GiveTheKeysOfResolvingEachPath) {
  LinkedLibrary f;
  const settings::Values values;
  const ProjectWalk walk = walk_project_roots({f.lib}, values);
  ASSERT_FALSE(walk.listed.empty());
  PathKeys from_walk(&walk), alone;
  // Each path twice: what a key remembers must still be right the second time.
  for (int round = 0; round < 2; ++round)
    for (const std::string& p : f.projects()) {
      SCOPED_TRACE(p);
      const std::string expected = norm_project_path(p);
      EXPECT_EQ(from_walk.project(p), expected);
      EXPECT_EQ(alone.project(p), expected);
      EXPECT_EQ(from_walk.folder(p), expected);
      EXPECT_EQ(alone.folder(p), expected);
    }
}

}  // namespace
}  // namespace wrenly::scan
