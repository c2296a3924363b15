#include "scan/audio_index.h"

#include "support/temp_dir.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace wrenly::scan {
namespace {

namespace fs = std::filesystem;

constexpr double kOld = 1.5e9;

// A wall clock the test sets (also backwards, as a user or a time sync can).
class TestClock : public util::Clock {
 public:
  double monotonic() override { return now_; }
  double wall() override { return now_; }
  void sleep_for(double seconds) override { advance(seconds); }
  void advance(double seconds) { now_ = now_ + seconds; }

 private:
  std::atomic<double> now_{1.8e9};
};

// An index over folders of a temporary tree, on a test clock, counting its walks.
struct Fixture {
  test::TempDir tree;
  TestClock clock;
  std::vector<std::string> folders;
  std::atomic<int> walks{0};
  std::function<void()> before_walk;  // runs inside each walk (blocking, failing, ...)
  AudioIndex index{env()};

  AudioIndexEnv env() {
    AudioIndexEnv e;
    e.clock = &clock;
    e.export_folders = [this] { return folders; };
    e.walk = [this](const std::string& root, const std::function<void(platform::WalkDir&)>& visit,
                    const platform::ListOptions& o) {
      ++walks;
      if (before_walk) before_walk();
      return platform::walk_tree(root, visit, o);
    };
    return e;
  }

