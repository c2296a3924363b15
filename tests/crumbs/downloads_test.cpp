// Pure parts of downloads and staging: names, attachment headers, the clipboard's file list,
// the staging folder's names and pruning, FL Studio's search-path values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "crumbs/downloads.h"
#include "platform/clipboard.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/paths.h"

namespace wrenly::crumbs {
namespace {

TEST(CrumbDownloads, Names) {
  // A midi crumb always ends in .mid. A sample gets its source's extension unless its name already
  // has a dot-suffix, and falls back to .wav when the source has no extension or a too-long one.
  // Characters such as ':' and '?' are dropped and spaces collapsed. A stem that is exactly a
  // reserved device name, in any case, gains an underscore.
  struct Case {
    const char* name;
    const char* kind;
    const char* source;
    const char* out;
  } cases[] = {
      {"Kick final.2", "sample", "D:/s/kick.aif", "Kick final.2"},
      {"Kick", "sample", "D:/s/Kick.aif", "Kick.aif"},
      {"Kick", "sample", "D:/s/Kick", "Kick.wav"},
      {"Kick", "sample", "D:/s/Kick.toolongext", "Kick.wav"},
      {"Lead", "midi", "D:/s/lead.wav", "Lead.mid"},
      {"", "midi", "", "crumb.mid"},
      {"Bass: take 2?", "midi", "", "Bass take 2.mid"},
      {"CON", "midi", "", "CON_.mid"},
      {"nul", "sample", "x/nul.wav", "nul_.wav"},
      {"aux.wav", "sample", "x/aux.wav", "aux_.wav"},
      {"Lpt1 hit", "sample", "x/a.wav", "Lpt1 hit.wav"},
  };
  for (const Case& c : cases) EXPECT_EQ(crumbs_download_name(c.name, c.kind, c.source), c.out) << c.name;
}

TEST(CrumbDownloads, AttachmentHeaders) {
  EXPECT_EQ(attachment_disposition("Lead.mid"), "attachment; filename=\"Lead.mid\"");
  EXPECT_EQ(attachment_disposition("Café 808.wav"),
            "attachment; filename=\"Cafe 808.wav\"; filename*=UTF-8''Caf%C3%A9%20808.wav");
  // Each non-ASCII character becomes one underscore in the plain form, even a three-byte one.
  EXPECT_EQ(attachment_disposition("ドラム.mid"),
            "attachment; filename=\"___.mid\"; filename*=UTF-8''%E3%83%89%E3%83%A9%E3%83%A0.mid");
}

TEST(CrumbClipboard, DropFilesBlock) {
  // Each path is written as UTF-16LE code units ending in a zero unit, and the list ends with one
  // more zero unit.
  const std::string block = platform::drop_files_block({"C:\\a.wav", "é😀"});
  const std::string header("\x14\0\0\0" "\0\0\0\0" "\0\0\0\0" "\0\0\0\0" "\x01\0\0\0", 20);
  const std::string first("C\0:\0\\\0a\0.\0w\0a\0v\0\0\0", 18);
  const std::string second("\xE9\0\x3D\xD8\x00\xDE\0\0", 8);  // é, then 😀 as a surrogate pair
  EXPECT_EQ(block, header + first + second + std::string("\0\0", 2));
  EXPECT_EQ(platform::drop_files_block({}), header + std::string("\0\0", 2));
  // An empty file list is refused rather than put on the clipboard.
  EXPECT_FALSE(platform::set_clipboard_files({}));
}

TEST(CrumbStaging, FreeNamesNeverReuseAFileOnDisk) {
  test::TempDir dir;
  dir.write("Kick.wav", "earlier");
  std::set<std::string> claimed;
  // Kick.wav exists on disk, so "(2)" is returned and recorded in claimed.
  EXPECT_EQ(crumbs_stage_target(dir.path(), "Kick.wav", claimed), dir.file("Kick (2).wav"));
  EXPECT_EQ(crumbs_stage_target(dir.path(), "Lead.mid", claimed), dir.file("Lead.mid"));
  EXPECT_EQ(crumbs_stage_target(dir.path(), "LEAD.MID", claimed), dir.file("LEAD (2).MID")) << "claims ignore case";
  // "(2)" is now claimed though not on disk, so the next free name is "(3)".
  EXPECT_EQ(crumbs_stage_target(dir.path(), "Kick.wav", claimed), dir.file("Kick (3).wav"));
}

TEST(CrumbStaging, PruneKeepsTheNewestAndEveryProtectedFile) {
  test::TempDir dir;
  for (int i = 0; i < 10; ++i) dir.write("old" + std::to_string(i) + ".wav", "x", 1'600'000'000 + i);
  // The protected files are older than every old one, so nothing but their protection can keep
  // them.
  const std::set<std::string> fresh = {dir.write("new1.mid", "x", 1'500'000'000), dir.write("new2.mid", "x", 1'500'000'000)};
  crumbs_stage_prune(dir.path(), 5, fresh);
  EXPECT_TRUE(dir.exists("new1.mid"));
  EXPECT_TRUE(dir.exists("new2.mid"));
  // With a limit of 5, the two protected files count toward it, leaving room for the three newest
  // old files, 7 to 9.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(dir.exists("old" + std::to_string(i) + ".wav"), i >= 7) << i;
  // More protected files than may be kept: the others all go, the protected stay.
  crumbs_stage_prune(dir.path(), 1, fresh);
  // The limit of 1 is below the two protected files, so only those two remain.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(util::to_path(dir.path())), {}), 2);
  crumbs_stage_prune(dir.file("missing"), 1, {});  // a folder that cannot be listed is left alone
}

TEST(CrumbExportRoot, ExpandsHomeAndVariables) {
  const char* profile = std::getenv("USERPROFILE");
  // USERPROFILE is preferred when set and non-empty; otherwise HOME.
  const std::string home = profile && *profile ? profile : std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string var = profile && *profile ? "USERPROFILE" : "HOME";
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(expand_user_path("~/Packs"), util::abspath(home + "/Packs"));
  // Surrounding spaces are trimmed before expansion.
  EXPECT_EQ(expand_user_path(" $" + var + "/a "), util::abspath(home + "/a"));
  EXPECT_EQ(expand_user_path("${" + var + "}/b"), util::abspath(home + "/b"));
  EXPECT_EQ(expand_user_path("%" + var + "%/c"), util::abspath(home + "/c"));
  // A reference to an unset variable is left as written.
  EXPECT_EQ(expand_user_path("/x/$WRENLY_SURELY_UNSET/y"), util::abspath("/x/$WRENLY_SURELY_UNSET/y"));
  EXPECT_EQ(expand_user_path(""), "");
}

TEST(CrumbFlBrowser, SearchPathValuesAndSameFolder) {
  struct Case {
    const char* raw;
    const char* out;
  } cases[] = {
      {"\"C:\\Music\\\",\"Wrenly\"", "C:\\Music\\"},
      {"  C:\\Packs , alias", "C:\\Packs"},
      {"\"C:\\Open", "C:\\Open"},
      {" , ", ""},
      {"\"\"", ""},
  };
  // The value is the first comma-separated entry, trimmed and unquoted; an unclosed quote still
  // yields its text, and a blank entry yields "".
  for (const Case& c : cases) EXPECT_EQ(crumbs_fl_search_value_path(c.raw), c.out) << c.raw;
  // Trailing separators, letter case, slash direction and "." segments are ignored, but two empty
  // paths never match.
  EXPECT_TRUE(crumbs_same_folder("C:\\Music\\", "C:\\Music"));
  EXPECT_TRUE(crumbs_same_folder("c:/music/./", "C:\\MUSIC"));
  EXPECT_TRUE(crumbs_same_folder("/", "/"));
  EXPECT_FALSE(crumbs_same_folder("C:\\Music2", "C:\\Music"));
  EXPECT_FALSE(crumbs_same_folder("", ""));
}

}  // namespace
}  // namespace wrenly::crumbs
