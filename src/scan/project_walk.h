// The walk of the project roots: which folders are descended into, and what each folder that holds
// projects offers the matching (its projects, the audio beside them, its images).
#pragma once

#include "platform/dir_walker.h"
#include "scan/cover_art.h"
#include "settings/settings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace wrenly::scan {

using FolderKeys = std::unordered_set<std::string>;

// A project file or bundle found by the walk.
struct FoundProject {
  platform::DirEntry entry;
  std::string path;  // as found
  std::string real;  // resolved
  std::string key;   // norm_resolved_path of real: the same project under two roots is walked once
};

// A folder that holds projects.
struct ProjectFolder {
  std::string path;        // as found
  std::string real;        // resolved
  std::string rel_folder;  // display path: the root's name joined with the path below the root
  bool is_perfection = false;
  bool is_favs = false;
  std::vector<FoundProject> projects;              // files by name, then bundles by name
  std::vector<platform::DirEntry> audio;           // the audio files beside them, by name
  std::shared_ptr<const CoverIndex> cover;
};

// Which folders a walk looks into (incremental passes); the others are walked through.
class FolderFilter {
 public:
  virtual ~FolderFilter() = default;
  // dir is the folder as listed, real its resolved path, key its folder key (project_folder_key).
  virtual bool look_into(const platform::WalkDir& dir, const std::string& real, const std::string& key) = 0;
};

// Looks into the folders of a fixed set of folder keys.
class CandidateFolders final : public FolderFilter {
 public:
  explicit CandidateFolders(const FolderKeys& keys) : keys_(keys) {}
  bool look_into(const platform::WalkDir&, const std::string&, const std::string& key) override {
    return keys_.count(key) > 0;
  }

 private:
  const FolderKeys& keys_;
};

// A folder the walk listed: where it resolves to, and the names of its entries that are links.
struct ListedFolder {
  std::string real;
  std::vector<std::string> links;
};

struct ProjectWalk {
  std::vector<ProjectFolder> folders;  // in walk order
  std::unordered_map<std::string, ListedFolder> listed;  // every folder listed, by its path as listed
  int64_t directories = 0;
  int64_t checked = 0;  // folders passed (with a filter)
  int64_t skipped = 0;  // folders the filter left out
  FolderKeys visited;      // keys of every folder passed (with a filter)
  FolderKeys looked_into;  // keys of the folders the filter looked into
};

// Walks each root in order, top-down and depth first, never following links to directories. A
// folder is descended into unless its name starts with ".", it is a project bundle, or an exclusion
// pattern of the settings is found in its name or its path below the root. With a filter, only the
// folders it accepts are looked into.
ProjectWalk walk_project_roots(const std::vector<std::string>& roots, const settings::Values& values,
                               FolderFilter* filter = nullptr);

// True when an exclusion pattern of the settings is found in the folder's name or its path below
// the root ("/" separated).
bool folder_is_excluded(const settings::Values& values, std::string_view name, std::string_view rel_path);

}  // namespace wrenly::scan
