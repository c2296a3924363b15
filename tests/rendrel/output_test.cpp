// Accepting a render: the finder, the settle wait, earlier durations and the verdict.
#include "library/library.h"
#include "rendrel/fixture.h"
#include "rendrel/output.h"
#include "rendrel/wav_fixture.h"
#include "support/test_app.h"
#include "util/fs.h"
#include "util/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace wrenly::rendrel {
namespace {

using test::WavSpec;
using util::Json;

// Polls every 20 ms with a 50 ms minimum wait and no status cache, so the finder and the settle
// wait answer quickly.
RendrelTimings quick() {
  RendrelTimings t;
  t.status_poll_cache_ttl = 0;
  t.output_search_poll = 0.02;
  t.unlock_poll = 0.02;
  t.min_wait = 0.05;
  return t;
}

// A WAV whose header declares `seconds` of 8 kHz mono audio but holds only about one second.
std::string declared_wav(double seconds) {
  WavSpec w{.channels = 1, .rate = 8000, .seconds = 2.5};
  // The header counts two bytes a sample at 8 kHz. For declared_wav(30), (30 − 2.5) × 8000 × 2 =
  // 440000 bytes are declared beyond those written, so durations read from the header come out at
  // 30 s.
  w.declared_extra = static_cast<int64_t>((seconds - 2.5) * 8000 * 2);
  return test::wav_file(w);
}

// The project is Beats/Beat 07/Beat 07.flp, with Exports configured as an export folder for the
// broad searches.
class Acceptance : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_render_state(quick());
    app_.set_config(Json{{"beats_root", dir_.file("Beats")}, {"export_folders", {dir_.file("Exports")}}});
    dir_.mkdir("Exports");
    project_ = dir_.write("Beats/Beat 07/Beat 07.flp", "FLhd");
  }
  void TearDown() override { test::reset_render_state(); }
  std::string beats(const std::string& rel) const { return dir_.file("Beats/Beat 07/" + rel); }
  // Replaces beat-07's linked audio under the library's update lock, loading and saving the whole
  // document.
  void link(const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> l(library::update_lock());
    library::Document doc = library::load_data();
    library::get_or_create_beat_meta(doc, "beat-07").linked_audio = paths;
    library::save_data(doc);
  }

  test::TempDir dir_;
  test::TestApp app_;
  std::string project_;
};

// The narrow search (last argument false) tries the requested name, then the project's stem beside
// the project. "WAV", ".wav" and "wav" all name the same extension.
TEST_F(Acceptance, TheFinderTriesTheExpectedNamesFirstAndNeverTakesAnOldFile) {
  double start = util::now_epoch();
  std::string out = beats("Beat 07 (2).wav");
  EXPECT_EQ(rendrel_find_output_file(project_, out, "WAV", start, 0.1, false), "");
  dir_.write("Beats/Beat 07/Beat 07.wav", declared_wav(30));  // FL Studio's own name beside the project
  EXPECT_EQ(rendrel_find_output_file(project_, out, ".wav", start, 0.1, false), beats("Beat 07.wav"));
  dir_.write("Beats/Beat 07/Beat 07 (2).wav", declared_wav(30));
  EXPECT_EQ(rendrel_find_output_file(project_, out, "wav", start, 0.1, false), out) << "the requested name wins";

  // Written 6 seconds before the start: not this render, even under the requested name.
  dir_.write("Beats/Beat 07/Beat 07 (2).wav", declared_wav(30), start - 6);
  dir_.write("Beats/Beat 07/Beat 07.wav", declared_wav(30), start - 6);
  EXPECT_EQ(rendrel_find_output_file(project_, out, "wav", start, 0.1, true), "");
  // A file written after the start still fails when it is empty.
  dir_.write("Beats/Beat 07/Beat 07 (2).wav", "", start + 1);
  EXPECT_EQ(rendrel_find_output_file(project_, out, "wav", start, 0.1, true), "") << "an empty file is no render";
}

