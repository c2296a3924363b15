// The two window-automation threads of a render: "RendrelWindowSuppressor" and
// "RendrelPopupDismisser". Each render has its own stop flag, so a render's pair has always seen its
// stop before the next render's pair starts.
#include "rendrel/driver.h"
#include "winauto/dismiss.h"
#include "winauto/suppress.h"
#include "winauto/window_system.h"
#include "platform/key_sender.h"
#include "rendrel/host.h"
#include "util/log.h"
#include "util/thread.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace wrenly::rendrel {

namespace {

// Allocated once and never deleted, so the lock stays usable during static destruction; it guards
// every read and write of current_stop().
std::mutex& stop_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
// The stop flag of the most recent thread pair. It is empty before the first start and after a
// stop.
std::shared_ptr<std::atomic<bool>>& current_stop() {
  static auto* s = new std::shared_ptr<std::atomic<bool>>;
  return *s;
}

void sleep_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// Ticks until this render's own flag is set. A tick's exception is logged as a warning and the
// loop goes on. The pause is 0.08 s for the first 6 s after start and 0.18 s after that; a tick at
// 7 s, for example, waits 0.18 s. The flag is checked only between pauses, so one more tick can
// run after a stop.
void suppressor_loop(AutomationTick tick, std::shared_ptr<std::atomic<bool>> stop) {
  auto start = std::chrono::steady_clock::now();
  while (!*stop) {
    try {
      tick();
    } catch (const std::exception& e) {
      util::log_runtime(std::string("Rendrel window suppressor tick failed: ") + e.what(), "warning");
    } catch (...) {
      util::log_runtime("Rendrel window suppressor tick failed: unknown error", "warning");
    }
    double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sleep_seconds(since < 6.0 ? 0.08 : 0.18);
  }
}

// Like the suppressor loop, but a tick's exception is dropped without a log and the pause is a
// fixed 0.12 s.
void dismisser_loop(AutomationTick tick, std::shared_ptr<std::atomic<bool>> stop) {
  while (!*stop) {
    try {
      tick();
    } catch (...) {
    }
    sleep_seconds(0.12);
  }
}

}  // namespace

// With no window system, both factories stay empty, so rendrel_start_suppressor starts no thread.
WindowAutomation system_window_automation() {
  WindowAutomation a;
  if (!winauto::system_window_system()) return a;
  a.suppress = [](int64_t pid, std::shared_ptr<SupervisorState> state) {
    return AutomationTick(winauto::wr_windows_suppress_pid(pid, std::move(state)));
  };
  a.dismiss = [](int64_t pid, std::shared_ptr<SupervisorState> state) {
    return AutomationTick(winauto::wr_windows_dismiss_dialogs_for_pid(pid, std::move(state)));
  };
  return a;
}

void rendrel_start_suppressor(int64_t pid, const std::shared_ptr<SupervisorState>& state) {
  auto ctx = rendrel_context();
  const WindowAutomation& automation = *ctx->automation;
  // A missing factory, or one that returns an empty tick, leaves that thread unstarted.
  AutomationTick suppress = automation.suppress ? automation.suppress(pid, state) : AutomationTick{};
  AutomationTick dismiss = automation.dismiss ? automation.dismiss(pid, state) : AutomationTick{};
  // Each call gets a fresh flag and each thread holds its own copy of the pointer, so setting it
  // stops only this render's pair. It also keeps the flag alive after current_stop() drops it.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> l(stop_mutex());
    // The previous pair is stopped here, under the lock, before its flag is replaced, even if no
    // stop call was made for it.
    if (current_stop()) *current_stop() = true;
    current_stop() = stop;
  }
  if (suppress) util::spawn_thread("RendrelWindowSuppressor", [suppress, stop] { suppressor_loop(suppress, stop); });
  if (dismiss) util::spawn_thread("RendrelPopupDismisser", [dismiss, stop] { dismisser_loop(dismiss, stop); });
}

// Sets and then drops the current flag. A second call, or a call before any start, finds it empty
// and does nothing.
void rendrel_stop_suppressor() {
  std::lock_guard<std::mutex> l(stop_mutex());
  if (current_stop()) *current_stop() = true;
  current_stop().reset();
}

bool rendrel_powershell_sendkeys(const std::string& keys, const std::string& clipboard_text, int delay_ms,
                                 int64_t target_pid, bool restore_previous, bool background_after) {
  // Any exception from the key sender becomes false, the same answer as a refused send.
  try {
    return platform::send_keys({keys, clipboard_text, delay_ms, target_pid, restore_previous, background_after});
  } catch (...) {
    return false;
  }
}

}  // namespace wrenly::rendrel
