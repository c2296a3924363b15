/*
 * Copies the drop-files block into movable global memory and hands it to the clipboard as
 * CF_HDROP. The memory is freed on every path where the clipboard did not take it.
 */
#include "platform/clipboard.h"

#include <windows.h>

#include <cstring>

namespace wrenly::platform {
namespace {

bool fail(std::string* error, const char* what) {
  if (error) *error = std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
  return false;
}

}  // namespace

bool set_clipboard_files(const std::vector<std::string>& paths, std::string* error) {
  if (paths.empty()) return false;
  const std::string block = drop_files_block(paths);
  // SetClipboardData takes GMEM_MOVEABLE memory.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, block.size());
  if (!memory) return fail(error, "GlobalAlloc");
  void* target = GlobalLock(memory);
  if (!target) {
    GlobalFree(memory);
    return fail(error, "GlobalLock");
  }
  std::memcpy(target, block.data(), block.size());
  GlobalUnlock(memory);
  if (!OpenClipboard(nullptr)) {
    GlobalFree(memory);
    return fail(error, "OpenClipboard");
  }
  EmptyClipboard();
  const bool placed = SetClipboardData(CF_HDROP, memory) != nullptr;
  if (!placed) {
    // fail runs before GlobalFree so that the reported code is SetClipboardData's.
    fail(error, "SetClipboardData");
    GlobalFree(memory);
  }
  CloseClipboard();
  return placed;  // once placed, the clipboard owns the block
}

}  // namespace wrenly::platform
