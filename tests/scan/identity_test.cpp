#include "scan/identity.h"

#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace wrenly::scan {
namespace {

using library::BeatMeta;
using library::Document;

constexpr double kTime = 1.6e9 + 0.75;

TEST(Identity, FingerprintAndNormalisedPath) {
  test::TempDir dir;
  std::string p = dir.write("Beats/Night Shift v2.flp", "12345", kTime);
  EXPECT_EQ(project_stable_fingerprint(p), ".flp|night shift v 2|5|1600000000");
  EXPECT_EQ(project_stable_fingerprint(p, "Other Name"), ".flp|other name|5|1600000000");
  EXPECT_EQ(project_stable_fingerprint(dir.file("Beats/Gone.FLP")), ".flp|gone|0|0");
  util::FileStat st;
  st.exists = true;
  st.size = 99;
  st.mtime = 42.9;
  EXPECT_EQ(project_stable_fingerprint("/x/y.als", "", &st), ".als|y|99|42");

  EXPECT_EQ(norm_project_path(dir.file("Beats/./x/../Night Shift v2.flp")), norm_project_path(p));
  EXPECT_EQ(norm_project_path(""), norm_project_path("."));
  EXPECT_EQ(norm_project_path(p).find('\\'), std::string::npos);
  EXPECT_TRUE(std::regex_match(new_project_uid(), std::regex("prj_[0-9a-f]{16}")));
}

TEST(Identity, NewProjectGetsUidAliasAndFingerprint) {
  test::TempDir dir;
  std::string p = dir.write("Beats/Dune.flp", "x", kTime);
  Document doc;
  IdentityResult r = ensure_project_identity(doc, "id-dune", p, "Dune");
  EXPECT_TRUE(r.changed);
  const BeatMeta* m = doc.beats.find("id-dune");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->project_uid, r.project_uid);
  EXPECT_EQ(m->path_aliases, std::vector<std::string>{p});
  EXPECT_EQ(m->stable_fingerprints.size(), 1u);
  // Nothing new the second time.
  IdentityResult again = ensure_project_identity(doc, "id-dune", p, "Dune");
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(again.project_uid, r.project_uid);
}

TEST(Identity, MovedProjectTakesItsRecordAlongRenamedOneStartsFresh) {
  test::TempDir dir;
  std::string old_path = dir.write("Beats/Dune.flp", "x", kTime);
  Document doc;
  std::string uid = ensure_project_identity(doc, "old", old_path, "Dune").project_uid;
  doc.beats.find_mut("old")->rating = 4;
  doc.beats.find_mut("old")->tags = {"keep"};

  // Moved without saving: same name, size and second, new folder.
  std::filesystem::create_directories(dir.file("Moved"));
  std::filesystem::rename(old_path, dir.file("Moved/Dune.flp"));
  IdentityLookup lookup = build_project_identity_lookup(doc);
  IdentityResult moved = ensure_project_identity(doc, "new", dir.file("Moved/Dune.flp"), "Dune", nullptr, &lookup);
  EXPECT_TRUE(moved.changed);
  EXPECT_EQ(moved.project_uid, uid);
  const BeatMeta* m = doc.beats.find("new");
  EXPECT_EQ(m->rating, 4);
  EXPECT_EQ(m->tags, std::vector<std::string>{"keep"});
  EXPECT_EQ(m->path_aliases.size(), 2u);
  EXPECT_EQ(doc.beats.find("old")->rating, 4);  // the old record stays as it was

  // Renamed outside the program: new fingerprint, nothing found, a fresh record.
  std::filesystem::rename(dir.file("Moved/Dune.flp"), dir.file("Moved/Dune Final Edit.flp"));
  IdentityResult renamed =
      ensure_project_identity(doc, "renamed", dir.file("Moved/Dune Final Edit.flp"), "Dune Final Edit", nullptr, &lookup);
  EXPECT_NE(renamed.project_uid, uid);
  EXPECT_EQ(doc.beats.find("renamed")->rating, 0);
}

