/*
 * Implements OpenedFile on Windows over a file HANDLE. open_for_reading opens the path with
 * sharing that lets others read, write and delete meanwhile. It rejects directories and non-disk
 * handles, and records size and last-write time at open. The resolved path is asked of the handle
 * itself, so it names the file actually opened. WinOpenedFile owns the handle and closes it when
 * destroyed.
 */
#include "platform/opened_file.h"

#include "platform/win_text.h"

#include <windows.h>

#include <string>

namespace wrenly::platform {

namespace {

constexpr double kEpochDifference = 11644473600.0;  // seconds from 1601 to 1970

double to_epoch(const FILETIME& ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  // FILETIME counts 100-nanosecond ticks since 1601, so dividing by 1e7 gives seconds;
  // 116444736000000000 ticks is 11644473600 s, which maps to 0.
  return static_cast<double>(u.QuadPart) / 1e7 - kEpochDifference;
}

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share": the form resolved paths
// take everywhere else in the program.
std::string plain_final_path(std::wstring w) {
  if (w.rfind(L"\\\\?\\UNC\\", 0) == 0)
    w = L"\\\\" + w.substr(8);
  else if (w.rfind(L"\\\\?\\", 0) == 0)
    w = w.substr(4);
  return win::narrow(w);
}

std::string final_path_of(HANDLE h) {
  // The first call, with no buffer, answers the length needed including the terminator, or 0 on
  // failure.
  DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0) return {};
  std::wstring w(n, L'\0');
  DWORD got = GetFinalPathNameByHandleW(h, w.data(), n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // A result of n or more means the path no longer fits the buffer just sized, so nothing is
  // answered rather than a cut path.
  if (got == 0 || got >= n) return {};
  w.resize(got);
  return plain_final_path(std::move(w));
}

class WinOpenedFile final : public OpenedFile {
 public:
  WinOpenedFile(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info, std::string resolved)
      : h_(h),
        size_((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow),
        mtime_(to_epoch(info.ftLastWriteTime)),
        resolved_(std::move(resolved)) {}
  ~WinOpenedFile() override { CloseHandle(h_); }

  uint64_t size() const override { return size_; }
  double mtime() const override { return mtime_; }
  std::string resolved_path() const override { return resolved_; }
  int64_t read_at(uint64_t offset, char* buf, size_t n) const override {
    OVERLAPPED ov{};
    // Each read names its own position in the OVERLAPPED instead of relying on where an earlier
    // read left the file pointer.
    ov.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // ReadFile takes a DWORD count; larger requests are capped at 0x40000000 bytes, so the caller
    // gets a short count and reads again.
    DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD got = 0;
    // Reading at or past the end reports ERROR_HANDLE_EOF, answered as 0 like any end of file.
    if (!ReadFile(h_, buf, want, &got, &ov)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<int64_t>(got);
  }

 private:
  HANDLE h_;
  uint64_t size_;
  double mtime_;
  std::string resolved_;
};

}  // namespace

std::shared_ptr<const OpenedFile> open_for_reading(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  std::wstring w = win::widen(path);
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  // GetFileType rules out pipes and character devices, which CreateFileW can also open.
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return nullptr;
  }
  return std::make_shared<WinOpenedFile>(h, info, final_path_of(h));
}

}  // namespace wrenly::platform
