// The system pickers of each desktop against a scripted command runner: the commands they run,
// how answers, cancels and failures come back, and what is logged.
#include "platform/pickers.h"

#include "support/fake_launcher.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace wrenly::platform {
namespace {

using Argv = std::vector<std::string>;

// Result of a process that started and exited with the given code and output. The members not set
// here keep RunResult's defaults.
RunResult exited(int code, std::string out = {}, std::string err = {}) {
  RunResult r;
  r.started = true;
  r.exit_code = code;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

// A runner that records the commands and answers from a queue.
struct ScriptedRunner {
  // Filled as commands run, in call order, so a test can check both what ran and which timeout it
  // got.
  std::vector<Argv> commands;
  std::vector<double> timeouts;
  // Consumed from the front, one per command; the last queued answer is the first one unused.
  std::vector<RunResult> answers;
  std::map<std::string, std::string> env;
  // Names listed here are the only ones find_program reports as installed.
  std::vector<std::string> programs;  // found on PATH

  PickerEnvironment environment() {
    PickerEnvironment e;
    // Stands in for the real process runner: records the argv and timeout, then replays the next
    // queued answer.
    e.run = [this](const Argv& argv, double timeout) {
      commands.push_back(argv);
      timeouts.push_back(timeout);
      // Any command beyond the queued answers throws, which fails the case.
      // AnUnexpectedFailureBecomesTheErrorMember relies on this with an empty queue.
      if (answers.empty()) throw std::runtime_error("unexpected command");
      RunResult r = answers.front();
      answers.erase(answers.begin());
      return r;
    };
    // Answers "/usr/bin/<name>" for listed programs and an empty string otherwise. The toolkit
    // pickers take the empty string as not installed, as in the "neither" case.
    e.find_program = [this](const std::string& name) {
      for (auto& p : programs)
        if (p == name) return "/usr/bin/" + name;
      return std::string();
    };
    // Unset variables read as empty. The toolkit cases set WAYLAND_DISPLAY and HOME;
    // NoDisplayMeansNoDialog leaves the map empty.
    e.env = [this](const std::string& name) {
      auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
    return e;
  }
};

TEST(PowerShellScripts, PromptAndFilterAreQuotedIntoTheScript) {
  // Every double quote, dollar sign and backtick gets a backtick in front, so `now` becomes
  // ``now`` and $env is not expanded inside the script's double-quoted strings.
  EXPECT_EQ(powershell_quote(R"(Say "hi" to $env:USERNAME `now`)"), R"(Say `"hi`" to `$env:USERNAME ``now``)");

  std::string folder = powershell_folder_script("Select \"beats\" folder");
  EXPECT_NE(folder.find("System.Windows.Forms.FolderBrowserDialog"), std::string::npos);
  EXPECT_NE(folder.find("$dialog.Description = \"Select `\"beats`\" folder\""), std::string::npos) << folder;
  EXPECT_NE(folder.find("$dialog.ShowNewFolderButton = $true"), std::string::npos);
  EXPECT_NE(folder.find("[System.Environment+SpecialFolder]::Desktop"), std::string::npos);
  EXPECT_NE(folder.find("Write-Output $dialog.SelectedPath"), std::string::npos);
  // Paths with accents come back as UTF-8, not in the console's code page.
  EXPECT_EQ(folder.find("[Console]::OutputEncoding = [System.Text.Encoding]::UTF8"), 0u);

  // The file script sets the dialog title and filter from its arguments and allows a single
  // existing file.
  std::string file = powershell_file_script("Select audio file", AUDIO_FILES_FILTER);
  EXPECT_NE(file.find("System.Windows.Forms.OpenFileDialog"), std::string::npos);
  EXPECT_NE(file.find("$dialog.Title = \"Select audio file\""), std::string::npos);
  EXPECT_NE(file.find(std::string("$dialog.Filter = \"") + AUDIO_FILES_FILTER + "\""), std::string::npos);
  EXPECT_NE(file.find("$dialog.CheckFileExists = $true"), std::string::npos);
  EXPECT_NE(file.find("$dialog.Multiselect = $false"), std::string::npos);
  // With no filter argument, the file script falls back to ALL_FILES_FILTER.
  EXPECT_NE(powershell_file_script("x").find(std::string("$dialog.Filter = \"") + ALL_FILES_FILTER + "\""),
            std::string::npos);
}

// The chosen path is trimmed of surrounding spaces and the CR/LF. Empty output counts as a cancel.
// Exit codes, start failures and timeouts return an empty path and are only logged.
TEST(WindowsPickers, AnswersTheTrimmedChoiceOrNothing) {
  const struct {
    const char* what;
    RunResult result;
    std::string path;
    std::string logged;
  } cases[] = {
      {"chosen", exited(0, "  C:\\Beats\\Café 2024\r\n"), "C:\\Beats\\Café 2024", ""},
      {"cancelled", exited(0, ""), "", ""},
      {"exit code", exited(1, "", "  Add-Type : " + std::string(400, 'x') + "\n"), "",
       "PowerShell picker exited 1: Add-Type : " + std::string(300 - 11, 'x')},
      {"not started", RunResult{false, false, -1, "", "", "cannot start powershell.exe: not found"}, "",
       "PowerShell picker invocation failed: cannot start powershell.exe: not found"},
      {"timed out", RunResult{true, true, -1, "", "", ""}, "", "PowerShell picker invocation failed: timed out"},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner;
    runner.answers.push_back(c.result);
    auto pickers = make_command_pickers(PickerDesktop::Windows, runner.environment());
    test::LogCapture log;
    PickResult r = pickers->pick(PickerKind::Folder, "Select folder");
    EXPECT_EQ(r.path, c.path) << c.what;
    // None of these outcomes sets the error member; only an exception does (see
    // AnUnexpectedFailureBecomesTheErrorMember).
    EXPECT_EQ(r.error, "") << c.what;
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.contains(c.logged)) << c.what << "\n" << log.all();
    }
    // The logged stderr is trimmed and cut to 300 characters. "Add-Type : " takes 11 of them, so
    // of the 400 x's exactly 289 remain and a 290th must not appear.
    if (std::string(c.what) == "exit code") {
      EXPECT_FALSE(log.contains(std::string(301 - 11, 'x'))) << "cut to 300";
    }
    ASSERT_EQ(runner.commands.size(), 1u);
    // The Windows picker always waits 300 seconds here, whatever the kind.
    EXPECT_EQ(runner.timeouts[0], 300.0);
    const Argv& argv = runner.commands[0];
    // Eight fixed PowerShell flags, then the whole script as one final argument, so the prompt
    // never passes through a command-line parser of its own.
    ASSERT_EQ(argv.size(), 9u);
    EXPECT_EQ(Argv(argv.begin(), argv.end() - 1),
              (Argv{"powershell.exe", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle",
                    "Hidden", "-Command"}));
    EXPECT_EQ(argv.back(), powershell_folder_script("Select folder"));
  }
}

// Audio and FL Studio picks both use the file dialog, each with its own filter constant; only the
// script argument differs.
TEST(WindowsPickers, EachKindRunsItsDialogAndFilter) {
  ScriptedRunner runner;
  runner.answers = {exited(0), exited(0)};
  auto pickers = make_command_pickers(PickerDesktop::Windows, runner.environment());
  pickers->pick(PickerKind::AudioFile, "Select audio file");
  pickers->pick(PickerKind::FlStudioExecutable, "Select FL Studio executable (FL64.exe or FL.exe)");
  ASSERT_EQ(runner.commands.size(), 2u);
  EXPECT_EQ(runner.commands[0].back(), powershell_file_script("Select audio file", AUDIO_FILES_FILTER));
  EXPECT_EQ(runner.commands[1].back(),
            powershell_file_script("Select FL Studio executable (FL64.exe or FL.exe)", FL_STUDIO_EXE_FILTER));
}

// Each line goes to osascript as its own -e argument. The prompt escapes backslash and double
// quote for the AppleScript string.
TEST(MacPickers, OsascriptLinesAndAnswers) {
  ScriptedRunner runner;
  runner.answers = {exited(0, "/Users/me/Beats/\n"), exited(1, "", "execution error: User canceled. (-128)"),
                    exited(0, "/Users/me/a.wav\n")};
  auto pickers = make_command_pickers(PickerDesktop::MacOS, runner.environment());
  // The folder's trailing slash and newline are dropped.
  EXPECT_EQ(pickers->pick(PickerKind::Folder, "Select \"my\" folder\\").path, "/Users/me/Beats");
  // Exit 1 with the "User canceled" message comes back as an empty path.
  EXPECT_EQ(pickers->pick(PickerKind::AudioFile, "Select audio file").path, "");
  EXPECT_EQ(pickers->pick(PickerKind::AudioFile, "Select audio file").path, "/Users/me/a.wav");
  ASSERT_EQ(runner.commands.size(), 3u);
  EXPECT_EQ(runner.commands[0], (Argv{"osascript", "-e", "activate", "-e",
                                      "set chosenFolder to choose folder with prompt \"Select \\\"my\\\" folder\\\\\"",
                                      "-e", "POSIX path of chosenFolder"}));
  EXPECT_EQ(runner.commands[1], (Argv{"osascript", "-e", "activate", "-e",
                                      "set chosenFile to choose file with prompt \"Select audio file\"", "-e",
                                      "POSIX path of chosenFile"}));
}

// Even with zenity installed, no display variable in the environment means no command runs and
// neither path nor error is set.
TEST(ToolkitPickers, NoDisplayMeansNoDialog) {
  ScriptedRunner runner;
  runner.programs = {"zenity"};
  auto pickers = make_command_pickers(PickerDesktop::Toolkit, runner.environment());
  PickResult r = pickers->pick(PickerKind::Folder, "Select folder");
  EXPECT_EQ(r.path, "");
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(runner.commands.empty());
}

// Zenity wins when both are installed. Only the final newline is stripped, so the folder keeps its
// trailing space. Kdialog starts in HOME and takes its filters as "patterns|label" lines joined by
// a newline.
TEST(ToolkitPickers, ZenityThenKdialog) {
  const struct {
    const char* what;
    std::vector<std::string> programs;
    PickerKind kind;
    RunResult result;
    std::string path;
    Argv argv;  // empty: nothing may run
    std::string logged;
  } cases[] = {
      {"zenity folder", {"zenity", "kdialog"}, PickerKind::Folder, exited(0, "/home/me/My Beats \n"), "/home/me/My Beats ",
       {"zenity", "--file-selection", "--title=Pick", "--directory"}, ""},
      {"zenity audio", {"zenity"}, PickerKind::AudioFile, exited(0, "/home/me/a.wav\n"), "/home/me/a.wav",
       {"zenity", "--file-selection", "--title=Pick", "--file-filter=Audio files | *.wav *.mp3 *.flac *.aiff *.ogg *.m4a",
        "--file-filter=All files | *"},
       ""},
      {"zenity cancelled", {"zenity"}, PickerKind::FlStudioExecutable, exited(1), "",
       {"zenity", "--file-selection", "--title=Pick", "--file-filter=FL Studio executable | FL64.exe FL.exe",
        "--file-filter=Executable files | *.exe", "--file-filter=All files | *"},
       ""},
      {"zenity broken", {"zenity"}, PickerKind::Folder, exited(255, "", "cannot open display\n"), "",
       {"zenity", "--file-selection", "--title=Pick", "--directory"},
       "Folder picker failed: zenity exited 255: cannot open display"},
      {"kdialog folder", {"kdialog"}, PickerKind::Folder, exited(0, "/home/me/x\n"), "/home/me/x",
       {"kdialog", "--title", "Pick", "--getexistingdirectory", "/home/me"}, ""},
      {"kdialog audio", {"kdialog"}, PickerKind::AudioFile, exited(0, "/home/me/b.mp3\n"), "/home/me/b.mp3",
       {"kdialog", "--title", "Pick", "--getopenfilename", "/home/me",
        "*.wav *.mp3 *.flac *.aiff *.ogg *.m4a|Audio files\n*|All files"},
       ""},
      {"neither", {}, PickerKind::Folder, exited(0), "", {},
       "Folder picker unavailable: neither zenity nor kdialog is installed"},
      {"not started", {"zenity"}, PickerKind::AudioFile, RunResult{false, false, -1, "", "", "cannot start zenity: denied"},
       "", {"zenity", "--file-selection", "--title=Pick", "--file-filter=Audio files | *.wav *.mp3 *.flac *.aiff *.ogg *.m4a",
            "--file-filter=All files | *"},
       "Audio file picker failed: cannot start zenity: denied"},
  };
  // Fresh runner per case, with one answer queued even for "neither", where it must stay unused.
  for (const auto& c : cases) {
    ScriptedRunner runner;
    runner.env = {{"WAYLAND_DISPLAY", "wayland-0"}, {"HOME", "/home/me"}};
    runner.programs = c.programs;
    runner.answers.push_back(c.result);
    auto pickers = make_command_pickers(PickerDesktop::Toolkit, runner.environment());
    test::LogCapture log;
    PickResult r = pickers->pick(c.kind, "Pick");
    EXPECT_EQ(r.path, c.path) << c.what;
    if (c.argv.empty()) {
      EXPECT_TRUE(runner.commands.empty()) << c.what;
    } else {
      ASSERT_EQ(runner.commands.size(), 1u) << c.what;
      EXPECT_EQ(runner.commands[0], c.argv) << c.what;
      // Toolkit pickers use PICKER_TIMEOUT_SECONDS rather than the Windows picker's 300.
      EXPECT_EQ(runner.timeouts[0], PICKER_TIMEOUT_SECONDS) << c.what;
    }
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.contains(c.logged)) << c.what << "\n" << log.all();
    }
  }
}

// The runner's exception is caught, and its message becomes the error member with an empty path.
TEST(CommandPickers, AnUnexpectedFailureBecomesTheErrorMember) {
  ScriptedRunner runner;  // no answer queued: the runner throws
  auto pickers = make_command_pickers(PickerDesktop::Windows, runner.environment());
  PickResult r = pickers->pick(PickerKind::Folder, "Select folder");
  EXPECT_EQ(r.path, "");
  EXPECT_EQ(r.error, "unexpected command");
}

// The fake is installed for its scope and replaces the pickers the native helpers reach. The
// queued path answers only the first call, as the second returns empty.
TEST(CommandPickers, NativeCallsGoToTheInstalledPickers) {
  test::FakePickers fake;
  fake.answer_path("/chosen");
  EXPECT_EQ(pick_audio_file_native("Select audio file").path, "/chosen");
  EXPECT_EQ(pick_folder_native("Select folder").path, "");
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, PickerKind::AudioFile);
  EXPECT_EQ(calls[1].kind, PickerKind::Folder);
  EXPECT_EQ(calls[1].prompt, "Select folder");
}

}  // namespace
}  // namespace wrenly::platform
