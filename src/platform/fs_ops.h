// Renaming, moving and copying files without ever replacing a file that exists at the moment of
// the operation: a file someone created at the target after the caller's own check is never
// overwritten. Each answers a result instead of throwing.
#pragma once

#include <string>

namespace wrenly::platform {

enum class FsError {
  None,
  Exists,       // the target exists (nothing was changed)
  NotFound,     // the source (or the target's folder) does not exist
  Permission,   // refused: access denied, or the file is open in another program (Windows)
  CrossDevice,  // source and target lie on different file systems (rename only)
  Other,
};

struct FsResult {
  bool ok = false;
  FsError kind = FsError::None;
  std::string error;  // the system's text ("" on success)
  int code = 0;       // the system's error number (errno, or GetLastError on Windows)
};

// Renames a file (or a link itself) within one file system; `to` must not exist.
//   Linux: renameat2 with RENAME_NOREPLACE; where the file system lacks it, a hard link to the new
//   name and removal of the old one; where it has no hard links either, the new name is first
//   claimed with an exclusive create and then renamed over (only a program that overwrites an
//   existing file can then interfere). macOS: renamex_np with RENAME_EXCL.
//   Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING.
// Across file systems: CrossDevice, nothing changed.
FsResult rename_no_replace(const std::string& from, const std::string& to);

// Copies a regular file (links followed) with its content, permission bits and access and
// modification times to `to`, which must not exist. The copy is written under a temporary name
// beside `to`, forced to disk and then renamed without replacing, so no partial file ever carries
// the target name; the temporary file is removed on failure.
FsResult copy_file_no_replace(const std::string& from, const std::string& to);

// Moves a file: rename_no_replace, and across file systems copy_file_no_replace followed by the
// removal of `from`. When `from` cannot be removed the copy is removed again and the error answered,
// so the file never ends up in both places.
FsResult move_no_replace(const std::string& from, const std::string& to);

#ifndef _WIN32
namespace detail {
// The two fallbacks of rename_no_replace (tests reach them directly).
FsResult rename_no_replace_by_link(const std::string& from, const std::string& to);
FsResult rename_no_replace_by_claim(const std::string& from, const std::string& to);
}  // namespace detail
#endif

}  // namespace wrenly::platform
