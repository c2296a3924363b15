// The project index file is written off the path of the request or scan that produced the rows: a
// scan hands its rows to the writer ("wrenly-index-writer") and returns. The writer writes the
// latest rows handed to it (rows handed in while it writes replace each other) and remembers what
// it wrote, so the next incremental pass takes its base from memory instead of reading the file.
// Once a file of this version is written, the older project_index_v060.json beside it goes: it was
// read once, for the upgrade.
#pragma once

#include "scan/beat_row.h"
#include "util/clock.h"
#include "util/json.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace wrenly::scan {

// Rows of one completed scan, as the file will hold them.
struct IndexFileContent {
  std::string path;
  BeatRowsPtr rows;
  util::OrderedJson scan_meta;
  util::Json scan_key;
  double mark = 0;  // when the scan that made the rows started (wall clock)
};

class IndexFileWriter {
 public:
  explicit IndexFileWriter(util::Clock& clock) : clock_(clock) {}
  ~IndexFileWriter();

  // Queues the content; the writer thread starts when none runs.
  void submit(IndexFileContent content);
  // Waits until everything handed in is on disk (or failed). Tests, benchmarks and shut-down.
  void flush();

  // The rows and mark of the file at path for scan_key: what was handed in last when it is not
  // written yet, else what was written when the file on disk is still that one. None otherwise.
  struct Base {
    BeatRowsPtr rows;
    double mark = 0;
  };
  std::optional<Base> known_base(const std::string& path, const util::Json& scan_key) const;

 private:
  void run();

  util::Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::optional<IndexFileContent> pending_;
  std::optional<IndexFileContent> in_flight_;  // being written now
  bool running_ = false;
  // The last content on disk, with the file's time and size after writing it.
  std::optional<IndexFileContent> written_;
  double written_mtime_ = 0;
  uint64_t written_size_ = 0;
};

}  // namespace wrenly::scan
