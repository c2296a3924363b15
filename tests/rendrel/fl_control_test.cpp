/*
 * Tests FL Studio discovery, executable validation, process listing, pid trees, closing, the
 * queue's close gate and the status cache against a ScriptedHost. Each case sets the host's system
 * kind, environment and process list. install_host wipes the render state and installs a fresh
 * host, optionally with a ManualClock, so looped cases share nothing. A test stands for FL Studio
 * exiting by clearing procs in on_ask_to_close or on_force, and uses on_list to act in the middle
 * of a wait.
 */
#include "rendrel/fl_control.h"
#include "rendrel/queue.h"

#include "rendrel/fixture.h"
#include "support/test_app.h"
#include "util/clock.h"

#include <gtest/gtest.h>

namespace wrenly::rendrel {
namespace {

using test::ScriptedHost;
using test::TempDir;
using test::TestApp;

// The reset comes first, so this host and clock replace whatever the previous case installed.
std::shared_ptr<ScriptedHost> install_host(util::Clock* clock = nullptr) {
  test::reset_render_state();
  auto host = std::make_shared<ScriptedHost>();
  RendrelContext c;
  c.host = host;
  c.clock = clock;
  configure_rendrel(c);
  return host;
}

// The order is the setting, then FL_STUDIO_PATH, then Image-Line folders under ProgramFiles and
// ProgramFiles(x86). Image-Line/Other holds an FL64.exe and sorts after "FL Studio ..." ('O' after
// 'F'), yet it is never chosen, so not every folder counts.
TEST(FindFlStudio, SettingThenEnvironmentThenInstalledFoldersInTextOrder) {
  TestApp app;
  TempDir pf, pf86, other;
  std::string fl21 = pf.write("Image-Line/FL Studio 21/FL64.exe", "x");
  pf.write("Image-Line/FL Studio 2025/FL64.exe", "x");
  pf86.write("Image-Line/FL Studio 30/FL.exe", "x");
  std::string fl64_old = pf86.write("Image-Line/FL Studio 12/FL64.exe", "x");
  pf.write("Image-Line/Other/FL64.exe", "x");
  std::string env_exe = other.write("env/fl64.exe", "x");
  std::string configured = other.write("cfg/FL64.exe", "x");
  struct Case {
    const char* what;
    bool windows;
    std::string setting, env, program_files, program_files_x86;
    std::string expected;
  } cases[] = {
      {"21 sorts after 2025 as text", true, "", "", pf.path(), "", fl21},
      {"FL64.exe wins over FL.exe whatever the folder", true, "", "", "", pf86.path(), fl64_old},
      {"both roots searched", true, "", "", pf.path(), pf86.path(), fl21},
      {"the environment before the search", true, "", env_exe, pf.path(), "", env_exe},
      {"the setting first", true, configured, env_exe, pf.path(), "", configured},
      {"a setting that no longer exists falls through", true, other.file("gone/FL64.exe"), env_exe, "", "", env_exe},
      {"nothing installed", true, "", "", other.path(), "", ""},
      {"not Windows", false, configured, env_exe, pf.path(), "", ""},
  };
  // In the first case, "FL Studio 21" sorts after "FL Studio 2025" because '1' follows '0' at the
  // third character, so the text-greatest folder wins. In "both roots searched", FL Studio 21 also
  // beats FL Studio 12 from the other root.
  for (const Case& c : cases) {
    auto host = install_host();
    host->windows = c.windows;
    // Variables are only set when non-empty, so the cases test a missing variable, not an empty
    // one.
    if (!c.env.empty()) host->vars["FL_STUDIO_PATH"] = c.env;
    if (!c.program_files.empty()) host->vars["ProgramFiles"] = c.program_files;
    if (!c.program_files_x86.empty()) host->vars["ProgramFiles(x86)"] = c.program_files_x86;
    // An empty setting stands for no setting.
    app.set_config({{"fl_studio_path", c.setting}});
    EXPECT_EQ(find_windows_fl_executable(), c.expected) << c.what;
  }
}

// Input is trimmed of spaces and quotes. On Windows only FL64.exe and FL.exe-style names pass,
// fl32.exe included. Off Windows an app named "FL Studio 21" passes but fl32.exe does not.
// missing.exe reports "does not exist" rather than a name error, so existence is checked before
// the name.
TEST(ValidateFlStudio, NamesAcceptedPerSystem) {
  TempDir d;
  std::string fl64 = d.write("FL64.exe", "x"), fl32 = d.write("fl32.exe", "x"), app = d.write("FL Studio 21", "x");
  std::string other = d.write("notepad.exe", "x");
  struct Case {
    bool windows;
    std::string input;
    bool ok;
    std::string text;  // the cleaned path or the error
  } cases[] = {
      {true, "  \"" + fl64 + "\"  ", true, fl64},
      {true, fl32, true, fl32},
      {true, app, false, "Select FL64.exe or FL.exe from your FL Studio installation folder."},
      {true, other, false, "Select FL64.exe or FL.exe from your FL Studio installation folder."},
      {false, app, true, app},
      {false, fl64, true, fl64},
      {false, fl32, false, "Selected file does not look like FL Studio."},
      {true, "  \"\" ", false, "No FL Studio executable selected."},
      {true, d.file("missing.exe"), false, "Selected file does not exist."},
  };
  for (const Case& c : cases) {
    install_host()->windows = c.windows;
    platform::FlStudioCheck r = validate_fl_studio_executable(c.input);
    EXPECT_EQ(r.ok, c.ok) << c.input;
    // On success the cleaned path is compared; on failure the error text.
    EXPECT_EQ(r.ok ? r.path : r.error, c.text) << c.input;
  }
}

// Only fl.exe, fl64.exe and fl32.exe images count, in any case. flstudio.exe and pid 0 are
// dropped, and the repeated pid 12 appears once. Details are ordered by pid. Names sort as text,
// uppercase first, so FL32.EXE < FL64.exe < fl.exe.
TEST(RunningInstances, OnlyFlStudioImagesByPidAndNothingOffWindows) {
  auto host = install_host();
  host->procs = {{30, 1, "FL64.exe", 5}, {12, 1, "fl.exe", 5}, {12, 1, "fl.exe", 5}, {0, 1, "fl64.exe", 5},
                 {40, 1, "flstudio.exe", 5}, {50, 1, "FL32.EXE", 5}};
  auto details = fl_studio_running_process_details();
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[0].pid, 12);
  EXPECT_EQ(details[1].pid, 30);
  EXPECT_EQ(details[2].pid, 50);
  EXPECT_EQ(fl_studio_running_processes(), (std::vector<std::string>{"FL32.EXE", "FL64.exe", "fl.exe"}));
  host->windows = false;
  EXPECT_TRUE(fl_studio_running_processes().empty());
}

// Descendants are followed through parent pids (12 → 11 → 10). Pid 20 is left out despite its FL64
// name, because it is not a child of 10. Pid 0 and negative pids give nothing.
TEST(PidTree, AllGenerationsOnWindowsAndTheRootAloneElsewhere) {
  auto host = install_host();
  host->procs = {{10, 1, "FL64.exe", 100}, {11, 10, "bridge.exe", 101}, {12, 11, "dialog.exe", 102},
                 {20, 1, "fl64.exe", 100}};
  EXPECT_EQ(rendrel_pid_tree(10), (std::set<int64_t>{10, 11, 12}));
  EXPECT_TRUE(rendrel_pid_tree(0).empty());
  host->windows = false;
  EXPECT_EQ(rendrel_pid_tree(10), (std::set<int64_t>{10}));
  EXPECT_TRUE(rendrel_pid_tree(-1).empty());
}

// The close asks politely first, forces only if the process is still listed, and gives up if it
// survives both. forced is nullopt where the field is not checked.
TEST(CloseFlStudio, PoliteThenForcedThenGivesUp) {
  util::ManualClock clock;
  struct Case {
    const char* what;
    bool closes_when_asked, closes_when_forced;
    bool ok;
    std::optional<bool> forced;
  } cases[] = {
      {"closes when asked", true, false, true, false},
      {"closes when forced", false, true, true, true},
      {"never closes", false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto host = install_host(&clock);
    host->procs = {{41, 1, "FL64.exe", 5}};
    if (c.closes_when_asked) host->on_ask_to_close = [h = host.get()] { h->procs.clear(); };
    if (c.closes_when_forced) host->on_force = [h = host.get()] { h->procs.clear(); };
    Json r = close_running_fl_studio();
    EXPECT_EQ(r["ok"], c.ok) << c.what;
    EXPECT_EQ(r["was_running"], true) << c.what;
    EXPECT_EQ(r["closed"], c.ok) << c.what;
    if (c.forced) {
      EXPECT_EQ(r["forced"], *c.forced) << c.what;
    }
    // In every case the polite request reaches pid 41 exactly once; forced ends are recorded
    // separately.
    EXPECT_EQ(host->asked, (std::vector<int64_t>{41})) << c.what;
    if (!c.ok) {
      EXPECT_EQ(r["remaining"], Json::array({"FL64.exe"}));
      EXPECT_EQ(r["error"], "FL Studio is still open. Close it manually before Rendrel.");
    }
  }
  // With nothing running, the reply has no forced or error field.
  auto host = install_host(&clock);
  EXPECT_EQ(close_running_fl_studio(), Json({{"ok", true}, {"was_running", false}, {"closed", true},
                                              {"remaining", Json::array()}}));
}

TEST(QueueGate, AsksForConfirmationThenClosesOnce) {
  util::ManualClock clock;
  auto host = install_host(&clock);
  host->procs = {{41, 1, "FL64.exe", 5}};
  host->on_ask_to_close = [h = host.get()] { h->procs.clear(); };
  Json refused = rendrel_require_fl_closed(false);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["requires_fl_close_confirmation"], true);
  EXPECT_EQ(refused["processes"], Json::array({"FL64.exe"}));
  EXPECT_EQ(refused["error"],
            "FL Studio is already open. Confirm that Rendrel may close FL Studio and discard unsaved FL progress "
            "before starting.");
  // Refusing lists the processes but sends no close request of any kind.
  EXPECT_TRUE(host->asked.empty()) << "nothing is closed without a confirmation";

  // A confirmation closes FL Studio for the first job only; the next job waits until it is closed
  // or cancelled.
  rendrel_grant_fl_close();
  // The grant lets this job close the running pid 41.
  EXPECT_EQ(rendrel_wait_fl_closed_for_job("b1")["ok"], true);
  EXPECT_EQ(host->asked, (std::vector<int64_t>{41}));
  // A new instance appears after the grant was spent on b1.
  host->procs = {{42, 1, "FL64.exe", 6}};
  int listings = 0;
  // The third listing sets the cancel flag under the render lock, so b2's wait ends as Cancelled
  // without ever asking pid 42 to close.
  host->on_list = [&] {
    if (++listings == 3) {
      std::lock_guard<std::mutex> l(rendrel_lock());
      rendrel_state().proc.cancel = true;
    }
  };
  Json waited = rendrel_wait_fl_closed_for_job("b2");
  EXPECT_EQ(waited, Json({{"ok", false}, {"error", "Cancelled."}}));
  EXPECT_EQ(host->asked, (std::vector<int64_t>{41})) << "the producer's new FL Studio is not closed";
}

// Under the shipped timings, a lookup at t=0 is reused at t=3.9 even though the path and the
// process list have changed. At t=4.0 both the path and the running flag are read anew.
TEST(StatusPollCache, ReusesTheLookupForItsLifetime) {
  TestApp app;
  util::ManualClock clock;
  test::TempDir d;
  std::string first = d.write("one/FL64.exe", "x"), second = d.write("two/FL64.exe", "x");
  // Unlike the default reset, which sets the cache lifetime to 0, this keeps the shipped value.
  test::reset_render_state(RendrelTimings{});  // the shipped lifetime
  auto host = std::make_shared<ScriptedHost>();
  RendrelContext c;
  c.host = host;
  c.clock = &clock;
  configure_rendrel(c);
  host->vars["FL_STUDIO_PATH"] = first;
  Json s = rendrel_status();
  EXPECT_EQ(s["fl_studio_path"], first);
  EXPECT_EQ(s["fl_studio_valid"], true);
  EXPECT_EQ(s["fl_studio_running"], false);
  host->vars["FL_STUDIO_PATH"] = second;
  host->procs = {{41, 1, "FL64.exe", 5}};
  clock.advance(3.9);
  s = rendrel_status();
  EXPECT_EQ(s["fl_studio_path"], first);
  EXPECT_EQ(s["fl_studio_running"], false);
  clock.advance(0.1);
  s = rendrel_status();
  EXPECT_EQ(s["fl_studio_path"], second);
  EXPECT_EQ(s["fl_studio_running"], true);
}

}  // namespace
}  // namespace wrenly::rendrel
