// open_path: the allow-list and its refusals, the choice between open, reveal, folder and
// FL Studio, and launch errors, through the recording launcher.
#include "platform/desktop.h"

#include "support/fake_launcher.h"
#include "support/temp_dir.h"
#include "util/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace wrenly::platform {
namespace {

using Action = LaunchAction;
namespace fs = std::filesystem;

class OpenPathTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::FakeLauncher fake;
  // Resets the FL Studio hooks after every test, so a lookup configured by one test cannot reach
  // the next.
  void TearDown() override { configure_desktop({}); }
};

TEST_F(OpenPathTest, RefusesTypesOutsideTheAllowList) {
  dir.write("tool.exe", "MZ");
  dir.write("run.bat", "@echo off");
  dir.write("script.sh", "#!/bin/sh");
  dir.write("README", "no extension");
  dir.write("Shortcut.lnk", "");
  dir.write("archive.tar.gz", "");
  // Files that exist and names that do not are mixed here: the refusal comes from the name's last
  // extension alone, so "trailing.wav.exe" and "archive.tar.gz" fail just as a bare "README" does.
  const char* names[] = {"tool.exe", "run.bat", "script.sh", "README", "Shortcut.lnk", "archive.tar.gz",
                         "missing.exe", "missing.ps1", "trailing.wav.exe"};
  for (const char* name : names) {
    const std::string path = dir.file(name);
    OpenResult r = open_path(path);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_TRUE(r.refused) << name;
    // The message is compared in full and carries the path as given.
    EXPECT_EQ(r.error, "Refusing to open path with disallowed type: " + path) << name;
    EXPECT_FALSE(is_openable_path(path)) << name;
  }
  // The recorded calls stay empty, which shows the check happens before anything reaches the
  // launcher.
  EXPECT_TRUE(fake.calls().empty()) << "nothing may start for a refused type";
}

TEST_F(OpenPathTest, AllowedTypesFoldersAndMissingFiles) {
  dir.mkdir("Beats.exe");  // a folder is always openable, whatever its name
  dir.write("Night Shift (Master).WAV", "");
  dir.write("cover.JPeG", "");
  dir.write("notes.md", "");
  dir.mkdir("Song.logicx");
  // A folder leads to OpenFolder whatever its name. Extensions match without regard to case, as
  // "WAV" and "JPeG" show. "Song.logicx" opens as a folder because it is created as one.
  const struct {
    std::string name;
    Action action;
  } cases[] = {
      {"Beats.exe", Action::OpenFolder},
      {"Night Shift (Master).WAV", Action::Open},
      {"cover.JPeG", Action::Open},
      {"notes.md", Action::Open},
      {"Song.logicx", Action::OpenFolder},
      {"not yet rendered.mp3", Action::Open},  // a missing path is judged by its extension
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(is_openable_path(path)) << c.name;
    OpenResult r = open_path(path);
    EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
    ASSERT_FALSE(fake.calls().empty());
    // Only the newest recorded call is checked, since each loop pass adds one launch.
    EXPECT_EQ(fake.calls().back().action, c.action) << c.name;
    EXPECT_EQ(fake.calls().back().path, path) << c.name;
  }
}

TEST_F(OpenPathTest, NamesThatHideAnotherTypeAreRefused) {
  dir.write("tool.sh", "#!/bin/sh\n");
  dir.write("real.wav", "RIFF");
  std::error_code ec;
  fs::create_symlink(dir.file("tool.sh"), dir.file("song.wav"), ec);
  // Without file links the two link cases below cannot be built, so the whole test is skipped.
  if (ec) GTEST_SKIP() << "this system makes no file links: " << ec.message();
  fs::create_symlink(dir.file("real.wav"), dir.file("alias.wav"));

  // A NUL byte would end the path early on its way to the opener ("tool.sh").
  OpenResult nul = open_path(dir.file("tool.sh") + std::string(1, '\0') + ".wav");
  // The embedded NUL must lead to a refusal and not to an open of the shorter path.
  EXPECT_TRUE(nul.refused);
  EXPECT_FALSE(nul.ok);
  // A link named like audio but leading to a script.
  OpenResult link = open_path(dir.file("song.wav"));
  EXPECT_TRUE(link.refused);
  // The error names the link path, while the refusal follows the link's target.
  EXPECT_EQ(link.error, "Refusing to open path with disallowed type: " + dir.file("song.wav"));
  EXPECT_TRUE(fake.calls().empty());
  // A link to audio is fine.
  EXPECT_TRUE(open_path(dir.file("alias.wav")).ok);
  EXPECT_EQ(fake.calls().size(), 1u);
}

