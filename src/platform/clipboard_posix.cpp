#include "platform/clipboard.h"

namespace wrenly::platform {

// Desktops other than Windows take no file list from this program.
bool set_clipboard_files(const std::vector<std::string>&, std::string*) { return false; }

}  // namespace wrenly::platform
