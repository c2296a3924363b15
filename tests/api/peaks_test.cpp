// GET /api/audio_peaks: the audio sandbox, the answer, and the cache per file version.
#include "api/peaks.h"

#include "metadata/peaks.h"
#include "support/test_app.h"
#include "support/wav_writer.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace wrenly::api {
namespace {

namespace fs = std::filesystem;
using test::TestApp;
using util::Json;

// peaks() encodes the path twice, matching the extra decoding the audio endpoints do after the
// query.
class Peaks : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = dir_.mkdir("library");
    app_.set_config(Json{{"beats_root", lib_}});
  }
  web::Response peaks(const std::string& path, bool token = true) {
    return app_.get("/api/audio_peaks?path=" + web::url_encode(web::url_encode(path)), token);
  }

  test::TempDir dir_;
  TestApp app_;
  std::string lib_;
};

TEST_F(Peaks, TheSandboxOfPlaybackApplies) {
  std::string inside = dir_.write("library/beat.wav", test::half_tone_wav(1, 0.5));
  std::string outside = dir_.write("home/secret.wav", test::half_tone_wav(1, 0.5));
  // If link creation fails, no_links holds the error and the link case is skipped at 548.
  std::error_code no_links;  // this system makes no file links: that case is left out
  fs::create_symlink(outside, dir_.file("library/link-out.wav"), no_links);
  struct Case {
    std::string path;
    int status;
    bool link = false;
  } cases[] = {
      {outside, 403},
      {dir_.file("library/link-out.wav"), 403, true},
      {dir_.file("library/missing.wav"), 404},
      {"", 404},
  };
  for (auto& c : cases) {
    if (!c.link || !no_links) {
      EXPECT_EQ(peaks(c.path).status, c.status) << c.path;
    }
  }
  EXPECT_EQ(peaks(inside, false).status, 401);
  // Refused and failed requests must not create the peaks cache folder.
  EXPECT_FALSE(fs::exists(util::to_path(util::path_join(app::paths().user_data_dir, AUDIO_PEAKS_DIR))));
}

TEST_F(Peaks, PeaksAreComputedOncePerFileVersion) {
  if (!metadata::audio_peaks_supported()) GTEST_SKIP() << "this build decodes no audio";
  // The expectations below (2.0 s duration, peak near 0.5) follow from the arguments 2 and 0.5.
  // The mtime is pinned to identify this version.
  std::string wav = dir_.write("library/beat.wav", test::half_tone_wav(2, 0.5), 1700000000);
  auto res = peaks(wav);
  ASSERT_EQ(res.status, 200) << res.body;
  Json j = TestApp::json(res);
  EXPECT_EQ(j["ok"], true);
  EXPECT_NEAR(j["duration"].get<double>(), 2.0, 1e-9);
  ASSERT_EQ(j["peaks"].size(), AUDIO_PEAKS_COUNT);
  EXPECT_NEAR(j["peaks"][100].get<double>(), 0.5, 0.01);
  // The last bucket is expected to be exactly 0.
  EXPECT_EQ(j["peaks"][AUDIO_PEAKS_COUNT - 1], 0);

  // The second answer comes from the stored file, not from decoding again.
  auto media = std::get<MediaFile>(open_media(wav, is_allowed_audio_path));
  std::string cache = audio_peaks_cache_file(media);
  ASSERT_TRUE(util::file_exists(cache));
  // The cache is overwritten with a marker, so a second answer of [0.25] proves it was served from
  // disk without decoding.
  util::atomic_write(cache, R"({"ok":true,"peaks":[0.25]})");
  EXPECT_EQ(TestApp::json(peaks(wav))["peaks"], Json({0.25}));

  // A new version of the file (saved again) is decoded anew.
  dir_.write("library/beat.wav", test::half_tone_wav(1, 0.9), 1700000100);
  Json again = TestApp::json(peaks(wav));
  EXPECT_NEAR(again["duration"].get<double>(), 1.0, 1e-9);
  EXPECT_NEAR(again["peaks"][10].get<double>(), 0.9, 0.01);
}

TEST_F(Peaks, AFileThatCannotBeDecodedIsNamed) {
  std::string bad = dir_.write("library/Broken Render.wav", "RIFF....not really a wave file");
  auto res = peaks(bad);
  // Undecodable audio answers 422, and the error names the file.
  EXPECT_EQ(res.status, 422);
  Json j = TestApp::json(res);
  EXPECT_EQ(j["ok"], false);
  EXPECT_NE(j["error"].get<std::string>().find("Broken Render.wav"), std::string::npos) << j;
}

TEST_F(Peaks, PruningKeepsTheNewestFiles) {
  std::string folder = util::path_join(app::paths().user_data_dir, AUDIO_PEAKS_DIR);
  // Six .json files with mtimes one second apart: p0 is oldest and p5 newest.
  for (int i = 0; i < 6; ++i) {
    std::string f = util::path_join(folder, "p" + std::to_string(i) + ".json");
    fs::create_directories(util::to_path(folder));
    util::atomic_write(f, "{}");
    util::set_mtime(f, 1700000000 + i);
  }
  util::atomic_write(util::path_join(folder, "notes.txt"), "kept");
  // Keeping 2 leaves p4 and p5. notes.txt is not .json and is never pruned.
  prune_audio_peaks(2);
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(util::to_path(folder))) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "p4.json", "p5.json"}));
}

}  // namespace
}  // namespace wrenly::api