  // Writes a file with an old time and gives its folders old times too, so that any later change
  // of a folder shows in its time.
  std::string write(const std::string& rel, const std::string& content = "audio", double mtime = kOld) {
    std::string p = tree.write(rel, content, mtime);
    age_folders();
    return p;
  }
  void age_folders() {
    for (auto& e : fs::recursive_directory_iterator(tree.path()))
      if (e.is_directory() && !e.is_symlink()) util::set_mtime(util::from_path(e.path()), kOld);
    util::set_mtime(tree.path(), kOld);
  }
};

std::vector<std::string> filenames(const AudioItemsPtr& items) {
  std::vector<std::string> out;
  for (const auto& r : *items) out.push_back(r->filename());
  return out;
}

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(AudioIndex, NoExportFolderMeansNothingToBuild) {
  Fixture f;
  EXPECT_TRUE(f.index.build()->empty());
  EXPECT_FALSE(f.index.start_background_build());
  EXPECT_EQ(f.walks, 0);
}

TEST(AudioIndex, IndexesAudioBelowTheFoldersOnly) {
  Fixture f;
  f.write(".Exports/Night Shift v2 (Master).WAV");
  f.write(".Exports/notes.txt");
  f.write(".Exports/Album/b.mp3");
  f.write(".Exports/Album/a.flac");
  f.write(".Exports/.cache/hidden.wav");
  f.write(".Exports/Album/.deep/hidden2.wav");
  f.write(".Exports/Album/folder.wav/inner.ogg");  // a folder with an audio name is not a file
  f.folders = {f.tree.file(".Exports")};  // a hidden export folder itself is indexed

  AudioItemsPtr items = f.index.build();
  EXPECT_EQ(filenames(items),
            (std::vector<std::string>{"Night Shift v2 (Master).WAV", "a.flac", "b.mp3", "inner.ogg"}));
  const AudioMeta& first = *items->front();
  EXPECT_EQ(first.path(), platform::join_path(f.tree.file(".Exports"), "Night Shift v2 (Master).WAV"));
  EXPECT_EQ(first.folder, f.tree.file(".Exports"));
  EXPECT_EQ(first.folder_realpath, util::resolve_path(f.tree.file(".Exports")));
  EXPECT_EQ(first.realpath(), util::resolve_path(first.path()));
  EXPECT_EQ(first.name_core(), "night shift v");
  EXPECT_DOUBLE_EQ(first.modified(), kOld);

  AudioIndexStatus st = f.index.status();
  EXPECT_TRUE(st.ready);
  EXPECT_TRUE(st.valid);
  EXPECT_EQ(st.items, 4u);
  ASSERT_TRUE(st.last_stats.has_value());
  EXPECT_EQ(st.last_stats->audio_dirs_checked, 3);  // .Exports, Album, folder.wav
  EXPECT_EQ(st.last_stats->audio_dirs_changed, 3);
  EXPECT_EQ(st.last_stats->audio_dirs_reused, 0);
  EXPECT_EQ(st.last_stats->audio_files_indexed, 4);
}

TEST(AudioIndex, ValidCacheIsReusedForTheTtl) {
  Fixture f;
  f.write("E/a.wav");
  f.folders = {f.tree.file("E")};
  AudioItemsPtr first = f.index.build();
  EXPECT_EQ(f.walks, 1);
  f.clock.advance(AUDIO_INDEX_CACHE_TTL - 1);
  EXPECT_EQ(f.index.build(), first);  // same list, no walk
  EXPECT_EQ(f.walks, 1);
  EXPECT_TRUE(f.index.cached_valid());
  f.clock.advance(2);
  EXPECT_FALSE(f.index.cached_valid());
  f.index.build();
  EXPECT_EQ(f.walks, 2);
  // A clock set back does not keep the index alive.
  f.clock.advance(-500);
  EXPECT_FALSE(f.index.cached_valid());
}

TEST(AudioIndex, UnchangedFoldersKeepTheirRecordsChangedOnesAreReread) {
  Fixture f;
  f.write("E/one/a.wav");
  f.write("E/one/b.wav");
  f.write("E/two/c.wav");
  f.folders = {f.tree.file("E")};
  AudioItemsPtr first = f.index.build();
  ASSERT_EQ(first->size(), 3u);

  // Rename a file in "two": its folder time changes, "one" stays as it was.
  fs::rename(f.tree.file("E/two/c.wav"), f.tree.file("E/two/c2.wav"));
  AudioItemsPtr second = f.index.build(true);
  ASSERT_EQ(filenames(second), (std::vector<std::string>{"a.wav", "b.wav", "c2.wav"}));
  EXPECT_EQ((*second)[0], (*first)[0]);  // the same records, not copies
  EXPECT_EQ((*second)[1], (*first)[1]);
  auto stats = *f.index.status().last_stats;
  EXPECT_EQ(stats.audio_dirs_checked, 3);
  EXPECT_EQ(stats.audio_dirs_reused, 1);  // E itself holds no audio, so it is re-read (cheaply)
  EXPECT_EQ(stats.audio_dirs_changed, 2);
  EXPECT_EQ(stats.audio_files_indexed, 1);
}

TEST(AudioIndex, SameSizeRewriteInTheSameSecondKeepsTheOldRecordUntilReset) {
  Fixture f;
  f.write("E/a.wav", "aaaa", kOld);
  f.folders = {f.tree.file("E")};
  AudioItemsPtr first = f.index.build();
  // Rewritten in place: same size, same whole second, folder time unchanged.
  f.write("E/a.wav", "bbbb", kOld + 0.5);
  AudioItemsPtr second = f.index.build(true);
  EXPECT_EQ((*second)[0], (*first)[0]);
  EXPECT_DOUBLE_EQ((*second)[0]->modified(), kOld);
  // A reset drops the folder signatures too: the next build reads the folder again.
  f.index.reset();
  EXPECT_FALSE(f.index.snapshot()->items);
  EXPECT_TRUE(f.index.snapshot()->dir_signatures.empty());
  AudioItemsPtr third = f.index.build();
  EXPECT_NE((*third)[0], (*first)[0]);
  EXPECT_DOUBLE_EQ((*third)[0]->modified(), kOld + 0.5);
}

TEST(AudioIndex, AFileReachedTwiceIsIndexedOnceUnderTheFirstPath) {
  Fixture f;
  f.write("E/Sub/a.wav");
  f.write("E/b.wav");
  f.folders = {f.tree.file("E/Sub"), f.tree.file("E"), f.tree.file("E/Sub/")};
  AudioItemsPtr items = f.index.build();
  ASSERT_EQ(filenames(items), (std::vector<std::string>{"a.wav", "b.wav"}));
  EXPECT_EQ((*items)[0]->folder, f.tree.file("E/Sub"));
  // A second build reuses the folders and still lists each file once.
  EXPECT_EQ(filenames(f.index.build(true)), (std::vector<std::string>{"a.wav", "b.wav"}));
#ifndef _WIN32
  // Through a link to a file too.
  fs::create_symlink(f.tree.file("E/b.wav"), f.tree.file("E/Sub/link.wav"));
  f.age_folders();
  f.index.reset();
  EXPECT_EQ(filenames(f.index.build()), (std::vector<std::string>{"a.wav", "link.wav"}));
#endif
}

TEST(AudioIndex, FolderSignatureFollowsTheSetting) {
  Fixture f;
  f.write("E/a.wav");
  f.folders = {" " + f.tree.file("E") + " ", "", f.tree.file("Gone")};
  FolderSignature sig = f.index.signature_current();
  ASSERT_EQ(sig.size(), 2u);
  EXPECT_EQ(sig[0].resolved, util::resolve_path(f.tree.file("E")));
  EXPECT_EQ(sig[0].mtime, static_cast<int64_t>(kOld));
  EXPECT_FALSE(sig[1].mtime.has_value());
  EXPECT_FALSE(sig[1].size.has_value());

  f.index.build();
  EXPECT_TRUE(f.index.cached_valid());
  f.write("Gone/b.wav");  // the missing folder appears
  EXPECT_FALSE(f.index.cached_valid());
  EXPECT_EQ(filenames(f.index.build()), (std::vector<std::string>{"a.wav", "b.wav"}));
  f.folders.push_back(f.tree.file("Other"));  // another folder configured
  EXPECT_FALSE(f.index.cached_valid());
}

TEST(AudioIndex, ConcurrentBuildDoesNotWaitForTheRunningOne) {
  Fixture f;
  f.write("E/a.wav");
  f.folders = {f.tree.file("E")};
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  f.before_walk = [&] {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  AudioItemsPtr from_thread;
  std::thread builder([&] { from_thread = f.index.build(true); });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  // The second build answers at once with the previous items (none yet).
  EXPECT_TRUE(f.index.build(true)->empty());
  EXPECT_TRUE(f.index.building());
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  builder.join();
  EXPECT_EQ(from_thread->size(), 1u);
  EXPECT_EQ(f.walks, 1);
  EXPECT_FALSE(f.index.building());
}

TEST(AudioIndex, WaitingBuildUsesTheRunningBuildsResult) {
  Fixture f;
  f.write("E/a.wav");
  f.folders = {f.tree.file("E")};
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  f.before_walk = [&] {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  std::thread builder([&] { f.index.build(true); });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  AudioIndexBuild waited;
  std::thread waiter([&] { waited = f.index.build_waiting(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  builder.join();
  waiter.join();
  EXPECT_TRUE(waited.fresh);
  EXPECT_EQ(waited.items->size(), 1u);
  EXPECT_EQ(f.walks, 1);  // no second walk: the running build's result was used
}

TEST(AudioIndex, FailedBuildKeepsThePreviousIndex) {
  Fixture f;
  f.write("E/a.wav");
  f.folders = {f.tree.file("E")};
  AudioItemsPtr good = f.index.build();
  f.before_walk = [] { throw std::runtime_error("disk on fire"); };
  test::LogCapture log;
  AudioItemsPtr after = f.index.build(true);
  EXPECT_EQ(after, good);
  EXPECT_EQ(f.index.items(), good);
  EXPECT_EQ(f.index.status().last_error, "disk on fire");
  EXPECT_TRUE(log.contains("Audio index build failed: disk on fire"));
  AudioIndexBuild waited = f.index.build_waiting(true);
  EXPECT_FALSE(waited.fresh);
  EXPECT_EQ(waited.error, "disk on fire");
  // The next good build clears the error.
  f.before_walk = nullptr;
  f.index.build(true);
  EXPECT_EQ(f.index.status().last_error, "");
}

TEST(AudioIndex, ResetDuringABuildWins) {
  Fixture f;
  f.write("E/a.wav");
  f.folders = {f.tree.file("E")};
  f.before_walk = [&] { f.index.reset(); };  // e.g. the export folders changed meanwhile
  AudioIndexBuild b = f.index.build_waiting(true);
  EXPECT_FALSE(f.index.snapshot()->items);  // nothing published over the reset
  EXPECT_FALSE(b.fresh);
  f.before_walk = nullptr;
  EXPECT_EQ(f.index.build()->size(), 1u);
}

TEST(AudioIndex, BackgroundWarmUp) {
  Fixture f;
  f.write("E/a.wav");
  f.folders = {f.tree.file("E")};
  std::string thread_name;
  std::mutex m;
  f.before_walk = [&] {
    std::lock_guard<std::mutex> lock(m);
    thread_name = util::current_thread_name();
  };
  ASSERT_TRUE(f.index.start_background_build());
  ASSERT_TRUE(wait_until([&] { return !f.index.building(); }));
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(thread_name, AUDIO_INDEX_THREAD_NAME);
  }
  EXPECT_EQ(f.index.items()->size(), 1u);
  EXPECT_FALSE(f.index.start_background_build());  // valid now
  f.clock.advance(AUDIO_INDEX_CACHE_TTL + 1);
  // While one is flagged, no second one starts.
  std::mutex gate;
  gate.lock();
  f.before_walk = [&] { std::lock_guard<std::mutex> g(gate); };
  ASSERT_TRUE(f.index.start_background_build());
  EXPECT_TRUE(f.index.building());
  EXPECT_FALSE(f.index.start_background_build());
  gate.unlock();
  EXPECT_TRUE(wait_until([&] { return !f.index.building(); }));
}

TEST(AudioIndex, ProcessIndexIsResetWhenFoldersChange) {
  AudioIndex& global = audio_index();
  global.build();  // no folders configured in the test settings: an empty, published list
  ASSERT_TRUE(global.snapshot()->items);
  app::fire(app::Hook::FoldersChanged);
  EXPECT_FALSE(global.snapshot()->items);
}

TEST(AudioLookup, CandidatesByTokenThenFolder) {
  auto rec = [](const std::string& stem, const std::string& folder) {
    return std::make_shared<const AudioMeta>(make_audio_meta(folder + "/" + stem + ".wav", folder,
                                                             folder + "/" + stem + ".wav", folder, stem + ".wav", 1, 0));
  };
  auto items = std::make_shared<AudioItems>();
  items->push_back(rec("Night Shift", "/e"));       // 0
  items->push_back(rec("Shift Work", "/e"));        // 1
  items->push_back(rec("Night Owl", "/e/x"));       // 2
  items->push_back(rec("Untitled", "/p"));          // 3: only in the project folder
  items->push_back(rec("Night Night Shift", "/p")); // 4
  auto lookup = build_audio_index_lookup(items);
  EXPECT_EQ(lookup->by_token.size(), 5u);  // night, shift, work, owl, untitled
  EXPECT_EQ(lookup->by_token.at(*find_token("night")), (std::vector<uint32_t>{0, 2, 4}));  // once per record
  EXPECT_EQ(lookup->by_folder.at("/p"), (std::vector<uint32_t>{3, 4}));

  auto names = [](const std::vector<const AudioMeta*>& v) {
    std::vector<std::string> out;
    for (auto* m : v) out.push_back(m->stem);
    return out;
  };
  EXPECT_EQ(names(gather_audio_candidates(lookup.get(), {"shift", "night"}, "/p")),
            (std::vector<std::string>{"Night Shift", "Shift Work", "Night Night Shift", "Night Owl", "Untitled"}));
  EXPECT_TRUE(gather_audio_candidates(lookup.get(), {"zzz-not-a-token"}, "/nowhere").empty());
  EXPECT_TRUE(gather_audio_candidates(nullptr, {"night"}, "/p").empty());

  // The gatherer reuses its buffers across projects and still lists each record once per project.
  AudioCandidateGatherer g(lookup);
  NameForms p1 = make_name_forms("Night Shift");
  EXPECT_EQ(g.gather(p1, "/e").size(), 4u);  // 0 2 4 by night, 1 by shift; /e adds nothing new
  NameForms p2 = make_name_forms("Owl");
  EXPECT_EQ(names(g.gather(p2, "")), (std::vector<std::string>{"Night Owl"}));
}

}  // namespace
}  // namespace wrenly::scan

namespace wrenly::scan {
namespace {

TEST(AudioLookup, ScoredGatheringKeepsExactlyWhatScoringEveryCandidateKeeps) {
  const std::vector<std::string> names = {
      "Night Shift v2", "Night Shift v3", "Night Shift (Master)", "Nova - Ember", "Nova - Tides", "Harbor 140 Gm",
      "Velvet 140 Gm", "Dark Type Beat 140", "Dark Type Beat 150 Ebm", "Summer Type Beat", "Kairo Type Beat - Dusk",
      "Kairo Type Beat - Dawn", "Type Beat 140", "Type Beats 140", "Beat 1", "Beat 12", "prod beat", "prod beats",
      "Dune", "Dune Sketch", "Sunday Tape", "Sunday Tapes", "Glow 4 Master", "Glow 5", "07", "Mix 2", "Gm", "140 Gm",
      "Fm 140 beat", "Ab 90", "Ab 90 v2", "Stars Align", "Align Stars Together", "Ox Ox", "Ox"};
  const std::vector<std::string> folders = {"/e1", "/e2", "/p", ""};
  auto items = std::make_shared<AudioItems>();
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t f = 0; f < folders.size(); ++f) {
      if ((i + f) % 2) continue;
      const std::string& dir = folders[f];
      const std::string path = dir.empty() ? names[i] + ".wav" : dir + "/" + names[i] + ".wav";
      // One name in several folders with several dates: names are screened once for all their
      // files with the best case among them, which must not change what each file gets.
      items->push_back(std::make_shared<const AudioMeta>(make_audio_meta(
          path, dir, path, dir, names[i] + ".wav", 1,
          1.7e9 + static_cast<double>(i % 5) * 86400.0 * 4 + static_cast<double>(f) * 86400.0 * 9)));
    }
  }
  auto lookup = build_audio_index_lookup(items);
  AudioCandidateGatherer plain(lookup), scored(lookup);
  ScoreCounters counters;
  size_t kept = 0;
  for (const auto& name : names) {
    NameForms proj = make_name_forms(name);
    for (const std::string folder : {"/p", "/elsewhere", ""}) {
      for (double threshold : {AUDIO_KEEP_SCORE, 46.5, 30.0}) {
        SCOPED_TRACE(name + " in " + folder);
        std::vector<ScoredCandidate> expected;
        for (const AudioMeta* a : plain.gather(proj, folder))
          if (auto r = score_audio_match_at_least(proj, *a, folder, 1.7e9, threshold)) expected.push_back({a, *r});
        const auto& got = scored.gather_scored(proj, folder, 1.7e9, threshold, &counters);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t k = 0; k < got.size(); ++k) {
          EXPECT_EQ(got[k].audio, expected[k].audio);
          EXPECT_EQ(got[k].result.score, expected[k].result.score);
          EXPECT_EQ(got[k].result.label, expected[k].result.label);
        }
        kept += got.size();
      }
    }
  }
  EXPECT_GT(counters.screened, 0u);  // the screen did set candidates aside
  EXPECT_GT(kept, 0u);
}

}  // namespace
}  // namespace wrenly::scan
