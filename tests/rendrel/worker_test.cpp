// The worker and the enqueue operation against a scripted render driver.
#include "rendrel/worker.h"

#include "library/library.h"
#include "rendrel/driver.h"
#include "rendrel/fixture.h"
#include "rendrel/queue.h"
#include "support/test_app.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace wrenly::rendrel {
namespace {

using test::TestApp;
using util::Json;

// Stands in for the renderer: each call is logged under mu, then the current script runs outside
// that lock, so a script may block without holding mu.
class ScriptedDriver : public RenderDriver {
 public:
  std::function<RenderResult(const RenderJob&, const std::string&)> script;
  std::vector<std::string> rendered;  // job ids in the order the worker handed them over
  RenderResult render(const RenderJob& job, const std::string& out) override {
    {
      std::lock_guard<std::mutex> l(mu);
      rendered.push_back(job.id + ":" + job.format);
    }
    return script(job, out);
  }
  std::mutex mu;
};

// Polls every 5 ms and returns false once the deadline passes, so a stuck worker fails an ASSERT
// instead of hanging the suite.
bool wait_until(const std::function<bool()>& pred, double seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Copies the history under the rendrel lock so the worker thread cannot change it mid-read. The
// tests treat index 0 as the newest entry.
std::vector<Json> history() {
  std::lock_guard<std::mutex> l(rendrel_lock());
  return rendrel_state().history;
}

bool idle() {
  std::lock_guard<std::mutex> l(rendrel_lock());
  // Both checks sit under one lock, so a job moving from the queue to current never looks idle in
  // between.
  return rendrel_state().queue.empty() && !rendrel_state().current;
}

// Writes a small file at the planned output and reports it rendered.
RenderResult write_output(const RenderJob&, const std::string& out) {
  // RenderResult is built as {ok, output path, error text}; a success carries no error.
  util::atomic_write(out, "RIFF....WAVE");
  return {true, out, ""};
}

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset comes first so a queue, history or worker left by an earlier test cannot leak in.
    test::reset_render_state();
    driver_ = std::make_shared<ScriptedDriver>();
    driver_->script = write_output;
    RendrelContext c;
    c.driver = driver_;
    configure_rendrel(c);
    // Both projects get this fixed mtime, which the first test expects back as
    // render_patch.project_mtime.
    double t = 1700000000;
    a_ = lib_.write("Beats/Night Shift.flp", "FLhd", t);
    b_ = lib_.write("Beats/Ocean Drive.flp", "FLhd", t);
    // Pointing beats_root at the Beats folder puts default outputs inside the library, where the
    // first test expects them linked to the beat.
    app_.set_config(Json{{"beats_root", lib_.file("Beats")}});
  }
  void TearDown() override {
    // Waits for the worker to drain before resetting, so no job is running while state is cleared.
    EXPECT_TRUE(wait_until(idle));
    test::reset_render_state();
  }
  // Lowercase with forward slashes: the id enqueue passes and the key bounce() looks up in the
  // library.
  static std::string id_of(const std::string& path) { return util::to_lower(util::forward_slashes(path)); }
  std::pair<bool, std::string> enqueue(const std::string& path, const std::string& fmt = "wav",
                                       const std::string& output_dir = "") {
    // The false field is the one a forced enqueue sets to true, which renders again an output that
    // is already up to date.
    return rendrel_enqueue({id_of(path), path, fmt, output_dir, false, ""}, nullptr, nullptr);
  }
  library::BounceEntry bounce(const std::string& path, const std::string& fmt = "wav") {
    const library::BeatMeta* m = library::load_data_readonly()->beats.find(id_of(path));
    // A beat missing from the library yields a default-constructed entry, so its fields compare as
    // empty.
    return m ? library::get_bounce_entry(*m, fmt) : library::BounceEntry{};
  }

  test::TempDir lib_, outside_;
  std::string a_, b_;
  TestApp app_;
  std::shared_ptr<ScriptedDriver> driver_;
};

TEST_F(Worker, RendersJobsInOrderLinksThemAndFilesHistoryNewestFirst) {
  EXPECT_EQ(enqueue(a_), std::make_pair(true, std::string("Queued.")));
  EXPECT_EQ(enqueue(b_), std::make_pair(true, std::string("Queued.")));
  ASSERT_TRUE(wait_until([] { return history().size() == 2; }));
  EXPECT_EQ(driver_->rendered, (std::vector<std::string>{id_of(a_) + ":wav", id_of(b_) + ":wav"}));
  std::vector<Json> h = history();
  EXPECT_EQ(h[0]["id"], id_of(b_));
  EXPECT_EQ(h[1]["id"], id_of(a_));
  // Default outputs land beside the project with the format as extension; h[1] is a because b,
  // rendered later, sits at the front.
  std::string out = lib_.file("Beats/Night Shift.wav");
  EXPECT_EQ(h[1]["ok"], true);
  EXPECT_EQ(h[1]["out_path"], out);
  EXPECT_EQ(h[1]["linked"], true);
  EXPECT_EQ(h[1]["render_patch"]["out_path"], out);
  EXPECT_EQ(h[1]["render_patch"]["project_mtime"], 1700000000.0);
  EXPECT_EQ(h[1]["verify"]["ok"], true);
  EXPECT_EQ(h[1]["output_entry"]["path"], out);
  EXPECT_EQ(bounce(a_).path, out);
  EXPECT_EQ(bounce(a_).last_result, "success");
  const library::BeatMeta* meta = library::load_data_readonly()->beats.find(id_of(a_));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->linked_audio, std::vector<std::string>{out});
  EXPECT_TRUE(crumbs_render_gate().is_set());
}

