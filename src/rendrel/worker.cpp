/*
 * Runs one background thread that drains the render queue: under rendrel_lock it takes the front
 * job into `current`, runs it through the driver from rendrel_context, records the outcome on the
 * beat and in the history, then clears `current`. crumbs_render_gate is cleared whenever a job is
 * taken and set again when the queue is found empty or a job ends, so waiters on it can tell
 * whether a render runs. When idle, the thread sleeps on an Event until wake_rendrel_worker sets
 * it or the idle wait passes. ensure_rendrel_worker starts the thread unless one is marked alive;
 * the loop clears that mark on every exit. rendrel_link adds a finished output to a beat's linked
 * audio under the library's update lock.
 */
#include "rendrel/worker.h"

#include "library/library.h"
#include "rendrel/driver.h"
#include "rendrel/host.h"
#include "rendrel/state.h"
#include "scan/beat_row.h"
#include "scan/match.h"
#include "scan/project_scan.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/thread.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>

namespace wrenly::rendrel {

// The flag is set under the mutex but the waiters are notified after it is released; because the
// flag stays set, a waiter arriving later still returns at once.
void Event::set() {
  {
    std::lock_guard<std::mutex> l(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

void Event::clear() {
  std::lock_guard<std::mutex> l(mu_);
  set_ = false;
}

bool Event::is_set() {
  std::lock_guard<std::mutex> l(mu_);
  return set_;
}

bool Event::wait_for(double seconds) {
  std::unique_lock<std::mutex> l(mu_);
  // The predicate form ignores spurious wake-ups and returns the flag's final value, so an event
  // set right at the deadline still reports true.
  return cv_.wait_for(l, std::chrono::duration<double>(seconds), [&] { return set_; });
}

Event& crumbs_render_gate() {
  // It starts set because no render runs yet. It is never deleted, so it stays usable from threads
  // still running during static destruction.
  static auto* e = new Event(true);
  return *e;
}

namespace {

Event& rendrel_event() {
  static auto* e = new Event;
  return *e;
}

std::mutex& worker_lock() {
  static auto* m = new std::mutex;
  return *m;
}

// worker_alive is true from ensure_rendrel_worker until the loop exits. worker_stop is a one-shot
// request that the loop consumes.
std::atomic<bool> worker_alive{false};
std::atomic<bool> worker_stop{false};

double one_decimal(double seconds) { return std::round(seconds * 10.0) / 10.0; }

// Takes the next job into `current`, or marks the worker idle.
std::optional<RenderJob> take_job(double now) {
  // The queue is first in, first out. Resetting `cancel` here keeps a cancel aimed at the previous
  // job from stopping this one. Start time and progress time share the same `now`.
  std::lock_guard<std::mutex> l(rendrel_lock());
  RendrelState& st = rendrel_state();
  if (st.queue.empty()) {
    st.current.reset();
    crumbs_render_gate().set();
    return std::nullopt;
  }
  RenderJob job = st.queue.front();
  st.queue.erase(st.queue.begin());
  st.proc.cancel = false;
  crumbs_render_gate().clear();
  st.current = RunningJob{job, now, 0, "Queued", "Waiting to start", now};
  return job;
}

void finish_job() {
  {
    std::lock_guard<std::mutex> l(rendrel_lock());
    // `current` is cleared before the gate opens, so anyone woken by the gate already sees no
    // running job.
    rendrel_state().current.reset();
  }
  crumbs_render_gate().set();
}

Json base_entry(const RenderJob& job, bool ok, double started, double now) {
  return Json{{"id", job.id},
              {"project_path", job.project_path},
              {"format", job.format.empty() ? "wav" : job.format},
              {"ok", ok},
              {"duration", one_decimal(std::max(0.0, now - started))},
              {"done_at", now}};
}

void record_success(const RenderJob& job, const std::string& final_path, double started, const RendrelContext& ctx) {
  // The output is linked first, then the beat's bookkeeping runs, then verification. Bookkeeping
  // and verification failures are logged and do not throw; a failed verification is recorded as ok
  // with a single warning.
  bool linked = rendrel_link(job.id, final_path);
  try {
    update_bounce_success(job.id, job.format, job.project_path, final_path);
  } catch (const std::exception& e) {
    util::log_runtime("Rendrel: success bookkeeping failed for '" + job.id + "': " + e.what(), "warning");
  }
  Json verify;
  try {
    verify = ctx.driver->verify(final_path, job.project_path, job.id);
  } catch (const std::exception& e) {
    util::log_runtime("Rendrel: post-render verification failed for '" + job.id + "': " + e.what(), "warning");
    verify = Json{{"ok", true}, {"warnings", {std::string("verification skipped: ") + e.what()}}};
  }
  auto entry = scan::make_rendrel_export_entry(final_path);
  // The export entry reaches this Json by round-tripping through its text form; it is null when no
  // entry could be made for the output.
  Json output_entry = entry ? Json::parse(scan::export_entry_to_json(*entry).dump()) : Json(nullptr);
  util::FileStat project = util::stat_path(job.project_path);
  double now = ctx.clock->wall();
  Json h = base_entry(job, true, started, now);
  h["out_path"] = final_path;
  h["linked"] = linked;
  h["output_entry"] = output_entry;
  h["render_patch"] = Json{{"id", job.id},
                           {"format", job.format},
                           {"project_path", job.project_path},
                           {"out_path", final_path},
                           {"output_entry", output_entry},
                           {"project_mtime", project.exists ? project.mtime : 0.0},
                           {"output_mtime", entry ? entry->modified() : 0.0}};
  h["verify"] = verify;
  h["warnings"] = verify.contains("warnings") ? verify["warnings"] : Json::array();
  rendrel_append_history(std::move(h));
}

void record_failure(const RenderJob& job, const std::string& error, double started, const RendrelContext& ctx) {
  std::string lowered = util::to_lower(util::trim(error));
  // A cancellation is any error whose trimmed, lower-cased text starts with "cancel"; such errors
  // go to the history only and leave the beat's stored status alone.
  bool cancelled = lowered.rfind("cancel", 0) == 0;
  if (!cancelled) update_bounce_failure(job.id, job.format, error);
  Json h = base_entry(job, false, started, ctx.clock->wall());
  h["cancelled"] = cancelled;
  h["error"] = error;
  h["hint"] = bounce_error_hint(error);
  rendrel_append_history(std::move(h));
}

// A fault nobody expected: recorded on the beat and in the history as far as that still works.
void record_exception(const RenderJob& job, const std::string& what, double started, const RendrelContext& ctx) {
  // Each step has its own try, so a failing library write does not stop the history entry, and
  // nothing escapes to the loop.
  std::string error = "Worker exception: " + what;
  try {
    update_bounce_failure(job.id, job.format, error);
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Rendrel failure handler failed: ") + e.what(), "warning");
  }
  try {
    Json h = base_entry(job, false, started, ctx.clock->wall());
    h["error"] = error;
    h["hint"] = bounce_error_hint(error);
    rendrel_append_history(std::move(h));
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Rendrel history append failed: ") + e.what(), "warning");
  }
}

void run_job(const RenderJob& job, const RendrelContext& ctx) {
  double started = ctx.clock->wall();
  try {
    // An empty collision policy means "new".
    std::string policy = job.collision_policy.empty() ? "new" : job.collision_policy;
    std::string out = rendrel_resolve_output(job.project_path, job.format, job.output_dir, policy);
    RenderResult r = ctx.driver->render(job, out);
    if (r.ok) record_success(job, r.path, started, ctx);
    else record_failure(job, r.error, started, ctx);
  } catch (const std::exception& e) {
    // Anything thrown while resolving the output, rendering or recording the result ends here, so
    // the job always leaves a history entry as far as recording still works.
    record_exception(job, e.what(), started, ctx);
  } catch (...) {
    record_exception(job, "unknown error", started, ctx);
  }
}

void worker_loop() {
  // The guard clears worker_alive on every way out of this function, so ensure_rendrel_worker can
  // start a replacement.
  struct Alive {
    ~Alive() { worker_alive = false; }
  } alive;
  // exchange(false) consumes the stop request, so a worker started later does not stop at once.
  while (!worker_stop.exchange(false)) {
    try {
      auto ctx = rendrel_context();
      std::optional<RenderJob> job = take_job(ctx->clock->wall());
      if (!job) {
        // A wake that arrives while a job runs leaves the event set, so the next idle wait returns
        // at once. Clearing after the wait, followed by take_job's fresh look at the queue, means
        // no queued job is left waiting out the timeout.
        rendrel_event().wait_for(ctx->timings->worker_idle_wait);
        rendrel_event().clear();
        continue;
      }
      run_job(*job, *ctx);
      finish_job();
    } catch (const std::exception& e) {
      util::log_runtime(std::string("RendrelWorker loop error: ") + e.what(), "error");
      // finish_job also runs after a loop error, so `current` is never left pointing at a dead job
      // and the gate reopens.
      finish_job();
    } catch (...) {
      util::log_runtime("RendrelWorker loop error: unknown", "error");
      finish_job();
    }
  }
}

}  // namespace

void ensure_rendrel_worker() {
  // worker_lock makes concurrent callers spawn at most one thread. The alive flag is set before
  // the spawn, so the thread's own exit is the last write to it.
  std::lock_guard<std::mutex> l(worker_lock());
  if (worker_alive) return;
  worker_alive = true;
  // Clears a stop request left for a worker that has already died.
  worker_stop = false;
  try {
    util::spawn_thread("RendrelWorker", worker_loop);
  } catch (...) {
    worker_alive = false;  // the next enqueue tries again
    throw;
  }
}

void wake_rendrel_worker() { rendrel_event().set(); }

bool rendrel_worker_alive() { return worker_alive; }

void stop_rendrel_worker_for_test() {
  worker_stop = true;
  wake_rendrel_worker();
}

bool rendrel_link(const std::string& beat_id, const std::string& out_path) {
  // Returns false when the beat id is empty, the file is missing, the path cannot be
  // canonicalised, or it lies under none of the allowed roots (with no roots configured, nothing
  // is linked). The path is stored as given, not resolved.
  if (beat_id.empty() || !util::file_exists(out_path)) return false;
  std::string resolved;
  try {
    resolved = util::from_path(std::filesystem::canonical(util::to_path(out_path)));
  } catch (const std::exception& e) {
    util::log_runtime("_rendrel_link: could not resolve '" + out_path + "': " + e.what(), "warning");
    return false;
  }
  auto ctx = rendrel_context();
  bool inside = false;
  if (ctx->allowed_audio_roots)
    for (const std::string& root : ctx->allowed_audio_roots()) inside = inside || util::is_under_resolved(resolved, root);
  if (!inside) {
    util::log_runtime("_rendrel_link: refusing render outside configured beats/export roots: '" + out_path + "'",
                      "warning");
    return false;
  }
  try {
    std::lock_guard<std::mutex> lock(library::update_lock());
    library::Document doc = library::load_data();
    library::BeatMeta& meta = library::get_or_create_beat_meta(doc, beat_id);
    // A path already linked is not added again and the document is not saved, yet the call still
    // returns true.
    if (std::find(meta.linked_audio.begin(), meta.linked_audio.end(), out_path) == meta.linked_audio.end()) {
      meta.linked_audio.push_back(out_path);
      library::save_data(doc);
    }
  } catch (const std::exception& e) {
    util::log_runtime("_rendrel_link: save_data failed for beat '" + beat_id + "': " + e.what(), "warning");
    return false;
  }
  // The beats cache is invalidated on every successful return, including when nothing was added.
  scan::invalidate_beats_cache();
  return true;
}

}  // namespace wrenly::rendrel