TEST(Identity, ScanLookupIsBuiltOnlyOnceAProjectNeedsIt) {
  // A scan hands in an empty lookup: known projects never resolve every alias of the library; the
  // first moved project builds it and still finds its record.
  test::TempDir dir;
  std::string known = dir.write("Beats/Song.flp", "x", kTime);
  std::string old_path = dir.write("Beats/Dune.flp", "xy", kTime);
  Document doc;
  ensure_project_identity(doc, "song", known, "Song");
  std::string uid = ensure_project_identity(doc, "old", old_path, "Dune").project_uid;
  std::filesystem::create_directories(dir.file("Moved"));
  std::filesystem::rename(old_path, dir.file("Moved/Dune.flp"));

  IdentityLookup lookup;
  EXPECT_FALSE(ensure_project_identity(doc, "song", known, "Song", nullptr, &lookup).changed);
  EXPECT_FALSE(lookup.ready);
  IdentityResult moved = ensure_project_identity(doc, "new", dir.file("Moved/Dune.flp"), "Dune", nullptr, &lookup);
  EXPECT_TRUE(lookup.ready);
  EXPECT_EQ(moved.project_uid, uid);
}

TEST(Identity, ALookupWantedBeforeARecordChangedIsBuiltFromTheRecordAsItWas) {
  // A record at its limit of aliases is seen at a new path: the lookup is wanted but not built. A new
  // id at the path the record just pushed out still finds the record, as a lookup built at once would.
  test::TempDir dir;
  Document doc;
  for (int i = 1; i <= 8; ++i) ensure_project_identity(doc, "id", dir.write("F" + std::to_string(i) + "/Song.flp", "x", kTime + i), "Song");
  const std::string uid = doc.beats.find("id")->project_uid;
  ASSERT_EQ(doc.beats.find("id")->path_aliases.front(), dir.file("F1/Song.flp"));

  IdentityLookup lookup;
  ensure_project_identity(doc, "id", dir.write("F9/Song.flp", "x", kTime + 9), "Song", nullptr, &lookup);
  EXPECT_FALSE(lookup.ready) << "no project needed it yet";
  ASSERT_NE(doc.beats.find("id")->path_aliases.front(), dir.file("F1/Song.flp")) << "F1 was pushed out";

  IdentityResult again = ensure_project_identity(doc, "again", dir.file("F1/Song.flp"), "Song", nullptr, &lookup);
  EXPECT_TRUE(lookup.ready);
  EXPECT_EQ(again.project_uid, uid);
  EXPECT_EQ(lookup.aliases.at(norm_project_path(dir.file("F9/Song.flp"))), "id") << "entries set meanwhile are kept";
}

TEST(Identity, CopyBesideAnExistingProjectGetsItsOwnIdentity) {
  // A folder copied with its times kept: same name, size and second, both files still there.
  test::TempDir dir;
  std::string original = dir.write("Beats/Dune.flp", "x", kTime);
  std::string copy = dir.write("Beats backup/Dune.flp", "x", kTime);
  Document doc;
  std::string uid = ensure_project_identity(doc, "original", original, "Dune").project_uid;
  doc.beats.find_mut("original")->rating = 5;
  doc.beats.find_mut("original")->notes = "the good one";

  IdentityLookup lookup = build_project_identity_lookup(doc);
  IdentityResult second = ensure_project_identity(doc, "copy", copy, "Dune", nullptr, &lookup);
  EXPECT_TRUE(second.changed);
  EXPECT_NE(second.project_uid, uid);
  EXPECT_FALSE(second.project_uid.empty());
  EXPECT_EQ(doc.beats.find("copy")->rating, 0);
  EXPECT_EQ(doc.beats.find("copy")->notes, "");
  EXPECT_EQ(doc.beats.find("original")->rating, 5);

  // Once the original is gone, a further copy is a move again and follows the project.
  std::filesystem::remove(original);
  std::filesystem::remove(copy);
  std::string moved = dir.write("Elsewhere/Dune.flp", "x", kTime);
  lookup = build_project_identity_lookup(doc);
  IdentityResult third = ensure_project_identity(doc, "moved", moved, "Dune", nullptr, &lookup);
  EXPECT_TRUE(third.project_uid == uid || third.project_uid == second.project_uid) << third.project_uid;
}

TEST(Identity, LinkedPathFindsTheRecordByAlias) {
  test::TempDir dir;
  std::string real = dir.write("Real/Song.flp", "x", kTime);
  std::error_code ec;
  std::filesystem::create_directory_symlink(dir.file("Real"), dir.file("Link"), ec);
  if (ec) GTEST_SKIP() << "no directory links here";
  Document doc;
  std::string uid = ensure_project_identity(doc, "a", real, "Song").project_uid;
  // Touch the file so the fingerprint differs: only the alias can find it.
  util::set_mtime(real, kTime + 100);
  IdentityResult r = ensure_project_identity(doc, "b", dir.file("Link/Song.flp"), "Song");
  EXPECT_EQ(r.project_uid, uid);
  EXPECT_EQ(norm_project_path(dir.file("Link/Song.flp")), norm_project_path(real));
}

