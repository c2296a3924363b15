// The dialog supervisor over the fake window system and a virtual clock: one row per situation a
// render meets (the export dialog, save prompts, known warnings and their escalation, dialogs of no
// known kind), each run for a stretch of virtual time and then checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "winauto/configure.h"
#include "winauto/dismiss.h"
#include "winauto/fake_window_system.h"

namespace wrenly::winauto::test {
namespace {

using testing::HasSubstr;
using Kind = FakeEvent::Kind;

// Every scripted window gets this pid and thread id, so the supervisor, built for FL_PID, sees
// them as belonging to the process it watches.
constexpr std::uint32_t FL_PID = 4242;
constexpr std::uint32_t FL_TID = 11;

// One render's supervisor on the fake, with the injected operations recorded.
struct Rig {
  VirtualClock clock;
  FakeWindowSystem ws{clock};
  // The test and the supervisor share this state. It starts in "auto" render mode, which the
  // manual-mode case overrides.
  std::shared_ptr<SupervisorState> state = std::make_shared<SupervisorState>("auto");
  std::vector<std::string> log;  // "level: message"
  Settings settings;
  // Each request passed to the injected key sender, in call order.
  std::vector<KeyRequest> key_requests;
  std::unique_ptr<DialogSupervisor> supervisor;
  // Virtual time at construction, used as the base for timing assertions. It is declared after
  // clock, so it reads the clock once that is initialised.
  double started = clock.t;

  Rig() {
    // Clears any operations a previous test configured before this rig installs its own.
    reset_configuration();
    // Four operations are injected: a logger that records lines, a process-tree lookup that
    // returns only the root pid, a key sender, and a settings source that returns the rig's
    // settings map.
    configure([this](const std::string& m, const std::string& level) { log.push_back(level + ": " + m); },
              [](std::int64_t root) { return std::set<std::int64_t>{root}; },
              [this](const KeyRequest& r) {
                key_requests.push_back(r);
                // The key sender records the request, then delivers a KeySender event aimed at
                // whatever window is in front. Returning true reports success.
                ws.deliver({.kind = Kind::KeySender, .target = ws.foreground()});
                return true;
              },
              [this] { return settings; });
  }
  // Restores the default operations so that lambdas capturing this rig do not outlive it.
  ~Rig() { reset_configuration(); }

  // Ticks every 0.12 s of virtual time (the tick's own waits move the clock too).
  void run(double seconds) {
    // The supervisor is created on the first run, so a test can script windows and state first.
    // Later runs reuse it, keeping its attempt counts and timers.
    if (!supervisor) supervisor = std::make_unique<DialogSupervisor>(&ws, clock, FL_PID, state);
    const double end = clock.t + seconds;
    // The loop compares against end rather than counting ticks, because a tick's own sleeps
    // advance the clock too. With no sleeps, run(0.1) does exactly one tick.
    while (clock.t < end) {
      supervisor->tick();
      clock.t += 0.12;
    }
  }

  // Adds a top-level window owned by FL_PID and FL_TID with a 400 x 300 rectangle. closes_on
  // scripts which events close it.
  Hwnd window(std::string title, std::string cls, std::function<bool(const FakeEvent&)> closes_on = {}) {
    return ws.add({.pid = FL_PID, .tid = FL_TID, .title = std::move(title), .cls = std::move(cls),
                   .rect = {300, 200, 700, 500}, .closes_on = std::move(closes_on)});
  }
  Hwnd export_dialog() { return window("Beat 07", "TWAVRenderForm"); }