TEST_F(Acceptance, TheBroadSearchFindsAnotherNameAndPicksTheBestCandidate) {
  // The start is set 20 s back so files can carry times after it without lying in the future.
  double start = util::now_epoch() - 20;
  std::string out = beats("Beat 07 (2).wav");
  dir_.write("Beats/Beat 07/Beat 07_Master.wav", declared_wav(30), start + 1);
  EXPECT_EQ(rendrel_find_output_file(project_, out, "wav", start, 0.1, false), "") << "the narrow search lists no folder";
  EXPECT_EQ(rendrel_find_output_file(project_, out, "wav", start, 0.1, true), beats("Beat 07_Master.wav"));

  // Beginning with both stems beats beginning with the project's only; newer beats older.
  dir_.write("Exports/Beat 07 (2) old.wav", declared_wav(30), start + 1);
  dir_.write("Exports/Beat 07 (2) new.wav", declared_wav(30), start + 13);
  dir_.write("Exports/Other Beat 07 (2).wav", declared_wav(30), start + 15);  // begins with neither stem
  dir_.write("Exports/Beat 07 (2) new.mp3", declared_wav(30), start + 15);    // another format
  // "new" (+13 s) beats "old" (+1 s). "Other Beat 07 (2)" and the .mp3 are newer but excluded.
  // Beat 07_Master.wav starts with the project stem only, so it loses to both.
  EXPECT_EQ(rendrel_find_output_file(project_, out, "wav", start, 0.1, true), dir_.file("Exports/Beat 07 (2) new.wav"));
  // A tie in score and time goes to the greater path.
  dir_.write("Exports/Beat 07 (2) nex.wav", declared_wav(30), start + 13);
  // With equal score and time, "nex" wins because 'x' sorts after 'w'.
  EXPECT_EQ(rendrel_find_output_file(project_, out, "wav", start, 0.1, true), dir_.file("Exports/Beat 07 (2) nex.wav"));
}

