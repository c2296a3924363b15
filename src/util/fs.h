// File helpers. Paths are UTF-8 strings in the program; std::filesystem only at this edge.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wrenly::util {

std::filesystem::path to_path(std::string_view utf8);
std::string from_path(const std::filesystem::path& p);

// Whole file as bytes; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string& path);
// Whole file as bytes; throws std::runtime_error naming the path and the reason.
std::string read_file_or_throw(const std::string& path);

// Writes data to a uniquely named temporary file in the target's folder (prefix + random + suffix),
// flushes and fsyncs it, then renames it over target. The temporary file never survives:
// on any failure it is removed and std::runtime_error is thrown; the old target is untouched.
void atomic_write(const std::string& target, std::string_view data,
                  std::string_view tmp_prefix = ".wrenly_", std::string_view tmp_suffix = ".tmp");

// Creates an empty, uniquely named file in dir (prefix + random + suffix) and answers its path;
// throws std::runtime_error when none can be created.
std::string create_unique_file(const std::string& dir, std::string_view prefix, std::string_view suffix);
// Forces a finished file to disk and moves it over target (replacing it). Throws
// std::runtime_error; the caller removes the file when this fails.
void commit_file(const std::string& finished, const std::string& target);

bool file_exists(const std::string& path);   // a regular file (links followed)
bool dir_exists(const std::string& path);    // a directory (links followed)
bool path_exists(const std::string& path);   // anything (links followed)

struct FileStat {
  bool exists = false;
  bool is_dir = false;
  bool is_file = false;
  uint64_t size = 0;
  double mtime = 0;  // seconds since the epoch, with fraction
};
FileStat stat_path(const std::string& path);  // follows links
// The path itself is a symbolic link (on Windows: any reparse point); false when it does not exist.
bool is_symlink(const std::string& path);
// Sets the modification time (seconds since the epoch).
bool set_mtime(const std::string& path, double mtime);
// An absolute, normalised path with every existing link followed (on Windows also junctions and
// mount points, with the letter case the disk keeps); the part that does not exist is kept as written.
std::string resolve_links(const std::string& absolute);
// std::fopen for a UTF-8 path (on Windows through the wide API, whatever the code page).
std::FILE* open_file(const std::string& path, const char* mode);

// Last path component and the extension (with dot, as written) of a '/' or '\\' separated path.
std::string base_name(std::string_view path);
std::string dir_name(std::string_view path);
std::string extension(std::string_view path);
std::string stem(std::string_view path);
std::string path_join(std::string_view a, std::string_view b);

}  // namespace wrenly::util
