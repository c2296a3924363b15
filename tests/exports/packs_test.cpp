/*
 * Tests pack exporting: name cleaning, reserved device-name guarding and ZipWriter's cleanup of
 * temporary files are called directly. Through the Packs fixture's TestApp, the tests drive
 * /api/export_pack preflight and build and the /api/bulk_stems cap. The fixture writes projects,
 * renders and an Ableton set into a temporary library with an empty Out folder; build() uses Out
 * as output_dir unless the body names one. Zip packs are read back with test::read_zip, and folder
 * packs are read straight from disk.
 */
#include "exports/packs.h"

#include "exports/zip_read.h"
#include "support/test_app.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/zip_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace wrenly::exports {
namespace {

using test::TestApp;
using util::Json;

// Characters such as ":" "/" "?", control characters and "<>" become spaces, which then collapse
// ("a\t\tb\x01<>c" gives "a b c"). Leading and trailing dots go, a name left with only dots and
// spaces becomes "wrenly-pack", and reserved names gain an underscore, while "Concert" is left as
// it is.
TEST(PackNames, Cleaning) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Beats: Summer/2026?", "Beats Summer 2026"},
      {" . . ", "wrenly-pack"},
      {"", "wrenly-pack"},
      {"a\t\tb\x01<>c", "a b c"},
      {"...Tape..", "Tape"},
      {"con", "con_"},
      {"LPT3.final", "LPT3_.final"},
      {"Concert", "Concert"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_pack_name(c.in), c.out) << c.in;
  // 94 characters are cut to 80, counted in UTF-8 characters.
  EXPECT_EQ(util::utf8_length(safe_pack_name(std::string(90, 'x') + " end")), 80u);
}

// The underscore goes after the part before the first dot ("aux.tar.gz" gives "aux_.tar.gz"), and
// case is ignored. COM0, LPT10 and console are left unchanged.
TEST(ReservedDeviceNames, GetAnUnderscoreAfterTheReservedPart) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"CON", "CON_"}, {"nul.wav", "nul_.wav"}, {"Com1.flp", "Com1_.flp"}, {"COM0.wav", "COM0.wav"},
               {"console.wav", "console.wav"}, {"aux.tar.gz", "aux_.tar.gz"}, {"LPT10", "LPT10"}};
  for (const Case& c : cases) EXPECT_EQ(util::guard_reserved_device_name(c.in), c.out) << c.in;
}

// The source is removed after add_file, so commit throws and out.zip must not appear. A second
// writer is dropped without commit, and an empty writer still commits a readable zip. No ".tmp"
// file may remain in the folder afterwards.
TEST(ZipWriterFailures, LeaveNothingBehind) {
  test::TempDir dir;
  const std::string src = dir.write("src.wav", "RIFF");
  {
    util::ZipWriter zip(dir.path(), "t-", ".zip.tmp");
    zip.add_file("a/src.wav", src);
    ASSERT_TRUE(std::filesystem::remove(util::to_path(src)));
    EXPECT_THROW(zip.commit(dir.file("out.zip")), std::runtime_error);
  }
  EXPECT_FALSE(dir.exists("out.zip"));
  {
    util::ZipWriter zip(dir.path(), "t-", ".zip.tmp");
    zip.add_bytes("x.txt", "x");
  }  // abandoned: discarded
  util::ZipWriter empty(dir.path(), "t-", ".zip.tmp");
  empty.commit(dir.file("empty.zip"));
  EXPECT_TRUE(test::read_zip(dir.file("empty.zip")).opened);
  int left = 0;
  for (auto& e : std::filesystem::directory_iterator(util::to_path(dir.path())))
    left += util::from_path(e.path().filename()).ends_with(".tmp");
  EXPECT_EQ(left, 0);
}

