// The dialog supervisor of one render: about eight times a second it looks at every window of the
// FL Studio process tree and presses Start on the export dialog, answers save prompts with No,
// acknowledges known warnings with an escalating series of input methods, and records dialogs it
// does not know (or cannot close) as blocked so the driver can fail the job instead of hanging.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "winauto/configure.h"
#include "winauto/suppress.h"
#include "winauto/supervisor_state.h"
#include "winauto/window_system.h"

namespace wrenly::winauto {

inline constexpr int START_CLICK_MAX = 3;
inline constexpr double START_CLICK_SPACING_SEC = 6.0;
inline constexpr double RENDER_MODE_REFRESH_SEC = 2.0;
inline constexpr double BLOCKED_RELEASE_SEC = 2.0;
inline constexpr std::size_t CHILD_TEXT_LIMIT = 2000;
inline constexpr std::size_t BLOCKED_TEXT_LIMIT = 500;

// The escalation levels, in order, and their names in log lines.
enum class Strategy { PostedClick = 0, RealEnter = 1, KeySender = 2, Close = 3 };
const char* strategy_name(Strategy s);

class DialogSupervisor {
 public:
  // ws may be null (no window system: every tick does nothing), as may state (an empty record).
  DialogSupervisor(WindowSystem* ws, Clock& clock, std::int64_t root_pid, std::shared_ptr<SupervisorState> state);

  void tick();

  const std::shared_ptr<SupervisorState>& state() const { return state_; }

 private:
  struct Escalation {
    Strategy level = Strategy::PostedClick;
    int attempts = 0;
    double last_at = 0;
    bool problem_loading = false;
    const char* kind() const { return problem_loading ? "problem_loading" : "known"; }
  };
  struct SavePrompt {
    int attempts = 0;
    double last_at = 0;
  };
  // What one tick knows of a window.
  struct Seen {
    Hwnd h = 0;
    std::string title, cls, child_text, text, lowered;
  };

  // Collection.
  std::vector<Hwnd> collect_windows();
  std::string child_text(Hwnd h);
  bool alive(Hwnd h);

  // Decisions, per window; the flag notes a blocked dialog in this tick.
  void handle_window(Hwnd h, bool& blocked_noted);
  void handle_export_dialog(Hwnd h);
  void handle_save_prompt(const Seen& w, bool& blocked_noted);
  void handle_known_dialog(const Seen& w, bool& blocked_noted);
  bool escalation_step(const Seen& w);
  void after_windows(bool blocked_noted);
  std::string render_mode();

  // Input (dismiss_input.cpp).
  bool click_start(Hwnd h);
  bool deliver_start_click(Hwnd h, Point target, Point abs);
  void answer_no(Hwnd h);
  bool fire(Strategy s, Hwnd h, bool problem_loading);
  bool post_clicks(Hwnd h, bool problem_loading);
  bool real_enter(Hwnd h);
  bool key_sender(Hwnd h);
  std::vector<Hwnd> child_buttons(Hwnd h);
  Hwnd find_button(const std::vector<Hwnd>& buttons, std::string_view label);
  void detach(std::uint32_t me, std::uint32_t tid);

  // Blocked bookkeeping.
  void mark_blocked(const Seen& w);
  void release(Hwnd h);
  void release_all();
  void publish(BlockedByHwnd blocked);

  void log(const std::string& message, const std::string& level = "info");

  WindowSystem* ws_;
  Clock& clock_;
  std::int64_t root_pid_;
  std::shared_ptr<SupervisorState> state_;
  Dependencies deps_;
  std::map<Hwnd, Escalation> escalations_;
  std::map<Hwnd, SavePrompt> save_prompts_;
  double mode_ts_;
  std::string mode_;
};

// The dismissal tick of one render, on the given window system and clock.
Tick make_dismiss_tick(WindowSystem* ws, Clock& clock, std::int64_t root_pid, std::shared_ptr<SupervisorState> state);

// The dismissal tick on the machine's window system and clock (nothing happens on systems other than Windows).
Tick wr_windows_dismiss_dialogs_for_pid(std::int64_t root_pid, std::shared_ptr<SupervisorState> state);

}  // namespace wrenly::winauto
