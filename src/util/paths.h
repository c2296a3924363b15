// Path comparison. Paths are compared after full resolution and, on Windows, case folding.
#pragma once

#include <string>
#include <string_view>

namespace wrenly::util {

// Lexical normalisation: collapses ".", ".." and repeated separators; on Windows '/' becomes '\\'.
// Keeps a trailing component as written; never touches the disk.
std::string normpath(std::string_view p);
// Absolute, lexically normalised (relative paths are taken against the working folder).
std::string abspath(std::string_view p);
// Absolute with every existing link followed (the missing tail kept lexically).
std::string resolve_path(std::string_view p);
// The comparison key of a path: resolve_path, and on Windows case-folded.
std::string path_key(std::string_view p);
// Comparison key of a path without touching the disk (normpath, Windows case folding).
std::string lexical_key(std::string_view p);
// Path with '/' separators (beat ids and portable keys).
std::string forward_slashes(std::string_view p);

// True when `path` is `root` or lies under it, comparing whole components of already
// resolved (or at least normalised) texts: "/lib2" is not under "/lib".
bool is_under_resolved(std::string_view path, std::string_view root);
// Resolves both sides first.
bool is_path_under_root(std::string_view path, std::string_view root);

bool same_path(std::string_view a, std::string_view b);

// Windows folds case in path comparisons; POSIX does not.
constexpr bool kPathsFoldCase =
#ifdef _WIN32
    true;
#else
    false;
#endif

}  // namespace wrenly::util
