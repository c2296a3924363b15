// File operations on the user's behalf: renaming a project (and its main render), copying a
// project into a new sibling version, moving a project (and its main render) to another library
// folder, and linking an audio file to a beat by hand. The beat's metadata travels with the file:
// a beat id is its path, so the record is stored under the new id too, its path aliases learn the
// new path, and every reference to a moved render (hand links, render records, the preferred
// version) is rewritten in the same save.
//
// Files are never overwritten: renames and moves fail when the target exists at the moment of the
// operation, also when it appeared after the route's own check (platform/fs_ops.h).
#pragma once

#include "web/http.h"

#include <array>
#include <string>
#include <string_view>

namespace wrenly::api {

// At most this many characters of a new file name (without the extension).
inline constexpr size_t SAFE_STEM_MAX_CHARS = 140;
// Shown after "could not rename {name}: " when the system refused the rename for lack of permission.
inline constexpr const char* RENAME_PERMISSION_HINT = "Close the project in your DAW and try again.";

// A new file name from user text: runs of < > : " / \ | ? * and control characters become one
// space, runs of white space one space, spaces and dots are removed from both ends, and at most
// SAFE_STEM_MAX_CHARS characters are kept (with the ends cleaned again after the cut).
std::string safe_rename_stem(std::string_view text);

struct RenameResult {
  bool ok = false;
  std::string error;     // on failure
  std::string old_path;
  std::string new_path;  // the target ("" when there is none)
  bool unchanged = false;
};

// Renames a file to new_stem (made safe) keeping its folder and extension. The same name answers
// success with `unchanged`; an existing target is never replaced.
RenameResult rename_file_keep_extension(const std::string& path, std::string_view new_stem);

// {"ok", "error" (failure), "old_path", "new_path", "unchanged" (success)}
util::Json rename_result_json(const RenameResult& r);

// True when path lies in (or is) one of the configured library folders (links followed).
bool move_path_inside_beats_roots(const std::string& path);

void register_file_routes(web::Router& router);

}  // namespace wrenly::api
