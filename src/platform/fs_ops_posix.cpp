/*
 * Implements the POSIX side of the no-replace operations, turning every failure into an FsResult
 * built from an errno value through kind_of. rename_no_replace tries the platform's atomic
 * no-replace rename first. Where the file system rejects that flag, it falls back to a hard link
 * plus unlink, and then to claiming the target with an exclusive create. copy_file_no_replace
 * fills a temporary file beside the target and places it with rename_no_replace. move_no_replace
 * falls back to copy and unlink only on CrossDevice.
 */
#include "platform/fs_ops.h"

#include "util/crypto.h"
#include "util/fs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wrenly::platform {

namespace {

// ENOTEMPTY counts as Exists because rename reports it when the target is a non-empty directory.
FsError kind_of(int err) {
  switch (err) {
    case EEXIST:
    case ENOTEMPTY:
      return FsError::Exists;
    case ENOENT:
    case ENOTDIR:
      return FsError::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
      return FsError::Permission;
    case EXDEV:
      return FsError::CrossDevice;
    default:
      return FsError::Other;
  }
}

// Callers save errno before any cleanup call (close, unlink) that could overwrite it, and pass
// that saved value here.
FsResult failure(int err) {
  FsResult r;
  r.kind = kind_of(err);
  r.error = std::strerror(err);
  r.code = err;
  return r;
}

FsResult success() {
  FsResult r;
  r.ok = true;
  return r;
}

bool lexists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The file system does not know the no-replace flag (or the call).
bool flag_unsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; }
// The file system has no hard links.
bool links_unsupported(int err) { return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

// write may accept fewer bytes than asked, so the loop advances until n reaches zero. On failure
// errno still holds write's error for the caller.
bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A name collision with an existing file is caught by O_EXCL when the caller opens it.
std::string temp_name_beside(const std::string& target) {
  std::string dir = util::dir_name(target);
  std::string name = ".wrenly_copy_" + util::random_hex(8) + ".tmp";
  return dir.empty() ? name : util::path_join(dir, name);
}

}  // namespace

// A hard link under the new name, then the old name removed. link_failed tells whether the link
// itself was refused (as opposed to the removal).
static FsResult link_then_unlink(const std::string& from, const std::string& to, bool* link_failed) {
  *link_failed = false;
  // linkat without AT_SYMLINK_FOLLOW links the name itself (a link stays a link).
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
    *link_failed = true;
    return failure(errno);
  }
  // If the old name cannot be removed, the new link is dropped so the file keeps only its original
  // name.
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return failure(err);
  }
  return success();
}

namespace detail {

FsResult rename_no_replace_by_link(const std::string& from, const std::string& to) {
  bool link_failed = false;
  return link_then_unlink(from, to, &link_failed);
}

FsResult rename_no_replace_by_claim(const std::string& from, const std::string& to) {
  // The exclusive create proves the target was absent. The rename then replaces only this empty
  // placeholder, which is removed again if the rename fails.
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failure(errno);
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return failure(err);
  }
  return success();
}

}  // namespace detail

FsResult rename_no_replace(const std::string& from, const std::string& to) {
  // An embedded NUL would silently cut the path at c_str(), so such names are refused with EINVAL.
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) return failure(EINVAL);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return success();
  int err = errno;
  if (!flag_unsupported(err)) return failure(err);
#elif defined(__APPLE__) && defined(RENAME_EXCL)
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return success();
  int err = errno;
  if (!flag_unsupported(err)) return failure(err);
#endif
  // No atomic no-replace rename on this file system.
  if (!lexists(from)) return failure(ENOENT);
  if (lexists(to)) return failure(EEXIST);
  bool link_failed = false;
  FsResult linked = link_then_unlink(from, to, &link_failed);
  // linkat answers EXDEV across file systems, like rename.
  if (linked.ok || !link_failed || !links_unsupported(linked.code)) return linked;
  return detail::rename_no_replace_by_claim(from, to);
}

FsResult copy_file_no_replace(const std::string& from, const std::string& to) {
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) return failure(EINVAL);
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failure(errno);
  struct stat st;
  if (::fstat(in, &st) != 0) {
    int err = errno;
    ::close(in);
    return failure(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return failure(EINVAL);
  }
  // Checked before copying so an existing target fails fast. The final rename_no_replace still
  // refuses one that appears later.
  if (lexists(to)) {
    ::close(in);
    return failure(EEXIST);
  }
  const std::string tmp = temp_name_beside(to);
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return failure(err);
  }
  auto abandon = [&](int err) {
    ::close(in);
    if (out >= 0) ::close(out);
    ::unlink(tmp.c_str());
    return failure(err);
  };
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    if (n == 0) break;
    if (!write_all(out, buf.data(), static_cast<size_t>(n))) return abandon(errno);
  }
  // The mask 07777 keeps the setuid, setgid and sticky bits along with the permission bits.
  if (::fchmod(out, st.st_mode & 07777) != 0) return abandon(errno);
  // Flushed before the rename, so the target name only ever refers to complete content.
  if (::fsync(out) != 0) return abandon(errno);
#if defined(__APPLE__)
  struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
  struct timespec times[2] = {st.st_atim, st.st_mtim};
#endif
  // Times are set after the last write, since writing would update the modification time.
  if (::futimens(out, times) != 0) return abandon(errno);
  int closed = ::close(out);
  // Set to -1 so abandon does not close the descriptor a second time.
  out = -1;
  if (closed != 0) return abandon(errno);
  ::close(in);
  FsResult placed = rename_no_replace(tmp, to);
  if (!placed.ok) ::unlink(tmp.c_str());
  return placed;
}

FsResult move_no_replace(const std::string& from, const std::string& to) {
  FsResult r = rename_no_replace(from, to);
  // Only CrossDevice leads to the copy. For example, an Exists answer is returned without touching
  // either file.
  if (r.ok || r.kind != FsError::CrossDevice) return r;
  FsResult copied = copy_file_no_replace(from, to);
  if (!copied.ok) return copied;
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return failure(err);
  }
  return success();
}

}  // namespace wrenly::platform
