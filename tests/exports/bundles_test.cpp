/*
 * Tests bundle exporting. The slug helper and the option parsing are called directly. The Bundles
 * fixture writes a small library of .flp projects and .wav renders into a temporary folder, points
 * the TestApp's beats_root at it, and then drives /api/export_bundle, its download route and
 * /api/bulk_stems over HTTP. Answers are read back as JSON, and the written archives are opened
 * with test::read_zip to check entry names, file contents, metadata key order and the manifest
 * text.
 */
#include "exports/bundles.h"

#include "exports/zip_read.h"
#include "support/test_app.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace wrenly::exports {
namespace {

using test::TestApp;
using util::Json;

// Runs of spaces and punctuation become single hyphens, and hyphens and underscores at either end
// are trimmed. Dots are kept, and non-ASCII letters are dropped ("Café Olé" gives "Caf-Ol"). When
// nothing is left, the fallback is used.
TEST(BundleNames, Slugs) {
  struct Case {
    const char* in;
    const char* fallback;
    const char* out;
  } cases[] = {
      {"Night Shift (v2)", "bundle", "Night-Shift-v2"},
      {"  __Ocean.Drive--  ", "bundle", "Ocean.Drive"},
      {"Café Olé", "bundle", "Caf-Ol"},
      {"???", "untitled", "untitled"},
      {"", "bundle", "bundle"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_bundle_slug(c.in, c.fallback), c.out) << c.in;
  // With the default fallback, a 100-character name is cut to 80.
  EXPECT_EQ(safe_bundle_slug(std::string(100, 'a')).size(), 80u);
}

// skip_missing_audio false gives require_audio false. For release_pack, a numeric 1 counts as true
// and an empty string as false, an unknown key is ignored, and include_all_audio is on by default.
// archive_pack's defaults include the project file but not require_audio.
TEST(BundleOptionsFromRequest, DefaultsAliasesAndTruthiness) {
  BundleOptions a = bundle_options_from_payload("artist_handoff", Json{{"skip_missing_audio", false}});
  EXPECT_FALSE(a.require_audio);
  BundleOptions b = bundle_options_from_payload("release_pack", Json{{"projects", 1}, {"artwork", ""}, {"bogus", true}});
  EXPECT_TRUE(b.include_all_audio);
  EXPECT_TRUE(b.include_project_file);
  EXPECT_FALSE(b.include_artwork);
  BundleOptions c = bundle_default_options("archive_pack");
  EXPECT_TRUE(c.include_project_file);
  EXPECT_FALSE(c.require_audio);
}

// Two projects named "Untitled" in different folders (both rendered), one rendered project and one
// project without any audio.
class Bundles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each render is written 60 seconds after its project, and each project pair is later than the
    // one before.
    const double t = 1700000000;
    lib_.write("Beats/A/Untitled.flp", "FLhd-a", t);
    lib_.write("Beats/A/Untitled.wav", "RIFF-a", t + 60);
    lib_.write("Beats/B/Untitled.flp", "FLhd-b", t + 100);
    lib_.write("Beats/B/Untitled.wav", "RIFF-b", t + 160);
    lib_.write("Beats/Night Shift.flp", "FLhd-n", t + 200);
    lib_.write("Beats/Night Shift.wav", "RIFF-n", t + 260);
    lib_.write("Beats/Ocean Drive.flp", "FLhd-o", t + 300);
    app_.set_config(Json{{"beats_root", lib_.file("Beats")}});
  }
  // A project's id is its absolute path with forward slashes, lower-cased.
  std::string id(const std::string& rel) { return util::to_lower(util::forward_slashes(lib_.file(rel))); }
  // Checks the expected status and returns the JSON body, whether the request succeeded or failed.
  Json bundle(const Json& body, int want = 200) {
    web::Response res = app_.post("/api/export_bundle", body);
    EXPECT_EQ(res.status, want) << res.body;
    return TestApp::json(res);
  }
  std::string bundle_path(const Json& answer) {
    return util::path_join(app::paths().bundle_dir, answer["filename"].get<std::string>());
  }
  std::vector<std::string> bundle_dir_names() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(util::to_path(app::paths().bundle_dir), ec))
      out.push_back(util::from_path(e.path().filename()));
    return out;
  }

  test::TempDir lib_;
  TestApp app_;
};

