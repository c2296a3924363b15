/*
 * Turns paths into the keys that norm_resolved_path gives for their resolved form, memoising
 * resolution so a pass touches the disk as little as it can. folder and project look first at the
 * walk's listed folders, whose resolved path and link names are already known, and otherwise fall
 * back to resolved. resolved caches every absolute path it resolves and, off Windows, builds each
 * one from its parent's cached result. Both caches live as long as the object.
 */
#include "scan/path_keys.h"

#include "platform/dir_walker.h"
#include "scan/identity.h"
#include "util/fs.h"
#include "util/paths.h"

#include <algorithm>

namespace wrenly::scan {

namespace {

#ifdef _WIN32
constexpr bool kThroughParent = false;
#else
constexpr bool kThroughParent = true;
#endif

bool plain_name(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

const ListedFolder* PathKeys::listed(const std::string& folder) const {
  if (!walk_) return nullptr;
  auto it = walk_->listed.find(folder);
  return it == walk_->listed.end() ? nullptr : &it->second;
}

// resolve_path of an absolute, normalised path.
const std::string& PathKeys::resolved(const std::string& absolute) {
  auto it = resolved_.find(absolute);
  if (it != resolved_.end()) return it->second;
  std::string real;
  const std::string parent = util::dir_name(absolute);
  const std::string name = util::base_name(absolute);
  // parent != absolute stops the recursion at a root, whose dir_name is itself.
  if (kThroughParent && plain_name(name) && !parent.empty() && parent != absolute) {
    const std::string through = platform::join_path(resolved(parent), name);
    // Joining the name to the resolved parent is only exact when the name is not a link itself; a
    // link is resolved whole instead.
    real = util::is_symlink(through) ? util::resolve_path(absolute) : util::normpath(through);
  } else {
    real = util::resolve_path(absolute);
  }
  return resolved_.emplace(absolute, std::move(real)).first->second;
}

std::string PathKeys::folder(std::string_view path) {
  // An empty path stands for the current folder, so "" and "." share one cache entry.
  const std::string p(path.empty() ? std::string_view(".") : path);
  auto it = folders_.find(p);
  if (it != folders_.end()) return it->second;
  const ListedFolder* f = listed(p);
  std::string key = norm_resolved_path(f ? f->real : resolved(util::abspath(p)));
  return folders_.emplace(p, std::move(key)).first->second;
}

std::string PathKeys::project(std::string_view path) {
  const std::string p(path.empty() ? std::string_view(".") : path);
  const std::string name = util::base_name(p);
  const std::string dir = util::dir_name(p);
  // Requiring join_path(dir, name) == p rejects paths that would not split back exactly, such as
  // those with doubled or trailing separators.
  if (plain_name(name) && !dir.empty() && platform::join_path(dir, name) == p) {
    if (const ListedFolder* f = listed(dir)) {
      if (std::find(f->links.begin(), f->links.end(), name) == f->links.end())
        return norm_resolved_path(platform::join_path(f->real, name));
    }
  }
  return norm_resolved_path(resolved(util::abspath(p)));
}

}  // namespace wrenly::scan
