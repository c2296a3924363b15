/*
 * Tests list_directory, walk_tree and join_path on real folders made in a TempDir. list_directory
 * returns a DirListing with an ok flag, error text, the folder's own mtime and one DirEntry per
 * child, with stat data left out where the want_stat filter rejects a name. walk_tree hands each
 * folder to a callback as a WalkDir, and the callback decides which child folders come next by
 * editing d.descend in place. The tests pin down top-down depth-first order, skipping of folders
 * that vanish, ending on a thrown error, very deep trees, and never entering directory links below
 * the root.
 */
#include "platform/dir_walker.h"

#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace wrenly::platform {
namespace {

namespace fs = std::filesystem;

// Keyed by name so the checks do not depend on the order the platform lists entries in.
std::map<std::string, DirEntry> by_name(const std::vector<DirEntry>& entries) {
  std::map<std::string, DirEntry> m;
  for (const auto& e : entries) m[e.name] = e;
  return m;
}

TEST(DirWalker, ListsNamesSizesTimesAndFolders) {
  test::TempDir t;
  // 1234 bytes and a fractional mtime check that size and sub-second time both come through.
  t.write("a.wav", std::string(1234, 'x'), 1.5e9 + 0.25);
  t.write("b.txt", "hi", 1.6e9);
  t.mkdir("sub");
  // Set after the children are created, because adding entries changes a folder's mtime.
  util::set_mtime(t.path(), 1.55e9);

  DirListing l = list_directory(t.path());
  ASSERT_TRUE(l.ok) << l.error;
  EXPECT_DOUBLE_EQ(l.mtime, 1.55e9);
  auto m = by_name(l.entries);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_FALSE(m["a.wav"].is_dir);
  EXPECT_TRUE(m["a.wav"].has_stat);
  EXPECT_EQ(m["a.wav"].size, 1234u);
  // Compared within a microsecond because file systems keep times at limited precision.
  EXPECT_NEAR(m["a.wav"].mtime, 1.5e9 + 0.25, 1e-6);
  EXPECT_EQ(m["b.txt"].size, 2u);
  EXPECT_TRUE(m["sub"].is_dir);
  EXPECT_FALSE(m["sub"].is_link);
}

TEST(DirWalker, StatFilterSkipsUnwantedEntries) {
  test::TempDir t;
  t.write("a.wav", "1234");
  t.write("b.txt", "1234");
  ListOptions opts;
  // The filter sees only the name; entries it rejects come back with has_stat false.
  opts.want_stat = [](std::string_view n) { return n.size() > 4 && n.substr(n.size() - 4) == ".wav"; };
  auto m = by_name(list_directory(t.path(), opts).entries);
  EXPECT_TRUE(m["a.wav"].has_stat);
  EXPECT_FALSE(m["b.txt"].has_stat);
}

TEST(DirWalker, MissingFolderIsNotFound) {
  test::TempDir t;
  DirListing l = list_directory(t.file("nope"));
  EXPECT_FALSE(l.ok);
  EXPECT_TRUE(l.not_found);
  EXPECT_FALSE(l.error.empty());
  t.write("file.txt");
  // A regular file is not a folder, so listing it fails too.
  EXPECT_FALSE(list_directory(t.file("file.txt")).ok);
  // walk_tree returns false when the root cannot be listed and never calls the visitor.
  EXPECT_FALSE(walk_tree(t.file("nope"), [](WalkDir&) { FAIL() << "nothing to visit"; }));
}

TEST(DirWalker, WalksTopDownDepthFirstAsPruned) {
  test::TempDir t;
  t.write("r/1.wav");
  t.write("r/a/2.wav");
  t.write("r/a/x/3.wav");
  t.write("r/b/4.wav");
  t.write("r/.hidden/5.wav");
  t.write("r/skip/6.wav");
  std::vector<std::string> visited;
  // The visitor prunes hidden folders and skip, then sorts the rest, so the visit order below does
  // not depend on listing order.
  bool ok = walk_tree(t.file("r"), [&](WalkDir& d) {
    // Cutting the temp prefix and using forward slashes makes the expected paths the same on every
    // platform.
    visited.push_back(util::forward_slashes(d.path.substr(t.path().size())));
    d.descend.erase(std::remove_if(d.descend.begin(), d.descend.end(),
                                   [](const std::string& n) { return n[0] == '.' || n == "skip"; }),
                    d.descend.end());
    std::sort(d.descend.begin(), d.descend.end());
  });
  EXPECT_TRUE(ok);
  // /r/a/x comes before /r/b because each subtree is finished before the next sibling in descend
  // order.
  EXPECT_EQ(visited, (std::vector<std::string>{"/r", "/r/a", "/r/a/x", "/r/b"}));
}

TEST(DirWalker, FolderVanishingDuringTheWalkIsSkipped) {
  test::TempDir t;
  t.write("r/a/1.wav");
  t.write("r/b/2.wav");
  std::vector<std::string> visited;
  walk_tree(t.file("r"), [&](WalkDir& d) {
    visited.push_back(util::forward_slashes(d.path.substr(t.path().size())));
    std::sort(d.descend.begin(), d.descend.end());
    // r/b was already listed in r's descend when it is removed, and the walk skips it without
    // failing.
    if (d.path == t.file("r")) fs::remove_all(t.file("r/b"));
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"/r", "/r/a"}));
}

