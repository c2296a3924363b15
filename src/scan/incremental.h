// The incremental scan: rescans only the project folders that changed since the last scan and
// merges the result into the previous row list.
//
// Base list and mark: the rows of the project index file when it is valid, else the rows in
// memory; the mark is the moment the scan that produced them started (so a project saved while a
// long scan ran is still looked at), never later than the file's write or the rows' publication.
// A folder is a candidate when a project of the base list in it is gone or has another time, or
// when the folder's own time is at or after the mark (less INCREMENTAL_MARK_SLACK seconds) and it
// holds a project. The roots are walked once; candidates are rescanned by the full scan's machinery
// and everything else keeps its row. With nothing to rescan the base list is published again and the
// project index file is left alone. Without a base list or a mark the pass is a full scan.
#pragma once

#include "scan/project_scan.h"
#include "settings/settings.h"

#include <functional>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::scan {

// Folders whose time is this much before the mark still count as changed: file systems with
// coarse times (2 seconds on FAT) and whole-second start times.
inline constexpr double INCREMENTAL_MARK_SLACK = 2.0;
// A project whose time differs from its row's by more than this was saved again.
inline constexpr double INCREMENTAL_MTIME_TOLERANCE = 1.0;

// The previous row list and the mark to look for changes after.
struct IncrementalBase {
  BeatRowsPtr rows;        // null when there is none
  double mark = 0;         // wall clock, seconds since the epoch; 0 when unknown
  bool from_file = false;  // the rows came from the project index file
};

// The folders an incremental pass rescans: those whose own time is at or after the mark (less
// INCREMENTAL_MARK_SLACK seconds) and that hold a project, those that hold a project but none of the
// base list (renamed, moved or unpacked folders keep their old time), and those where a project of
// the base list is gone or has another time. The scan walks the roots once and asks this filter at
// each folder.
class ChangedFolders final : public FolderFilter {
 public:
  ChangedFolders(const BeatRows& base, double mark);
  bool look_into(const platform::WalkDir& dir, const std::string& real, const std::string& key) override;

 private:
  struct Known {
    std::string name;  // file name of the project
    double modified = 0;
  };
  double threshold_;
  static std::string written_key(std::string_view folder);
  // Folder as the walk that found its projects wrote it (written_key) -> its base projects. The same
  // walk writes it the same way; a folder reached under another text counts as unknown, and is
  // rescanned when it holds a project.
  std::unordered_map<std::string, std::vector<Known>> known_;
};

// Where an incremental pass gets its scanner. Empty: the process-wide scanner.
struct IncrementalEnv {
  ProjectScanner* scanner = nullptr;
};

// The base list and mark of the scanner (the file first, then memory).
IncrementalBase incremental_base(ProjectScanner& scanner);

// The incremental scan; answers the published rows (what the memory cache holds afterwards).
// Throws what the scan throws (nothing is published then).
BeatRowsPtr scan_beats_incremental(bool fast, const IncrementalEnv& env);
// The process-wide scanner's incremental scan.
BeatRowsPtr scan_beats_incremental(bool fast = true);

}  // namespace wrenly::scan
