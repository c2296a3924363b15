// The platform-neutral part of the directory walker: the top-down, depth-first loop and path joining.
// Included only by dir_walker_posix.cpp and dir_walker_win.cpp, which provide list_directory().
#pragma once

#include "platform/dir_walker.h"

#include <utility>

namespace wrenly::platform::detail {

// Provided by each platform: lists one directory; follow_link false refuses a path whose last
// component is a link (the walk's defence against a folder replaced by a link meanwhile).
DirListing list_one(const std::string& path, const ListOptions& options, bool follow_link);

inline bool is_separator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

inline std::string join_path_impl(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!out.empty() && !is_separator(out.back())) out += kPathSeparator;
  out.append(name);
  return out;
}

inline bool walk_tree_impl(const std::string& root, const std::function<void(WalkDir&)>& visit,
                           const ListOptions& options) {
  // Explicit stack of folders still to visit: deep trees cannot exhaust the call stack, and only one
  // directory is open at any time.
  std::vector<std::string> pending;
  pending.push_back(root);
  bool root_listed = false;
  bool first = true;
  while (!pending.empty()) {
    std::string path = std::move(pending.back());
    pending.pop_back();
    DirListing listing = list_one(path, options, /*follow_link=*/first);
    if (!listing.ok) {
      first = false;
      continue;  // unreadable or vanished: skipped silently
    }
    if (first) root_listed = true;
    first = false;
    WalkDir dir;
    dir.path = std::move(path);
    dir.mtime = listing.mtime;
    dir.entries = std::move(listing.entries);
    for (const auto& e : dir.entries)
      if (e.is_dir && !e.is_link) dir.descend.push_back(e.name);
    visit(dir);
    // Push in reverse so the first name is visited next.
    for (auto it = dir.descend.rbegin(); it != dir.descend.rend(); ++it)
      pending.push_back(join_path_impl(dir.path, *it));
  }
  return root_listed;
}

}  // namespace wrenly::platform::detail
