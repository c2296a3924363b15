/*
 * Watches the windows of a process tree and answers the dialogs that would stall a render. Each
 * tick collects visible, enabled windows and classifies each one. It presses Start on the export
 * dialog, answers No to save prompts, escalates known dialogs through a rising series of
 * strategies, and records unknown dialogs as blocked. Per-window records (save_prompts_,
 * escalations_) live in the supervisor between ticks, keyed by handle. The blocked list and its
 * oldest entry are published to the shared SupervisorState.
 */
#include "winauto/dismiss.h"

#include <algorithm>
#include <utility>

#include "winauto/classify.h"

namespace wrenly::winauto {

const char* strategy_name(Strategy s) {
  switch (s) {
    case Strategy::PostedClick: return "BM_CLICK";
    case Strategy::RealEnter: return "SendInput(VK_RETURN)";
    case Strategy::KeySender: return "PowerShell SendKeys";
    case Strategy::Close: return "WM_CLOSE";
  }
  return "?";
}

// A null state gets a fresh private one. The dependencies are copied once here, so later configure
// calls do not reach this supervisor. Setting mode_ts_ to now delays the first settings read by
// RENDER_MODE_REFRESH_SEC.
DialogSupervisor::DialogSupervisor(WindowSystem* ws, Clock& clock, std::int64_t root_pid,
                                   std::shared_ptr<SupervisorState> state)
    : ws_(ws),
      clock_(clock),
      root_pid_(root_pid),
      state_(state ? std::move(state) : std::make_shared<SupervisorState>()),
      deps_(dependencies()),
      mode_ts_(clock.now()) {
  mode_ = state_->render_mode();
  if (mode_.empty()) mode_ = "auto";
}

void DialogSupervisor::log(const std::string& message, const std::string& level) {
  // A throwing logger is ignored, so logging never interrupts a tick.
  try {
    deps_.log_runtime(message, level);
  } catch (...) {
  }
}

void DialogSupervisor::tick() {
  // Without a window system, or with pid 0, nothing happens. An exception skips only its own
  // window. blocked_noted gathers whether any window this tick was judged blocked.
  if (!ws_ || root_pid_ == 0) return;
  bool blocked_noted = false;
  for (Hwnd h : collect_windows()) {
    try {
      handle_window(h, blocked_noted);
    } catch (...) {
    }
  }
  after_windows(blocked_noted);
}

// ---- collection -----------------------------------------------------------------------------

bool DialogSupervisor::alive(Hwnd h) {
  try {
    // A window counts as alive while it is visible and its title can be read; any error counts as
    // gone.
    return ws_->is_visible(h) && ws_->title(h).has_value();
  } catch (...) {
    return false;
  }
}

// The visible, enabled top-level windows of the tree, then the visible, enabled children of the
// main windows (some FL Studio versions show the problems-loading warning as a panel inside it).
std::vector<Hwnd> DialogSupervisor::collect_windows() {
  std::set<std::int64_t> tree;
  try {
    tree = deps_.pid_tree(root_pid_);
  } catch (...) {
    tree = {root_pid_};
  }
  std::vector<Hwnd> list;
  try {
    for (Hwnd h : ws_->top_level_windows()) {
      try {
        // A window is kept when its owning process is in the tree. An error on one window skips
        // it; an error while enumerating yields an empty list.
        if (ws_->is_visible(h) && ws_->is_enabled(h) && tree.contains(ws_->owner(h).pid)) list.push_back(h);
      } catch (...) {
      }
    }
  } catch (...) {
    return {};
  }
  // Only the top-level entries are scanned for main windows, never the appended children. The find
  // keeps a window from being listed twice.
  const std::size_t top_count = list.size();
  for (std::size_t i = 0; i < top_count; ++i) {
    try {
      if (!looks_like_main_window(ws_->title(list[i]).value_or(""), ws_->class_name(list[i]))) continue;
      for (Hwnd c : ws_->child_windows(list[i])) {
        if (std::find(list.begin(), list.end(), c) != list.end()) continue;
        if (ws_->is_visible(c) && ws_->is_enabled(c)) list.push_back(c);
      }
    } catch (...) {
    }
  }
  return list;
}

std::string DialogSupervisor::child_text(Hwnd h) {
  std::string out;
  for (Hwnd c : ws_->child_windows(h)) {
    const std::string t = ws_->title(c).value_or("");
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
    // Collecting stops after more than four bytes per allowed character, the most a UTF-8 code
    // point takes, so cut_chars still has enough text.
    if (out.size() > CHILD_TEXT_LIMIT * 4) break;  // enough bytes for the character limit
  }
  return cut_chars(out, CHILD_TEXT_LIMIT);
}

// ---- decisions ------------------------------------------------------------------------------

void DialogSupervisor::handle_window(Hwnd h, bool& blocked_noted) {
  Seen w;
  w.h = h;
  w.title = ws_->title(h).value_or("");
  w.cls = ws_->class_name(h);
  // The export dialog returns before any text is gathered and never enters the dismissal paths.
  if (w.cls == RENDER_FORM_CLASS) return handle_export_dialog(h);
  w.child_text = child_text(h);
  w.text = trim(w.title + " " + w.child_text);
  // The class is appended so class names can match the text hints too.
  w.lowered = lower_ascii(w.text + " " + w.cls);
  const bool save_prompt = is_save_prompt(w.lowered);
  const bool known = is_known_dialog(w.lowered, w.title, w.cls);

  // The main window is never dismissed, unless a problems-loading panel speaks through it.
  if (looks_like_main_window(w.title, w.cls) && !mentions_problems_loading(lower_ascii(w.child_text))) return;
  // A window that is neither of a dialog class nor recognised by its text is left alone.
  if (!is_dialog_class(w.cls) && !known) return;  // not a dialog
  if (save_prompt) return handle_save_prompt(w, blocked_noted);
  if (known) return handle_known_dialog(w, blocked_noted);
  // A dialog of no known kind is never clicked.
  blocked_noted = true;
  mark_blocked(w);
}

void DialogSupervisor::handle_export_dialog(Hwnd h) {
  // Any recorded output time means writing has begun, so the awaiting flag is cleared.
  if (state_->last_output_seen_at() != 0) {  // FL Studio is writing already
    state_->set_awaiting_start(std::nullopt);
    return;
  }
  if (render_mode() == "manual") {
    state_->set_awaiting_start(true);
    return;
  }
  state_->set_awaiting_start(std::nullopt);
  RenderClick rc = state_->render_click().value_or(RenderClick{});
  // At most START_CLICK_MAX presses, each more than START_CLICK_SPACING_SEC after the previous
  // one.
  if (rc.n >= START_CLICK_MAX || clock_.now() - rc.at <= START_CLICK_SPACING_SEC) return;
  // A failed click is not counted and is retried on a later tick.
  if (!click_start(h)) return;
  rc.n += 1;
  rc.at = clock_.now();
  state_->set_render_click(rc);
  log("Rendrel pressed Start on the FL render dialog (attempt " + std::to_string(rc.n) + ").");
}

void DialogSupervisor::handle_save_prompt(const Seen& w, bool& blocked_noted) {
  // operator[] creates an empty record on first sight. Each answer gets ESCALATION_VERIFY_SEC to
  // work, so 12 answers 1.5 s apart mark the prompt blocked about 18 s after the first. The record
  // is dropped in after_windows once the window is gone.
  SavePrompt& rec = save_prompts_[w.h];
  if (rec.attempts > 0 && clock_.now() - rec.last_at < ESCALATION_VERIFY_SEC) return;  // waiting for it to close
  if (rec.attempts >= ESCALATION_MAX_ATTEMPTS) {
    blocked_noted = true;
    mark_blocked(w);
    return;
  }
  rec.attempts += 1;
  rec.last_at = clock_.now();
  const int n = rec.attempts;
  answer_no(w.h);
  log("Rendrel sent No / Do not save to the FL save prompt (attempt " + std::to_string(n) +
      "); waiting for it to close.");
}

void DialogSupervisor::handle_known_dialog(const Seen& w, bool& blocked_noted) {
  // A dismissed dialog leaves the blocked list. One whose attempts have run out is marked blocked
  // on each later tick.
  if (escalation_step(w)) {
    release(w.h);
    return;
  }
  auto it = escalations_.find(w.h);
  if (it != escalations_.end() && it->second.attempts >= ESCALATION_MAX_ATTEMPTS) {
    blocked_noted = true;
    mark_blocked(w);
  }
}

// One step of the escalation for a known dialog; true when the dialog is gone.
bool DialogSupervisor::escalation_step(const Seen& w) {
  // Windows of the main-window class return false here without ever getting a record.
  if (w.cls.starts_with(MAIN_WINDOW_CLASS_PREFIX)) return false;
  auto [it, created] = escalations_.try_emplace(w.h);
  Escalation& rec = it->second;
  // Whether the dialog mentions problems loading is fixed on first sight and passed to every
  // strategy.
  if (created) rec.problem_loading = mentions_problems_loading(w.lowered);
  if (rec.attempts >= ESCALATION_MAX_ATTEMPTS) return false;
  // During the verify time after an attempt, a live window means keep waiting. A gone window
  // counts as success: it is logged and its record dropped.
  if (rec.attempts > 0 && clock_.now() - rec.last_at < ESCALATION_VERIFY_SEC) {
    if (alive(w.h)) return false;  // still waiting
    log(std::string("Rendrel dismissed FL/VST dialog via ") + strategy_name(rec.level) + " (kind=" + rec.kind() +
        ", attempts=" + std::to_string(rec.attempts) + ")");
    escalations_.erase(it);
    return true;
  }
  // The first attempt uses the record's starting level. Each retry on a window that is still open
  // moves one level up, capped at 3. From level 0, attempts 1 to 4 use levels 0, 1, 2 and 3, and
  // later attempts stay at 3.
  if (rec.attempts > 0 && alive(w.h)) rec.level = static_cast<Strategy>(std::min(static_cast<int>(rec.level) + 1, 3));
  rec.attempts += 1;
  rec.last_at = clock_.now();
  const Strategy level = rec.level;
  const int n = rec.attempts;
  const char* kind = rec.kind();
  bool fired = false;
  // A throwing strategy is logged as a warning and still counts as an attempt, with fired false.
  try {
    fired = fire(level, w.h, rec.problem_loading);
  } catch (const std::exception& e) {
    log(std::string("Dismissal strategy ") + strategy_name(level) + " raised on hwnd=" + std::to_string(w.h) + ": " +
            e.what(),
        "warning");
  }
  log("Rendrel dismissal attempt " + std::to_string(n) + " on hwnd=" + std::to_string(w.h) + " (" + kind +
      "): strategy=" + strategy_name(level) + ", fired=" + (fired ? "True" : "False"));
  return false;
}

std::string DialogSupervisor::render_mode() {
  const double now = clock_.now();
  // Settings are re-read at most once per RENDER_MODE_REFRESH_SEC. A throwing read keeps the
  // current mode, and an empty value means "auto".
  if (now - mode_ts_ > RENDER_MODE_REFRESH_SEC) {
    mode_ts_ = now;
    try {
      const Settings settings = deps_.config_defaults();
      // Without the setting (nothing injected) the mode stays the one the render started with.
      if (auto it = settings.find("rendrel_render_mode"); it != settings.end())
        mode_ = it->second.empty() ? "auto" : it->second;
    } catch (...) {
    }
  }
  return mode_;
}

void DialogSupervisor::after_windows(bool blocked_noted) {
  // This runs only when nothing was noted blocked this tick. A published dialog older than
  // BLOCKED_RELEASE_SEC then clears the whole list; otherwise republishing drops windows that are
  // gone.
  if (!blocked_noted) {
    const auto published = state_->blocked_dialog();
    if (published && clock_.now() - published->since > BLOCKED_RELEASE_SEC)
      release_all();
    else
      publish(state_->blocked_by_hwnd());
  }
  for (auto it = save_prompts_.begin(); it != save_prompts_.end();) {
    if (alive(it->first)) {
      ++it;
      continue;
    }
    // The success is logged only when an answer was actually sent.
    if (it->second.attempts > 0) log("Rendrel dismissed FL Studio save prompt with No / Do not save.");
    const Hwnd h = it->first;
    it = save_prompts_.erase(it);
    release(h);
  }
  // A closed window is not listed again, so a dialog that closed within its attempt's time is
  // reported here; one that closed later just loses its record.
  const double now = clock_.now();
  for (auto it = escalations_.begin(); it != escalations_.end();) {
    if (alive(it->first)) {
      ++it;
      continue;
    }
    const Escalation& rec = it->second;
    if (rec.attempts > 0 && now - rec.last_at < ESCALATION_VERIFY_SEC)
      log(std::string("Rendrel dismissed FL/VST dialog via ") + strategy_name(rec.level) + " (kind=" + rec.kind() +
          ", attempts=" + std::to_string(rec.attempts) + ")");
    it = escalations_.erase(it);
  }
}

// ---- blocked bookkeeping --------------------------------------------------------------------

void DialogSupervisor::mark_blocked(const Seen& w) {
  BlockedByHwnd blocked = state_->blocked_by_hwnd();
  // Only the first sighting stores a record and logs it, so `since` keeps the time the dialog
  // first blocked. The title falls back to the class, then to a fixed label.
  if (!blocked.contains(w.h)) {
    BlockedDialog rec{.hwnd = w.h,
                      .title = !w.title.empty() ? w.title : !w.cls.empty() ? w.cls : "Unknown dialog",
                      .class_name = w.cls,
                      .text = cut_chars(w.text, BLOCKED_TEXT_LIMIT),
                      .since = clock_.now()};
    blocked.emplace(w.h, rec);
    log("Rendrel paused on unknown FL/VST dialog: " + (w.title.empty() ? w.cls : w.title));
  }
  publish(std::move(blocked));
}

void DialogSupervisor::release(Hwnd h) {
  BlockedByHwnd blocked = state_->blocked_by_hwnd();
  // Nothing is published when the handle was not listed.
  if (blocked.erase(h) == 0) return;
  publish(std::move(blocked));
}

void DialogSupervisor::release_all() { publish({}); }

// Drops the records of windows that are gone and publishes the oldest of the rest.
void DialogSupervisor::publish(BlockedByHwnd blocked) {
  std::erase_if(blocked, [&](const auto& entry) { return !alive(entry.first); });
  std::optional<BlockedDialog> oldest;
  for (const auto& [h, rec] : blocked)
    if (!oldest || rec.since < oldest->since) oldest = rec;
  state_->set_blocked_by_hwnd(std::move(blocked));
  state_->set_blocked_dialog(std::move(oldest));
}

Tick make_dismiss_tick(WindowSystem* ws, Clock& clock, std::int64_t root_pid, std::shared_ptr<SupervisorState> state) {
  // The callable shares the supervisor, so its per-window records persist across calls for as long
  // as any copy of the tick lives.
  auto supervisor = std::make_shared<DialogSupervisor>(ws, clock, root_pid, std::move(state));
  return [supervisor] { supervisor->tick(); };
}

Tick wr_windows_dismiss_dialogs_for_pid(std::int64_t root_pid, std::shared_ptr<SupervisorState> state) {
  // Uses the system window system and the real clock.
  return make_dismiss_tick(system_window_system(), system_clock(), root_pid, std::move(state));
}

}  // namespace wrenly::winauto
