// The clipboard as a list of files, the form Explorer and FL Studio's browser paste from.
#pragma once

#include <string>
#include <vector>

namespace wrenly::platform {

// The CF_HDROP block for a file list: the 20-byte DROPFILES header (file list at offset 20, no
// point, not in a non-client area, wide names) and every path in UTF-16LE with a zero character,
// one more zero character ending the list.
std::string drop_files_block(const std::vector<std::string>& paths);

// Puts the files on the clipboard (Windows). False for an empty list, on a failure (error set)
// and on every system without such a clipboard.
bool set_clipboard_files(const std::vector<std::string>& paths, std::string* error = nullptr);

}  // namespace wrenly::platform
