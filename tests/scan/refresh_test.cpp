// POST /api/refresh without "full" through the whole program: the incremental pass picks up new,
// deleted, moved and re-saved projects and says what it found, then a full scan runs behind it.
#include "scan/incremental.h"

#include "library/library.h"
#include "scan/project_scan.h"
#include "support/test_app.h"
#include "util/fs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace wrenly::scan {
namespace {

namespace fs = std::filesystem;
using test::TestApp;
using util::Json;

// Polls at most 4000 times, 5 ms apart (about 20 seconds), then fails the test if a background
// scan is still building.
void wait_for_background_scan() {
  for (int i = 0; i < 4000 && project_scan_background_status().building; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(project_scan_background_status().building);
}

class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything from setup is dated a day back, so files and folders touched later in a test are
    // newer than the baseline.
    const double old = util::system_clock().wall() - 86400;
    for (const char* p : {"Beats/2024/Beat A/Beat A.flp", "Beats/2024/Beat B/Beat B.flp",
                          "Beats/2024/Beat C/Beat C.flp", "Beats/Old/Old.flp"})
      lib_.write(p, "FLhd", old);
    // Writing the files bumped their folders' modification times, so every folder under Beats is
    // aged again, and the root itself on the next step.
    for (auto& e : fs::recursive_directory_iterator(lib_.file("Beats")))
      if (e.is_directory()) util::set_mtime(util::from_path(e.path()), old);
    util::set_mtime(lib_.file("Beats"), old);
    app_.set_config(Json{{"beats_root", lib_.file("Beats")}});
    // force=1 with fast=0 asks for a full baseline scan of the four projects before any test
    // changes the tree.
    ASSERT_EQ(app_.get("/api/beats?force=1&fast=0").status, 200);
    wait_for_background_scan();
  }
  // Waiting here keeps a background scan from running past the test into the fixture's teardown.
  void TearDown() override { wait_for_background_scan(); }

  Json refresh() {
    auto res = app_.post("/api/refresh");
    EXPECT_EQ(res.status, 200);
    Json j = TestApp::json(res);
    // The refresh starts a full scan behind the incremental pass; waiting lets listed() and the
    // next refresh see its finished rows.
    wait_for_background_scan();
    return j;
  }

  bool listed(const std::string& rel) {
    const std::string p = lib_.file("Beats/" + rel);
    BeatRowsPtr rows = beats_cache_snapshot().rows;
    // The cache holds no rows until a scan has published some.
    if (!rows) return false;
    for (const auto& r : *rows)
      if (r->flp_path == p) return true;
    return false;
  }

  test::TempDir lib_;
  TestApp app_;
};

TEST_F(Refresh, PicksUpNewDeletedMovedAndResavedProjects) {
  lib_.write("Beats/2025/Fresh/Fresh.flp", "FLhd");
  Json j = refresh();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["mode"], "incremental");
  // Four projects from setup plus the fresh one.
  EXPECT_EQ(j["projects_indexed"], 5);
  EXPECT_EQ(j["new_projects"], 1);
  EXPECT_EQ(j["scan_status"], "Checked 8 folders, skipped 7 unchanged, found 1 new.");
  EXPECT_TRUE(listed("2025/Fresh/Fresh.flp"));

  fs::remove(lib_.file("Beats/2024/Beat A/Beat A.flp"));
  j = refresh();
  EXPECT_EQ(j["mode"], "incremental");
  EXPECT_EQ(j["projects_indexed"], 4);
  EXPECT_FALSE(listed("2024/Beat A/Beat A.flp"));

  // The move should show up as one new project at the new path, with the old path gone.
  fs::rename(lib_.file("Beats/2024/Beat B/Beat B.flp"), lib_.file("Beats/Old/Beat B.flp"));
  j = refresh();
  EXPECT_EQ(j["new_projects"], 1);
  EXPECT_TRUE(listed("Old/Beat B.flp"));
  EXPECT_FALSE(listed("2024/Beat B/Beat B.flp"));

  lib_.write("Beats/2024/Beat C/Beat C.flp", "FLhd saved again");
  // The folder is dated back again, so the re-save shows only in the file itself.
  util::set_mtime(lib_.file("Beats/2024/Beat C"), util::system_clock().wall() - 86400);
  j = refresh();
  EXPECT_EQ(j["updated_projects"], 1);
  EXPECT_EQ(j["new_projects"], 0);
}

}  // namespace
}  // namespace wrenly::scan
