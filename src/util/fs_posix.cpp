// The POSIX side of the file helpers: durable replacement, stat and times.
#include "util/fs.h"

#include "util/crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace wrenly::util {

// The temporary file sits in the target's own folder so rename stays on one file system and swaps
// the target in one step; readers see either the old file or the new one.
void atomic_write(const std::string& target, std::string_view data, std::string_view tmp_prefix,
                  std::string_view tmp_suffix) {
  fs::path tp = to_path(target);
  fs::path dir = tp.parent_path();
  if (dir.empty()) dir = ".";
  fs::path tmp = dir / to_path(std::string(tmp_prefix) + random_hex(8) + std::string(tmp_suffix));
  auto fail = [&](const std::string& what) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw std::runtime_error(what);
  };
  // O_EXCL refuses an existing name; mode 0644 is further reduced by the umask.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) fail("Cannot create temporary file in '" + from_path(dir) + "': " + std::strerror(errno));
  size_t off = 0;
  while (off < data.size()) {
    // write may take fewer bytes than asked, so the loop advances by n; EINTR retries the same
    // piece.
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      fail("Cannot write '" + from_path(tmp) + "': " + std::strerror(e));
    }
    off += static_cast<size_t>(n);
  }
  // The data is synced before the rename, so the new name cannot point at contents still in
  // memory.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    fail("Cannot flush '" + from_path(tmp) + "': " + std::strerror(e));
  }
  // A failing close is also treated as a failure and removes the temporary file.
  if (::close(fd) != 0) fail("Cannot close '" + from_path(tmp) + "': " + std::strerror(errno));
  if (::rename(tmp.c_str(), tp.c_str()) != 0)
    fail("Cannot replace '" + target + "': " + std::strerror(errno));
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open or sync the folder is ignored, because the file is already in place.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

FileStat stat_path(const std::string& path) {
  FileStat st;
  struct stat sb;
  if (::stat(path.c_str(), &sb) != 0) return st;
  st.exists = true;
  st.is_dir = S_ISDIR(sb.st_mode);
  st.is_file = S_ISREG(sb.st_mode);
  st.size = static_cast<uint64_t>(sb.st_size);
  // The nanoseconds become the fraction: 10 s and 500000000 ns give 10.5.
  st.mtime = static_cast<double>(sb.st_mtim.tv_sec) + static_cast<double>(sb.st_mtim.tv_nsec) / 1e9;
  return st;
}

bool is_symlink(const std::string& path) {
  struct stat sb;
  return ::lstat(path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode);
}

bool set_mtime(const std::string& path, double mtime) {
  struct timespec ts[2];
  // UTIME_OMIT leaves the access time as it is.
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = static_cast<time_t>(mtime);
  // The fraction becomes nanoseconds: 10.25 gives 10 s and 250000000 ns.
  ts[1].tv_nsec = static_cast<long>((mtime - static_cast<double>(ts[1].tv_sec)) * 1e9);
  return ::utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}

std::string resolve_links(const std::string& absolute) {
  std::error_code ec;
  // weakly_canonical resolves the existing prefix and normalises the rest lexically; on any error
  // the input comes back unchanged.
  fs::path r = fs::weakly_canonical(to_path(absolute), ec);
  return ec ? absolute : from_path(r);
}

std::FILE* open_file(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace wrenly::util

namespace wrenly::util {

std::string create_unique_file(const std::string& dir, std::string_view prefix, std::string_view suffix) {
  // Up to 16 random names are tried; only a name clash (EEXIST) retries, and any other error
  // throws at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path p = to_path(dir) / to_path(std::string(prefix) + random_hex(8) + std::string(suffix));
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return from_path(p);
    }
    if (errno != EEXIST) throw std::runtime_error("Cannot create temporary file in '" + dir + "': " + std::strerror(errno));
  }
  throw std::runtime_error("Cannot create temporary file in '" + dir + "'");
}

void commit_file(const std::string& finished, const std::string& target) {
  // Opened read-only just to fsync its data before the rename.
  int fd = ::open(finished.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Cannot open '" + finished + "': " + std::strerror(errno));
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    throw std::runtime_error("Cannot flush '" + finished + "': " + std::strerror(e));
  }
  ::close(fd);
  if (::rename(finished.c_str(), target.c_str()) != 0)
    throw std::runtime_error("Cannot replace '" + target + "': " + std::strerror(errno));
  fs::path dir = to_path(target).parent_path();
  // An empty parent means the working folder; syncing it makes the rename durable, and errors
  // there are ignored.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace wrenly::util
