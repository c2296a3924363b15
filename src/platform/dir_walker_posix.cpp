// POSIX directory listing: readdir for the names, the entry type from d_type when the file system
// reports it, and one fstatat (relative to the open directory) per entry whose size and time are wanted.
#include "platform/dir_walker.h"
#include "platform/dir_walker_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wrenly::platform {

namespace {

double mtime_of(const struct stat& st) {
#if defined(__APPLE__)
  return static_cast<double>(st.st_mtimespec.tv_sec) + static_cast<double>(st.st_mtimespec.tv_nsec) * 1e-9;
#else
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
#endif
}

void fill_stat(DirEntry& e, const struct stat& st) {
  e.has_stat = true;
  e.size = static_cast<uint64_t>(st.st_size);
  e.mtime = mtime_of(st);
}

// Classifies a link by its target: a link to a directory is a directory link (never descended);
// a link to anything else is a file whose size and time are the target's; a dangling link has no stat.
void classify_link(int dirfd, const char* name, DirEntry& e, bool want) {
  e.is_link = true;
  struct stat st;
  if (fstatat(dirfd, name, &st, 0) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    e.is_dir = true;
    return;
  }
  if (want) fill_stat(e, st);
}

}  // namespace

namespace detail {

DirListing list_one(const std::string& path, const ListOptions& options, bool follow_link) {
  DirListing listing;
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!follow_link) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    int err = errno;
    listing.error = std::strerror(err);
    listing.not_found = (err == ENOENT || err == ENOTDIR);
    return listing;
  }
  struct stat dst;
  if (::fstat(fd, &dst) == 0) listing.mtime = mtime_of(dst);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int err = errno;
    ::close(fd);
    listing.error = std::strerror(err);
    return listing;
  }
  const bool filter = static_cast<bool>(options.want_stat);
  for (;;) {
    errno = 0;
    struct dirent* de = ::readdir(d);
    if (!de) {
      if (errno != 0) {
        listing.error = std::strerror(errno);
        ::closedir(d);
        listing.entries.clear();
        return listing;
      }
      break;
    }
    const char* name = de->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    DirEntry e;
    e.name = name;
    const bool want = !filter || options.want_stat(e.name);
    struct stat st;
    unsigned char type = DT_UNKNOWN;
#ifdef _DIRENT_HAVE_D_TYPE
    type = de->d_type;
#endif
    switch (type) {
      case DT_DIR:
        e.is_dir = true;
        if (want && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) fill_stat(e, st);
        break;
      case DT_LNK:
        classify_link(fd, name, e, want);
        break;
      case DT_REG:
        if (want && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) fill_stat(e, st);
        break;
      default:
        // Type unknown to the file system (or a device, pipe or socket): ask.
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) break;  // vanished
        if (S_ISLNK(st.st_mode)) {
          classify_link(fd, name, e, want);
        } else {
          e.is_dir = S_ISDIR(st.st_mode);
          if (want) fill_stat(e, st);
        }
        break;
    }
    listing.entries.push_back(std::move(e));
  }
  ::closedir(d);  // also closes fd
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
