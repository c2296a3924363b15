// Names of the files an export writes, unique within one archive or pack: beats whose folders
// coincide share the folder, but never a file name (letter case ignored, as Windows does).
#pragma once

#include <string>
#include <unordered_set>

namespace wrenly::exports {

class EntryNames {
 public:
  // folder/name, or folder/"stem (2).ext", "stem (3).ext", ... when taken. folder may be empty.
  std::string file(const std::string& folder, const std::string& name);
  // folder/stem + ext, or folder/stem-2 + ext, ... when taken.
  std::string numbered(const std::string& folder, const std::string& stem, const std::string& ext);

 private:
  bool claim(const std::string& full);
  std::unordered_set<std::string> taken_;
};

// The name a file is stored under: its base name (trailing separators removed; "item" when empty),
// with a reserved device name guarded.
std::string stored_file_name(const std::string& path);

}  // namespace wrenly::exports