TEST_F(Bundles, RequestRefusals) {
  // 2001 ids are above the bundle cap.
  std::vector<Json> many(2001, Json("x"));
  struct Case {
    Json body;
    const char* error;
  } cases[] = {
      {{{"bundle_type", "mixtape"}, {"beat_ids", {"a"}}}, "Unknown bundle type."},
      {{{"beat_ids", "a"}}, "beat_ids must be a list."},
      {{{"beat_ids", Json::array()}}, "No projects selected."},
      {{{"beat_ids", {" ", ""}}}, "No projects selected."},
      {{{"beat_ids", many}}, "Too many projects selected for one bundle. Split this into smaller packs."},
  };
  for (const Case& c : cases) {
    Json answer = bundle(c.body, 400);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], c.error) << c.body.dump().substr(0, 80);
  }
  // Ocean Drive has no .wav, so the default bundle type finds nothing eligible; the refusal still
  // lists the reason in skipped.
  Json none = bundle({{"beat_ids", {id("Beats/Ocean Drive.flp")}}}, 400);
  EXPECT_EQ(none["error"], "No matching projects were eligible for that bundle.");
  EXPECT_EQ(none["skipped"], Json({"Ocean Drive: no audio/render found"}));
}

// 31 ids, 30 of them unknown. Only the one real project is bundled, skipped is reported as the
// number 25, and the manifest names nope-0 through nope-24 but never nope-25.
TEST_F(Bundles, UnknownIdsListOnlyTheFirst25) {
  Json ids = Json::array();
  for (int i = 0; i < 30; ++i) ids.push_back("nope-" + std::to_string(i));
  ids.push_back(id("Beats/Night Shift.flp"));
  Json answer = bundle({{"beat_ids", ids}});
  EXPECT_EQ(answer["count"], 1);
  EXPECT_EQ(answer["skipped"], 25);
  EXPECT_EQ(answer["bundle_type"], "artist_handoff");
  auto zip = test::read_zip(bundle_path(answer));
  ASSERT_TRUE(zip.opened);
  const std::string* manifest = zip.content("manifest.md");
  ASSERT_NE(manifest, nullptr);
  EXPECT_NE(manifest->find("- Missing project id: nope-24\n"), std::string::npos);
  EXPECT_EQ(manifest->find("nope-25"), std::string::npos);

  // bulk_stems applies the same cap on listed misses but answers with the archive_pack type, where
  // the default bundle answers artist_handoff.
  web::Response stems = app_.post("/api/bulk_stems", {{"beat_ids", ids}});
  ASSERT_EQ(stems.status, 200) << stems.body;
  EXPECT_EQ(TestApp::json(stems)["skipped"], 25);
  EXPECT_EQ(TestApp::json(stems)["bundle_type"], "archive_pack");
}

TEST_F(Bundles, ReleasePackSkipsBeatsNotReadyEvenWithoutRequireAudio) {
  // The type is trimmed and case-folded. Turning off require_audio still does not admit an
  // unrendered project to a release pack.
  Json answer = bundle({{"bundle_type", " Release_Pack "},
                        {"options", {{"require_audio", false}}},
                        {"beat_ids", {id("Beats/Ocean Drive.flp"), id("Beats/Night Shift.flp")}}});
  EXPECT_EQ(answer["count"], 1);
  EXPECT_EQ(answer["skipped"], 1);
  EXPECT_EQ(answer["bundle_type"], "release_pack");
  auto zip = test::read_zip(bundle_path(answer));
  EXPECT_NE(zip.content("manifest.md")->find("- Ocean Drive: not ready for release pack"), std::string::npos);
}

