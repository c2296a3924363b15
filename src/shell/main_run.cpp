/*
 * Starts the desktop app: run reads WRENLY_DEV, initialises, runs either a dev server on a fixed
 * port or the normal path, and ends the process through hard_exit. The normal path claims a
 * single-instance lock tied to the data folder, installs crash logging and binds the internal
 * server to a free port. It then waits for that server and shows it in a native window, opening
 * the system browser instead when no window can be made. Closing the window fires the shutdown
 * hook and schedules a forced exit, which the main thread waits for rather than returning.
 */
#include "shell/shell.h"

#include "platform/system.h"
#include "platform/window_host.h"
#include "settings/settings.h"
#include "util/app.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"
#include "util/thread.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <thread>

#ifndef _WIN32
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace wrenly::shell {

namespace {

// Makes install_crash_handlers do its work once, even if it is called again.
std::atomic<bool> g_crash_handlers_installed{false};
// Set by the window's closing callback, so run_main knows run_window returned because of a close
// and must wait for the scheduled exit.
std::atomic<bool> g_window_closing{false};
int g_fault_fd = -1;  // the open fault log, held for the life of the process

void to_stderr(const std::string& line) {
  std::cerr << line << "\n";
  std::cerr.flush();
}

#ifndef _WIN32
// Writes with write and backtrace_symbols_fd to a descriptor opened in advance, or to stderr (fd
// 2) when the fault log could not be opened. It then restores default handling and raises the
// signal again, so the process still ends with the original signal.
void fault_handler(int sig) {
  int fd = g_fault_fd >= 0 ? g_fault_fd : 2;
  const char* head = "\nFatal signal ";
  ssize_t ignored = write(fd, head, std::strlen(head));
  const char* name = strsignal(sig);
  ignored = write(fd, name, std::strlen(name));
  // 11 is the byte count of " in thread\n".
  ignored = write(fd, " in thread\n", 11);
  (void)ignored;
  void* frames[128];
  int n = backtrace(frames, 128);
  backtrace_symbols_fd(frames, n, fd);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
#endif

void install_crash_handlers() {
  if (g_crash_handlers_installed.exchange(true)) return;
  // Uncaught errors of the main thread: log them, then let the default handling end the process.
  try {
    // The previous handler is kept in a static so the capture-free lambda can reach it; if that
    // handler returns, abort still ends the process.
    static std::terminate_handler previous = std::get_terminate();
    std::set_terminate([] {
      std::string what = "unknown error";
      if (auto ep = std::current_exception()) {
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
      }
      util::log_runtime("Uncaught exception on main thread:\n" + what, "error");
      util::flush_log(1.0);
      if (previous) previous();
      std::abort();
    });
  } catch (...) {
  }
#ifndef _WIN32
  try {
    std::string path = app::paths().fault_log_file;
    // Opened here, ahead of any fault, so the handler only has to write to a ready descriptor. A
    // failed open leaves -1, and the handler then writes to stderr.
    g_fault_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, fault_handler);
  } catch (...) {
  }
#endif
}

void acquire_or_exit_if_running(bool* already_running) {
  *already_running = false;
  // The name comes from the first 16 hex digits of a hash of the user data folder. Two copies
  // sharing one data folder collide, while copies with different data folders can both run.
  std::string name = "Local\\WrenlySingleInstance_" + util::md5_hex(app::paths().user_data_dir).substr(0, 16);
  std::string error;
  auto claim = platform::acquire_single_instance(name, &error);
  // A failed check is logged and treated as no other instance, so startup goes on.
  if (claim == platform::InstanceClaim::CheckFailed) {
    util::log_runtime("Single-instance check skipped (" + error + "); continuing.");
  } else if (claim == platform::InstanceClaim::AlreadyRunning) {
    *already_running = true;
  }
}

void set_app_identity() {
  std::string error;
  long hr = platform::set_app_user_model_id(app::APP_USER_MODEL_ID, &error);
  if (!error.empty()) {
    util::log_runtime("Could not set AppUserModelID (notifications may be suppressed): " + error, "warning");
  } else if (hr > 0 || hr < -1) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(hr) & 0xffffffffUL);
    util::log_runtime(std::string("SetCurrentProcessExplicitAppUserModelID returned HRESULT 0x") + buf, "warning");
  }
}

// Case-insensitive substring test against a fixed list of runtime names; empty text never matches.
bool is_webview2_missing_error(const std::string& text) {
  std::string t = util::to_lower_ascii(text);
  if (t.empty()) return false;
  for (const char* k : {"webview2", "edgechromium", "webview runtime", "edge runtime", "webview2runtime", "webview2 loader"})
    if (t.find(k) != std::string::npos) return true;
  return false;
}

constexpr const char* WEBVIEW2_RUNTIME_INSTALLER_URL = "https://developer.microsoft.com/microsoft-edge/webview2/";