// The writer appends 1000 bytes every 30 ms, 15 times. The wait may only answer after the last
// write, with three 20 ms polls of unchanged size, hence at least 0.06 s later.
TEST_F(Acceptance, AGrowingFileIsNotTakenUntilItHasSettled) {
  std::string path = dir_.write("Beats/Beat 07/growing.wav", "RIFF");
  std::atomic<bool> done{false};
  std::chrono::steady_clock::time_point last_write;
  std::thread writer([&] {
    for (int i = 0; i < 15; ++i) {
      std::ofstream(path, std::ios::app) << std::string(1000, 'x');
      last_write = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    done = true;
  });
  EXPECT_TRUE(rendrel_wait_file_unlocked(path, 5, 3));
  auto settled = std::chrono::steady_clock::now();
  writer.join();
  EXPECT_TRUE(done.load()) << "answered while the file was still growing";
  EXPECT_GE(std::chrono::duration<double>(settled - last_write).count(), 3 * 0.02);
  // A file that never appears gives false once the 0.2 s limit passes.
  EXPECT_FALSE(rendrel_wait_file_unlocked(beats("missing.wav"), 0.2, 3));
}

// Durations are gathered from linked files and from same-stem files, case-insensitively. The
// rendered file itself (500 s), another beat (300 s), an MP3 without a duration and a missing
// linked file are skipped, and Beat 07 v2, both linked and same-stem, counts once. With no project
// path only linked files count. Results come largest first, five at most: with x0–x3 (10–13 s)
// added, only 13 and 12 fit.
TEST_F(Acceptance, EarlierDurationsComeFromLinkedFilesAndSameStemFiles) {
  std::string elsewhere = dir_.write("Elsewhere/take.wav", declared_wav(40));
  dir_.write("Beats/Beat 07/Beat 07 v2.wav", declared_wav(100));
  dir_.write("Exports/beat 07 final.wav", declared_wav(20));
  dir_.write("Exports/Beat 06.wav", declared_wav(300));         // another beat
  dir_.write("Exports/Beat 07.mp3", "ID3");                     // no duration
  std::string self = dir_.write("Beats/Beat 07/Beat 07.wav", declared_wav(500));
  link({elsewhere, beats("Beat 07 v2.wav"), dir_.file("missing.wav")});
  EXPECT_EQ(rendrel_previous_render_durations("beat-07", project_, self), (std::vector<double>{100, 40, 20}));
  EXPECT_EQ(rendrel_previous_render_durations("beat-07", "", self), (std::vector<double>{100, 40}));
  for (int i = 0; i < 4; ++i) dir_.write("Exports/Beat 07 x" + std::to_string(i) + ".wav", declared_wav(10 + i));
  EXPECT_EQ(rendrel_previous_render_durations("beat-07", project_, self), (std::vector<double>{100, 40, 20, 13, 12}));
}

// One render written as Beat 07 (2) and the verdict expected for it.
struct VerifyCase {
  const char* name;
  std::string file;        // written as Beat 07 (2).<ext>
  const char* ext;
  double previous;         // an earlier linked render of this length; 0: none
  bool ok, playlist_ok;
  const char* confidence;
  std::vector<std::string> warnings;
};

// Under 2 s always fails. With a known earlier render, 6 s against 180 s is "much shorter" and
// fails, while 3 s against 10 s and 90 s against 180 s pass. A lone render under 8 s passes with a
// warning. A file with no readable duration, such as the 15 KB MP3 or the float WAV, skips the
// length checks, and the MP3 fails only because it is small.
TEST_F(Acceptance, TheVerdictOfEachKindOfRender) {
  const std::string wav_short = "WAV duration is under 2 seconds. Verify the render range in FL Studio.";
  const std::string pattern =
      "Render is under 2 seconds. This looks like a Pattern-only or empty render, so Wrenly refused to accept it as "
      "Playlist Rendrel output.";
  const std::string short8 =
      "Render is under 8 seconds. Wrenly accepted it, but flagged it as suspiciously short for a Playlist render.";
  const std::string small = "Output file is very small, so the render may be silent or incomplete.";
  const VerifyCase cases[] = {
      {"1.5 s", test::wav_file({.seconds = 1.5}), "wav", 0, false, false, "failed_too_short", {wav_short, pattern}},
      {"6 s after a 180 s render", test::wav_file({.seconds = 6}), "wav", 180, false, false,
       "failed_previous_duration_comparison",
       {"Render is much shorter than the previous known render (6.0s vs 180.0s). This looks like a Pattern render, so "
        "Wrenly refused to accept it as Rendrel output."}},
      {"6 s alone", test::wav_file({.seconds = 6}), "wav", 0, true, true, "short_playlist_warning", {short8}},
      {"3 s after a 10 s render", test::wav_file({.seconds = 3}), "wav", 10, true, true, "short_playlist_warning", {short8}},
      {"1.5 s after a 180 s render", test::wav_file({.seconds = 1.5}), "wav", 180, false, false, "failed_too_short",
       {wav_short,
        "Render is much shorter than the previous known render (1.5s vs 180.0s). This looks like a Pattern render, so "
        "Wrenly refused to accept it as Rendrel output.",
        pattern}},
      {"90 s after a 180 s render", test::wav_file({.channels = 1, .rate = 8000, .seconds = 90}), "wav", 180, true, true,
       "duration_checked", {}},
      {"15 KB MP3", std::string(15000, 'x'), "mp3", 0, false, true, "no_duration", {small}},
      {"float WAV", test::wav_file({.tag = 3, .bits = 32, .seconds = 1}), "wav", 0, true, true, "no_duration", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Linking is replaced in every case, so a previous case's earlier render never carries over.
    link(c.previous > 0 ? std::vector<std::string>{dir_.write("Old/take.wav", declared_wav(c.previous))}
                        : std::vector<std::string>{});
    std::string path = dir_.write(std::string("Beats/Beat 07/Beat 07 (2).") + c.ext, c.file);
    RenderVerification v = verify_render_output(path, project_, true, "beat-07");
    EXPECT_EQ(v.ok, c.ok);
    EXPECT_EQ(v.playlist_ok, c.playlist_ok);
    EXPECT_EQ(v.playlist_confidence, c.confidence);
    EXPECT_EQ(v.warnings, c.warnings);
    EXPECT_EQ(v.size, static_cast<int64_t>(c.file.size()));
    EXPECT_EQ(v.previous_render_duration.has_value(), c.previous > 0);
    std::filesystem::remove(path);
  }
  // A missing file fails, yet its Playlist verdict stays "unchecked" with playlist_ok true.
  RenderVerification missing = verify_render_output(beats("gone.wav"), project_, true, "beat-07");
  EXPECT_EQ(missing.to_json(), Json({{"ok", false},
                                     {"path", beats("gone.wav")},
                                     {"size", 0},
                                     {"duration", 0.0},
                                     {"warnings", {"Output file was not found on disk."}},
                                     {"playlist_ok", true},
                                     {"playlist_confidence", "unchecked"}}));
  std::string unchecked = dir_.write("Beats/Beat 07/short.wav", test::wav_file({.seconds = 1.5}));
  // With the Playlist checks off, 1.5 s is accepted and only the WAV length warning remains.
  RenderVerification plain = verify_render_output(unchecked, project_, false, "beat-07");
  EXPECT_TRUE(plain.ok) << "without the Playlist checks a short render only warns";
  EXPECT_EQ(plain.playlist_confidence, "unchecked");
  EXPECT_EQ(plain.warnings, std::vector<std::string>{wav_short});
}

}  // namespace
}  // namespace wrenly::rendrel
