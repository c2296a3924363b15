// Row and folder keys (norm_project_path) for many paths at once. A pass keys every row of its base
// list several times; resolving each path on the disk again made that most of an incremental pass.
#pragma once

#include "scan/project_walk.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace wrenly::scan {

// Gives exactly what norm_project_path gives, touching the disk far less:
// - a folder the walk listed is known from the walk (where it resolves to, and which of its entries
//   are links), so a project in it is keyed without touching the disk unless it is itself a link;
// - any other path is resolved through its resolved parent folder, remembered, and one check of
//   whether its own name is a link (Windows, where the system resolves a whole path in one call,
//   remembers whole paths instead).
// Meant for one pass: the disk may change afterwards.
class PathKeys {
 public:
  explicit PathKeys(const ProjectWalk* walk = nullptr) : walk_(walk) {}
  std::string folder(std::string_view path);
  std::string project(std::string_view path);

 private:
  const ListedFolder* listed(const std::string& folder) const;
  const std::string& resolved(const std::string& absolute);

  const ProjectWalk* walk_;
  std::unordered_map<std::string, std::string> resolved_;  // absolute path -> resolved path
  std::unordered_map<std::string, std::string> folders_;   // folder as written -> key (rows share folders)
};

}  // namespace wrenly::scan
