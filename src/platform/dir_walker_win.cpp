// Windows directory listing. One FindFirstFileExW/FindNextFileW pass per directory with the basic
// information level and large fetches: the size and last-write time of every entry come from the
// listing itself, so a folder of thousands of files costs a handful of system calls and cloud
// placeholders are never opened (opening one can start a download).
//
// Directory links are name-surrogate reparse points (symbolic links, junctions, volume mount
// points): they are listed with is_link and never descended. Other reparse points, such as cloud
// sync placeholders (OneDrive marks its folders this way), are ordinary files and folders.
#include "platform/dir_walker.h"
#include "platform/dir_walker_tree.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// After windows.h, so that the lean, min/max-free form above is the one included.
#include "platform/win_text.h"

#include <cwchar>

namespace wrenly::platform {

namespace {

using win::error_text;
using win::narrow;
using win::widen;

bool is_not_found(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME || code == ERROR_DIRECTORY;
}

// Seconds since the epoch, computed as the C runtime's stat does (whole seconds plus nanoseconds).
double filetime_to_epoch(const FILETIME& ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  const long long ticks = static_cast<long long>(u.QuadPart);  // 100 ns since 1601-01-01
  const long long secs = ticks / 10000000LL - 11644473600LL;
  const long long nsec = (ticks % 10000000LL) * 100LL;
  return static_cast<double>(secs) + static_cast<double>(nsec) * 1e-9;
}

// An absolute extended-length ("\\?\") path, so folders deeper than MAX_PATH can be listed.
std::wstring extended_path(const std::string& path) {
  std::wstring w = widen(path);
  if (w.empty()) return w;
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  if (w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0) return w;
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(static_cast<size_t>(n), L'\0');
  DWORD m = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (m == 0 || m >= n) return w;
  full.resize(m);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  return L"\\\\?\\" + full;
}

std::wstring child_path(const std::wstring& dir, const wchar_t* name) {
  std::wstring p = dir;
  if (!p.empty() && p.back() != L'\\') p += L'\\';
  p += name;
  return p;
}

// Size and time of what a link points to (links are rare; the listing holds the link's own data).
void stat_link_target(const std::wstring& path, DirEntry& e) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;  // dangling link: no stat
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info)) {
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      e.is_dir = true;
    } else {
      e.has_stat = true;
      e.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      e.mtime = filetime_to_epoch(info.ftLastWriteTime);
    }
  }
  CloseHandle(h);
}

// The reparse tag of a path itself (0 when it has none or cannot be read).
DWORD reparse_tag_of(const std::wstring& path) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(path.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FindClose(h);
  return (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? fd.dwReserved0 : 0;
}

}  // namespace

namespace detail {

DirListing list_one(const std::string& path, const ListOptions& options, bool follow_link) {
  DirListing listing;
  const std::wstring base = extended_path(path);
  if (base.empty()) {
    listing.error = "empty path";
    listing.not_found = true;
    return listing;
  }

  // The folder itself: it must be a directory, and its own last-write time is read from it
  // (a parent's listing can show a stale time for a folder on NTFS).
  WIN32_FILE_ATTRIBUTE_DATA self;
  if (!GetFileAttributesExW(base.c_str(), GetFileExInfoStandard, &self)) {
    DWORD err = GetLastError();
    listing.error = error_text(err);
    listing.not_found = is_not_found(err);
    return listing;
  }
  if (!(self.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    listing.error = "not a directory";
    listing.not_found = true;
    return listing;
  }
  listing.mtime = filetime_to_epoch(self.ftLastWriteTime);
  if (self.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (!follow_link) {
      if (IsReparseTagNameSurrogate(reparse_tag_of(base))) {
        listing.error = "is a directory link";
        return listing;
      }
    } else {
      // A linked root: the time that matters is the target folder's.
      HANDLE h = CreateFileW(base.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(h, &info)) listing.mtime = filetime_to_epoch(info.ftLastWriteTime);
        CloseHandle(h);
      }
    }
  }

  std::wstring pattern = base;
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) {  // nothing at all (a drive root has no "." entries)
      listing.ok = true;
      return listing;
    }
    listing.error = error_text(err);
    listing.not_found = is_not_found(err);
    return listing;
  }
  const bool filter = static_cast<bool>(options.want_stat);
  do {
    const wchar_t* wn = fd.cFileName;
    if (wn[0] == L'.' && (wn[1] == L'\0' || (wn[1] == L'.' && wn[2] == L'\0'))) continue;
    DirEntry e;
    e.name = narrow(wn, std::wcslen(wn));
    const DWORD attrs = fd.dwFileAttributes;
    const bool surrogate = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(fd.dwReserved0);
    e.is_dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.is_link = surrogate;
    const bool want = !filter || options.want_stat(e.name);
    if (surrogate && !e.is_dir) {
      if (want) stat_link_target(child_path(base, wn), e);
    } else if (want && !surrogate) {
      e.has_stat = true;
      e.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
      e.mtime = filetime_to_epoch(fd.ftLastWriteTime);
    }
    listing.entries.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) {
    listing.entries.clear();
    listing.error = error_text(err);
    return listing;
  }
  listing.ok = true;
  return listing;
}

}  // namespace detail

DirListing list_directory(const std::string& path, const ListOptions& options) {
  return detail::list_one(path, options, /*follow_link=*/true);
}

bool walk_tree(const std::string& root, const std::function<void(WalkDir&)>& visit, const ListOptions& options) {
  return detail::walk_tree_impl(root, visit, options);
}

std::string join_path(std::string_view dir, std::string_view name) { return detail::join_path_impl(dir, name); }

}  // namespace wrenly::platform
