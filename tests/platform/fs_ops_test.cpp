/*
 * Checks the no-replace file operations against real temporary folders. Every rename, move or copy
 * must fail with FsError::Exists instead of overwriting, and must report NotFound for a missing
 * source. On success the content and modification time must come through. On non-Windows systems
 * the two detail rename strategies go through the same checks as the public calls, links are
 * renamed as links, and a move to a folder on another file system must fall back from CrossDevice
 * to copy-then-remove with times and permission bits kept. Directory listings confirm that no
 * temporary file is left behind.
 */
#include "platform/fs_ops.h"

#include "support/temp_dir.h"
#include "util/fs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wrenly::platform {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

double mtime_of(const std::string& p) { return util::stat_path(p).mtime; }

// Every way of renaming must leave an existing target alone, whatever created it and when.
TEST(FsOps, RenameNeverReplacesAnExistingTarget) {
  struct Variant {
    const char* name;
    std::function<FsResult(const std::string&, const std::string&)> rename;
  };
  std::vector<Variant> variants = {{"rename_no_replace", rename_no_replace}, {"move_no_replace", move_no_replace}};
#ifndef _WIN32
  // The two detail strategies are checked directly, so each must keep the guarantee on its own,
  // whichever one rename_no_replace picks.
  variants.push_back({"by link", detail::rename_no_replace_by_link});
  variants.push_back({"by claim", detail::rename_no_replace_by_claim});
#endif
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    TempDir d;
    std::string from = d.write("a.flp", "source");
    std::string to = d.write("b.flp", "someone else's file");
    FsResult r = v.rename(from, to);
    EXPECT_FALSE(r.ok);
    // The failure must be typed as Exists, and both files must keep their exact content
    // afterwards.
    EXPECT_EQ(r.kind, FsError::Exists);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(d.read("a.flp"), "source");
    EXPECT_EQ(d.read("b.flp"), "someone else's file");

    // A free name: the file arrives with its content and time, the old name is gone.
    std::string free_to = d.file("c.flp");
    // The source gets a known time first, so the check below shows the rename kept it and did not
    // write a new file.
    util::set_mtime(from, 1600000000);
    r = v.rename(from, free_to);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(d.exists("a.flp"));
    EXPECT_EQ(d.read("c.flp"), "source");
    EXPECT_DOUBLE_EQ(mtime_of(free_to), 1600000000);

    // A missing source must fail as NotFound and must not leave an empty target behind.
    r = v.rename(d.file("missing.flp"), d.file("d.flp"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.kind, FsError::NotFound);
    EXPECT_FALSE(d.exists("d.flp"));
  }
}

#ifndef _WIN32
TEST(FsOps, RenamingALinkMovesTheLinkNotItsTarget) {
  for (auto rename : {rename_no_replace, detail::rename_no_replace_by_link, detail::rename_no_replace_by_claim}) {
    TempDir d;
    std::string target = d.write("real/beat.flp", "project");
    fs::create_symlink(target, d.file("link.flp"));
    ASSERT_TRUE(rename(d.file("link.flp"), d.file("renamed.flp")).ok);
    EXPECT_TRUE(fs::is_symlink(d.file("renamed.flp")));
    // symlink_status does not follow the link, so this proves the old link entry itself is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(d.file("link.flp"))));
    EXPECT_EQ(d.read("real/beat.flp"), "project");
  }
}
#endif

TEST(FsOps, CopyKeepsContentTimesAndNeverReplaces) {
  TempDir d;
  // Over 3 MiB and not a round size, filled with a shifting byte pattern, so a dropped or repeated
  // chunk would change the compared content.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  std::string src = d.write("Night Shift.flp", big, 1650000000.5);
  FsResult r = copy_file_no_replace(src, d.file("Night Shift v2.flp"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(d.read("Night Shift v2.flp"), big);
  // The source time has half a second in it; a 1 ms tolerance keeps the fraction that a
  // whole-second copy would lose.
  EXPECT_NEAR(mtime_of(d.file("Night Shift v2.flp")), 1650000000.5, 1e-3);
  EXPECT_EQ(d.read("Night Shift.flp"), big);

  d.write("taken.flp", "keep me");
  r = copy_file_no_replace(src, d.file("taken.flp"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.kind, FsError::Exists);
  EXPECT_EQ(d.read("taken.flp"), "keep me");

  // Nothing but the three files: no temporary copy is left behind by either call.
  size_t n = 0;
  for (auto& e : fs::directory_iterator(d.path())) {
    (void)e;
    ++n;
  }
  // Three entries: the source, its copy, and taken.flp.
  EXPECT_EQ(n, 3u);

  r = copy_file_no_replace(d.file("nothing.flp"), d.file("x.flp"));
  EXPECT_EQ(r.kind, FsError::NotFound);
  // Passing a folder as the source must fail and must create nothing at the target name.
  r = copy_file_no_replace(d.path(), d.file("folder-copy"));  // folders are not copied
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(d.exists("folder-copy"));
}

#ifndef _WIN32
// A folder on another file system (RAM disk), or none when the machine has no such folder.
struct OtherFileSystemDir {
  std::string path;
  OtherFileSystemDir(const std::string& near) {
    char tmpl[] = "/dev/shm/wrenly-fsops-XXXXXX";
    // mkdtemp fills in the XXXXXX; if /dev/shm is missing, path stays empty and the test skips.
    if (!::mkdtemp(tmpl)) return;
    struct stat a, b;
    // A folder on the same device as near is useless for a cross-device test, so it is removed and
    // path stays empty.
    if (::stat(tmpl, &a) != 0 || ::stat(near.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
      ::rmdir(tmpl);
      return;
    }
    path = tmpl;
  }
  ~OtherFileSystemDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

TEST(FsOps, MoveAcrossFileSystemsCopiesWithTimesThenRemoves) {
  TempDir d;
  OtherFileSystemDir other(d.path());
  if (other.path.empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  std::string src = d.write("Night Shift.flp", "project bytes", 1650000000);
  ::chmod(src.c_str(), 0640);
  std::string dst = other.path + "/Night Shift.flp";

  // A plain rename across file systems must report CrossDevice and leave the source where it was.
  EXPECT_EQ(rename_no_replace(src, dst).kind, FsError::CrossDevice);
  EXPECT_TRUE(d.exists("Night Shift.flp"));

  FsResult r = move_no_replace(src, dst);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(d.exists("Night Shift.flp"));
  EXPECT_EQ(*util::read_file(dst), "project bytes");
  EXPECT_DOUBLE_EQ(mtime_of(dst), 1650000000);
  struct stat st;
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  // Permission bits 0640 must survive the copy, along with the time checked above.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // An existing file on the other side stays as it is, and so does the source.
  std::string again = d.write("Night Shift.flp", "second");
  r = move_no_replace(again, dst);
  EXPECT_EQ(r.kind, FsError::Exists);
  EXPECT_EQ(*util::read_file(dst), "project bytes");
  EXPECT_EQ(d.read("Night Shift.flp"), "second");
  size_t n = 0;
  for (auto& e : fs::directory_iterator(other.path)) {
    (void)e;
    ++n;
  }
  // The failed second move must not leave a temporary copy next to the existing file.
  EXPECT_EQ(n, 1u) << "no temporary copy left behind";
}
#endif

}  // namespace
}  // namespace wrenly::platform
