#include "platform/opened_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace wrenly::platform {

namespace {

class PosixOpenedFile final : public OpenedFile {
 public:
  PosixOpenedFile(int fd, const struct stat& st, std::string resolved)
      : fd_(fd), size_(static_cast<uint64_t>(st.st_size)), resolved_(std::move(resolved)) {
#ifdef __APPLE__
    mtime_ = static_cast<double>(st.st_mtimespec.tv_sec) + st.st_mtimespec.tv_nsec / 1e9;
#else
    mtime_ = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
#endif
  }
  ~PosixOpenedFile() override { ::close(fd_); }

  uint64_t size() const override { return size_; }
  double mtime() const override { return mtime_; }
  std::string resolved_path() const override { return resolved_; }
  int64_t read_at(uint64_t offset, char* buf, size_t n) const override {
    for (;;) {
      ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
      if (got >= 0) return got;
      if (errno != EINTR) return -1;
    }
  }

 private:
  int fd_;
  uint64_t size_;
  double mtime_ = 0;
  std::string resolved_;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The path of what fd refers to. Linux names it under /proc; elsewhere the name is resolved and
// accepted only while it still leads to the very file that is open.
std::string resolved_path_of(int fd, const std::string& asked, const struct stat& opened) {
  char buf[PATH_MAX + 1];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  if (n > 0) {
    std::string path(buf, static_cast<size_t>(n));
    if (path.front() != '/') return {};  // not a file of a file system ("pipe:[..]", ...)
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      struct stat now {};
      if (::stat(path.c_str(), &now) != 0 || !same_file(now, opened)) return {};
    }
    return path;
  }
  char* real = ::realpath(asked.c_str(), nullptr);
  if (!real) return {};
  std::string path(real);
  ::free(real);
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0 || !same_file(now, opened)) return {};
  return path;
}

}  // namespace

std::shared_ptr<const OpenedFile> open_for_reading(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // Regular files ignore O_NONBLOCK for reads; it only kept the open from blocking on a FIFO.
  return std::make_shared<PosixOpenedFile>(fd, st, resolved_path_of(fd, path, st));
}

}  // namespace wrenly::platform