// A rendered project with an alternative render, a project without audio, an Ableton set without
// audio, and a second rendered project whose render must never be taken for the first.
class Packs : public ::testing::Test {
 protected:
  // Night Shift and Sunrise have renders; Ocean Drive and the .als set do not.
  void SetUp() override {
    const double t = 1700000000;
    lib_.write("Beats/Night Shift.flp", "FLhd-n", t);
    lib_.write("Beats/Night Shift.wav", "RIFF-n", t + 60);
    lib_.write("Beats/Ocean Drive.flp", "FLhd-o", t + 100);
    lib_.write("Beats/Live Set.als", "ALS", t + 200);
    lib_.write("Beats/Sunrise.flp", "FLhd-s", t + 300);
    lib_.write("Beats/Sunrise.wav", "RIFF-s", t + 360);
    lib_.mkdir("Out");
    app_.set_config(Json{{"beats_root", lib_.file("Beats")}});
  }
  std::string id(const std::string& rel) { return util::to_lower(util::forward_slashes(lib_.file(rel))); }
  Json build(Json body, int want = 200) {
    // Falls back to the fixture's Out folder, so only refusals test other destinations.
    if (!body.contains("output_dir")) body["output_dir"] = lib_.file("Out");
    web::Response res = app_.post("/api/export_pack/build", body);
    EXPECT_EQ(res.status, want) << res.body;
    return TestApp::json(res);
  }
  test::TempDir lib_;
  TestApp app_;
};

// The unknown "ghost" id gets a "not found" row but is left out of missing_ids, which lists only
// Ocean Drive, a found FL Studio project without a render. The .als row is missing with is_flp
// false.
TEST_F(Packs, PreflightMarksMissingAndListsOnlyFlStudioProjectsToRender) {
  web::Response res = app_.post("/api/export_pack/preflight",
                                {{"beat_ids", {id("Beats/Night Shift.flp"), id("Beats/Ocean Drive.flp"),
                                               id("Beats/Live Set.als"), "ghost"}}});
  ASSERT_EQ(res.status, 200);
  Json a = TestApp::json(res);
  EXPECT_EQ(a["total"], 4);
  EXPECT_EQ(a["missing_ids"], Json({id("Beats/Ocean Drive.flp")}));
  ASSERT_EQ(a["rows"].size(), 4u);
  EXPECT_EQ(a["rows"][0]["has_render"], true);
  EXPECT_EQ(a["rows"][0]["versions"][0]["label"], "Night Shift.wav");
  EXPECT_EQ(a["rows"][0]["versions"][0]["kind"], "primary");
  EXPECT_EQ(a["rows"][2]["missing"], true);
  EXPECT_EQ(a["rows"][2]["is_flp"], false);
  EXPECT_EQ(a["rows"][3], Json({{"id", "ghost"}, {"name", ""}, {"has_render", false}, {"missing", true},
                                {"reason", "not found"}, {"versions", Json::array()}}));
}

TEST_F(Packs, Refusals) {
  // 501 is one above the cap of 500. The unknown id "x" passes the request checks and only fails
  // when projects are looked up, giving 404.
  std::vector<Json> many(501, Json("x"));
  struct Case {
    Json body;
    int status;
    const char* error;
  } cases[] = {
      {{{"beat_ids", "x"}}, 400, "beat_ids must be a list."},
      {{{"beat_ids", Json::array()}}, 400, "No projects selected."},
      {{{"beat_ids", many}}, 400, "Export pack is capped at 500 projects per build."},
      {{{"beat_ids", {"x"}}, {"output_mode", "tar"}}, 400, "output_mode must be \"folder\" or \"zip\"."},
      {{{"beat_ids", {"x"}}, {"output_dir", ""}}, 404, "Destination folder does not exist."},
      {{{"beat_ids", {"x"}}, {"output_dir", "/no/such/folder"}}, 404, "Destination folder does not exist."},
      {{{"beat_ids", {"x"}}}, 404, "None of the requested projects were found."},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.body, c.status)["error"], c.error);
  web::Response stems = app_.post("/api/bulk_stems", {{"beat_ids", many}});
  EXPECT_EQ(stems.status, 400);
  EXPECT_EQ(TestApp::json(stems)["error"], "Bulk stems is capped at 500 projects per archive. Split into smaller batches.");
}

