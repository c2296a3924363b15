// What the dialog supervisor does to a window: the real click on the export dialog's Start button,
// the No answer to a save prompt, and the four escalation strategies. Real input is only sent where
// it lands on the dialog: a click only when the window under the point belongs to the dialog, keys
// only when the dialog is in front. Otherwise the attempt counts as not delivered.
#include <array>

#include "winauto/classify.h"
#include "winauto/dismiss.h"

namespace wrenly::winauto {
namespace {

constexpr auto PROBLEM_LOADING_LABELS = std::to_array<std::string_view>({"ok", "close", "continue", "ignore", "skip"});
constexpr auto KNOWN_DIALOG_LABELS =
    std::to_array<std::string_view>({"continue", "skip", "ignore", "ok", "close", "no", "retry"});

// Python-style division: rounds towards minus infinity.
long long floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// ---- the Start button -----------------------------------------------------------------------

bool DialogSupervisor::click_start(Hwnd h) {
  try {
    if (ws_->left_button_down()) return false;  // the user is busy with the pointer
    ws_->restore(h);
    ws_->move_to(h, {60, 60});
    clock_.sleep(0.05);
    const Rect r = ws_->rect(h);
    if (r.width() < 120 || r.height() < 120) return false;
    // The Start button sits near the bottom right corner.
    const Point target{r.left + static_cast<int>(r.width() * 0.903), r.top + static_cast<int>(r.height() * 0.967)};
    const VirtualScreen vs = ws_->virtual_screen();
    if (vs.width < 2 || vs.height < 2) return false;
    const Point abs{static_cast<int>(floor_div((target.x - vs.x) * 65535LL, vs.width - 1)),
                    static_cast<int>(floor_div((target.y - vs.y) * 65535LL, vs.height - 1))};
    return deliver_start_click(h, target, abs);
  } catch (const std::exception& e) {
    log(std::string("Rendrel could not click FL render Start: ") + e.what(), "warning");
    return false;
  }
}

bool DialogSupervisor::deliver_start_click(Hwnd h, Point target, Point abs) {
  const Point saved = ws_->cursor();
  const std::uint32_t me = ws_->current_thread_id();
  const std::uint32_t tid = ws_->owner(h).tid;
  // Whatever happens, the pointer goes back and the input is detached.
  struct Restore {
    DialogSupervisor& s;
    Point saved;
    std::uint32_t me, tid;
    ~Restore() {
      try {
        s.ws_->set_cursor(saved);
      } catch (...) {
      }
      if (tid != me) s.detach(me, tid);
    }
  } restore{*this, saved, me, tid};

  if (tid != me) ws_->attach_input(me, tid, true);
  ws_->bring_to_front(h);
  clock_.sleep(0.12);
  const Hwnd under = ws_->window_from_point(target);
  if (under == 0 || ws_->root_of(under) != h) return false;  // the click would land elsewhere
  ws_->send_mouse({abs.x, abs.y, MouseAction::Move});
  clock_.sleep(0.12);
  ws_->send_mouse({abs.x, abs.y, MouseAction::LeftDown});
  clock_.sleep(0.06);
  ws_->send_mouse({abs.x, abs.y, MouseAction::LeftUp});
  clock_.sleep(0.06);
  return true;
}

void DialogSupervisor::detach(std::uint32_t me, std::uint32_t tid) {
  try {
    if (!ws_->attach_input(me, tid, false))
      log("AttachThreadInput detach returned FALSE for tid=" + std::to_string(tid), "warning");
  } catch (const std::exception& e) {
    log("AttachThreadInput detach raised for tid=" + std::to_string(tid) + ": " + e.what(), "warning");
  }
}

// ---- buttons --------------------------------------------------------------------------------

// Child windows of a button class with a label, in enumeration order.
std::vector<Hwnd> DialogSupervisor::child_buttons(Hwnd h) {
  std::vector<Hwnd> out;
  for (Hwnd c : ws_->child_windows(h)) {
    if (!contains(lower_ascii(ws_->class_name(c)), "button")) continue;
    if (!normalise_label(ws_->title(c).value_or("")).empty()) out.push_back(c);
  }
  return out;
}

Hwnd DialogSupervisor::find_button(const std::vector<Hwnd>& buttons, std::string_view label) {
  const std::string want = normalise_label(label);
  for (Hwnd b : buttons) {
    const std::string have = normalise_label(ws_->title(b).value_or(""));
    if (have == want || contains(have, want)) return b;
  }
  return 0;
}

// No / Don't save: the IDNO control, a button labelled so (in several languages), the IDNO
// command, the letter N; stopping at the first that can be sent.
void DialogSupervisor::answer_no(Hwnd h) {
  if (Hwnd no = ws_->dialog_item(h, ID_NO); no && ws_->post(no, Message::ButtonClick)) return;
  const std::vector<Hwnd> buttons = child_buttons(h);
  for (auto label : SAVE_PROMPT_NO_LABELS)
    if (Hwnd b = find_button(buttons, label); b && ws_->post(b, Message::ButtonClick)) return;
  if (ws_->post(h, Message::Command, ID_NO)) return;
  ws_->post(h, Message::KeyDown, VK_LETTER_N);
  ws_->post(h, Message::KeyUp, VK_LETTER_N);
}

// ---- escalation strategies ------------------------------------------------------------------

bool DialogSupervisor::fire(Strategy s, Hwnd h, bool problem_loading) {
  switch (s) {
    case Strategy::PostedClick: return post_clicks(h, problem_loading);
    case Strategy::RealEnter: return real_enter(h);
    case Strategy::KeySender: return key_sender(h);
    case Strategy::Close: return ws_->post(h, Message::Close);
  }
  return false;
}

bool DialogSupervisor::post_clicks(Hwnd h, bool problem_loading) {
  const std::vector<Hwnd> buttons = child_buttons(h);
  auto try_labels = [&](const auto& labels) {
    for (auto label : labels)
      if (Hwnd b = find_button(buttons, label); b && ws_->post(b, Message::ButtonClick)) return true;
    return false;
  };
  if (problem_loading ? try_labels(PROBLEM_LOADING_LABELS) : try_labels(KNOWN_DIALOG_LABELS)) return true;
  const std::vector<int> ids =
      problem_loading ? std::vector<int>{ID_OK, ID_IGNORE} : std::vector<int>{ID_OK, ID_IGNORE, ID_NO, ID_RETRY};
  for (int id : ids) {
    if (Hwnd c = ws_->dialog_item(h, id)) {
      if (ws_->post(c, Message::ButtonClick)) return true;
      break;
    }
  }
  if (ws_->post(h, Message::Command, static_cast<std::uint32_t>(ids.front()))) return true;
  const bool down = ws_->post(h, Message::KeyDown, VK_ENTER);
  const bool up = ws_->post(h, Message::KeyUp, VK_ENTER);
  return down || up;
}

bool DialogSupervisor::real_enter(Hwnd h) {
  std::uint32_t tid = 0, me = 0;
  bool fired = false;
  try {
    tid = ws_->owner(h).tid;
    me = ws_->current_thread_id();
    if (tid != me) ws_->attach_input(me, tid, true);
    ws_->bring_to_front(h);
    clock_.sleep(0.04);
    // Keys go only to a dialog that is in front: never into what the producer is working on.
    if (ws_->foreground() == ws_->root_of(h)) {
      ws_->send_keys({{VK_ENTER, false}, {VK_ENTER, true}});
      fired = true;
    }
  } catch (const std::exception& e) {
    log("SendInput VK_RETURN failed for hwnd=" + std::to_string(h) + ": " + e.what(), "warning");
    fired = false;
  }
  if (tid != me) detach(me, tid);
  return fired;
}

bool DialogSupervisor::key_sender(Hwnd h) {
  try {
    // The target is FL Studio itself: the modal dialog has the focus of its process.
    return deps_.powershell_sendkeys({.keys = "{ENTER}",
                                      .clipboard_text = "",
                                      .delay_ms = 120,
                                      .target_pid = root_pid_,
                                      .restore_previous = false,
                                      .background_after = false});
  } catch (const std::exception& e) {
    log("PowerShell SendKeys dismissal failed for hwnd=" + std::to_string(h) + ": " + e.what(), "warning");
    return false;
  }
}

}  // namespace wrenly::winauto
