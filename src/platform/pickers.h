// Native pickers for a folder, an audio file and the FL Studio executable. They block the calling
// thread until the user closes the dialog and answer an empty path when the user cancels or no
// desktop is available. Tests replace them with a fake (tests/support/fake_launcher.h).
#pragma once

#include "platform/process.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wrenly::platform {

enum class PickerKind { Folder, AudioFile, FlStudioExecutable };

struct PickResult {
  std::string path;   // the choice; empty when cancelled or unavailable
  std::string error;  // an unexpected failure the caller should show; empty otherwise
};

class Pickers {
 public:
  virtual ~Pickers() = default;
  virtual PickResult pick(PickerKind kind, const std::string& prompt) = 0;
};

// The pickers in use: the system ones unless a test installed others.
Pickers& pickers();
// Installs pickers (nullptr: back to the system ones) and answers the previous ones.
Pickers* set_pickers(Pickers* replacement);
Pickers& system_pickers();

PickResult pick_folder_native(const std::string& prompt);
PickResult pick_audio_file_native(const std::string& prompt);
PickResult pick_executable_file_native(const std::string& prompt);

// How long a picker may stay open.
inline constexpr double PICKER_TIMEOUT_SECONDS = 300.0;

// Windows Forms filters.
inline constexpr const char* ALL_FILES_FILTER = "All files (*.*)|*.*";
inline constexpr const char* AUDIO_FILES_FILTER =
    "Audio files (*.wav;*.mp3;*.flac;*.aiff;*.ogg;*.m4a)|*.wav;*.mp3;*.flac;*.aiff;*.ogg;*.m4a|All files (*.*)|*.*";
inline constexpr const char* FL_STUDIO_EXE_FILTER =
    "FL Studio executable (FL64.exe;FL.exe)|FL64.exe;FL.exe|Executable files (*.exe)|*.exe|All files (*.*)|*.*";

// The pieces below are the system pickers of every desktop, written once so that each can be
// tested anywhere; pickers_win.cpp and pickers_posix.cpp choose the one for their platform.

// Text inside a double-quoted PowerShell string: backtick, double quote and dollar get a backtick.
std::string powershell_quote(const std::string& text);
// The Windows Forms scripts: print the choice as one line, nothing when cancelled.
std::string powershell_folder_script(const std::string& prompt);
std::string powershell_file_script(const std::string& prompt, const std::string& filter = ALL_FILES_FILTER);
// powershell.exe with its fixed switches and the script.
std::vector<std::string> powershell_argv(const std::string& script);

// AppleScript string literal: backslash and double quote escaped, in double quotes.
std::string applescript_quote(const std::string& text);
// The osascript lines of a picker.
std::vector<std::string> osascript_picker_lines(PickerKind kind, const std::string& prompt);

// The toolkit dialogs of other desktops; empty when `program` is neither "zenity" nor "kdialog".
std::vector<std::string> toolkit_picker_argv(const std::string& program, PickerKind kind, const std::string& prompt,
                                             const std::string& start_dir);

enum class PickerDesktop { Windows, MacOS, Toolkit };

// What the command pickers need from the system; tests hand in their own.
struct PickerEnvironment {
  // Runs a command with a timeout (default: run_process).
  std::function<RunResult(const std::vector<std::string>& argv, double timeout_seconds)> run;
  // A program's path on PATH, empty when absent (default: find_program).
  std::function<std::string(const std::string& name)> find_program;
  // An environment variable, empty when unset (default: getenv).
  std::function<std::string(const std::string& name)> env;
  double timeout_seconds = PICKER_TIMEOUT_SECONDS;
};

// Pickers that run the desktop's own dialog program: PowerShell with Windows Forms, osascript,
// or zenity / kdialog when a display exists. Failures are logged and answer an empty path.
std::unique_ptr<Pickers> make_command_pickers(PickerDesktop desktop, PickerEnvironment environment = {});

}  // namespace wrenly::platform
