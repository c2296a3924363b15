// FL Studio's data folders and the expansion of sample path placeholders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flp/reader.h"
#include "metadata/fl_paths.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/paths.h"

namespace fs = std::filesystem;
using namespace wrenly::metadata;
using wrenly::test::TempDir;
namespace util = wrenly::util;

namespace {

// An FL Studio installation and user folder laid out the way the registry describes them.
struct FlTree {
  // Declared first so the temporary folder exists before the mkdir initializers below run, since
  // members are built in declaration order.
  TempDir dir;
  std::string shared = dir.mkdir("Shared");
  std::string user = dir.mkdir("Shared/FL Studio");
  std::string install = dir.mkdir("Program Files/Image-Line/FL Studio 21");
  // The Data folder sits inside the install folder, which is where the tests expect the factory
  // data folder to be found.
  std::string data = dir.mkdir("Program Files/Image-Line/FL Studio 21/Data");
  std::string home = dir.mkdir("home");
};

// The user folder is expected to be the "shared data" value with an "FL Studio" subfolder
// appended, and the factory folder is expected to be the install path plus "Data".
TEST(FlDataDirs, WindowsRegistryValues) {
  FlTree t;
  FlDataDirInputs in;
  in.os = HostOs::windows;
  in.home = t.home;
  // Names are matched trimmed and without regard to case.
  in.registry = {{"Other", "x"}, {" Shared Data ", t.shared}, {"INSTALL PATH", t.install}};
  FlDataDirs d = find_fl_data_dirs(in);
  EXPECT_EQ(d.user_data_dir, util::normpath(t.user));
  EXPECT_EQ(d.factory_data_dir, util::normpath(t.data));
  EXPECT_EQ(d.install_dir, util::normpath(t.install));
}

TEST(FlDataDirs, OnlyFoldersThatExist) {
  FlTree t;
  FlDataDirInputs in;
  in.os = HostOs::windows;
  in.home = t.home;
  // Both registry values point at folders that were never created, so every field is expected to
  // come back empty.
  in.registry = {{"shared data", t.dir.file("nowhere")}, {"install path", t.dir.file("no install")}};
  EXPECT_EQ(find_fl_data_dirs(in), FlDataDirs{});
  // Without a user folder from the registry, Documents\Image-Line\FL Studio in the home folder.
  const std::string docs = t.dir.mkdir("home/Documents/Image-Line/FL Studio");
  EXPECT_EQ(find_fl_data_dirs(in).user_data_dir, util::normpath(docs));
  // With no registry values at all, the same fallback still applies.
  in.registry.clear();
  EXPECT_EQ(find_fl_data_dirs(in).user_data_dir, util::normpath(docs));
}

TEST(FlDataDirs, OtherSystems) {
  FlTree t;
  const std::string docs = t.dir.mkdir("home/Documents/Image-Line/FL Studio");
  FlDataDirInputs in;
  in.home = t.home;
  in.registry = {{"shared data", t.shared}, {"install path", t.install}};
  // On macOS the registry is ignored and only the documents fallback is used, so the install and
  // factory fields stay empty strings.
  in.os = HostOs::macos;
  EXPECT_EQ(find_fl_data_dirs(in), (FlDataDirs{util::normpath(docs), "", ""}));
  // On other systems nothing is found, even though the documents folder exists.
  in.os = HostOs::other;
  EXPECT_EQ(find_fl_data_dirs(in), FlDataDirs{});
}

TEST(SamplePaths, Resolution) {
  const FlDataDirs dirs{"/fl/user", "/fl/install/Data", "/fl/install"};
  struct Case {
    const char* raw;
    std::string expected;
  };
  // The cases expect placeholder names to match in any case, runs of mixed slashes to collapse,
  // surrounding spaces to be trimmed, and unknown placeholders, absolute paths and rooted paths to
  // pass through unchanged. The ".", empty and blank inputs all give "".
  const std::vector<Case> cases = {
      {"%FLStudioUserData%\\Audio\\Rendered\\Night Shift.wav", "/fl/user/Audio/Rendered/Night Shift.wav"},
      {"%flstudiouserdata%/Audio/x.wav", "/fl/user/Audio/x.wav"},
      {"%FLSTUDIOUSERDATA%\\\\/x.wav", "/fl/user/x.wav"},
      {"%FLStudioUserData%", "/fl/user"},
      {"  %FLStudioUserData%\\x.wav  ", "/fl/user/x.wav"},
      // The stored text already holds the Data folder.
      {"%FLStudioFactoryData%\\Data\\Patches\\Packs\\Drums\\Kicks\\22in Kick.wav",
       "/fl/install/Data/Patches/Packs/Drums/Kicks/22in Kick.wav"},
      // FL 11 and 12 name the Data folder itself.
      {"%FLStudioData%\\Patches\\Packs\\Drums\\Kick.wav", "/fl/install/Data/Patches/Packs/Drums/Kick.wav"},
      {"%USERPROFILE%\\Samples\\kick.wav", "%USERPROFILE%\\Samples\\kick.wav"},
      {"C:\\Samples\\kick.wav", "C:\\Samples\\kick.wav"},
      {"\\Patches\\Packs\\kick.wav", "\\Patches\\Packs\\kick.wav"},
      {"", ""},
      {".", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    // Resolved paths come back in the platform's normal form.
    const bool resolved = c.expected.rfind("/fl/", 0) == 0;
    EXPECT_EQ(resolve_flp_sample_path(c.raw, dirs), resolved ? util::normpath(c.expected) : c.expected) << c.raw;
  }
}

TEST(SamplePaths, FoldersNotFoundLeaveTheTextAlone) {
  // With every folder empty, each known placeholder is left as written instead of becoming a path
  // with a missing root.
  const FlDataDirs none;
  for (const char* raw : {"%FLStudioUserData%\\Audio\\x.wav", "%FLStudioFactoryData%\\Data\\x.wav", "%FLStudioData%\\x.wav"}) {
    EXPECT_EQ(resolve_flp_sample_path(raw, none), raw);
  }
}

TEST(SamplePaths, StockSampleOfARealProjectIsFound) {
  // The samples folder comes from a build-time macro; the test skips instead of failing when the
  // project is absent.
  const fs::path project = fs::path(WRENLY_FLP_SAMPLES_DIR) / "pyflp_fl20.8.4.flp";
  if (!fs::is_regular_file(project)) GTEST_SKIP() << "missing sample " << project;
  const wrenly::flp::ParseResult r = wrenly::flp::parse_file(project.string());
  ASSERT_TRUE(r.usable()) << r.error;
  std::string stored;
  for (const auto& ch : r.project.channels) {
    // Keeps the last channel whose stored path begins with the factory placeholder.
    if (ch.sample_path.rfind("%FLStudioFactoryData%", 0) == 0) stored = ch.sample_path;
  }
  ASSERT_FALSE(stored.empty());
  FlTree t;
  const std::string kick = t.dir.write("Program Files/Image-Line/FL Studio 21/Data/Patches/Packs/Drums/Kicks/22in Kick.wav", "RIFF");
  const FlDataDirs dirs{util::normpath(t.user), util::normpath(t.data), util::normpath(t.install)};
  const std::string resolved = resolve_flp_sample_path(stored, dirs);
  EXPECT_TRUE(util::file_exists(resolved)) << resolved;
  // same_path is used because resolved and kick may differ in separators or normalisation while
  // naming the same file.
  EXPECT_TRUE(util::same_path(resolved, kick));
}

TEST(SamplePaths, ProcessWideFolders) {
  // The folders are process-wide, so they are saved and put back to avoid leaking into other
  // tests. EXPECT failures do not return early, so the restore still runs.
  const FlDataDirs saved = fl_data_dirs();
  set_fl_data_dirs({"/u", "/i/Data", "/i"});
  EXPECT_EQ(fl_user_data_dir(), "/u");
  EXPECT_EQ(fl_factory_data_dir(), "/i/Data");
  // The overload without folders uses the process-wide ones set above.
  EXPECT_EQ(resolve_flp_sample_path("%FLStudioUserData%\\a.wav"), util::normpath("/u/a.wav"));
  set_fl_data_dirs(saved);
}

}  // namespace