TEST(Identity, TrailsAreBounded) {
  test::TempDir dir;
  Document doc;
  for (int i = 0; i < 9; ++i) {
    std::string p = dir.write("F" + std::to_string(i) + "/Song.flp", "x", kTime + i);
    ensure_project_identity(doc, "id", p, "Song");
  }
  const BeatMeta* m = doc.beats.find("id");
  ASSERT_EQ(m->path_aliases.size(), 8u);
  EXPECT_EQ(m->path_aliases.front(), dir.file("F1/Song.flp"));  // the first one was pushed out
  EXPECT_EQ(m->stable_fingerprints.size(), 8u);

  std::string p = dir.file("F8/Song.flp");
  for (int i = 0; i < 21; ++i) {
    doc.beats.find_mut("id")->display_name = "  Name " + std::to_string(i) + " ";
    ensure_project_identity(doc, "id", p, "Song");
  }
  m = doc.beats.find("id");
  ASSERT_EQ(m->name_history.size(), 20u);
  EXPECT_EQ(m->name_history.front(), "Name 0");
  EXPECT_EQ(m->name_history.back(), "Name 19");
  // The same name in another case is not a new entry.
  doc.beats.find_mut("id")->display_name = "NAME 3";
  EXPECT_FALSE(ensure_project_identity(doc, "id", p, "Song").changed);
}

TEST(Identity, MergeWritesOnlyIdentityFields) {
  Document scan;
  BeatMeta s;
  s.project_uid = "prj_scan";
  s.path_aliases = {"/a/x.flp"};
  s.stable_fingerprints = {".flp|x|1|1"};
  s.rating = 1;  // a stale copy of the user's data
  scan.beats.set("x", s);
  scan.beats.set("new", s);

  Document fresh;
  BeatMeta f;
  f.rating = 5;
  f.notes = "edited during the scan";
  f.project_uid = "prj_fresh";
  fresh.beats.set("x", f);

  EXPECT_TRUE(merge_scan_identity_into(fresh, scan));
  const BeatMeta* x = fresh.beats.find("x");
  EXPECT_EQ(x->rating, 5);
  EXPECT_EQ(x->notes, "edited during the scan");
  EXPECT_EQ(x->project_uid, "prj_fresh");  // a stored uid is kept
  EXPECT_EQ(x->path_aliases, s.path_aliases);
  ASSERT_TRUE(fresh.beats.find("new"));
  EXPECT_EQ(fresh.beats.find("new")->rating, 1);  // a new record travels whole
  EXPECT_FALSE(merge_scan_identity_into(fresh, scan));
}

TEST(Identity, ThreeWayMergeKeepsWhatChangedMeanwhile) {
  Document base;
  BeatMeta b;
  b.project_uid = "prj_1";
  b.path_aliases = {"/a/x.flp"};
  base.beats.set("x", b);
  base.beats.set("untouched", b);
  base.beats.set("deleted", b);

  Document scan = base;  // the scan's copy: x gains an alias, "deleted" a fingerprint
  scan.beats.find_mut("x")->path_aliases.push_back("/b/x.flp");
  scan.beats.find_mut("deleted")->stable_fingerprints.push_back(".flp|x|1|1");

  Document fresh = base;  // meanwhile: a rename added another alias, "untouched" was edited, one deleted
  fresh.beats.find_mut("x")->path_aliases.push_back("/c/x.flp");
  fresh.beats.find_mut("untouched")->path_aliases = {"/renamed.flp"};
  fresh.beats.erase("deleted");

  EXPECT_TRUE(merge_scan_identity_into(fresh, scan, &base));
  EXPECT_EQ(fresh.beats.find("x")->path_aliases, (std::vector<std::string>{"/a/x.flp", "/c/x.flp", "/b/x.flp"}));
  EXPECT_EQ(fresh.beats.find("untouched")->path_aliases, std::vector<std::string>{"/renamed.flp"});
  EXPECT_FALSE(fresh.beats.find("deleted"));
}

}  // namespace
}  // namespace wrenly::scan
