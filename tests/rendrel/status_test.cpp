/*
 * Tests the render-state functions directly rather than over HTTP: the runtime state of a job in a
 * queue snapshot, the persisted bounce status from one record and the project's mtime, the
 * effective status combining queue, scan and record, labels and error hints, bookkeeping into the
 * library data, progress updates of the running job and trimming of the history. put_queue writes
 * the shared queue and current job under rendrel_lock.
 */
#include "rendrel/state.h"

#include "platform/notify.h"
#include "support/test_app.h"
#include "util/fs.h"
#include "util/time.h"

#include <gtest/gtest.h>

namespace wrenly::rendrel {
namespace {

using test::TestApp;

// A given current job is wrapped as a RunningJob with its progress fields left at their defaults.
void put_queue(std::vector<RenderJob> queue, std::optional<RenderJob> current) {
  std::lock_guard<std::mutex> l(rendrel_lock());
  rendrel_state().queue = std::move(queue);
  if (current)
    rendrel_state().current = RunningJob{*current};
  else
    rendrel_state().current.reset();
}

// Running is b/wav, queued are b/mp3 and c/"WAV". Formats match ignoring case, an empty format
// matches any format of the id with rendering ahead of queued, and an empty id and format answer
// for any job at all.
TEST(RuntimeState, RunningAndQueuedJobsPerFormat) {
  put_queue({RenderJob{"b", "/b.flp", "mp3"}, RenderJob{"c", "/c.flp", "WAV"}}, RenderJob{"b", "/b.flp", "wav"});
  QueueSnapshot snap = rendrel_queue_snapshot();
  struct Case {
    const char* id;
    const char* fmt;
    const char* state;
  } cases[] = {
      {"b", "wav", "rendering"}, {"b", "mp3", "queued"}, {"b", "", "rendering"}, {"c", "wav", "queued"},
      {"c", "", "queued"},       {"c", "mp3", ""},        {"x", "wav", ""},        {"", "", "rendering"},
  };
  for (auto& c : cases) EXPECT_EQ(rendrel_runtime_state(c.id, c.fmt, &snap), c.state) << c.id << "/" << c.fmt;
  put_queue({RenderJob{"c", "/c.flp", "wav"}}, std::nullopt);
  // With a null snapshot the answer follows the state just written: a queued job but none running
  // gives "queued", an empty state gives "".
  EXPECT_EQ(rendrel_runtime_state("", "", nullptr), "queued");
  put_queue({}, std::nullopt);
  EXPECT_EQ(rendrel_runtime_state("", "", nullptr), "");
}

// The record's project time stays t while the project's mtime moves per case: up to 5 s later is
// still done, 5.5 s is outdated. A recorded render file that is gone reads missing even with a
// failed result, a record without a project time is done whatever the mtime, and an existing
// current render outranks a failed retry.
TEST(PersistedStatus, FromOneBounceEntry) {
  test::TempDir dir;
  double t = 1700000000;
  std::string project = dir.write("p.flp", "x", t);
  std::string render = dir.write("p.wav", "x", t);
  struct Case {
    const char* what;
    library::BounceEntry entry;
    double project_mtime;
    const char* status;
  } cases[] = {
      {"never", {}, t, "never"},
      {"failed by result", {.last_result = "failed"}, t, "failed"},
      {"failed by error", {.last_error = "boom"}, t, "failed"},
      {"file gone", {.path = dir.file("gone.wav"), .last_result = "failed"}, t, "missing"},
      {"current", {.path = render, .project_mtime_at_bounce = t}, t, "done"},
      {"saved 5 s later", {.path = render, .project_mtime_at_bounce = t}, t + 5, "done"},
      {"saved 5.5 s later", {.path = render, .project_mtime_at_bounce = t}, t + 5.5, "outdated"},
      {"old record without time", {.path = render}, t + 9999, "done"},
      {"current despite a failed retry", {.path = render, .project_mtime_at_bounce = t, .last_result = "failed"}, t, "done"},
  };
  for (auto& c : cases) {
    util::set_mtime(project, c.project_mtime);
    EXPECT_EQ(resolve_persisted_bounce_status(project, c.entry), c.status) << c.what;
  }
}

// With the failed wav record, a scan of "up_to_date" still gives done, a scan of "missing" gives
// failed, an existing render with the true flag gives done, and no record at all gives never. Once
// the job is queued, queued wins over every other input.
TEST(EffectiveStatus, QueueThenScanThenRecord) {
  TestApp app;
  test::TempDir dir;
  std::string project = dir.write("p.flp", "x");
  std::string render = dir.write("p.wav", "x");
  library::BeatMeta meta;
  meta.bounce.wav.last_result = "failed";
  put_queue({}, std::nullopt);
  QueueSnapshot empty = rendrel_queue_snapshot();
  EXPECT_EQ(effective_bounce_status("p", project, &meta, "wav", "up_to_date", "", false, &empty), "done");
  EXPECT_EQ(effective_bounce_status("p", project, &meta, "wav", "missing", "", false, &empty), "failed");
  EXPECT_EQ(effective_bounce_status("p", project, &meta, "wav", "", render, true, &empty), "done");
  EXPECT_EQ(effective_bounce_status("p", project, nullptr, "mp3", "", "", false, &empty), "never");
  put_queue({RenderJob{"p", project, "wav"}}, std::nullopt);
  QueueSnapshot queued = rendrel_queue_snapshot();
  EXPECT_EQ(effective_bounce_status("p", project, &meta, "wav", "up_to_date", render, true, &queued), "queued");
  // No format: the configured one.
  app.set_config({{"rendrel_format", "mp3"}});
  // The empty format takes the configured mp3, for which the record holds nothing, so the answer
  // is never.
  EXPECT_EQ(effective_bounce_status("p", project, &meta, "", "missing", "", false, &queued), "never");
}

TEST(Labels, KnownStatusesAndEverythingElse) {
  EXPECT_EQ(bounce_status_label("done"), "Up to date");
  EXPECT_EQ(bounce_status_label("missing"), "Missing output");
  // Any status without a label of its own, including an empty one, reads "Needs bounce".
  EXPECT_EQ(bounce_status_label("weird"), "Needs bounce");
  EXPECT_EQ(bounce_status_label(""), "Needs bounce");
}

// An empty error gives no hint. Close wordings land on different rules: "render timeout" gets the
// hang hint while "timed out" gets the generic dialog hint.
TEST(ErrorHints, FirstMatchingRuleWins) {
  struct Case {
    const char* error;
    const char* hint;
  } cases[] = {
      {"", ""},
      {"Sample kick.wav missing; file not found", "Missing sample or broken file path."},
      {"Plugin Serum failed to LOAD", "A plugin is missing or failed to load."},
      {"render timeout", "FL Studio or a plugin likely hung during render."},
      {"FL Studio render timed out after 2700 s", "Open the project in FL Studio and check the first warning dialog."},
      {"Cancelled.", "Render cancelled by the user."},
      {"Output not found", "A required file could not be found."},
  };
  for (auto& c : cases) EXPECT_EQ(bounce_error_hint(c.error), c.hint) << c.error;
}

// A recording backend replaces the notifier so messages are captured instead of shown.
TEST(Bookkeeping, SuccessAndFailureAreRecordedOnTheBeat) {
  TestApp app;
  platform::NotifyBackend quiet;
  std::vector<std::string> notes;
  quiet.init = [](std::string*) { return true; };
  quiet.show = [&](const std::string& t, const std::string& m, int, std::string*) {
    notes.push_back(t + ": " + m);
    return true;
  };
  platform::set_notify_backend_for_tests(&quiet);
  std::string project = app.dir().write("beats/p.flp", "x", 1700000000);
  std::string out = app.dir().write("beats/p.wav", "12345", 1700000100);

  // The empty id writes nothing; the unknown format "flac" is recorded under wav and a blank error
  // becomes "Bounce failed" with the generic hint, leaving exactly one beat.
  update_bounce_failure("", "wav", "ignored");
  update_bounce_failure("id1", "flac", "  ");
  auto doc = library::load_data_readonly();
  ASSERT_NE(doc->beats.find("id1"), nullptr);
  EXPECT_EQ(doc->beats.find("id1")->bounce.wav.last_error,
            "Bounce failed | Hint: Open the project in FL Studio and check the first warning dialog.");
  EXPECT_EQ(doc->beats.find("id1")->bounce.wav.last_result, "failed");
  EXPECT_EQ(doc->beats.size(), 1u);

  // "WAV" matches the wav record; the five bytes of "12345" become output_size, the project's
  // mtime is stored, the error is cleared and one notification names the project's base name and
  // upper-case format.
  update_bounce_success("id1", "WAV", project, out);
  const library::BounceEntry& e = library::load_data_readonly()->beats.find("id1")->bounce.wav;
  EXPECT_EQ(e.path, out);
  EXPECT_EQ(e.output_size, 5);
  EXPECT_EQ(e.project_mtime_at_bounce, 1700000000);
  EXPECT_EQ(e.last_error, "");
  EXPECT_EQ(e.last_result, "success");
  double when = 0;
  EXPECT_TRUE(util::parse_iso_utc(e.last_success_at, when));
  EXPECT_EQ(notes, std::vector<std::string>{"Bounce finished: p (WAV)"});

  // A later failure keeps the recorded render.
  update_bounce_failure("id1", "wav", "Cancelled.");
  // The render path survives while the error text is replaced with the new message and its hint.
  const library::BounceEntry& after = library::load_data_readonly()->beats.find("id1")->bounce.wav;
  EXPECT_EQ(after.path, out);
  EXPECT_EQ(after.last_error, "Cancelled. | Hint: Render cancelled by the user.");
  // The real backend is restored so later tests are not captured.
  platform::set_notify_backend_for_tests(nullptr);
}

// An update for another id is ignored; the empty id still reaches the running job, 250 is held at
// 100 and the empty stage keeps "Rendering"; a missing percent leaves 100 while the detail
// changes.
TEST(Progress, OnlyTheRunningJobIsUpdated) {
  put_queue({}, RenderJob{"b", "/b.flp", "wav"});
  rendrel_update_current_progress("b", "Rendering", 42.6, "Half way");
  rendrel_update_current_progress("other", "Nope", 99, "Nope");
  rendrel_update_current_progress("", "", 250, "");
  rendrel_update_current_progress("b", "", std::nullopt, "Still going");
  std::lock_guard<std::mutex> l(rendrel_lock());
  const RunningJob& cur = *rendrel_state().current;
  EXPECT_EQ(cur.progress_percent, 100);
  EXPECT_EQ(cur.progress_stage, "Rendering");
  EXPECT_EQ(cur.progress_detail, "Still going");
  EXPECT_GT(cur.progress_updated_at, 0);
}

// 41 entries go in with the newest kept first, so entry 1 is dropped and entry 2 ends the list.
TEST(History, KeepsTheFortyNewest) {
  for (int i = 1; i <= 41; ++i) rendrel_append_history(Json{{"n", i}});
  std::lock_guard<std::mutex> l(rendrel_lock());
  auto& h = rendrel_state().history;
  ASSERT_EQ(h.size(), 40u);
  EXPECT_EQ(h.front()["n"], 41);
  EXPECT_EQ(h.back()["n"], 2);
}

}  // namespace
}  // namespace wrenly::rendrel
