// Cover art of a project: an image beside it, found from the folder's listing.
#pragma once

#include "platform/dir_walker.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace wrenly::scan {

// The images of one folder listing, asked once per project of the folder.
class CoverIndex {
 public:
  explicit CoverIndex(const std::vector<platform::DirEntry>& entries);
  // "{base}.png" ... "{base}-cover.webp", then "cover", "artwork" and "folder" images, then the first
  // visible image of the folder by name; "" when none.
  std::string find(const std::string& folder, std::string_view project_base) const;

 private:
  std::unordered_set<std::string> images_;  // image files present (by name, case folded where files are)
  std::string first_image_;                 // first visible image by name, "" when none
};

// The same from a fresh listing of folder_path. "" when none.
std::string find_cover_art(const std::string& folder_path, std::string_view project_base = "");

}  // namespace wrenly::scan
