// Test fixtures: temporary folders and file trees with chosen modification times.
#pragma once

#include <string>
#include <string_view>

namespace wrenly::test {

// A fresh folder removed (with its content) when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Absolute path of a relative name inside the folder.
  std::string file(std::string_view rel) const;
  // Writes a file (creating folders); mtime > 0 sets its modification time (seconds since the epoch).
  std::string write(std::string_view rel, std::string_view content = "", double mtime = 0) const;
  std::string mkdir(std::string_view rel) const;
  std::string read(std::string_view rel) const;
  bool exists(std::string_view rel) const;

 private:
  std::string path_;
};

// Captures runtime-log events while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  bool contains(std::string_view text) const;
  size_t count(std::string_view text) const;
  std::string all() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace wrenly::test
