// Writing zip archives that appear whole or not at all: the archive is built in a uniquely named
// temporary file beside its target and moved into place only when complete.
#pragma once

#include <list>
#include <string>
#include <string_view>

struct zip;

namespace wrenly::util {

// Deflate levels: audio is already compressed, so a fast level; text and the rest the usual one.
// ZIP_LEVEL_STORE keeps the bytes as they are.
inline constexpr int ZIP_LEVEL_STORE = 0;
inline constexpr int ZIP_LEVEL_FAST = 1;
inline constexpr int ZIP_LEVEL_DEFAULT = 6;

class ZipWriter {
 public:
  // Claims a temporary file in dir named prefix + random + suffix. Throws std::runtime_error.
  ZipWriter(const std::string& dir, std::string_view tmp_prefix, std::string_view tmp_suffix);
  // An archive never committed is discarded and its temporary file removed.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Entries ("/"-separated names, UTF-8). Files are read when the archive is written; every add
  // throws std::runtime_error naming the entry and the reason.
  void add_file(const std::string& entry, const std::string& source_path, int level = ZIP_LEVEL_DEFAULT);
  void add_bytes(const std::string& entry, std::string data, int level = ZIP_LEVEL_DEFAULT);
  void add_directory(const std::string& entry);

  // Writes the archive, forces it to disk and moves it over target. On failure the temporary file is
  // removed and std::runtime_error is thrown.
  void commit(const std::string& target);
  const std::string& temp_path() const { return tmp_; }

 private:
  void discard();
  [[noreturn]] void fail(const std::string& what);

  std::string tmp_;
  zip* archive_ = nullptr;
  std::list<std::string> buffers_;  // bytes of add_bytes entries, alive until the archive is written
};

// A file name Windows would take for a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, any case,
// with or without an extension) gets "_" after the reserved part: "con.txt" becomes "con_.txt".
std::string guard_reserved_device_name(std::string_view name);

}  // namespace wrenly::util