TEST(DirWalker, VisitorErrorEndsTheWalk) {
  test::TempDir t;
  t.write("r/a/1.wav");
  int calls = 0;
  EXPECT_THROW(walk_tree(t.file("r"),
                         [&](WalkDir&) {
                           ++calls;
                           throw std::runtime_error("boom");
                         }),
               std::runtime_error);
  // One call only: the exception leaves walk_tree at once, and r/a is never visited.
  EXPECT_EQ(calls, 1);
}

TEST(DirWalker, DeepTreesNeedNoRecursion) {
  test::TempDir t;
  std::string rel = "r";
  // 100 nested d folders under r make 101 folders counting r.
  for (int i = 0; i < 100; ++i) rel += "/d";
  t.write(rel + "/deep.wav");
  int dirs = 0;
  bool found = false;
  walk_tree(t.file("r"), [&](WalkDir& d) {
    ++dirs;
    for (const auto& e : d.entries) found |= e.name == "deep.wav";
  });
  EXPECT_EQ(dirs, 101);
  EXPECT_TRUE(found);
}

#ifndef _WIN32
TEST(DirWalker, LinksAreListedButDirectoryLinksNeverFollowed) {
  test::TempDir t;
  t.write("r/real/inside.wav", "12345");
  t.write("target.wav", std::string(77, 'x'), 1.4e9);
  fs::create_directory_symlink(t.file("r/real"), t.file("r/linkdir"));
  // A walk that followed links would never end here, since loop points back at r.
  fs::create_directory_symlink(t.file("r"), t.file("r/real/loop"));  // a cycle
  fs::create_symlink(t.file("target.wav"), t.file("r/link.wav"));
  fs::create_symlink(t.file("missing.wav"), t.file("r/dangling.wav"));

  auto m = by_name(list_directory(t.file("r")).entries);
  EXPECT_TRUE(m["linkdir"].is_dir);
  // A directory link is reported as both a folder and a link, so callers can tell it from a real
  // folder.
  EXPECT_TRUE(m["linkdir"].is_link);
  EXPECT_FALSE(m["link.wav"].is_dir);
  EXPECT_TRUE(m["link.wav"].is_link);
  EXPECT_TRUE(m["link.wav"].has_stat);
  EXPECT_EQ(m["link.wav"].size, 77u);  // the target's size
  EXPECT_DOUBLE_EQ(m["link.wav"].mtime, 1.4e9);
  EXPECT_FALSE(m["dangling.wav"].is_dir);
  // A dangling link has nothing to stat, so it is neither a folder nor statted.
  EXPECT_FALSE(m["dangling.wav"].has_stat);

  std::vector<std::string> visited;
  walk_tree(t.file("r"), [&](WalkDir& d) {
    visited.push_back(util::forward_slashes(d.path.substr(t.path().size())));
    // Even a visitor that asks for the link gets nothing below it.
    d.descend.push_back("linkdir");
    d.descend.push_back("loop");
  });
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, (std::vector<std::string>{"/r", "/r/real"}));

  // A linked root itself is followed.
  fs::create_directory_symlink(t.file("r/real"), t.file("rootlink"));
  int roots = 0;
  EXPECT_TRUE(walk_tree(t.file("rootlink"), [&](WalkDir& d) {
    ++roots;
    d.descend.clear();
  }));
  // The root is a link yet is walked, and clearing descend stops the walk after that one folder.
  EXPECT_EQ(roots, 1);
}
#endif

TEST(DirWalker, JoinPath) {
  const std::string sep(1, kPathSeparator);
  // join_path adds the separator only where it is missing, and an empty base gives the name alone.
  EXPECT_EQ(join_path("a", "b"), "a" + sep + "b");
  EXPECT_EQ(join_path("a" + sep, "b"), "a" + sep + "b");
  EXPECT_EQ(join_path("", "b"), "b");
}

}  // namespace
}  // namespace wrenly::platform
