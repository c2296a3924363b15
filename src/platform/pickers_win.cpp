// Windows: Windows Forms dialogs through PowerShell (powershell.exe -NoProfile -NonInteractive
// -ExecutionPolicy Bypass -WindowStyle Hidden -Command <script>), run without a console window
// by run_process, at most 300 seconds. The scripts and the handling of their answers live in
// pickers.cpp so they are tested on every platform.
#include "platform/pickers.h"

namespace wrenly::platform {

Pickers& system_pickers() {
  static Pickers* p = make_command_pickers(PickerDesktop::Windows).release();
  return *p;
}

}  // namespace wrenly::platform
