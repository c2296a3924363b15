// Project tempos for the list: the tempo each FL Studio project states, read in the background and
// kept in the user-data folder by file version (path and modification time), so the list carries a
// tempo for every project without reading thousands of project files per request.
#pragma once

#include "scan/beat_row.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace wrenly::api {

inline constexpr const char* PROJECT_TEMPO_FILE = "project_tempos.json";
// New tempos are written to the file after this many projects were read, and at the end.
inline constexpr size_t PROJECT_TEMPO_SAVE_EVERY = 500;

// Made through std::make_shared (the background reader keeps the object alive).
class ProjectTempos : public std::enable_shared_from_this<ProjectTempos> {
 public:
  // The tempo of one project file, none when it states none or cannot be read.
  using Reader = std::function<std::optional<double>(const std::string& path)>;

  // file: where the tempos are kept (read now, when it exists and is valid).
  ProjectTempos(std::string file, Reader reader);
  ~ProjectTempos();
  ProjectTempos(const ProjectTempos&) = delete;
  ProjectTempos& operator=(const ProjectTempos&) = delete;

  // The tempo read from this version of the project, none when it is unknown or states none.
  std::optional<double> find(const std::string& flp_path, double modified) const;
  // Reads the FL Studio projects of rows whose version was not read yet, on a background thread
  // ("WrenlyTempoReader"); a list handed in while it runs is read after the current one. The same
  // list handed in again is not read again.
  void refresh(scan::BeatRowsPtr rows);
  // The same work on the calling thread.
  void refresh_now(const scan::BeatRows& rows);
  // Moves whenever newly read tempos became known.
  int64_t version() const;
  bool busy() const;
  const std::string& file() const { return file_; }

 private:
  struct Known {
    double modified = 0;
    std::optional<double> bpm;
  };
  void load();
  void save();

  std::string file_;
  Reader reader_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Known> known_;
  int64_t version_ = 0;
  bool running_ = false;
  scan::BeatRowsPtr pending_;
  std::weak_ptr<const scan::BeatRows> last_;
};

// The process-wide tempos, kept in the current user-data folder, read by the FL Studio project
// reader (a new instance when the user-data folder changes).
std::shared_ptr<ProjectTempos> project_tempos();

}  // namespace wrenly::api