  // Counts log lines that contain part anywhere, so the start of a message matches every variant
  // of it.
  int lines(std::string_view part) const {
    return static_cast<int>(std::ranges::count_if(log, [&](const std::string& l) { return l.find(part) != l.npos; }));
  }
  std::vector<double> click_times;  // filled by record_clicks
  // Replaces the window's script with one that stamps the time of each real click and never
  // closes. The window stays up, so every later click is seen.
  void record_clicks(Hwnd h) {
    ws.window(h).closes_on = [this](const FakeEvent& e) {
      if (e.kind == Kind::RealClick) click_times.push_back(clock.t);
      return false;
    };
  }
};

// Closes on a posted click on one of its children.
std::function<bool(const FakeEvent&)> closes_on_posted_click(Hwnd* button) {
  // Captures the pointer rather than the handle, because the button is created after the dialog
  // whose script needs it. The pointed-to Hwnd must outlive the window.
  return [button](const FakeEvent& e) {
    return e.kind == Kind::Posted && e.message == Message::ButtonClick && e.target == *button;
  };
}

// Closes on any posted close message, whatever its target within the window.
std::function<bool(const FakeEvent&)> closes_on_wm_close() {
  return [](const FakeEvent& e) { return e.kind == Kind::Posted && e.message == Message::Close; };
}

struct DismissCase {
  const char* name;
  std::function<void(Rig&)> run_and_check;
  // Makes gtest print the case name instead of the raw bytes of the struct.
  friend void PrintTo(const DismissCase& c, std::ostream* os) { *os << c.name; }
};

class DismissTable : public testing::TestWithParam<DismissCase> {};

TEST_P(DismissTable, Scenario) {
  // Each case gets a fresh rig, so configured operations and virtual time never carry over from
  // one case to the next.
  Rig rig;
  GetParam().run_and_check(rig);
}

void start_click_on_negative_origin_screen(Rig& r) {
  r.ws.screen = {-1920, -200, 3840, 1280};  // a monitor left of and above the main one
  const Hwnd d = r.window("Beat 07", "TWAVRenderForm");
  r.ws.window(d).rect = {500, 400, 1100, 900};  // 600 x 500
  // One tick is enough to move the dialog on screen and click Start in it.
  r.run(0.1);
  EXPECT_EQ(r.ws.rect(d).left, 60);  // moved to (60, 60) with its size
  // After the move the dialog spans (60,60)-(660,560). 0.903 of 600 and 0.967 of 500 give about
  // 601.8 and 543.5, which the expectations take as (601, 543). The click comes as three inputs:
  // move, press and release.
  ASSERT_EQ(r.ws.mouse_inputs.size(), 3u);
  // Start sits at 0.903 / 0.967 of the dialog: (601, 543), in absolute input coordinates.
  for (const MouseInput& in : r.ws.mouse_inputs) {
    EXPECT_EQ(in.abs_x, 43035);  // (601 + 1920) * 65535 / 3839
    EXPECT_EQ(in.abs_y, 38070);  // (543 + 200) * 65535 / 1279
  }
  EXPECT_EQ(r.ws.mouse_inputs[0].action, MouseAction::Move);
  EXPECT_EQ(r.ws.mouse_inputs[1].action, MouseAction::LeftDown);
  EXPECT_EQ(r.ws.mouse_inputs[2].action, MouseAction::LeftUp);
  // window_from_point resolves the release to the dialog itself, giving exactly one real click.
  EXPECT_EQ(r.ws.count(d, Kind::RealClick), 1);
  EXPECT_EQ(r.ws.cursor(), (Point{5, 5}));  // the pointer is put back
  // The supervisor records the click in the shared state with its attempt number.
  EXPECT_EQ(r.state->render_click()->n, 1);
  EXPECT_EQ(r.lines("Rendrel pressed Start on the FL render dialog (attempt 1)."), 1);
  // Input is attached to the dialog's thread for the click and detached afterwards, in that order.
  EXPECT_THAT(r.ws.attachments, testing::ElementsAre(std::pair{FL_TID, true}, std::pair{FL_TID, false}));
}

void start_clicked_three_times_six_seconds_apart(Rig& r) {
  const Hwnd d = r.export_dialog();
  r.record_clicks(d);
  // 30 s pass with no output seen: the Start click is repeated and stops after the third attempt.
  r.run(30);
  ASSERT_EQ(r.click_times.size(), 3u);
  EXPECT_LT(r.click_times[0] - r.started, 0.5);
  for (int i = 1; i < 3; ++i) {
    // Retries are spaced a little over 6 s. The 0.6 s margin covers the 0.12 s tick step and the
    // tick's own waits.
    EXPECT_GT(r.click_times[i] - r.click_times[i - 1], 6.0);
    EXPECT_LT(r.click_times[i] - r.click_times[i - 1], 6.6);
  }
  EXPECT_EQ(r.state->render_click()->n, 3);
  EXPECT_FALSE(r.state->awaiting_start());
}

void no_click_once_the_file_is_seen(Rig& r) {
  const Hwnd d = r.export_dialog();
  r.state->set_awaiting_start(true);
  // A last-output time equal to the present makes the supervisor clear the awaiting flag without
  // any click, input or post.
  r.state->set_last_output_seen_at(r.clock.t);
  r.run(10);
  EXPECT_TRUE(r.ws.mouse_inputs.empty());
  EXPECT_EQ(r.ws.count(d, Kind::Posted), 0);
  EXPECT_FALSE(r.state->awaiting_start());
  EXPECT_FALSE(r.state->render_click());
}

void manual_mode_waits_until_switched_to_auto(Rig& r) {
  r.state->set_render_mode("manual");
  const Hwnd d = r.export_dialog();
  r.record_clicks(d);
  r.run(5);
  EXPECT_TRUE(r.click_times.empty());
  // In manual mode the dialog is still marked as awaiting Start, but nothing is clicked.
  EXPECT_EQ(r.state->awaiting_start(), true);
  // The mode is re-read through the injected settings source, so changing the map is enough to
  // switch. The click must follow within 2.3 s of virtual time.
  r.settings["rendrel_render_mode"] = "auto";
  const double switched = r.clock.t;
  r.run(3);
  ASSERT_EQ(r.click_times.size(), 1u);
  EXPECT_LE(r.click_times[0] - switched, 2.3);
  EXPECT_FALSE(r.state->awaiting_start());
}

void left_button_held_delays_the_click(Rig& r) {
  const Hwnd d = r.export_dialog();
  r.record_clicks(d);
  // While the user holds the left button no synthetic mouse input is sent. The click follows
  // within 0.2 s of release.
  r.ws.user_holds_left_button = true;
  r.run(2);
  EXPECT_TRUE(r.ws.mouse_inputs.empty());
  EXPECT_FALSE(r.state->render_click());
  r.ws.user_holds_left_button = false;
  r.run(0.2);
  EXPECT_EQ(r.click_times.size(), 1u);
  EXPECT_EQ(r.state->render_click()->n, 1);
}

void no_click_when_another_window_covers_start(Rig& r) {
  const Hwnd d = r.export_dialog();
  // A topmost full-screen window of another process covers the Start point, so window_from_point
  // there would not name the dialog.
  r.ws.add({.pid = 777, .tid = 5, .title = "Producer's notes", .cls = "Notepad", .topmost = true,
            .rect = {0, 0, 1920, 1080}});
  r.run(2);
  EXPECT_TRUE(r.ws.mouse_inputs.empty());  // no click lands in what the producer is working on
  EXPECT_FALSE(r.state->render_click());
  EXPECT_EQ(r.ws.count(d, Kind::RealClick), 0);
  EXPECT_EQ(r.ws.cursor(), (Point{5, 5}));
  // Even when it gives up, the supervisor's last attachment call is a detach.
  EXPECT_EQ(r.ws.attachments.back(), (std::pair{FL_TID, false}));
}

void dutch_save_prompt_gets_nee(Rig& r) {
  // Declared before the dialog so that closes_on_posted_click can point at it before the button
  // exists.
  Hwnd nee = 0;
  const Hwnd d = r.window("FL Studio", "#32770", closes_on_posted_click(&nee));
  r.ws.add_child(d, "Static", "Wijzigingen opslaan in Beat 07?");
  // Ja carries the Yes id and Nee does not carry the No id, so No has to be found by its label.
  const Hwnd ja = r.ws.add_child(d, "Button", "&Ja", ID_YES);
  nee = r.ws.add_child(d, "Button", "&Nee", 1002);
  r.run(3);
  EXPECT_FALSE(r.ws.is_visible(d));
  EXPECT_EQ(r.ws.count(nee, Kind::Posted, Message::ButtonClick), 1);
  EXPECT_EQ(r.ws.count(ja, Kind::Posted), 0);
  EXPECT_EQ(r.lines("Rendrel sent No / Do not save to the FL save prompt (attempt 1); waiting for it to close."), 1);
  EXPECT_EQ(r.lines("Rendrel dismissed FL Studio save prompt with No / Do not save."), 1);
  EXPECT_FALSE(r.state->blocked_dialog());
}

void english_save_prompt_by_control_id(Rig& r) {
  Hwnd no = 0;
  const Hwnd d = r.window("FL Studio", "#32770", closes_on_posted_click(&no));
  r.ws.add_child(d, "Static", "Save changes to Beat 07?");
  r.ws.add_child(d, "Button", "&Yes", ID_YES);
  // Here No carries the standard No id under a different label, and Cancel is present too. Exactly
  // one post reaches the dialog tree.
  no = r.ws.add_child(d, "Button", "Do&n't save", ID_NO);
  r.ws.add_child(d, "Button", "Cancel", ID_CANCEL);
  r.run(2);
  EXPECT_FALSE(r.ws.is_visible(d));
  EXPECT_EQ(r.ws.count(d, Kind::Posted), 1);
}

void save_prompt_that_never_closes_becomes_blocked(Rig& r) {
  const Hwnd d = r.window("FL Studio", "#32770");
  r.ws.add_child(d, "Static", "Do you want to save Beat 07?");
  r.ws.add_child(d, "Button", "Nope", 1001);
  r.run(25);
  // Twelve attempts fit in 25 s. After them the prompt is published as a blocked dialog.
  EXPECT_EQ(r.lines("Rendrel sent No / Do not save"), 12);
  ASSERT_TRUE(r.state->blocked_dialog());
  EXPECT_EQ(r.state->blocked_dialog()->title, "FL Studio");
  EXPECT_GE(r.state->blocked_dialog()->since - r.started, 16.5);  // 11 waits of 1.5 s
}

void problems_loading_panel_inside_the_main_window(Rig& r) {
  const Hwnd main = r.window("FL Studio 21", "TFruityLoopsMain");
  Hwnd ok = 0;
  // The warning is a child panel of the main window, not a top-level dialog. Its close script sits
  // on the panel, so only the panel hides.
  const Hwnd panel = r.ws.add_child(main, "TPanel", "");
  r.ws.window(panel).closes_on = closes_on_posted_click(&ok);
  r.ws.add_child(panel, "TLabel", "There were problems loading the project");
  ok = r.ws.add_child(panel, "TButton", "OK");
  r.run(3);
  EXPECT_FALSE(r.ws.is_visible(panel));
  EXPECT_TRUE(r.ws.is_visible(main));
  EXPECT_EQ(r.ws.count(ok, Kind::Posted, Message::ButtonClick), 1);
  // The main window itself is never posted to.
  EXPECT_EQ(std::ranges::count_if(r.ws.events, [&](const FakeEvent& e) { return e.target == main; }), 0);
  EXPECT_EQ(r.lines("Rendrel dismissed FL/VST dialog via BM_CLICK (kind=problem_loading, attempts=1)"), 1);
}

void warning_that_closes_after_the_first_posted_click(Rig& r) {
  Hwnd ok = 0;
  const Hwnd d = r.window("FL Studio", "#32770", closes_on_posted_click(&ok));
  r.ws.add_child(d, "Static", "Problems loading the project: 2 samples could not be found");
  ok = r.ws.add_child(d, "Button", "OK", ID_OK);
  // Half a second is a few ticks. One attempt suffices because the first posted click closes the
  // dialog.
  r.run(0.5);
  EXPECT_FALSE(r.ws.is_visible(d));
  EXPECT_EQ(r.lines("Rendrel dismissal attempt"), 1);
  EXPECT_EQ(r.lines("Rendrel dismissed FL/VST dialog via BM_CLICK (kind=problem_loading, attempts=1)"), 1);
}

// Level of each attempt, from the attempt log lines.
std::vector<std::string> attempt_strategies(const Rig& r) {
  // Takes the text between "strategy=" and the next comma from attempt lines. For example,
  // "strategy=SendInput(VK_RETURN), fired=False" gives "SendInput(VK_RETURN)".
  std::vector<std::string> out;
  for (const std::string& l : r.log)
    if (auto p = l.find("strategy="); l.find("dismissal attempt") != l.npos && p != l.npos)
      out.push_back(l.substr(p + 9, l.find(',', p) - p - 9));
  return out;
}

void escalation_levels_0_1_2_then_3(Rig& r) {
  // The dialog closes only on a posted close message, so the first three levels fail and the
  // fourth succeeds.
  const Hwnd d = r.window("Warning", "TMsgForm", closes_on_wm_close());
  r.ws.add_child(d, "TButton", "OK");
  r.run(8);
  EXPECT_FALSE(r.ws.is_visible(d));
  EXPECT_THAT(attempt_strategies(r),
              testing::ElementsAre("BM_CLICK", "SendInput(VK_RETURN)", "PowerShell SendKeys", "WM_CLOSE"));
  EXPECT_EQ(r.ws.count(d, Kind::RealKey), 2);  // Enter down and up, while the dialog was in front
  // Exactly one request goes to the key sender: Enter after 120 ms, aimed at the watched pid, with
  // neither restoring the previous window nor backgrounding afterwards.
  ASSERT_EQ(r.key_requests.size(), 1u);
  EXPECT_EQ(r.key_requests[0].keys, "{ENTER}");
  EXPECT_EQ(r.key_requests[0].delay_ms, 120);
  EXPECT_EQ(r.key_requests[0].target_pid, FL_PID);
  EXPECT_FALSE(r.key_requests[0].restore_previous);
  EXPECT_FALSE(r.key_requests[0].background_after);
  // attempts=4 counts all four levels.
  EXPECT_EQ(r.lines("Rendrel dismissed FL/VST dialog via WM_CLOSE (kind=known, attempts=4)"), 1);
  EXPECT_FALSE(r.state->blocked_dialog());
}

void known_dialog_that_never_closes_becomes_blocked(Rig& r) {
  // This dialog has no close script, so every strategy fails.
  const Hwnd d = r.window("Fruity Wrapper", "TWrapperForm");
  r.ws.add_child(d, "Static", "Plugin crashed. Continue?");
  r.run(30);
  std::vector<std::string> expected = {"BM_CLICK", "SendInput(VK_RETURN)", "PowerShell SendKeys"};
  // After the three lower levels every further attempt stays at the close message: nine of them
  // within 30 s, twelve in all.
  expected.insert(expected.end(), 9, "WM_CLOSE");
  EXPECT_EQ(attempt_strategies(r), expected);
  ASSERT_TRUE(r.state->blocked_dialog());
  EXPECT_EQ(r.state->blocked_dialog()->hwnd, d);
  // The recorded text joins the title and the children's texts with single spaces.
  EXPECT_EQ(r.state->blocked_dialog()->text, "Fruity Wrapper Plugin crashed. Continue?");
  EXPECT_EQ(r.lines("Rendrel paused on unknown FL/VST dialog: Fruity Wrapper"), 1);
}

void two_unknown_dialogs_thirty_seconds_apart(Rig& r) {
  const Hwnd first = r.window("Mystery", "#32770");
  r.ws.add_child(first, "Static", "Something unexpected happened");
  // A button with the OK id does not make a dialog of no known kind dismissable: it is blocked on
  // the first tick.
  r.ws.add_child(first, "Button", "Frobnicate", ID_OK);
  r.run(0.2);
  ASSERT_TRUE(r.state->blocked_dialog());
  const BlockedDialog b = *r.state->blocked_dialog();
  EXPECT_EQ(b.title, "Mystery");
  EXPECT_EQ(b.class_name, "#32770");
  EXPECT_EQ(b.text, "Mystery Something unexpected happened Frobnicate");
  // since is the virtual time at which the dialog was first seen.
  EXPECT_EQ(b.since, r.started);
  r.run(30);
  // An untitled dialog gets its class name as its title in the blocked record.
  const Hwnd second = r.window("", "#32770");
  r.run(20);
  EXPECT_EQ(r.state->blocked_dialog()->hwnd, first);  // the oldest keeps the clock running
  EXPECT_EQ(r.state->blocked_dialog()->since, r.started);
  // Blocked dialogs are tracked per window, alongside the single published one.
  EXPECT_EQ(r.state->blocked_by_hwnd().size(), 2u);
  EXPECT_EQ(r.state->blocked_by_hwnd().at(second).title, "#32770");
  // Never clicked, never posted to, never typed into.
  EXPECT_EQ(r.ws.count(first, Kind::Posted) + r.ws.count(first, Kind::RealKey), 0);
  EXPECT_EQ(r.ws.count(second, Kind::Posted) + r.ws.count(second, Kind::RealKey), 0);
  // The producer closes the first: the second is published with its own time, then nothing.
  r.ws.close(first);
  // Once the oldest closes, the remaining dialog becomes the published one, with its own
  // first-seen time.
  r.run(0.3);
  EXPECT_EQ(r.state->blocked_dialog()->hwnd, second);
  r.ws.close(second);
  r.run(0.3);
  EXPECT_FALSE(r.state->blocked_dialog());
  EXPECT_TRUE(r.state->blocked_by_hwnd().empty());
}

void main_window_never_touched(Rig& r) {
  const Hwnd main = r.window("FL Studio 21 - Beat 07", "TFruityLoopsMain");
  r.ws.add_child(main, "TButton", "Play");
  // A window whose title names the host program and whose class is an application class is left
  // alone as well.
  const Hwnd titled = r.window("FL Studio 2024", "TApplication");
  r.run(5);
  // No event at all: nothing is posted, clicked or typed.
  EXPECT_TRUE(r.ws.events.empty());
  EXPECT_TRUE(r.ws.is_visible(main));
  EXPECT_TRUE(r.ws.is_visible(titled));
  EXPECT_FALSE(r.state->blocked_dialog());
}

// Message boxes carry the program's name: a dialog titled "FL Studio" is still a dialog.
void dialog_titled_fl_studio_is_no_main_window(Rig& r) {
  const Hwnd d = r.window("FL Studio", "#32770");
  r.ws.add_child(d, "Static", "Something odd happened");
  r.run(0.2);
  ASSERT_TRUE(r.state->blocked_dialog());
  EXPECT_EQ(r.state->blocked_dialog()->hwnd, d);
  // The dialog is blocked, not answered.
  EXPECT_EQ(r.ws.count(d, Kind::Posted), 0);
}

void real_enter_only_when_the_dialog_is_in_front(Rig& r) {
  const Hwnd d = r.window("Warning", "TMsgForm");
  r.ws.foreground_refused = true;  // another program keeps the foreground
  r.run(2);
  // Without the foreground, the Enter level is logged as not fired and no higher level is reached
  // within 2 s.
  EXPECT_THAT(attempt_strategies(r), testing::ElementsAre("BM_CLICK", "SendInput(VK_RETURN)"));
  EXPECT_EQ(r.ws.count(d, Kind::RealKey), 0);
  EXPECT_EQ(r.lines("strategy=SendInput(VK_RETURN), fired=False"), 1);
  EXPECT_EQ(r.ws.attachments.back(), (std::pair{FL_TID, false}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DismissTable,
    testing::Values(DismissCase{"StartClickOnAVirtualScreenWithANegativeOrigin", start_click_on_negative_origin_screen},
                    DismissCase{"StartClickedThreeTimesSixSecondsApart", start_clicked_three_times_six_seconds_apart},
                    DismissCase{"NoClickOnceTheFileIsSeen", no_click_once_the_file_is_seen},
                    DismissCase{"ManualModeWaitsUntilSwitchedToAuto", manual_mode_waits_until_switched_to_auto},
                    DismissCase{"LeftButtonHeldDelaysTheClick", left_button_held_delays_the_click},
                    DismissCase{"NoClickWhenAnotherWindowCoversStart", no_click_when_another_window_covers_start},
                    DismissCase{"DutchSavePromptGetsNee", dutch_save_prompt_gets_nee},
                    DismissCase{"EnglishSavePromptByControlId", english_save_prompt_by_control_id},
                    DismissCase{"SavePromptThatNeverClosesBecomesBlocked", save_prompt_that_never_closes_becomes_blocked},
                    DismissCase{"ProblemsLoadingPanelInsideTheMainWindow", problems_loading_panel_inside_the_main_window},
                    DismissCase{"WarningThatClosesAfterTheFirstPostedClick",
                                warning_that_closes_after_the_first_posted_click},
                    DismissCase{"EscalationLevels012Then3", escalation_levels_0_1_2_then_3},
                    DismissCase{"KnownDialogThatNeverClosesBecomesBlocked",
                                known_dialog_that_never_closes_becomes_blocked},
                    DismissCase{"TwoUnknownDialogsThirtySecondsApart", two_unknown_dialogs_thirty_seconds_apart},
                    DismissCase{"MainWindowNeverTouched", main_window_never_touched},
                    DismissCase{"DialogTitledFlStudioIsNoMainWindow", dialog_titled_fl_studio_is_no_main_window},
                    DismissCase{"RealEnterOnlyWhenTheDialogIsInFront", real_enter_only_when_the_dialog_is_in_front}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dismiss, NoWindowSystemOrNoPidDoesNothing) {
  VirtualClock clock;
  auto state = std::make_shared<SupervisorState>();
  // make_dismiss_tick returns a callable. With a null window system, or with pid 0, calling it
  // does nothing, even while a dialog is present.
  make_dismiss_tick(nullptr, clock, FL_PID, state)();
  FakeWindowSystem ws(clock);
  ws.add({.pid = 0, .title = "Mystery", .cls = "#32770"});
  make_dismiss_tick(&ws, clock, 0, state)();
  EXPECT_FALSE(state->blocked_dialog());
  EXPECT_TRUE(ws.events.empty());
}

// configure replaces only the operations passed non-empty; empty std::function arguments keep
// whatever is installed.
TEST(Configure, EmptyArgumentsKeepTheCurrentOperations) {
  reset_configuration();
  // The defaults: the process tree is the root alone, the key sender reports failure, and the
  // config defaults are empty.
  EXPECT_EQ(dependencies().pid_tree(9), (std::set<std::int64_t>{9}));
  EXPECT_FALSE(dependencies().powershell_sendkeys({}));
  EXPECT_TRUE(dependencies().config_defaults().empty());
  configure({}, [](std::int64_t r) { return std::set<std::int64_t>{r, r + 1}; }, {}, {});
  configure([](const std::string&, const std::string&) {}, {}, {}, {});
  // The second call passed an empty tree lookup, so the one from the first call remains.
  EXPECT_EQ(dependencies().pid_tree(9), (std::set<std::int64_t>{9, 10}));
  reset_configuration();
}

}  // namespace
}  // namespace wrenly::winauto::test
