// macOS: osascript dialogs. Linux and other desktops: zenity or kdialog when a display exists.
#include "platform/pickers.h"

namespace wrenly::platform {

Pickers& system_pickers() {
#if defined(__APPLE__)
  static Pickers* p = make_command_pickers(PickerDesktop::MacOS).release();
#else
  static Pickers* p = make_command_pickers(PickerDesktop::Toolkit).release();
#endif
  return *p;
}

}  // namespace wrenly::platform
