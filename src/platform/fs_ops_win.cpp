#include "platform/fs_ops.h"

#include "platform/win_text.h"
#include "util/crypto.h"
#include "util/fs.h"

#include <windows.h>

namespace wrenly::platform {

namespace {

FsError kind_of(DWORD err) {
  switch (err) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return FsError::Exists;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return FsError::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return FsError::Permission;
    case ERROR_NOT_SAME_DEVICE:
      return FsError::CrossDevice;
    default:
      return FsError::Other;
  }
}

FsResult failure(DWORD err) {
  FsResult r;
  r.kind = kind_of(err);
  r.error = win::error_text(err);
  r.code = static_cast<int>(err);
  return r;
}

FsResult success() {
  FsResult r;
  r.ok = true;
  return r;
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

std::string temp_name_beside(const std::string& target) {
  std::string dir = util::dir_name(target);
  std::string name = ".wrenly_copy_" + util::random_hex(8) + ".tmp";
  return dir.empty() ? name : util::path_join(dir, name);
}

}  // namespace

FsResult rename_no_replace(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return failure(ERROR_INVALID_NAME);
  // Without MOVEFILE_REPLACE_EXISTING the call fails when the target exists; without
  // MOVEFILE_COPY_ALLOWED it fails across volumes (ERROR_NOT_SAME_DEVICE).
  if (MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), 0)) return success();
  return failure(GetLastError());
}

FsResult copy_file_no_replace(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return failure(ERROR_INVALID_NAME);
  DWORD attrs = GetFileAttributesW(win::widen(to).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) return failure(ERROR_FILE_EXISTS);
  const std::string tmp = temp_name_beside(to);
  const std::wstring wtmp = win::widen(tmp);
  // CopyFileW keeps the times and attributes; bFailIfExists guards the temporary name.
  if (!CopyFileW(win::widen(from).c_str(), wtmp.c_str(), TRUE)) return failure(GetLastError());
  HANDLE h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(h);
    CloseHandle(h);
  }
  FsResult placed = rename_no_replace(tmp, to);
  if (!placed.ok) {
    SetFileAttributesW(wtmp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wtmp.c_str());
  }
  return placed;
}

FsResult move_no_replace(const std::string& from, const std::string& to) {
  FsResult r = rename_no_replace(from, to);
  if (r.ok || r.kind != FsError::CrossDevice) return r;
  FsResult copied = copy_file_no_replace(from, to);
  if (!copied.ok) return copied;
  if (!DeleteFileW(win::widen(from).c_str())) {
    DWORD err = GetLastError();
    const std::wstring wto = win::widen(to);
    SetFileAttributesW(wto.c_str(), FILE_ATTRIBUTE_NORMAL);  // the copy may carry a read-only flag
    DeleteFileW(wto.c_str());
    return failure(err);
  }
  return success();
}

}  // namespace wrenly::platform