TEST_F(OpenPathTest, PathIsNormalisedBeforeTheCheckAndTheLaunch) {
  dir.write("a/b/take.wav", "");
  // The "x/.." and "." steps are removed before the check, and the launcher receives the shortened
  // path.
  EXPECT_TRUE(open_path(dir.file("a/x/../b/./take.wav")).ok);
  ASSERT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(fake.calls()[0].path, dir.file("a/b/take.wav"));
  // ".." cannot turn a refused name into an allowed one or the reverse.
  EXPECT_TRUE(open_path(dir.file("a/take.wav/../run.exe")).refused);

  // An empty path fails without a refusal flag being checked, but it must carry a message and
  // start nothing.
  OpenResult empty = open_path("");
  EXPECT_FALSE(empty.ok);
  EXPECT_FALSE(empty.error.empty());
  EXPECT_EQ(fake.calls().size(), 1u) << "an empty path must not open the working folder";
}

TEST_F(OpenPathTest, RevealShowsAnExistingFileInItsFolder) {
  const std::string file = dir.write("2021/Velvet.flp", "FLhd");
  const std::string folder = dir.mkdir("2022");
  const std::string missing = dir.file("2021/gone.wav");
  // With the third argument set, an existing file is revealed, a folder is still opened as a
  // folder, and a missing file falls back to a plain Open.
  EXPECT_TRUE(open_path(file, false, true).ok);
  EXPECT_TRUE(open_path(folder, false, true).ok);
  EXPECT_TRUE(open_path(missing, false, true).ok);
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].action, Action::Reveal);
  EXPECT_EQ(calls[1].action, Action::OpenFolder);
  EXPECT_EQ(calls[2].action, Action::Open);
#if defined(__linux__)
  // On Linux, reveal opens the file's parent folder with xdg-open.
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"xdg-open", dir.file("2021")}));
#endif
}

TEST_F(OpenPathTest, PreferDawStartsFlStudioWhenFoundElseTheDefaultApp) {
  const std::string flp = dir.write("Velvet.flp", "FLhd");
  const std::string wav = dir.write("Velvet.wav", "RIFF");
  int lookups = 0;
  std::string found;
  // The lookup counts its calls and returns whatever found holds at that moment; the second hook
  // is left null.
  configure_desktop({[&] {
                       ++lookups;
                       return found;
                     },
                     nullptr});

  found = "/opt/FL Studio/FL64.exe";
  // A project with prefer set and a path found becomes OpenWith, with argv holding the found
  // program and then the project.
  EXPECT_TRUE(open_path(flp, true).ok);
  found = "";
  EXPECT_TRUE(open_path(flp, true).ok);   // not found: default application
  EXPECT_TRUE(open_path(wav, true).ok);   // not a project: no lookup
  EXPECT_TRUE(open_path(flp, false).ok);  // not asked for
  configure_desktop({});
  EXPECT_TRUE(open_path(flp, true).ok);   // no lookup configured yet: not found

  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].action, Action::OpenWith);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/opt/FL Studio/FL64.exe", flp}));
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].action, Action::Open) << i;
  // Only the first two calls consult the lookup: a .wav, prefer set to false, and the reset hooks
  // never call it.
  EXPECT_EQ(lookups, 2);
}

TEST_F(OpenPathTest, LaunchErrorsComeBackAsErrors) {
  const std::string wav = dir.write("a.wav", "");
  // The launcher's failure text comes back unchanged as the error, and refused stays false, so
  // callers can tell a failed launch from a refused type.
  fake.fail_with("cannot start xdg-open: No such file or directory");
  OpenResult r = open_path(wav);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.refused);
  EXPECT_EQ(r.error, "cannot start xdg-open: No such file or directory");
}

TEST(FlStudioHooks, ValidIsTheAnswerUntilConfigured) {
  configure_desktop({});
  // With no hooks configured, any path is reported as valid and returned unchanged, while
  // find_fl_studio returns nothing.
  FlStudioCheck c = validate_fl_studio("C:/FL/FL64.exe");
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.path, "C:/FL/FL64.exe");
  EXPECT_EQ(find_fl_studio(), "");
}

}  // namespace
}  // namespace wrenly::platform