void launch_window(const std::string& url) {
  platform::WindowOptions opts;
  opts.title = app::APP_NAME;
  opts.url = url;
  opts.storage_dir = util::path_join(app::paths().user_data_dir, "webview");
  // On close the shutdown hooks run first, with any exception swallowed. A forced exit follows 1.5
  // seconds later and ends the process even if other threads are still running.
  opts.on_closing = [] {
    g_window_closing = true;
    try {
      shutdown_cleanup();
    } catch (...) {
    }
    schedule_hard_exit(1.5);
  };
  opts.toggle_fullscreen = [] { return platform::window_toggle_fullscreen(); };
  std::string reason;
  // A missing window backend throws here; run_main catches it and opens the browser instead.
  if (!platform::window_available(&reason)) throw std::runtime_error(reason);
  try {
    platform::run_window(opts);
  } catch (const std::exception& e) {
    // A missing runtime becomes a message pointing to the installer. Any other failure gets one
    // retry with preferred_engine cleared, and a second failure propagates to run_main.
    if (is_webview2_missing_error(e.what())) {
      util::log_runtime(std::string("WebView2 runtime missing: ") + e.what() + ". See " + WEBVIEW2_RUNTIME_INSTALLER_URL);
      throw std::runtime_error(std::string("The Microsoft Edge WebView2 runtime is not installed. Wrenly needs it for "
                                           "the native window. Install it from ") +
                               WEBVIEW2_RUNTIME_INSTALLER_URL + " and relaunch Wrenly.");
    }
    opts.preferred_engine = false;
    platform::run_window(opts);
  }
}

// A browser that fails to open is only logged. The server keeps running on its background threads
// while this thread sleeps for good.
[[noreturn]] void serve_browser_forever(const std::string& url) {
  std::string error;
  if (!platform::open_in_browser(url, &error))
    util::log_runtime("Could not open the default browser: " + error, "warning");
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

void shutdown_cleanup() {
  util::log_runtime("Window closed; shutting down.");
  app::fire(app::Hook::Shutdown);
}

// Flushes the log and both standard streams first, because the process ends right after without
// the normal return path.
void hard_exit(int code) {
  util::flush_log(1.0);
  std::cout.flush();
  std::cerr.flush();
  platform::quick_exit_process(code);
}

// Runs on its own thread so the caller returns at once; the exit code is always 0.
void schedule_hard_exit(double delay_seconds) {
  util::spawn_thread("WrenlyHardExit", [delay_seconds] {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay_seconds));
    hard_exit(0);
  });
}

int run_main() {
  bool already = false;
  acquire_or_exit_if_running(&already);
  // A second instance focuses the first one's window, found by its title, and then returns 0.
  if (already) {
    util::log_runtime("Another Wrenly instance is already running; focusing it and exiting.");
    platform::focus_window_titled(app::APP_NAME);
    to_stderr(std::string(app::APP_NAME) + " is already running.");
    return 0;
  }
  install_crash_handlers();
  platform::set_dpi_awareness();
  int port = find_free_port();
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  util::log_runtime(std::string("Starting ") + app::APP_NAME + " " + app::APP_VERSION + " on " + url +
                    " (user data: " + app::paths().user_data_dir + ")");
  set_app_identity();

  auto* service = new Service;  // lives until the process ends
  bool bound = service->bind(app::HOST, port);
  // The Start hook fires even when binding failed. A failed bind skips both start_background and
  // the wait, and the process ends with code 1.
  if (bound) service->start_background();
  app::fire(app::Hook::Start);
  // Waits up to 20 seconds for the server to answer on the port.
  if (!bound || !wait_for_server(port, 20.0)) {
    util::log_runtime("Failed to start internal server on " + url, "error");
    to_stderr(std::string(app::APP_NAME) + ": failed to start internal server on " + url);
    hard_exit(1);
  }
  try {
    launch_window(url);
    // The closing hook has scheduled the exit; wait for it so the shut-down steps can finish.
    if (g_window_closing) while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  } catch (const std::exception& e) {
    // Every window failure that reaches here, including the missing-runtime message, falls back to
    // the browser, and that call does not return.
    util::log_runtime(std::string("Native window unavailable: ") + e.what());
    to_stderr(std::string(app::APP_NAME) + ": native window unavailable (" + e.what() + "); opening in default browser.");
    serve_browser_forever(url);
  }
  return 0;
}

int run_dev() {
  // Dev mode uses the fixed port 5420 and runs no single-instance check, crash handlers or window.
  std::cout << app::APP_NAME << " " << app::APP_VERSION << " - dev mode on http://" << app::HOST << ":5420" << std::endl;
  if (settings::values()->beats_roots.empty())
    std::cout << "  (No beats folder configured yet - run the app and set one in Setup.)" << std::endl;
  // The service lives in this frame, which does not return once the server is started; a failed
  // bind returns 1, which run passes to hard_exit.
  Service service;
  if (!service.bind(app::HOST, 5420)) {
    to_stderr(std::string(app::APP_NAME) + ": failed to start internal server on http://127.0.0.1:5420");
    return 1;
  }
  service.start_background();
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

int run(int, char**) {
  // Only the exact value "1" turns on dev mode, which also sends the log to the console.
  const char* dev = std::getenv("WRENLY_DEV");
  bool dev_mode = dev && std::string(dev) == "1";
  InitOptions opts;
  opts.dev_mode = dev_mode;
  opts.console_log = dev_mode;
  initialize(opts);
  int code = dev_mode ? run_dev() : run_main();
  // The code from either mode is passed to hard_exit instead of being returned.
  hard_exit(code);
}

}  // namespace wrenly::shell
