// Directory listing and top-down tree walks that never follow directory links.
//
// A link to a directory (a symbolic link; on Windows also a junction, mount point or any other
// name-surrogate reparse point) is listed as an entry with is_dir and is_link set, and a walk never
// descends into it. Each entry carries its size and modification time: on Windows they come from the
// directory listing itself (no extra call per file); on POSIX from one fstatat per entry that asks
// for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::platform {

struct DirEntry {
  std::string name;        // the entry's own name (no folder part)
  bool is_dir = false;     // a directory, or a link to one (then is_link is set too)
  bool is_link = false;    // a symbolic link, junction or other name-surrogate reparse point
  bool has_stat = false;   // size and mtime are known (false: not asked for, or the entry vanished)
  uint64_t size = 0;       // bytes; for links to files, the target's size
  double mtime = 0;        // modification time, seconds since the epoch
};

struct ListOptions {
  // Which entries need size and mtime (links to directories never get them). Empty: all of them.
  // Entries left out have has_stat false; skipping them saves one system call per entry on POSIX.
  std::function<bool(std::string_view name)> want_stat;
};

// One directory, with the directory's own modification time.
struct DirListing {
  bool ok = false;
  std::string error;       // why the directory could not be listed
  bool not_found = false;  // it does not exist (or vanished) rather than being unreadable
  double mtime = 0;        // the directory's own modification time (0 when unknown)
  std::vector<DirEntry> entries;  // in the order the system lists them; "." and ".." left out
};

// Lists one directory (links in `path` itself are followed).
DirListing list_directory(const std::string& path, const ListOptions& options = {});

// What a walk visitor sees for each directory.
struct WalkDir {
  std::string path;                // root, or root joined with the relative names by the platform separator
  double mtime = 0;                // the directory's own modification time
  std::vector<DirEntry> entries;   // every entry, listing order
  // The real subdirectories (links excluded), listing order. The visitor may remove or reorder
  // names; the walk descends into exactly these, in this order, depth first.
  std::vector<std::string> descend;
};

// Walks the tree below root top-down, depth first, calling visit once per directory, the root
// first. Directories that cannot be listed are skipped silently (root included: then nothing is
// visited and the result is false). An exception thrown by visit ends the walk and propagates.
bool walk_tree(const std::string& root, const std::function<void(WalkDir&)>& visit,
               const ListOptions& options = {});

// root + separator + name, without doubling a trailing separator.
std::string join_path(std::string_view dir, std::string_view name);

// The platform's path separator.
constexpr char kPathSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

}  // namespace wrenly::platform
