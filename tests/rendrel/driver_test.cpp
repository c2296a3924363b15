// Every outcome of a render job against the stand-in FL Studio: final names, MP3 masters, refusals,
// failures and cancels, each leaving no staged file and no process behind.
#include "rendrel/end_to_end.h"
#include "rendrel/driver.h"
#include "rendrel/wav.h"
#include "util/time.h"

#include <sndfile.h>

namespace wrenly::rendrel {
namespace {

// Exact warning for a render under 8 seconds, accepted as long as it is not under the 2-second
// refusal seen in FailuresLeaveNothingBehind.
const std::string SHORT8 =
    "Render is under 8 seconds. Wrenly accepted it, but flagged it as suspiciously short for a Playlist render.";

class Driver : public EndToEnd {
 protected:
  // Files of the folder (recursively) that carry a staging marker.
  std::vector<std::string> staged_files() const {
    std::vector<std::string> out;
    // A staged file is recognised by "[rd-" in its name, which both the render ("[rd-render-") and
    // MP3 master ("[rd-master-") names carry.
    for (auto& e : std::filesystem::recursive_directory_iterator(lib_.path()))
      if (e.path().filename().string().find("[rd-") != std::string::npos) out.push_back(e.path().string());
    return out;
  }
  std::string folder_of(const std::string& p) const { return util::dir_name(p); }
  void expect_clean(const char* when) {
    EXPECT_EQ(staged_files(), std::vector<std::string>{}) << when;
    for (const auto& c : fl_.calls()) {
      EXPECT_TRUE(wait_until([&] { return !test::process_alive(c.pid); })) << when << ": pid " << c.pid;
    }
  }
  Json run(const std::string& p, Json extra = Json::object(), size_t n = 0) {
    // History is counted before queuing so that, by default, the wait is for exactly one more
    // entry. Loops pass n explicitly, and element 0 is taken as this job's entry.
    size_t before = status()["history"].size();
    EXPECT_EQ(queue(p, std::move(extra))["ok"], true);
    return wait_history(n ? n : before + 1)[0];
  }
};

// An existing base-name file is never overwritten by default: renders go to "(2)", then "(3)".
// Only collision_policy "replace" writes the base name.
TEST_F(Driver, NewNamesTheRenderBesideExistingOnesAndReplaceOverwrites) {
  std::string p = project("Beat 07");
  lib_.write("Beats/Beat 07/Beat 07.wav", "the producer's own render");
  Json h = run(p, {{"force", true}});
  EXPECT_EQ(h["ok"], true) << h.dump();
  EXPECT_EQ(h["out_path"], lib_.file("Beats/Beat 07/Beat 07 (2).wav"));
  h = run(p, {{"force", true}});
  EXPECT_EQ(h["out_path"], lib_.file("Beats/Beat 07/Beat 07 (3).wav")) << h.dump();
  EXPECT_EQ(lib_.read("Beats/Beat 07/Beat 07.wav"), "the producer's own render");

  h = run(p, {{"force", true}, {"collision_policy", "replace"}});
  EXPECT_EQ(h["out_path"], lib_.file("Beats/Beat 07/Beat 07.wav")) << h.dump();
  EXPECT_EQ(rendrel_parse_wav_header(lib_.file("Beats/Beat 07/Beat 07.wav")).sample_rate, 8000);
  expect_clean("after three renders");
}

TEST_F(Driver, AFileThatAppearsAtThePlannedNameDuringTheRenderIsKept) {
  std::string p = project("Beat 07", "slow=0.6\n");
  ASSERT_EQ(queue(p)["ok"], true);
  fl_.wait_for_calls(1);
  lib_.write("Beats/Beat 07/Beat 07.wav", "saved meanwhile");
  Json h = wait_history(1)[0];
  EXPECT_EQ(h["ok"], true) << h.dump();
  EXPECT_EQ(h["out_path"], lib_.file("Beats/Beat 07/Beat 07 (2).wav"));
  EXPECT_EQ(lib_.read("Beats/Beat 07/Beat 07.wav"), "saved meanwhile");
  expect_clean("after the render");
}

TEST_F(Driver, ASlowProgressiveWriteIsSeenWhileFlStudioRunsAndTakenWhole) {
  // The automation sees the render's state: it records when FL Studio started writing.
  auto seen = std::make_shared<std::shared_ptr<SupervisorState>>();
  auto automation = std::make_shared<WindowAutomation>();
  automation->suppress = [seen](int64_t, std::shared_ptr<SupervisorState> state) {
    *seen = state;
    // Returns a callable that does nothing.
    return [] {};
  };
  RendrelContext c;
  c.automation = automation;
  configure_rendrel(c);
  std::string p = project("Slow", "slow=1.0\nseconds=12\n");
  ASSERT_EQ(queue(p)["ok"], true);
  Json s;
  // Progress 55 with a detail naming the "[rd-render-" file shows the staged file is being watched
  // while FL Studio still writes it.
  EXPECT_TRUE(wait_until([&] { return (s = status())["current"].is_object() && s["current"]["progress_percent"] == 55; }))
      << s.dump();
  EXPECT_TRUE(util::starts_with_icase(s["current"]["progress_detail"].get<std::string>(), "Writing render file: Slow [rd-render-"))
      << s.dump();
  Json h = wait_history(1)[0];
  EXPECT_EQ(h["ok"], true) << h.dump();
  EXPECT_EQ(h["verify"]["duration"], 12.0) << "the sizes patched at the end are the ones read";
  ASSERT_TRUE(*seen);
  EXPECT_GT((*seen)->last_output_seen_at(), 0);
  EXPECT_GT((*seen)->last_output_size(), 0);
  // The supervisor state records the output's last size and time seen, and an "auto" render mode.
  EXPECT_EQ((*seen)->render_mode(), "auto");
  expect_clean("after the render");
}

TEST_F(Driver, ARenderWrittenUnderTheProjectsOwnStemOrAnotherNameIsFound) {
  lib_.mkdir("Exports");
  // Export folders are configured so renders written outside the beat's folder, or under another
  // stem, are still found.
  app_.set_config(Json{{"beats_root", lib_.file("Beats")}, {"export_folders", {lib_.file("Exports")}}});
  struct Case {
    const char* name;
    std::string scenario;
  } cases[] = {{"Beside", "write=beside\n"},
               {"Mastered", "suffix=_Master\n"},
               {"Exported", "folder=" + lib_.file("Exports") + "\nsuffix= final\n"}};
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = project(c.name, c.scenario);
    lib_.write(std::string("Beats/") + c.name + "/" + c.name + ".wav", "existing");
    // Each case adds one history entry, so n counts them. Every case lands beside the existing
    // base-name WAV as "(2)".
    Json h = run(p, {{"force", true}}, ++n);
    EXPECT_EQ(h["ok"], true) << h.dump();
    EXPECT_EQ(h["out_path"], lib_.file(std::string("Beats/") + c.name + "/" + c.name + " (2).wav"));
    EXPECT_EQ(lib_.read(std::string("Beats/") + c.name + "/" + c.name + ".wav"), "existing");
  }
  expect_clean("after the renders");
}

// No output, a backdated output and a crash all fail as shown. Each refusal reason is joined with
// "; ". No final WAV may appear at the base name.
TEST_F(Driver, FailuresLeaveNothingBehind) {
  struct Case {
    const char* name;
    const char* scenario;
    std::string error;
  } cases[] = {
      {"Quiet", "write=none\n", "Render finished but output file not found."},
      {"Stale", "backdate=10\n", "Render finished but output file not found."},
      {"Crashed", "exit=1\n", "FL Studio returned exit code 1. FL Studio render stalled on an unknown dialog."},
      {"Pattern", "seconds=1.5\n",
       "Playlist Rendrel refused this export: WAV duration is under 2 seconds. Verify the render range in FL Studio.; "
       "Render is under 2 seconds. This looks like a Pattern-only or empty render, so Wrenly refused to accept it as "
       "Playlist Rendrel output."},
      {"Elsewhere", "suffix=_Master\nseconds=1.5\n",
       "Playlist Rendrel refused this export: WAV duration is under 2 seconds. Verify the render range in FL Studio.; "
       "Render is under 2 seconds. This looks like a Pattern-only or empty render, so Wrenly refused to accept it as "
       "Playlist Rendrel output."},
      {"Silent", "seconds=0.5\nrate=4000\nchannels=1\n",
       "Playlist Rendrel refused this export: Output file is very small, so the render may be silent or incomplete.; WAV "
       "duration is under 2 seconds. Verify the render range in FL Studio.; Render is under 2 seconds. This looks like a "
       "Pattern-only or empty render, so Wrenly refused to accept it as Playlist Rendrel output."},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json h = run(project(c.name, c.scenario), Json::object(), ++n);
    EXPECT_EQ(h["ok"], false);
    EXPECT_EQ(h["error"], c.error);
    EXPECT_FALSE(util::path_exists(lib_.file(std::string("Beats/") + c.name + "/" + c.name + ".wav")));
  }
  expect_clean("after the failures");
}

TEST_F(Driver, AShortRenderIsAcceptedWithAWarningUnlessTheBeatHadALongerOne) {
  std::string p = project("Loop", "seconds=30\n");
  Json h = run(p);
  EXPECT_EQ(h["ok"], true) << h.dump();
  EXPECT_EQ(h["linked"], true);
  // Rewriting the scenario makes the next render of the same project 6 seconds. Against the known
  // 30-second render, that is refused as much shorter.
  lib_.write("Beats/Loop/scenario.txt", "seconds=6\n");
  h = run(p, {{"force", true}});
  EXPECT_EQ(h["ok"], false);
  EXPECT_EQ(h["error"],
            "Playlist Rendrel refused this export: Render is much shorter than the previous known render (6.0s vs 30.0s). "
            "This looks like a Pattern render, so Wrenly refused to accept it as Rendrel output.");

  std::string fresh = project("Sketch", "seconds=6\n");
  // Two history entries already exist, so the third is waited for. A fresh beat at 6 seconds has
  // no longer render to compare with, so it is only warned about.
  h = run(fresh, Json::object(), 3);
  EXPECT_EQ(h["ok"], true) << h.dump();
  EXPECT_EQ(h["warnings"], Json::array({SHORT8}));
  EXPECT_EQ(h["verify"]["playlist_confidence"], "short_playlist_warning");
  expect_clean("after the renders");
}

TEST_F(Driver, ADialogThatStaysUpFailsTheJobWithItsTitle) {
  auto automation = std::make_shared<WindowAutomation>();
  // Each dismissal round records a blocked dialog once. The failure message trims the title's
  // spaces and cuts the 200-character text to 177 characters plus "...".
  automation->dismiss = [](int64_t, std::shared_ptr<SupervisorState> state) {
    return [state] {
      if (!state->blocked_dialog())
        state->set_blocked_dialog(
            BlockedDialog{42, "  Missing samples ", "#32770", std::string(200, 'x'), util::now_epoch() - 80});
    };
  };
  RendrelContext c;
  c.automation = automation;
  configure_rendrel(c);
  Json h = run(project("Stuck", "write=none\nhang=1\nchild=1\n"));
  EXPECT_EQ(h["error"], "FL Studio render stalled on a dialog Wrenly could not safely handle: Missing samples - " +
                            std::string(177, 'x') + "...");
  // A stall on a dialog fails the job without counting as a cancel.
  EXPECT_EQ(h["cancelled"], false);
  expect_clean("after the dialog");
  for (const auto& call : fl_.calls()) EXPECT_TRUE(wait_until([&] { return !test::process_alive(call.child); }));
}

struct DecodedInfo {
  int rate = 0, channels = 0;
  double seconds = 0;
};
// Reads the header through libsndfile. An unopenable file returns zeros before any division.
// Seconds are frames / samplerate, so 9 s at 48000 Hz means 432000 frames.
DecodedInfo decode_info(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  sf_close(f);
  return {info.samplerate, info.channels, static_cast<double>(info.frames) / info.samplerate};
}

// A 96 kHz float master comes out as a 48 kHz stereo MP3. A six-channel 44.1 kHz master keeps its
// rate but is mixed down to 2 channels.
TEST_F(Driver, AnMp3JobEncodesTheMasterAndRemovesIt) {
  std::string p = project("Wide", "rate=96000\nformat=float\nseconds=9\n");
  Json h = run(p, {{"format", "mp3"}});
  EXPECT_EQ(h["ok"], true) << h.dump();
  std::string mp3 = lib_.file("Beats/Wide/Wide.mp3");
  EXPECT_EQ(h["out_path"], mp3);
  DecodedInfo d = decode_info(mp3);
  EXPECT_EQ(d.rate, 48000);
  EXPECT_EQ(d.channels, 2);
  EXPECT_NEAR(d.seconds, 9.0, 0.1);
  EXPECT_EQ(bounce(p, "mp3").path, mp3);

  std::string six = project("Surround", "channels=6\nrate=44100\nseconds=9\nformat=extensible\n");
  h = run(six, {{"format", "mp3"}}, 2);
  EXPECT_EQ(h["ok"], true) << h.dump();
  d = decode_info(lib_.file("Beats/Surround/Surround.mp3"));
  EXPECT_EQ(d.rate, 44100);
  EXPECT_EQ(d.channels, 2);
  expect_clean("after the MP3 jobs");
}

// The adpcm master (format tag 2 in the message) cannot be encoded. The master is moved to the
// free ".wav" name and named at the end of the error, and the producer's MP3 stays untouched even
// under replace.
TEST_F(Driver, AnMp3ThatCannotBeEncodedKeepsTheMasterAndTheProducersMp3) {
  std::string p = project("Odd", "format=adpcm\n");
  lib_.write("Beats/Odd/Odd.mp3", "the producer's MP3");
  Json h = run(p, {{"format", "mp3"}, {"collision_policy", "replace"}, {"force", true}});
  std::string rescued = lib_.file("Beats/Odd/Odd.wav");
  EXPECT_EQ(h["ok"], false);
  EXPECT_EQ(h["error"], "Rendered fine, but MP3 encoding failed (unsupported WAV format tag 2). Your audio is safe as WAV: " +
                            rescued);
  EXPECT_TRUE(util::file_exists(rescued));
  EXPECT_EQ(lib_.read("Beats/Odd/Odd.mp3"), "the producer's MP3") << "replace never destroys an MP3 it cannot better";

  // The ".wav" name is taken now: the master stays under its marked name and the message says where.
  h = run(p, {{"format", "mp3"}, {"collision_policy", "replace"}, {"force", true}});
  std::string error = h["error"].get<std::string>();
  // The kept path is whatever follows the last ": " in the error.
  std::string kept = error.substr(error.rfind(": ") + 2);
  EXPECT_TRUE(util::starts_with_icase(kept, lib_.file("Beats/Odd/Odd [rd-master-"))) << error;
  EXPECT_TRUE(util::file_exists(kept));
  EXPECT_EQ(util::dir_name(kept), util::dir_name(p));
  // Removed by hand, since expect_clean would otherwise count this "[rd-master-" file as staged.
  std::filesystem::remove(kept);
  expect_clean("after the failed encodes");
}

// Under replace, the old MP3 is overwritten only by the finished stereo encode. Without replace,
// the next one goes to "(2)".
TEST_F(Driver, AnMp3UnderReplaceOverwritesOnlyWithAFinishedOne) {
  std::string p = project("Tune");
  lib_.write("Beats/Tune/Tune.mp3", "old");
  Json h = run(p, {{"format", "mp3"}, {"collision_policy", "replace"}, {"force", true}});
  EXPECT_EQ(h["ok"], true) << h.dump();
  EXPECT_EQ(h["out_path"], lib_.file("Beats/Tune/Tune.mp3"));
  EXPECT_EQ(decode_info(lib_.file("Beats/Tune/Tune.mp3")).channels, 2);
  h = run(p, {{"format", "mp3"}, {"force", true}}, 2);
  EXPECT_EQ(h["out_path"], lib_.file("Beats/Tune/Tune (2).mp3"));
  expect_clean("after the MP3 jobs");
}

TEST_F(Driver, ACancelDuringEncodingLeavesNeitherMp3NorMaster) {
  // Twenty minutes of audio keeps the MP3 encode running long enough to cancel it at the "Encoding
  // MP3" stage, with a 60 passed to wait_until.
  std::string p = project("Long", "rate=8000\nchannels=1\nseconds=1200\n");
  ASSERT_EQ(queue(p, {{"format", "mp3"}})["ok"], true);
  Json s;
  ASSERT_TRUE(wait_until([&] { return (s = status())["current"].is_object() && s["current"]["progress_stage"] == "Encoding MP3"; },
                         60))
      << s.dump();
  app_.post("/api/rendrel/cancel", {{"id", id_of(p)}});
  Json h = wait_history(1)[0];
  EXPECT_EQ(h["error"], "Cancelled.");
  EXPECT_EQ(h["cancelled"], true);
  // A cancel during encoding removes both the partial MP3 and the master; no WAV is rescued.
  EXPECT_FALSE(util::path_exists(lib_.file("Beats/Long/Long.mp3")));
  EXPECT_FALSE(util::path_exists(lib_.file("Beats/Long/Long.wav")));
  expect_clean("after the cancel");
}

TEST(DriverNames, UnsafeCharactersAndEmptyNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"/x/What? Now: 1.flp", "What_ Now_ 1"}, {"/x/a<>|b.flp", "a_b"}, {"/x/...flp", "bounce"},
      {"/x/ _Beat_. .flp", "Beat"},
  };
  // "?" and ":" each become "_", and a run such as "<>|" becomes a single "_". Spaces, underscores
  // and dots are trimmed from both ends. A stem left empty ("..") becomes "bounce".
  for (const auto& [path, stem] : cases) EXPECT_EQ(rendrel_output_stem(path), stem) << path;
  // Long stems are cut to 140 characters.
  EXPECT_EQ(rendrel_output_stem("/x/" + std::string(200, 'a') + ".flp"), std::string(140, 'a'));
}

}  // namespace
}  // namespace wrenly::rendrel
