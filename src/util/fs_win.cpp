// The Windows side of the file helpers: durable replacement, stat and times through the wide API,
// so every name works whatever the system code page.
#include "util/fs.h"

#include "util/crypto.h"
#include "util/win_text.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace wrenly::util {

namespace {
// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr long long kEpochTicks = 116444736000000000LL;

// Joins the two 32-bit halves into ticks and rebases them to 1970: kEpochTicks plus 10000000 ticks
// gives 1.0 second.
double to_epoch(const FILETIME& ft) {
  long long ticks = (static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<double>(ticks - kEpochTicks) / 1e7;
}

FILETIME to_filetime(double epoch) {
  // Rounds to the nearest tick, away from zero for negatives: 0.12345678 s is 1234567.8 ticks,
  // plus 0.5 truncates to 1234568.
  long long ticks = static_cast<long long>(epoch * 1e7 + (epoch < 0 ? -0.5 : 0.5)) + kEpochTicks;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffLL);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

std::string last_error_text() { return win::error_text(GetLastError()); }
}  // namespace

// Performs the same durable replacement as the POSIX side, through wide names. The temporary file
// beside the target is written, flushed and moved over it, and any failure deletes it and throws.
void atomic_write(const std::string& target, std::string_view data, std::string_view tmp_prefix,
                  std::string_view tmp_suffix) {
  fs::path tp = to_path(target);
  fs::path dir = tp.parent_path();
  if (dir.empty()) dir = ".";
  fs::path tmp = dir / to_path(std::string(tmp_prefix) + random_hex(8) + std::string(tmp_suffix));
  auto fail = [&](const std::string& what) {
    DeleteFileW(tmp.c_str());
    throw std::runtime_error(what);
  };
  // Share mode 0 keeps other openers out while writing, and CREATE_NEW fails rather than reuse an
  // existing name.
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("Cannot create temporary file in '" + from_path(dir) + "': " + last_error_text());
  size_t off = 0;
  while (off < data.size()) {
    // Pieces are at most 2^30 bytes so each count fits a DWORD, and the loop advances by whatever
    // WriteFile reports as written.
    DWORD chunk = data.size() - off > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size() - off);
    DWORD written = 0;
    if (!WriteFile(h, data.data() + off, chunk, &written, nullptr)) {
      std::string why = last_error_text();
      CloseHandle(h);
      fail("Cannot write '" + from_path(tmp) + "': " + why);
    }
    off += written;
  }
  // The flush puts the data on disk before the move makes it visible under the target's name.
  if (!FlushFileBuffers(h)) {
    std::string why = last_error_text();
    CloseHandle(h);
    fail("Cannot flush '" + from_path(tmp) + "': " + why);
  }
  CloseHandle(h);
  // MOVEFILE_WRITE_THROUGH returns only after the move itself is flushed, so no separate folder
  // sync follows as on POSIX.
  if (!MoveFileExW(tmp.c_str(), tp.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail("Cannot replace '" + target + "': " + last_error_text());
}

FileStat stat_path(const std::string& path) {
  FileStat st;
  // Opening the file (not reading the directory entry) follows links to their target.
  HANDLE h = CreateFileW(to_path(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A missing or unopenable path leaves every field false or zero.
  if (h == INVALID_HANDLE_VALUE) return st;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return st;
  st.exists = true;
  st.is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Anything that is not a directory counts as a file, and only files get a size.
  st.is_file = !st.is_dir;
  st.size = st.is_file ? (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow : 0;
  st.mtime = to_epoch(info.ftLastWriteTime);
  return st;
}

bool is_symlink(const std::string& path) {
  // Any reparse point answers true, junctions and mount points included, not only symbolic links.
  const DWORD attrs = GetFileAttributesW(to_path(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool set_mtime(const std::string& path, double mtime) {
  // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened too; only the last-write time is passed, so
  // the creation and access times stay as they are.
  HANDLE h = CreateFileW(to_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME ft = to_filetime(mtime);
  bool ok = SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  return ok;
}

namespace {
// The system's final path of an existing file or folder, without the "\\?\" prefix; "" when it
// cannot be opened.
std::string final_path(const std::string& path) {
  HANDLE h = CreateFileW(to_path(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::wstring buf(1024, L'\0');
  // With too small a buffer the call returns the size needed including the terminator, so one
  // retry at that size suffices; a zero or still-too-large result yields "".
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) return "";
  buf.resize(n);
  // The "\\?\UNC\" form becomes "\\server\share…" again, and a plain "\\?\" prefix is dropped.
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) buf = L"\\\\" + buf.substr(8);
  else if (buf.rfind(L"\\\\?\\", 0) == 0) buf = buf.substr(4);
  return win::narrow(buf);
}
}  // namespace

// For "C:\a\b\c" where only "C:\a" exists, final_path fails on "C:\a\b\c" and "C:\a\b" while the
// tail grows to "b\c". The resolved "C:\a" is then joined with that tail through path_join.
std::string resolve_links(const std::string& absolute) {
  // The longest existing part is resolved by the system; the missing rest is appended as written.
  std::string head = absolute, tail;
  while (!head.empty()) {
    std::string real = final_path(head);
    if (!real.empty()) return tail.empty() ? real : path_join(real, tail);
    std::string parent = dir_name(head);
    // Without the added backslash the drive-relative "C:" would resolve to that drive's working
    // folder instead of its root.
    if (parent.size() == 2 && parent[1] == ':') parent += '\\';  // "C:" alone is the drive's working folder
    // Stops when no shorter parent remains, as at a drive root or a bare name, and the input is
    // then returned unchanged.
    if (parent.empty() || parent == head || parent.size() >= head.size()) break;
    std::string name = base_name(head);
    tail = tail.empty() ? name : name + "\\" + tail;
    head = parent;
  }
  return absolute;
}

std::FILE* open_file(const std::string& path, const char* mode) {
  std::wstring wmode;
  // The mode is plain ASCII such as "rb", so each char widens directly to wchar_t.
  for (const char* m = mode; *m; ++m) wmode += static_cast<wchar_t>(*m);
  return _wfopen(to_path(path).c_str(), wmode.c_str());
}

}  // namespace wrenly::util

namespace wrenly::util {

// Uses the same retry scheme as the POSIX side: up to 16 random names, retrying only on
// ERROR_FILE_EXISTS.
std::string create_unique_file(const std::string& dir, std::string_view prefix, std::string_view suffix) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path p = to_path(dir) / to_path(std::string(prefix) + random_hex(8) + std::string(suffix));
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return from_path(p);
    }
    if (GetLastError() != ERROR_FILE_EXISTS)
      throw std::runtime_error("Cannot create temporary file in '" + dir + "': " + last_error_text());
  }
  throw std::runtime_error("Cannot create temporary file in '" + dir + "'");
}

void commit_file(const std::string& finished, const std::string& target) {
  fs::path from = to_path(finished);
  // Opened with write access, which FlushFileBuffers requires; FILE_SHARE_READ still lets readers
  // open it meanwhile.
  HANDLE h = CreateFileW(from.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("Cannot open '" + finished + "': " + last_error_text());
  if (!FlushFileBuffers(h)) {
    std::string why = last_error_text();
    CloseHandle(h);
    throw std::runtime_error("Cannot flush '" + finished + "': " + why);
  }
  CloseHandle(h);
  // The replacement is written through before the call returns, giving the durability that the
  // folder sync gives on POSIX.
  if (!MoveFileExW(from.c_str(), to_path(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw std::runtime_error("Cannot replace '" + target + "': " + last_error_text());
}

}  // namespace wrenly::util
