// Window automation on the real window system: the stand-in FL Studio (fl_window_stand_in.exe, a
// small Win32 program with FL Studio's class names) shows a scenario's windows, and the two ticks
// run against it on their own threads as the render driver runs them. Under Wine this runs in the
// test run's Xvfb display.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/system.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/win_text.h"
#include "winauto/configure.h"
#include "winauto/dismiss.h"
#include "winauto/suppress.h"

namespace wrenly::winauto::test {
namespace {

std::string stand_in_path() {
  return util::path_join(util::dir_name(platform::executable_path()), "fl_window_stand_in.exe");
}

std::string read_text(const std::string& path) {
  std::ifstream in(util::to_path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stand-in as a child process; killed if still running at the end.
class StandIn {
 public:
  // Builds a command line of the quoted executable, the scenario word unquoted and the quoted
  // folder. On a failed launch started_ stays false and pi_ stays zeroed, so the destructor and
  // the tests' ASSERT on started() never touch empty handles.
  StandIn(const std::string& scenario, const std::string& folder) {
    std::wstring exe = win::widen(stand_in_path());
    std::wstring cmd = win::quote_arg(exe) + L" " + win::widen(scenario) + L" " + win::quote_arg(win::widen(folder));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // CreateProcessW may write into its command-line buffer, so it is given cmd's mutable data
    // rather than a constant string; no handles are inherited.
    started_ = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_);
  }
  // Kills the child only if a zero-length wait times out, i.e. it is still running, then waits up
  // to 5 seconds for it to end before both handles are closed.
  ~StandIn() {
    if (!started_) return;
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi_.hProcess, 9);
      WaitForSingleObject(pi_.hProcess, 5000);
    }
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
  bool started() const { return started_; }
  std::int64_t pid() const { return pi_.dwProcessId; }
  bool exited() const { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0; }
  // Meant to be called after exited() is true; a process still running reports STILL_ACTIVE here
  // instead of an exit code.
  int exit_code() const {
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

// The two automation threads of one render, as the driver runs them.
class Automation {
 public:
  // Member order matters: the two ticks and stop_ are declared before the threads, so both are
  // initialised before the body starts the threads, and the threads are joined before the ticks
  // are destroyed. Both ticks share one SupervisorState.
  Automation(std::int64_t pid, std::shared_ptr<SupervisorState> state)
      : suppress_(wr_windows_suppress_pid(pid, state)), dismiss_(wr_windows_dismiss_dialogs_for_pid(pid, state)) {
    const auto start = std::chrono::steady_clock::now();
    suppressor_ = std::thread([this, start] {
      while (!stop_) {
        suppress_();
        // The suppressor polls faster at first: a tick 2 seconds after construction sleeps 80 ms,
        // one at 7 seconds sleeps 180 ms.
        const bool early = std::chrono::steady_clock::now() - start < std::chrono::seconds(6);
        std::this_thread::sleep_for(std::chrono::milliseconds(early ? 80 : 180));
      }
    });
    dismisser_ = std::thread([this] {
      while (!stop_) {
        dismiss_();
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
      }
    });
  }
  // Each thread sees stop_ only after finishing its current tick and sleep, so this can block for
  // up to one tick plus 180 ms. The tests scope Automation in a block so both threads have stopped
  // before state and events are checked.
  ~Automation() {
    stop_ = true;
    suppressor_.join();
    dismisser_.join();
  }

 private:
  Tick suppress_, dismiss_;
  std::atomic<bool> stop_{false};
  std::thread suppressor_, dismisser_;
};

class StandInScenario : public testing::Test {
 protected:
  // The logger appends "level: message" lines under log_mu_ because both automation threads may
  // log at once; the other configure arguments stay empty.
  void SetUp() override {
    reset_configuration();
    configure([this](const std::string& m, const std::string& level) {
      std::lock_guard lock(log_mu_);
      log_ += level + ": " + m + "\n";
    }, {}, {}, {});
  }
  // Resetting here keeps a logger that captures this fixture out of the global configuration once
  // the fixture is gone.
  void TearDown() override { reset_configuration(); }

  std::string events() const { return read_text(dir_.file("events.txt")); }
  std::string log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }
  // Runs the driver's part: notes the render file once it is there; until done() or the deadline.
  template <class Done>
  bool watch(StandIn& fl, SupervisorState& state, double seconds, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      // Stamps last_output_seen_at only once, on the first poll that finds render.wav, as the
      // driver would; the suppression table shows the export dialog is pushed down only after this
      // stamp.
      if (state.last_output_seen_at() == 0 && util::file_exists(dir_.file("render.wav")))
        state.set_last_output_seen_at(system_clock().now());
      if (done()) return true;
      // When the child has exited nothing more can change, so one last done() decides at once
      // instead of waiting out the deadline.
      if (fl.exited()) return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Passed to the child as its folder; events.txt and render.wav are read from here.
  wrenly::test::TempDir dir_;
  std::mutex log_mu_;
  std::string log_;
};

TEST_F(StandInScenario, ExportDialogIsClickedAndTheRenderCompletes) {
  auto state = std::make_shared<SupervisorState>("auto");
  StandIn fl("render", dir_.path());
  ASSERT_TRUE(fl.started()) << stand_in_path();
  {
    Automation automation(fl.pid(), state);
    // A 40-second deadline for the whole render; on failure both the child's events and the
    // automation log are printed.
    ASSERT_TRUE(watch(fl, *state, 40, [&] { return fl.exited(); })) << events() << log();
  }
  EXPECT_EQ(fl.exit_code(), 0) << events();
  const std::string ev = events();
  EXPECT_NE(ev.find("main minimised"), std::string::npos) << ev;
  EXPECT_NE(ev.find("start clicked"), std::string::npos) << ev << log();
  EXPECT_NE(ev.find("render done"), std::string::npos) << ev;
  EXPECT_EQ(ev.find("click outside start"), std::string::npos) << ev;
  // The exact log text, including "attempt 1", requires Start to be pressed on the first try.
  EXPECT_NE(log().find("Rendrel pressed Start on the FL render dialog (attempt 1)."), std::string::npos) << log();
  EXPECT_GT(state->last_output_seen_at(), 0);
  EXPECT_FALSE(state->blocked_dialog());
}

TEST_F(StandInScenario, DutchSavePromptIsAnsweredNee) {
  auto state = std::make_shared<SupervisorState>("auto");
  StandIn fl("save", dir_.path());
  ASSERT_TRUE(fl.started()) << stand_in_path();
  {
    Automation automation(fl.pid(), state);
    ASSERT_TRUE(watch(fl, *state, 30, [&] { return fl.exited(); })) << events() << log();
  }
  const std::string ev = events();
  // The prompt must be answered with the No word and never with the Yes word.
  EXPECT_NE(ev.find("save answered nee"), std::string::npos) << ev << log();
  EXPECT_EQ(ev.find("save answered ja"), std::string::npos) << ev;
  EXPECT_NE(log().find("Rendrel sent No / Do not save to the FL save prompt (attempt 1)"), std::string::npos) << log();
}

TEST_F(StandInScenario, ProblemsLoadingWarningIsAcknowledged) {
  auto state = std::make_shared<SupervisorState>("auto");
  StandIn fl("problems", dir_.path());
  ASSERT_TRUE(fl.started()) << stand_in_path();
  {
    Automation automation(fl.pid(), state);
    ASSERT_TRUE(watch(fl, *state, 30, [&] { return fl.exited(); })) << events() << log();
  }
  EXPECT_NE(events().find("problems acknowledged"), std::string::npos) << events() << log();
  // The warning must be closed by a button click message that reports it fired.
  EXPECT_NE(log().find("strategy=BM_CLICK, fired=True"), std::string::npos) << log();
  EXPECT_FALSE(state->blocked_dialog());
}

TEST_F(StandInScenario, WarningDeafToPostedCommandsClosesOnARealEnter) {
  auto state = std::make_shared<SupervisorState>("auto");
  StandIn fl("stubborn", dir_.path());
  ASSERT_TRUE(fl.started()) << stand_in_path();
  {
    Automation automation(fl.pid(), state);
    ASSERT_TRUE(watch(fl, *state, 30, [&] { return fl.exited(); })) << events() << log();
  }
  EXPECT_NE(events().find("stubborn enter"), std::string::npos) << events() << log();
  // Posted commands are ignored in this scenario, so only a synthesised Return key closes the
  // warning; the log must also show no detach step.
  EXPECT_NE(log().find("strategy=SendInput(VK_RETURN), fired=True"), std::string::npos) << log();
  EXPECT_EQ(log().find("AttachThreadInput detach"), std::string::npos) << log();
}

// A window of another program over the Start button: the click would land there, so none is sent.
TEST_F(StandInScenario, NoClickWhenAnotherProgramCoversStart) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"WrenlyTestCover";
  // The return value is not checked; the window created next uses this class name.
  RegisterClassExW(&wc);
  // A topmost popup that does not take focus, covering the area from 0,0 to 1280 by 1024 so it
  // lies over the child's Start button.
  HWND cover = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, L"WrenlyTestCover", L"Producer's work",
                               WS_POPUP | WS_VISIBLE, 0, 0, 1280, 1024, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(cover, nullptr);
  auto state = std::make_shared<SupervisorState>("auto");
  StandIn fl("render", dir_.path());
  ASSERT_TRUE(fl.started()) << stand_in_path();
  {
    Automation automation(fl.pid(), state);
    // done never returns true, so this runs the full 4 seconds and its result is ignored; no click
    // may happen in that time.
    watch(fl, *state, 4, [] { return false; });
  }
  // Destroyed only after the automation threads have stopped, so the cover stays in place for
  // every tick.
  DestroyWindow(cover);
  const std::string ev = events();
  EXPECT_EQ(ev.find("start clicked"), std::string::npos) << ev;
  EXPECT_EQ(ev.find("click outside start"), std::string::npos) << ev;
  EXPECT_FALSE(state->render_click()) << log();
}

TEST_F(StandInScenario, UnknownDialogBlocksAndIsReportedWithItsTexts) {
  auto state = std::make_shared<SupervisorState>("auto");
  StandIn fl("mystery", dir_.path());
  ASSERT_TRUE(fl.started()) << stand_in_path();
  {
    Automation automation(fl.pid(), state);
    // Waits until the dismisser records a blocked dialog rather than until the child exits, since
    // in this scenario nothing should close it.
    ASSERT_TRUE(watch(fl, *state, 20, [&] { return state->blocked_dialog().has_value(); })) << events() << log();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // still blocked, still never touched
  }
  ASSERT_TRUE(state->blocked_dialog());
  const BlockedDialog b = *state->blocked_dialog();
  EXPECT_EQ(b.title, "Mystery");
  EXPECT_EQ(b.class_name, "#32770");
  EXPECT_EQ(b.text, "Mystery Something unexpected happened Frobnicate");
  EXPECT_NE(log().find("Rendrel paused on unknown FL/VST dialog: Mystery"), std::string::npos) << log();
  const std::string ev = events();
  EXPECT_EQ(ev.find("mystery clicked"), std::string::npos) << ev;
  EXPECT_EQ(ev.find("mystery close"), std::string::npos) << ev;
  EXPECT_NE(ev.find("main minimised"), std::string::npos) << ev;
  // Nothing dismissed the dialog, so the child is still running; the StandIn destructor kills it.
  EXPECT_FALSE(fl.exited());
}

}  // namespace
}  // namespace wrenly::winauto::test
