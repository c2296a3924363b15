// The incremental scan on real folders: which folders it looks at again, what the merged list holds
// after new, deleted, moved and re-saved projects, what it records, and where its time mark comes from.
#include "scan/incremental.h"

#include "incremental_fixture.h"
#include "scan/identity.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/time.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace wrenly::scan {
namespace {

namespace fs = std::filesystem;
using testing::Library;

void append(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string row_json(const BeatRow& r) { return util::dump(beat_row_to_json(r)); }

struct ChangeCase {
  const char* name;
  std::function<void(Library&)> change;
  std::vector<std::string> present;  // rows expected afterwards (relative to the root)
  std::vector<std::string> absent;
  int64_t new_projects;
  int64_t updated_projects;
  const char* status;
};

std::vector<ChangeCase> change_cases() {
  return {
      {"new project in a new folder",
       [](Library& l) { l.tree.write("Projects/2025/Fresh/Fresh.flp", "new"); },
       {"2025/Fresh/Fresh.flp", "2024/Beat A/Beat A.flp", "2023/Old/Old.flp"},
       {},
       1,
       0,
       "Checked 10 folders, skipped 9 unchanged, found 1 new."},
      {"deleted project",
       [](Library& l) { fs::remove(l.path("2024/Beat A/Beat A.flp")); },
       {"2024/Beat B/Beat B.flp", "2024/Beat C/Beat C.flp"},
       {"2024/Beat A/Beat A.flp"},
       0,
       0,
       "Checked 8 folders, skipped 7 unchanged."},
      {"project moved to another folder",
       [](Library& l) { fs::rename(l.path("2024/Beat B/Beat B.flp"), l.path("2023/Old/Beat B.flp")); },
       {"2023/Old/Beat B.flp", "2023/Old/Old.flp"},
       {"2024/Beat B/Beat B.flp"},
       1,
       0,
       "Checked 8 folders, skipped 6 unchanged, found 1 new."},
      {"folder renamed (its own time stays old)",
       [](Library& l) {
         fs::rename(l.path("2024/Beat A"), l.path("2024/Beat Z"));
         util::set_mtime(l.path("2024/Beat Z"), l.old_time);
       },
       {"2024/Beat Z/Beat A.flp", "2024/Beat B/Beat B.flp"},
       {"2024/Beat A/Beat A.flp"},
       1,
       0,
       "Checked 8 folders, skipped 7 unchanged, found 1 new."},
      {"folder copied in with its old times (an unpacked archive)",
       [](Library& l) {
         l.tree.write("Projects/2022/Unzipped/Unzipped.flp", "old");
         util::set_mtime(l.path("2022/Unzipped/Unzipped.flp"), l.old_time);
         util::set_mtime(l.path("2022/Unzipped"), l.old_time);
         util::set_mtime(l.path("2022"), l.old_time);
       },
       {"2022/Unzipped/Unzipped.flp", "2023/Old/Old.flp"},
       {},
       1,
       0,
       "Checked 10 folders, skipped 9 unchanged, found 1 new."},
      {"project saved in place",
       [](Library& l) {
         append(l.path("2024/Beat C/Beat C.flp"), "saved again");
         util::set_mtime(l.path("2024/Beat C"), l.old_time);  // the folder's own time says nothing
       },
       {"2024/Beat C/Beat C.flp"},
       {},
       0,
       1,
       "Checked 8 folders, skipped 7 unchanged, updated 1."},
      {"render added beside a project",
       [](Library& l) { l.tree.write("Projects/2024/Beat C/Beat C.wav", "render"); },
       {"2024/Beat C/Beat C.flp"},
       {},
       0,
       0,
       "Checked 8 folders, skipped 7 unchanged."},
  };
}

// Each change, with the base list taken from the project index file and from memory only.
TEST(IncrementalScan, PicksUpEachKindOfChange) {
  for (const bool from_file : {true, false}) {
    for (const ChangeCase& c : change_cases()) {
      SCOPED_TRACE(std::string(c.name) + (from_file ? " (base: index file)" : " (base: memory)"));
      Library lib;
      BeatRowsPtr before = lib.full_scan();
      ASSERT_EQ(before->size(), 4u);
      if (!from_file) fs::remove(lib.index_file());
      lib.clock.advance(30);
      c.change(lib);

      BeatRowsPtr after = lib.incremental();
      for (const auto& p : c.present) EXPECT_NE(lib.row(after, p), nullptr) << p;
      for (const auto& p : c.absent) EXPECT_EQ(lib.row(after, p), nullptr) << p;
      EXPECT_EQ(lib.meta_text("scan_mode"), "incremental");
      EXPECT_EQ(lib.meta_int("new_projects"), c.new_projects);
      EXPECT_EQ(lib.meta_int("updated_projects"), c.updated_projects);
      EXPECT_EQ(lib.meta_text("scan_status"), c.status);
      // The published list is what was returned, and a full scan agrees with it.
      EXPECT_EQ(lib.scanner->cache_snapshot().rows, after);
      BeatRowsPtr full = lib.full_scan();
      std::vector<std::string> inc_paths, full_paths;
      for (const auto& r : *after) inc_paths.push_back(r->flp_path);
      for (const auto& r : *full) full_paths.push_back(r->flp_path);
      std::sort(inc_paths.begin(), inc_paths.end());
      std::sort(full_paths.begin(), full_paths.end());
      EXPECT_EQ(inc_paths, full_paths);
    }
  }
}

TEST(IncrementalScan, RenderAddedBesideAProjectIsMatched) {
  Library lib;
  BeatRowsPtr before = lib.full_scan();
  ASSERT_FALSE(lib.row(before, "2024/Beat C/Beat C.flp")->has_export);
  lib.clock.advance(30);
  lib.tree.write("Projects/2024/Beat C/Beat C.wav", "render");
  BeatRowsPtr after = lib.incremental();
  const BeatRow* c = lib.row(after, "2024/Beat C/Beat C.flp");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->has_export);
  // Rows of untouched folders are the base rows as they were.
  EXPECT_EQ(row_json(*lib.row(after, "2023/Old/Old.flp")), row_json(*lib.row(before, "2023/Old/Old.flp")));
}

TEST(IncrementalScan, NothingChangedRepublishesTheBaseAndLeavesTheFileAlone) {
  Library lib;
  BeatRowsPtr before = lib.full_scan();
  const std::string file_before = util::read_file(lib.index_file()).value_or("");
  const double file_mtime = util::stat_path(lib.index_file()).mtime;
  lib.clock.advance(30);
  const double pass_start = lib.clock.wall();

  BeatRowsPtr after = lib.incremental();
  EXPECT_EQ(beat_rows_json(*after), beat_rows_json(*before));
  EXPECT_EQ(lib.scanner->cache_snapshot().rows, after);
  EXPECT_EQ(lib.meta_text("scan_mode"), "incremental");
  EXPECT_EQ(lib.meta_int("last_scan_duration_ms"), 0);
  EXPECT_EQ(lib.meta_int("projects_indexed"), 4);
  EXPECT_EQ(lib.meta_int("project_folders_checked"), 8);
  EXPECT_EQ(lib.meta_int("project_folders_skipped"), 8);
  EXPECT_EQ(lib.meta_text("scan_status"), "Checked 8 folders, skipped 8 unchanged.");
  EXPECT_TRUE(lib.scanner->meta_snapshot().project_index_cached.value_or(false));
  // The pass is recorded as starting when it began looking.
  double started = 0;
  ASSERT_TRUE(util::parse_iso_utc(lib.meta_text("last_scan_started_at"), started));
  EXPECT_NEAR(started, pass_start, 1.0);
  EXPECT_EQ(util::read_file(lib.index_file()).value_or(""), file_before);
  EXPECT_EQ(util::stat_path(lib.index_file()).mtime, file_mtime);
}

TEST(IncrementalScan, WithoutAnyBaseItIsAFullScan) {
  Library lib;
  BeatRowsPtr rows = lib.incremental();
  EXPECT_EQ(rows->size(), 4u);
  EXPECT_EQ(lib.meta_text("scan_mode"), "full");
  EXPECT_TRUE(util::file_exists(lib.index_file()));
  // Folders are counted by incremental passes only.
  EXPECT_EQ(lib.meta_int("project_folders_checked"), 0);
  EXPECT_EQ(lib.meta_int("project_folders_skipped"), 0);
}

// A project saved while a long scan runs (after the walk passed its folder, before the file was
// written) is found by the next pass: the mark is the scan's start, not the file's write time.
TEST(IncrementalScan, MarkIsWhenTheLastScanStarted) {
  for (const bool from_file : {true, false}) {
    SCOPED_TRACE(from_file ? "base: index file" : "base: memory");
    Library lib;
    lib.during_scan = [&] {
      lib.tree.write("Projects/Later/Late.flp", "saved during the scan");
      lib.clock.advance(120);  // the scan takes two minutes
    };
    BeatRowsPtr first = lib.full_scan();
    lib.during_scan = nullptr;
    ASSERT_EQ(lib.row(first, "Later/Late.flp"), nullptr);
    if (from_file) {
      auto f = lib.scanner->read_index_cache();
      ASSERT_TRUE(f);
      EXPECT_GT(f->created_at, util::stat_path(lib.path("Later")).mtime + 100);  // written long after
    } else {
      fs::remove(lib.index_file());
    }
    BeatRowsPtr next = lib.incremental();
    EXPECT_NE(lib.row(next, "Later/Late.flp"), nullptr);
    EXPECT_EQ(lib.meta_int("new_projects"), 1);
  }
}

TEST(IncrementalScan, BaseComesFromTheFileFirstThenMemory) {
  Library lib;
  EXPECT_FALSE(incremental_base(*lib.scanner).rows);
  const double t0 = lib.clock.wall();
  lib.full_scan();
  IncrementalBase b = incremental_base(*lib.scanner);
  ASSERT_TRUE(b.rows);
  EXPECT_TRUE(b.from_file);
  EXPECT_NEAR(b.mark, t0, 1.5);
  EXPECT_LE(b.mark, t0 + 0.001);  // whole seconds, rounded down
  fs::remove(lib.index_file());
  b = incremental_base(*lib.scanner);
  ASSERT_TRUE(b.rows);
  EXPECT_FALSE(b.from_file);
  EXPECT_LE(b.mark, t0 + 0.001);
}

// Passes remember the file they read; a file that another scan replaced meanwhile is read again.
TEST(IncrementalScan, FileReplacedByAnotherScanIsReadAgain) {
  Library lib;
  lib.full_scan();
  lib.clock.advance(30);
  lib.incremental();  // nothing changed: the file's rows are remembered
  lib.tree.write("Projects/2025/Fresh/Fresh.flp", "new");
  lib.clock.advance(30);
  lib.full_scan();  // the file now holds the new project
  lib.clock.advance(30);
  BeatRowsPtr rows = lib.incremental();
  EXPECT_NE(lib.row(rows, "2025/Fresh/Fresh.flp"), nullptr);
  EXPECT_EQ(lib.meta_int("new_projects"), 0);  // nothing left to find: the base was the new file
  EXPECT_EQ(lib.meta_int("last_scan_duration_ms"), 0);
}

// Which folders a pass rescans, around the edge of the mark.
TEST(IncrementalCandidates, FolderRules) {
  test::TempDir tree;
  const double mark = 1.7e9;
  const std::string root = tree.path() + "/root";
  struct Dir {
    const char* rel;
    const char* file;  // "" for none
    double mtime;
    bool candidate;
  };
  const std::vector<Dir> dirs = {
      {"at slack edge", "a.flp", mark - 2.0, true},
      {"past slack edge", "b.flp", mark - 2.5, false},
      {"after mark", "c.als", mark + 50, true},
      {"audio only", "loop.wav", mark + 50, false},
      {"staging copy", "x [rd-render-0a1b2c3d].flp", mark + 50, true},  // the marker is not applied here
      {"with bundle", "Song.logicx/inner.txt", mark + 50, true},
      {"unknown to the base", "u.flp", mark - 100, true},  // renamed, moved or unpacked with old times
  };
  for (const auto& d : dirs)
    if (*d.file) tree.write(std::string("root/") + d.rel + "/" + d.file, "x", mark - 100);
  tree.write("root/.hidden/h.flp", "x", mark - 100);
  tree.write("root/saved/s.flp", "x", mark - 100);
  tree.write("root/gone/keep.txt", "x", mark - 100);
  namespace fsn = std::filesystem;
  for (auto& e : fsn::recursive_directory_iterator(root))
    if (e.is_directory()) util::set_mtime(util::from_path(e.path()), mark - 100);
  util::set_mtime(root, mark - 100);
  for (const auto& d : dirs) util::set_mtime(root + "/" + d.rel, d.mtime);
  util::set_mtime(root + "/.hidden", mark + 50);

  auto base_row = [](std::string path, std::string folder, double modified) {
    BeatRow r;
    r.flp_path = std::move(path);
    r.folder = std::move(folder);
    r.modified = modified;
    return std::make_shared<const BeatRow>(std::move(r));
  };
  const BeatRows base = {
      base_row(root + "/saved/s.flp", root + "/saved", mark - 200),       // saved again: another time
      base_row(root + "/gone/g.flp", root + "/gone", 0),                 // vanished
      base_row(root + "/after mark/c.als", root + "/after mark", mark - 100),  // unchanged
      base_row(root + "/at slack edge/a.flp", root + "/at slack edge", mark - 100),
      base_row(root + "/past slack edge/b.flp", root + "/past slack edge", mark - 100),
  };

  ChangedFolders changed(base, mark);
  settings::Values values;
  ProjectWalk walk = walk_project_roots({root, tree.path() + "/absent"}, values, &changed);
  for (const auto& d : dirs)
    EXPECT_EQ(walk.looked_into.count(project_folder_key(root + "/" + d.rel)), d.candidate ? 1u : 0u) << d.rel;
  EXPECT_EQ(walk.looked_into.count(project_folder_key(root + "/saved")), 1u);
  EXPECT_EQ(walk.looked_into.count(project_folder_key(root + "/gone")), 1u);
  EXPECT_EQ(walk.looked_into.count(project_folder_key(root + "/.hidden")), 0u);
  EXPECT_EQ(walk.looked_into.count(project_folder_key(root + "/with bundle/Song.logicx")), 0u);
  // root, seven folders, saved, gone: hidden folders and bundles are not walked.
  EXPECT_EQ(walk.checked, 10);
  EXPECT_EQ(walk.skipped, 3);  // root, past edge, audio only
  EXPECT_EQ(walk.looked_into.size(), 7u);
}

}  // namespace
}  // namespace wrenly::scan
