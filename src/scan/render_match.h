// Render matching of one project: which audio files are its renders, which are shown with it, and
// which are only counted.
//
// Sources, in the order a row lists them: files the user linked ("manual"), files beside the project
// ("local"), and candidates from the export folders that the audio index offers ("export_folder").
// Within that: linked first, then matched, higher score, file name. The primary render is the first
// matched file. A row lists, besides it, every linked and matched file, renders of other versions,
// and the best OTHER_AUDIO_EVIDENCE_LIMIT local files with name evidence, with at most
// EXPORT_FOLDER_LISTED_LIMIT renders of other versions from the export folders; weaker files
// (local files without evidence, export-folder candidates that are not matched) are only counted in
// other_audio_omitted, and the export-folder ones are remembered as claimed, so they never become
// audio-only rows. The complete list is computed on demand for one project (all_project_audio).
#pragma once

#include "scan/audio_index.h"
#include "scan/beat_row.h"
#include "scan/project_walk.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace wrenly::scan {

// At most this many local files without a match are listed (best scores first).
inline constexpr size_t OTHER_AUDIO_EVIDENCE_LIMIT = 50;
// At most this many renders of other versions from the export folders are listed with a project
// (best first; a loose name can fit thousands): the rest are counted and claimed like weak
// candidates. Matched files are all listed: render ownership weighs every claim.
inline constexpr size_t EXPORT_FOLDER_LISTED_LIMIT = 50;

// The audio beside one folder's projects, read once for all of them.
struct FolderAudio {
  std::vector<AudioMeta> local;                // by name, one per resolved path
  std::vector<detail::CompactName> compact;    // the same, for cheap bounds
  std::unordered_set<std::string> reals;       // resolved paths of every local file
  uint64_t signature = 0;                      // names, sizes and times of the files
};
FolderAudio read_folder_audio(const ProjectFolder& folder);

// One project as the matching sees it.
struct ProjectToMatch {
  const NameForms* forms = nullptr;
  double mtime = 0;
  const std::string* folder_real = nullptr;
  const std::vector<std::string>* linked = nullptr;  // the beat's linked files, or null
  const FolderAudio* audio = nullptr;
};

// What a row takes from matching.
struct ProjectMatch {
  std::vector<ExportEntry> exports;      // the primary render (zero or one)
  std::vector<ExportEntry> other_audio;  // the listed files
  int64_t omitted = 0;                   // files left out of the list
  std::vector<AudioFileRef> claimed;     // export-folder candidates left out of the list
};

struct MatchCounters {
  ScoreCounters scores;
  int64_t local_audio = 0;
  int64_t export_candidates = 0;
  int64_t screened = 0;
  int64_t omitted = 0;
  void add(const MatchCounters& o);
};

ProjectMatch match_project(const ProjectToMatch& p, AudioCandidateGatherer* gatherer, MatchCounters& counters);

// Every audio file of the project in list order, nothing left out (the primary render first when
// there is one), as matching sees them now.
std::vector<ExportEntry> all_project_audio(const ProjectToMatch& p, AudioCandidateGatherer* gatherer);

// Results of earlier scans, reused while nothing they depend on changed: the project file (path,
// size, time), the audio beside it, the files the user linked, and the audio index. A result is
// kept as the row built from it (exports, other audio, omitted count and claimed files are the
// result), which the scan hands on unchanged when nothing else about the project changed either.
class MatchMemo {
 public:
  struct Key {
    std::string path;
    uint64_t size = 0;
    double mtime = 0;
    uint64_t folder_audio = 0;
    uint64_t audio_index = 0;
    std::vector<std::string> linked;
    bool operator==(const Key&) const = default;
  };
  // The remembered row when its key is unchanged (the project then counts as seen).
  BeatRowPtr find(const Key& key);
  void store(const Key& key, BeatRowPtr row);
  // Forgets projects not seen since the last sweep (a full scan, which sees every project, calls it
  // at its end).
  void sweep();
  size_t size() const;

 private:
  struct Slot {
    Key key;
    BeatRowPtr row;
    bool used = false;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Slot> slots_;  // by project path
};

}  // namespace wrenly::scan