// Both Untitled projects share the "Untitled" folder; the second one's files get " (2)" and its
// metadata slug gets "-2". The manifest comes first, then each project's metadata, audio and
// project file. Ocean Drive has no audio but still keeps its project.
TEST_F(Bundles, ArchiveLayoutKeepsEveryBeatsFiles) {
  Json answer = bundle({{"bundle_type", "archive_pack"},
                        {"beat_ids", {id("Beats/A/Untitled.flp"), id("Beats/B/Untitled.flp"), id("Beats/Ocean Drive.flp")}}});
  ASSERT_EQ(answer["count"], 3);
  const std::string path = bundle_path(answer);
  EXPECT_EQ(answer["download_url"], "/api/export_bundle/download?name=" + answer["filename"].get<std::string>());
  auto zip = test::read_zip(path);
  ASSERT_TRUE(zip.opened);
  EXPECT_EQ(zip.names(), (std::vector<std::string>{
                             "manifest.md",
                             "metadata/Untitled.json",
                             "Untitled/audio/Untitled.wav",
                             "Untitled/projects/Untitled.flp",
                             "metadata/Untitled-2.json",
                             "Untitled/audio/Untitled (2).wav",
                             "Untitled/projects/Untitled (2).flp",
                             "metadata/Ocean-Drive.json",
                             "Ocean-Drive/projects/Ocean Drive.flp",
                         }));
  EXPECT_EQ(*zip.content("Untitled/audio/Untitled.wav"), "RIFF-a");
  EXPECT_EQ(*zip.content("Untitled/audio/Untitled (2).wav"), "RIFF-b");
  Json meta = Json::parse(*zip.content("metadata/Untitled-2.json"));
  std::vector<std::string> keys;
  // OrderedJson keeps the file's key order, so the written key sequence is checked; the plain Json
  // above is used for the values.
  const util::OrderedJson ordered = util::OrderedJson::parse(*zip.content("metadata/Untitled-2.json"));
  for (auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "project_path", "folder", "artists", "tags", "rating",
                                            "reviewed", "bounce_status", "render_state", "notes"}));
  EXPECT_EQ(meta["id"], id("Beats/B/Untitled.flp"));
  EXPECT_EQ(meta["project_path"], lib_.file("Beats/B/Untitled.flp"));
  EXPECT_EQ(meta["reviewed"], false);
  const std::string& manifest = *zip.content("manifest.md");
  // The Generated line holds a changing time, so only the prefix is compared.
  EXPECT_EQ(manifest.rfind("# Wrenly Archive Pack\n\nGenerated: ", 0), 0u);
  EXPECT_NE(manifest.find("Projects: 3\nOptions: best_audio=True, all_audio=True, projects=True, artwork=True\n"),
            std::string::npos);
  EXPECT_NE(manifest.find("## Ocean Drive\n- Folder: "), std::string::npos);
  EXPECT_TRUE(manifest.ends_with("- Tags: -\n"));
  // A result of -1 is left unchecked; any other exit code must be 0.
  if (int rc = test::unzip_test(path); rc != -1) {
    EXPECT_EQ(rc, 0);
  }
}

// Two bundles of the same project made back to back must still get different file names. Each
// download must name and serve its own file, and no .tmp file may remain afterwards.
TEST_F(Bundles, NamesOfOneSecondDifferAndEachDownloadServesItsOwn) {
  Json body = {{"beat_ids", {id("Beats/Night Shift.flp")}}};
  Json first = bundle(body);
  Json second = bundle(body);
  ASSERT_NE(first["filename"], second["filename"]);
  for (const Json* a : {&first, &second}) {
    web::Response dl = app_.get((*a)["download_url"].get<std::string>());
    ASSERT_EQ(dl.status, 200);
    EXPECT_EQ(dl.header("Content-Disposition"), "attachment; filename=" + (*a)["filename"].get<std::string>());
    ASSERT_TRUE(dl.file.has_value());
    EXPECT_EQ(dl.file->path, bundle_path(*a));
  }
  for (const std::string& n : bundle_dir_names()) EXPECT_FALSE(n.ends_with(".tmp")) << n;
}

TEST_F(Bundles, DownloadLooksOnlyInsideTheBundleFolder) {
  util::atomic_write(util::path_join(app::paths().user_data_dir, "secret.zip"), "x");
  struct Case {
    const char* name;
    int status;
  } cases[] = {{"", 404}, {"../config.json", 404}, {"..%2Fsecret.zip", 404}, {"nothing.zip", 404}, {"..", 403}};
  for (const Case& c : cases) EXPECT_EQ(app_.get(std::string("/api/export_bundle/download?name=") + c.name).status, c.status) << c.name;
}

// Twelve archives with rising mtimes, given an upper-case .ZIP extension, plus a notes.txt that is
// older than all of them. The new bundle makes 13 archives. Only the oldest archive, older-0, is
// removed, while the older text file stays, leaving 12 archives and the text file.
TEST_F(Bundles, TheThirteenthBundleRemovesTheOldest) {
  const std::string dir = app::paths().bundle_dir;
  std::filesystem::create_directories(util::to_path(dir));
  for (int i = 0; i < 12; ++i) {
    std::string p = util::path_join(dir, "older-" + std::to_string(i) + ".ZIP");
    util::atomic_write(p, "old");
    util::set_mtime(p, 1600000000 + i * 100);
  }
  util::atomic_write(util::path_join(dir, "notes.txt"), "not an archive");
  util::set_mtime(util::path_join(dir, "notes.txt"), 1500000000);
  Json answer = bundle({{"beat_ids", {id("Beats/Night Shift.flp")}}});
  std::vector<std::string> names = bundle_dir_names();
  EXPECT_EQ(names.size(), 13u);  // 12 archives and the text file
  EXPECT_EQ(std::count(names.begin(), names.end(), "older-0.ZIP"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "older-1.ZIP"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), answer["filename"].get<std::string>()), 1);
}

}  // namespace
}  // namespace wrenly::exports