TEST_F(Worker, FailuresAreRecordedOnTheBeatButACancelIsNot) {
  struct Case {
    std::function<RenderResult(const RenderJob&, const std::string&)> script;
    const char* error;
    std::optional<bool> cancelled;  // nullopt: the entry has no such field
    const char* last_error;         // "" : the bounce entry is untouched
  } cases[] = {
      {[](auto&, auto&) { return RenderResult{false, "", "FL Studio returned exit code 1. Stalled."}; },
       "FL Studio returned exit code 1. Stalled.", false,
       "FL Studio returned exit code 1. Stalled. | Hint: Open the project in FL Studio and check the first warning "
       "dialog."},
      {[](auto&, auto&) { return RenderResult{false, "", "Cancelled."}; }, "Cancelled.", true, ""},
      {[](auto&, auto&) -> RenderResult { throw std::runtime_error("disk gone"); }, "Worker exception: disk gone",
       std::nullopt, "Worker exception: disk gone | Hint: Open the project in FL Studio and check the first warning dialog."},
  };
  // Each case uses a fresh project file so no earlier result makes the enqueue refuse it, and n
  // counts entries so each wait is for this case's own.
  size_t n = 0;
  for (const Case& c : cases) {
    driver_->script = c.script;
    std::string project = lib_.write("Beats/Case " + std::to_string(n) + ".flp", "FLhd");
    ASSERT_TRUE(enqueue(project).first);
    ASSERT_TRUE(wait_until([&] { return history().size() == n + 1; }));
    Json h = history().front();
    EXPECT_EQ(h["ok"], false) << c.error;
    EXPECT_EQ(h["error"], c.error);
    EXPECT_EQ(h["hint"], bounce_error_hint(c.error));
    EXPECT_EQ(h.contains("cancelled"), c.cancelled.has_value()) << c.error;
    if (c.cancelled) {
      EXPECT_EQ(h["cancelled"], *c.cancelled) << c.error;
    }
    EXPECT_EQ(bounce(project).last_error, c.last_error) << c.error;
    // A non-empty expected error means the entry is marked failed; a cancel leaves both fields
    // empty.
    EXPECT_EQ(bounce(project).last_result, *c.last_error ? "failed" : "") << c.error;
    ++n;
  }
  EXPECT_TRUE(rendrel_worker_alive()) << "a fault inside a job never ends the worker";
}

TEST_F(Worker, ARenderOutsideTheLibraryIsRecordedButNotLinked) {
  // The output folder lies outside beats_root, so the render is recorded on the bounce entry yet
  // not linked.
  ASSERT_TRUE(enqueue(a_, "wav", outside_.path()).first);
  ASSERT_TRUE(wait_until([] { return history().size() == 1; }));
  Json h = history().front();
  EXPECT_EQ(h["out_path"], outside_.file("Night Shift.wav"));
  EXPECT_EQ(h["linked"], false);
  EXPECT_EQ(bounce(a_).path, outside_.file("Night Shift.wav"));
}

TEST_F(Worker, ADeadWorkerIsReplacedByTheNextEnqueue) {
  ensure_rendrel_worker();
  ASSERT_TRUE(rendrel_worker_alive());
  stop_rendrel_worker_for_test();
  ASSERT_TRUE(wait_until([] { return !rendrel_worker_alive(); }));
  // Enqueue starts a new worker before it returns, since alive is checked right after it without
  // waiting.
  ASSERT_TRUE(enqueue(a_).first);
  EXPECT_TRUE(rendrel_worker_alive());
  EXPECT_TRUE(wait_until([] { return history().size() == 1; }));
}

TEST_F(Worker, EnqueueRefusesDuplicatesAndCurrentRenders) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  // Signals entered once the worker is inside render, then holds the job as current until release
  // is set.
  driver_->script = [&](const RenderJob& job, const std::string& out) {
    std::unique_lock<std::mutex> l(mu);
    entered = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
    return write_output(job, out);
  };
  ASSERT_TRUE(enqueue(a_).first);
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return entered; }));
  }
  // While a/wav is current, the same format is refused and another format is queued, and an
  // upper-case spelling matches the queued mp3.
  EXPECT_EQ(enqueue(a_).second, "Already rendering this format.");
  EXPECT_EQ(enqueue(a_, "mp3").second, "Queued.");
  EXPECT_EQ(enqueue(a_, "MP3").second, "Already queued.");
  {
    std::lock_guard<std::mutex> l(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(wait_until([] { return history().size() == 2; }));
  ASSERT_TRUE(wait_until(idle));
  // With the wav rendered and the project unchanged, a plain enqueue is refused, while the forced
  // one below is still queued.
  EXPECT_EQ(enqueue(a_).second, "Already bounced and up to date.");
  EXPECT_EQ(rendrel_enqueue({id_of(a_), a_, "wav", "", true, ""}, nullptr, nullptr).second, "Queued.");
  // The forced render runs the script above: it must end before the script's locals go.
  ASSERT_TRUE(wait_until([] { return history().size() == 3; }));
  ASSERT_TRUE(wait_until(idle));
}

}  // namespace
}  // namespace wrenly::rendrel
