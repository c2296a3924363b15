// A file opened for reading, and what the system says about the file that was opened. Checking a
// path and opening it afterwards leaves a window in which the name can be pointed elsewhere; the
// answer is to open first, then judge the file that was actually opened by its resolved path, and
// read only from that open file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace wrenly::platform {

class OpenedFile {
 public:
  virtual ~OpenedFile() = default;
  // Size in bytes and modification time (seconds since the epoch) of the open file.
  virtual uint64_t size() const = 0;
  virtual double mtime() const = 0;
  // The absolute path of the file that was opened, links resolved; "" when the system cannot tell
  // (or the file was removed after opening). Judge access by this, not by the name asked for.
  virtual std::string resolved_path() const = 0;
  // Reads up to n bytes from offset: the count read, 0 at the end, -1 on failure. Safe to call from
  // several threads at once.
  virtual int64_t read_at(uint64_t offset, char* buf, size_t n) const = 0;
};

// Opens a regular file for reading (links followed); null when it does not exist, is not a regular
// file or cannot be opened.
std::shared_ptr<const OpenedFile> open_for_reading(const std::string& path);

}  // namespace wrenly::platform
