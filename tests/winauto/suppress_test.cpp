// The suppression tick over the fake window system: which windows are minimised, pushed down or
// left alone.
#include <gtest/gtest.h>

#include <algorithm>

#include "winauto/classify.h"
#include "winauto/configure.h"
#include "winauto/fake_window_system.h"
#include "winauto/suppress.h"

namespace wrenly::winauto::test {
namespace {

constexpr std::uint32_t FL_PID = 4242;
// In the pid set returned by the function configured in SetUp, so its windows count as the root
// program's.
constexpr std::uint32_t BRIDGE_PID = 4243;  // a bridged plugin process started by FL Studio
// Outside that set, so its windows must be left alone.
constexpr std::uint32_t OTHER_PID = 777;    // the producer's own programs

// One window and the expected outcome. In the table the fields after cls are positional: pid,
// iconic, visible, output_seen, expect_minimised, expect_pushed. PrintTo makes test output show
// the case name.
struct SuppressCase {
  const char* name;
  std::string title, cls;
  std::uint32_t pid = FL_PID;
  bool iconic = false;
  bool visible = true;
  bool output_seen = false;
  bool expect_minimised = false;
  bool expect_pushed = false;
  friend void PrintTo(const SuppressCase& c, std::ostream* os) { *os << c.name; }
};

class SuppressTable : public testing::TestWithParam<SuppressCase> {
 protected:
  void SetUp() override {
    reset_configuration();
    // The second argument maps the root pid to the pids treated as its own; here the root plus
    // BRIDGE_PID.
    configure({}, [](std::int64_t root) { return std::set<std::int64_t>{root, BRIDGE_PID}; }, {}, {});
  }
  void TearDown() override { reset_configuration(); }
};

TEST_P(SuppressTable, OneTick) {
  const SuppressCase& c = GetParam();
  VirtualClock clock;
  FakeWindowSystem ws(clock);
  const Hwnd h = ws.add({.pid = c.pid, .title = c.title, .cls = c.cls, .visible = c.visible, .iconic = c.iconic});
  SupervisorState state;
  // Marks the render file as seen at the clock's current time, which is what lets the export
  // dialog be pushed down.
  if (c.output_seen) state.set_last_output_seen_at(clock.now());

  suppress_windows_once(&ws, FL_PID, state);

  // Counts must be exactly one or zero, so minimising or pushing the same window twice in one tick
  // fails.
  EXPECT_EQ(std::ranges::count(ws.minimised, h), c.expect_minimised ? 1 : 0);
  EXPECT_EQ(std::ranges::count(ws.pushed_down, h), c.expect_pushed ? 1 : 0);
  if (c.expect_minimised || c.iconic) {
    EXPECT_TRUE(ws.is_iconic(h));
  }
}

// Traced example: a TWAVRenderForm window is left alone before output is seen and only pushed down
// once it is. Main windows with a staging marker in either letter case are minimised and pushed;
// an already iconic main window is only pushed; hidden windows and other processes are untouched.
INSTANTIATE_TEST_SUITE_P(
    Windows, SuppressTable,
    testing::Values(
        SuppressCase{"MainWindowOfAWavRender", "Beat 07 [rd-render-1a2b3c4d].flp - FL Studio 21", "TFruityLoopsMain",
                     FL_PID, false, true, false, true, true},
        SuppressCase{"MainWindowOfAnMp3Master", "Beat 07 [RD-MASTER-00ff00aa] - FL Studio 21", "TFruityLoopsMain",
                     FL_PID, false, true, false, true, true},
        SuppressCase{"BridgedPluginEditor", "Serum (Insert 3)", "ILBridgeForm", BRIDGE_PID, false, true, false, true,
                     true},
        SuppressCase{"RenderingWindowOnlyPushedDown", "Rendering", "TProgressForm", FL_PID, false, true, false, false,
                     true},
        SuppressCase{"DialogOnlyPushedDown", "FL Studio", "#32770", FL_PID, false, true, false, false, true},
        SuppressCase{"ExportDialogBeforeTheFileIsSeen", "Beat 07", "TWAVRenderForm", FL_PID, false, true, false, false,
                     false},
        SuppressCase{"ExportDialogWhileWriting", "Beat 07", "TWAVRenderForm", FL_PID, false, true, true, false, true},
        SuppressCase{"AlreadyMinimisedOnlyPushedDown", "Beat 07 - FL Studio 21", "TFruityLoopsMain", FL_PID, true,
                     true, false, false, true},
        SuppressCase{"WindowOfAnotherProgram", "Beat 07 - notes", "Notepad", OTHER_PID, false, true, false, false,
                     false},
        SuppressCase{"HiddenWindow", "FL Studio 21", "TFruityLoopsMain", FL_PID, false, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A zero pid, a null window system and a tick built with null arguments must each do nothing and
// not crash.
TEST(Suppress, NoWindowSystemOrNoPidDoesNothing) {
  VirtualClock clock;
  FakeWindowSystem ws(clock);
  const Hwnd h = ws.add({.pid = 0, .title = "FL Studio 21", .cls = "TFruityLoopsMain"});
  SupervisorState state;
  suppress_windows_once(&ws, 0, state);
  suppress_windows_once(nullptr, FL_PID, state);
  make_suppress_tick(nullptr, FL_PID, nullptr)();
  EXPECT_TRUE(ws.minimised.empty());
  EXPECT_FALSE(ws.is_iconic(h));
}

// A failed enumeration must end the tick quietly, with no throw and nothing pushed down.
TEST(Suppress, EnumerationErrorEndsTheTick) {
  VirtualClock clock;
  FakeWindowSystem ws(clock);
  ws.add({.pid = FL_PID, .title = "FL Studio 21", .cls = "TFruityLoopsMain"});
  ws.fail_enumeration = true;
  SupervisorState state;
  EXPECT_NO_THROW(suppress_windows_once(&ws, FL_PID, state));
  EXPECT_TRUE(ws.pushed_down.empty());
}

// A marker is removed wherever it occurs, once per occurrence, with the prefix in any letter case,
// for example "[RD-Master-ABCDEF01]". Seven digits, a non-hex "g" or a missing end keep the text
// unchanged.
TEST(StagingMarker, RemovedWhereverItStandsAndOnlyWhenWellFormed) {
  EXPECT_EQ(strip_staging_marker("Beat 07 [rd-render-1a2b3c4d].flp"), "Beat 07 .flp");
  EXPECT_EQ(strip_staging_marker("[RD-Master-ABCDEF01] x [rd-render-00000000]"), " x ");
  EXPECT_EQ(strip_staging_marker("Beat [rd-render-1a2b3c4]"), "Beat [rd-render-1a2b3c4]");
  EXPECT_EQ(strip_staging_marker("Beat [rd-render-1a2b3c4g]"), "Beat [rd-render-1a2b3c4g]");
  EXPECT_EQ(strip_staging_marker("Beat [rd-render-"), "Beat [rd-render-");
}

}  // namespace
}  // namespace wrenly::winauto::test