TEST_F(Packs, ZipPackWritesOwnAudioProjectAndManifestLast) {
  // version_paths points Night Shift at Sunrise's render, yet the pack holds Night Shift's own
  // "RIFF-n". The name cleans to "Beats Summer 2026", which is used for the zip file and its top
  // folder. The ghost id and the unrendered project are reported in skipped as text lines.
  Json a = build({{"beat_ids", {id("Beats/Night Shift.flp"), id("Beats/Ocean Drive.flp"), "ghost"}},
                  {"version_paths", {{id("Beats/Night Shift.flp"), lib_.file("Beats/Sunrise.wav")}}},
                  {"name", "Beats: Summer/2026?"}});
  EXPECT_EQ(a["output_mode"], "zip");
  EXPECT_EQ(a["output_path"], lib_.file("Out/Beats Summer 2026.zip"));
  EXPECT_EQ(a["count"], 1);
  EXPECT_EQ(a["skipped"], Json({"Missing project id: ghost", "Ocean Drive: no audio/render"}));
  auto zip = test::read_zip(a["output_path"]);
  ASSERT_TRUE(zip.opened);
  EXPECT_EQ(zip.names(), (std::vector<std::string>{"Beats Summer 2026/Night-Shift/Night Shift.wav",
                                                   "Beats Summer 2026/Night-Shift/Night Shift.flp",
                                                   "Beats Summer 2026/manifest.json"}));
  EXPECT_EQ(*zip.content("Beats Summer 2026/Night-Shift/Night Shift.wav"), "RIFF-n");  // not Sunrise's render
  Json manifest = Json::parse(*zip.content("Beats Summer 2026/manifest.json"));
  EXPECT_EQ(manifest["pack_name"], "Beats Summer 2026");
  EXPECT_EQ(manifest["count"], 1);
  EXPECT_EQ(manifest["beats"][0]["files"], Json({"Night-Shift/Night Shift.wav", "Night-Shift/Night Shift.flp"}));
  if (int rc = test::unzip_test(a["output_path"]); rc != -1) {
    EXPECT_EQ(rc, 0);
  }
  // A second build whose name cleans to the same zip name is refused with 409.
  EXPECT_EQ(build({{"beat_ids", {id("Beats/Night Shift.flp")}}, {"name", "Beats Summer 2026"}}, 409)["error"],
            "A file called Beats Summer 2026.zip already exists in the destination.");
}

TEST_F(Packs, FolderPackKeepsProjectOnlyBeatsWhenAskedAndRefusesASecondOfTheSameName) {
  // output_mode is trimmed and case-folded. With skip_missing false, Ocean Drive is kept with only
  // its project file. The copied render keeps its source mtime, the base time plus 360, within one
  // second.
  Json body = {{"beat_ids", {id("Beats/Ocean Drive.flp"), id("Beats/Sunrise.flp")}},
               {"output_mode", " Folder "},
               {"skip_missing", false},
               {"name", "Drop"}};
  Json a = build(body);
  EXPECT_EQ(a["output_mode"], "folder");
  EXPECT_EQ(a["count"], 2);
  EXPECT_EQ(lib_.read("Out/Drop/Ocean-Drive/Ocean Drive.flp"), "FLhd-o");
  EXPECT_EQ(lib_.read("Out/Drop/Sunrise/Sunrise.wav"), "RIFF-s");
  EXPECT_NEAR(util::stat_path(lib_.file("Out/Drop/Sunrise/Sunrise.wav")).mtime, 1700000360, 1);
  Json manifest = Json::parse(lib_.read("Out/Drop/manifest.json"));
  EXPECT_EQ(manifest["beats"][0]["files"], Json({"Ocean-Drive/Ocean Drive.flp"}));
  // The same body again finds the Drop folder already there and is refused.
  EXPECT_EQ(build(body, 409)["error"], "A file or folder called Drop already exists in the destination.");
}

}  // namespace
}  // namespace wrenly::exports
