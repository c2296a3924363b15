/*
 * Lets the user choose a folder or file by running the desktop's own dialog program as a child
 * process and reading the chosen path from its output. pickers() answers the object a test
 * installed through the atomic pointer, else the system pickers. CommandPickers dispatches on the
 * desktop given at construction: PowerShell with Windows Forms, osascript, or zenity/kdialog. The
 * script and argument builders are free functions, so every platform's commands can be built
 * anywhere. An exception inside a pick becomes the PickResult error; other failures are logged and
 * answer an empty path.
 */
#include "platform/pickers.h"

#include "util/log.h"
#include "util/text.h"

#include <atomic>
#include <cstdlib>

namespace wrenly::platform {

namespace {

std::atomic<Pickers*>& installed() {
  // The installed object is not owned here and must outlive every use made of it through
  // pickers().
  static std::atomic<Pickers*> p{nullptr};
  return p;
}

const char* kind_label(PickerKind kind) {
  switch (kind) {
    case PickerKind::Folder: return "Folder";
    case PickerKind::AudioFile: return "Audio file";
    case PickerKind::FlStudioExecutable: return "FL Studio executable";
  }
  // Reached only for a kind value outside the enumerators.
  return "File";
}

// Line ends only: a file name may end in a space.
std::string strip_line_end(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class CommandPickers : public Pickers {
 public:
  // Each hook left empty falls back to the real system call, so a test supplies only the ones it
  // fakes.
  CommandPickers(PickerDesktop desktop, PickerEnvironment env) : desktop_(desktop), env_(std::move(env)) {
    if (!env_.run) env_.run = [](const std::vector<std::string>& argv, double t) { return run_process(argv, t); };
    if (!env_.find_program) env_.find_program = [](const std::string& name) { return find_program(name); };
    if (!env_.env) env_.env = [](const std::string& name) {
      const char* v = std::getenv(name.c_str());
      return std::string(v ? v : "");
    };
  }

  PickResult pick(PickerKind kind, const std::string& prompt) override {
    try {
      switch (desktop_) {
        // The pick helpers report ordinary failures by logging and an empty path; only an
        // exception reaches the error field below.
        case PickerDesktop::Windows: return {pick_windows(kind, prompt), {}};
        case PickerDesktop::MacOS: return {pick_macos(kind, prompt), {}};
        case PickerDesktop::Toolkit: return {pick_toolkit(kind, prompt), {}};
      }
      return {};
    } catch (const std::exception& e) {
      return {{}, e.what()};
    }
  }

 private:
  PickerDesktop desktop_;
  PickerEnvironment env_;

  std::string pick_windows(PickerKind kind, const std::string& prompt) {
    std::string script;
    switch (kind) {
      case PickerKind::Folder: script = powershell_folder_script(prompt); break;
      case PickerKind::AudioFile: script = powershell_file_script(prompt, AUDIO_FILES_FILTER); break;
      case PickerKind::FlStudioExecutable: script = powershell_file_script(prompt, FL_STUDIO_EXE_FILTER); break;
    }
    RunResult r = env_.run(powershell_argv(script), env_.timeout_seconds);
    // A program that never started or ran out of time is logged with its reason and answers no
    // path.
    if (!r.started || r.timed_out) {
      std::string why = r.timed_out ? "timed out after " + util::format_double(env_.timeout_seconds) + " seconds"
                                    : (r.error.empty() ? std::string("could not start powershell.exe") : r.error);
      util::log_runtime("PowerShell picker invocation failed: " + why, "warning");
      return {};
    }
    if (r.exit_code != 0) {
      // stderr is trimmed and cut to 300 characters so one failure cannot flood the log.
      util::log_runtime("PowerShell picker exited " + std::to_string(r.exit_code) + ": " +
                            util::utf8_truncate(util::trim(r.err), 300),
                        "warning");
      return {};
    }
    // A cancelled dialog prints nothing, so trimming yields the empty path; trimming also drops
    // the line end Write-Output adds.
    return util::trim(r.out);
  }

  std::string pick_macos(PickerKind kind, const std::string& prompt) {
    std::vector<std::string> argv{"osascript"};
    // Each line becomes its own -e argument; osascript runs them as one script and prints the
    // value of the last line, the POSIX path.
    for (auto& line : osascript_picker_lines(kind, prompt)) {
      argv.push_back("-e");
      argv.push_back(line);
    }
    RunResult r = env_.run(argv, env_.timeout_seconds);
    if (!r.started || r.timed_out || r.exit_code != 0) return {};  // cancelling is a non-zero exit too
    std::string out = util::trim(r.out);
    // A chosen folder comes back ending in '/', so "/Users/x/Music/" becomes "/Users/x/Music"; a
    // bare "/" is kept.
    if (kind == PickerKind::Folder && out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
  }

  std::string pick_toolkit(PickerKind kind, const std::string& prompt) {
    // Without an X11 or Wayland display no dialog can open, so the picker gives up before looking
    // for a program.
    if (env_.env("DISPLAY").empty() && env_.env("WAYLAND_DISPLAY").empty()) {
      util::log_runtime(std::string(kind_label(kind)) + " picker unavailable: no desktop display", "info");
      return {};
    }
    std::string program;
    // zenity is preferred; kdialog is used only when zenity is not found on PATH.
    for (const char* name : {"zenity", "kdialog"})
      if (!env_.find_program(name).empty()) {
        program = name;
        break;
      }
    if (program.empty()) {
      util::log_runtime(std::string(kind_label(kind)) + " picker unavailable: neither zenity nor kdialog is installed",
                        "warning");
      return {};
    }
    std::string home = env_.env("HOME");
    // The start directory is HOME, or the working directory "." when HOME is unset.
    RunResult r = env_.run(toolkit_picker_argv(program, kind, prompt, home.empty() ? "." : home), env_.timeout_seconds);
    if (!r.started || r.timed_out) {
      std::string why = r.timed_out ? program + " timed out" : (r.error.empty() ? "could not start " + program : r.error);
      util::log_runtime(std::string(kind_label(kind)) + " picker failed: " + why, "warning");
      return {};
    }
    if (r.exit_code == 1) return {};  // cancelled
    if (r.exit_code != 0) {
      util::log_runtime(std::string(kind_label(kind)) + " picker failed: " + program + " exited " +
                            std::to_string(r.exit_code) + ": " + util::utf8_truncate(util::trim(r.err), 300),
                        "warning");
      return {};
    }
    return strip_line_end(r.out);
  }
};

}  // namespace

Pickers& pickers() {
  // The pointer is read on every call, so swapping pickers affects every later pick.
  Pickers* p = installed().load();
  return p ? *p : system_pickers();
}

// exchange swaps in one step and answers the previous pointer, which a test can pass back to
// restore it.
Pickers* set_pickers(Pickers* replacement) { return installed().exchange(replacement); }

PickResult pick_folder_native(const std::string& prompt) { return pickers().pick(PickerKind::Folder, prompt); }
PickResult pick_audio_file_native(const std::string& prompt) { return pickers().pick(PickerKind::AudioFile, prompt); }
PickResult pick_executable_file_native(const std::string& prompt) {
  return pickers().pick(PickerKind::FlStudioExecutable, prompt);
}

std::string powershell_quote(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A backtick goes before each special character: the text Pay $5 "now" becomes Pay `$5
    // `"now`".
    if (c == '`' || c == '"' || c == '$') out += '`';
    out += c;
  }
  return out;
}

// Console output in UTF-8, so that a chosen path with accents reaches us intact.
static const char* const PS_PRELUDE =
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; Add-Type -AssemblyName System.Windows.Forms; ";

std::string powershell_folder_script(const std::string& prompt) {
  // The prompt is quoted into a double-quoted PowerShell string; the path is printed only when the
  // dialog returns OK.
  return std::string(PS_PRELUDE) +
         "$dialog = New-Object System.Windows.Forms.FolderBrowserDialog; "
         "$dialog.Description = \"" + powershell_quote(prompt) + "\"; "
         "$dialog.ShowNewFolderButton = $true; "
         "$dialog.RootFolder = [System.Environment+SpecialFolder]::Desktop; "
         "if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) { Write-Output $dialog.SelectedPath }";
}

std::string powershell_file_script(const std::string& prompt, const std::string& filter) {
  // An empty filter is replaced by ALL_FILES_FILTER before quoting.
  return std::string(PS_PRELUDE) +
         "$dialog = New-Object System.Windows.Forms.OpenFileDialog; "
         "$dialog.Title = \"" + powershell_quote(prompt) + "\"; "
         "$dialog.Filter = \"" + powershell_quote(filter.empty() ? ALL_FILES_FILTER : filter) + "\"; "
         "$dialog.CheckFileExists = $true; "
         "$dialog.Multiselect = $false; "
         "if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) { Write-Output $dialog.FileName }";
}

std::vector<std::string> powershell_argv(const std::string& script) {
  // -NoProfile keeps profile scripts from running and printing into the output read as the path;
  // -NonInteractive keeps PowerShell from waiting on a prompt.
  return {"powershell.exe", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
          "-WindowStyle",   "Hidden",     "-Command",        script};
}

std::string applescript_quote(const std::string& text) {
  // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
  // doubled again; a"b becomes "a\"b".
  return "\"" + util::replace_all(util::replace_all(text, "\\", "\\\\"), "\"", "\\\"") + "\"";
}

std::vector<std::string> osascript_picker_lines(PickerKind kind, const std::string& prompt) {
  // Three lines: bring the dialog to the front, ask, then turn the answer of choose into a POSIX
  // path.
  if (kind == PickerKind::Folder)
    return {"activate", "set chosenFolder to choose folder with prompt " + applescript_quote(prompt),
            "POSIX path of chosenFolder"};
  return {"activate", "set chosenFile to choose file with prompt " + applescript_quote(prompt),
          "POSIX path of chosenFile"};
}

std::vector<std::string> toolkit_picker_argv(const std::string& program, PickerKind kind, const std::string& prompt,
                                             const std::string& start_dir) {
  if (program == "zenity") {
    // The prompt is joined to --title= within one argument.
    std::vector<std::string> argv{"zenity", "--file-selection", "--title=" + prompt};
    switch (kind) {
      case PickerKind::Folder: argv.push_back("--directory"); break;
      case PickerKind::AudioFile:
        // Each --file-filter adds one entry to zenity's filter list, named before the '|' with its
        // patterns after.
        argv.push_back("--file-filter=Audio files | *.wav *.mp3 *.flac *.aiff *.ogg *.m4a");
        argv.push_back("--file-filter=All files | *");
        break;
      case PickerKind::FlStudioExecutable:
        argv.push_back("--file-filter=FL Studio executable | FL64.exe FL.exe");
        argv.push_back("--file-filter=Executable files | *.exe");
        argv.push_back("--file-filter=All files | *");
        break;
    }
    return argv;
  }
  if (program == "kdialog") {
    // kdialog takes the start directory after the mode switch and then the filter, one
    // "patterns|label" per line.
    std::vector<std::string> argv{"kdialog", "--title", prompt};
    switch (kind) {
      case PickerKind::Folder:
        argv.insert(argv.end(), {"--getexistingdirectory", start_dir});
        break;
      case PickerKind::AudioFile:
        argv.insert(argv.end(), {"--getopenfilename", start_dir, "*.wav *.mp3 *.flac *.aiff *.ogg *.m4a|Audio files\n*|All files"});
        break;
      case PickerKind::FlStudioExecutable:
        argv.insert(argv.end(),
                    {"--getopenfilename", start_dir, "FL64.exe FL.exe|FL Studio executable\n*.exe|Executable files\n*|All files"});
        break;
    }
    return argv;
  }
  // Any other program name answers an empty argument list.
  return {};
}

std::unique_ptr<Pickers> make_command_pickers(PickerDesktop desktop, PickerEnvironment environment) {
  return std::make_unique<CommandPickers>(desktop, std::move(environment));
}

}  // namespace wrenly::platform
