// Audio-match scoring: how strongly one audio file looks like a render of one project.
//
// Everything here is name and date arithmetic on pre-tokenized names (NameForms); the only disk
// access is the stat (and link resolution) of an audio file when its record is built, and of a
// project when its modification time is not handed in.
#pragma once

#include "scan/export_entry.h"
#include "scan/tokens.h"
#include "util/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::scan {

// The scan keeps an export-folder candidate only from this score on (or when it is matched).
inline constexpr double AUDIO_KEEP_SCORE = 58.0;

// Verdict labels.
inline constexpr std::string_view LABEL_EXACT = "exact";
inline constexpr std::string_view LABEL_STRONG = "strong";
inline constexpr std::string_view LABEL_POSSIBLE = "possible";
inline constexpr std::string_view LABEL_NO_PROJECT_MATCH = "no project match";
inline constexpr std::string_view LABEL_OTHER = "other";
inline constexpr std::string_view LABEL_DIFFERENT_VERSION = "different version render";
// Not a match: project and file name state different tempos ("145bpm" against "160bpm").
inline constexpr std::string_view LABEL_DIFFERENT_TEMPO = "different tempo";
inline constexpr std::string_view LABEL_LINKED = "linked";
inline constexpr std::string_view LABEL_RENDREL = "rendrel";
inline constexpr std::string_view LABEL_AUDIO_ONLY = "audio only";

// One audio file, tokenized once. The audio index is a list of these; records are never changed
// after they are built.
struct AudioMeta {
  AudioFileRef file;            // name, paths, size and time: shared with every row that lists the file
  std::string folder;           // directory part of path
  std::string folder_realpath;  // folder with links resolved, absolute
  std::string stem;             // filename without its last extension
  uint64_t size_bytes = 0;
  NameForms forms;              // the stem tokenized

  const std::string& filename() const { return file->filename; }  // base name with extension
  const std::string& path() const { return file->path; }          // as found
  const std::string& realpath() const { return file->realpath(); }  // links resolved, absolute
  double modified() const { return file->modified; }              // seconds since the epoch
  double size_mb() const { return file->size_mb; }                // bytes / 1048576, one decimal

  const std::string& name_norm() const { return forms.loose; }  // loose tokens joined
  const std::string& name_core() const { return forms.core; }   // core tokens joined; may be empty
  // The token set: the core tokens, or the loose tokens when there is no core token (distinct, sorted).
  std::vector<std::string> tokens() const;
};

// Builds a record from what a directory listing already knows (no disk access).
AudioMeta make_audio_meta(std::string path, std::string folder, std::string realpath, std::string folder_realpath,
                          std::string filename, uint64_t size_bytes, double mtime);
// Stats and resolves the file; none when it cannot be stat-ed.
std::optional<AudioMeta> audio_meta_from_path(const std::string& path);

// The file name without its last extension, and that extension ("" when none); a name that only
// starts with dots has no extension (".wav" stays whole).
std::string_view split_stem(std::string_view filename);
std::string_view split_ext(std::string_view filename);

// Name evidence: whether shared tokens are enough to say two names are the same song, and why.
struct Evidence {
  bool has = false;
  std::string reason;
};
Evidence audio_match_evidence(const std::vector<std::string>& proj_tokens, const std::vector<std::string>& audio_tokens,
                              std::string_view proj_core = "", std::string_view audio_core = "",
                              bool folder_match = false);

struct MatchResult {
  double score = 0;        // rounded to one decimal
  bool matched = false;
  std::string_view label;  // one of the labels above or an evidence reason (static text)
};

// Counters for benchmarks and the scan's statistics.
struct ScoreCounters {
  uint64_t scored = 0;      // score computations asked for
  uint64_t pruned = 0;      // ended early: could not reach the threshold
  uint64_t full_ratios = 0; // similarity ratios computed in full
  uint64_t screened = 0;    // candidates set aside by a lookup before any score computation
};

// The highest score a file can get without name evidence and without equal names (ratio 22,
// coverage 12 + 6, same folder 4, date 2).
inline constexpr double MAX_SCORE_WITHOUT_EVIDENCE = 46.0;
// Below this similarity two names are not "very similar".
inline constexpr double VERY_SIMILAR_RATIO = 0.86;

// Scores one audio record against a pre-tokenized project. proj_folder_realpath is the resolved
// folder of the project; proj_mtime its modification time (none: no date bonus).
MatchResult score_audio_match(const NameForms& proj, const AudioMeta& audio, std::string_view proj_folder_realpath,
                              std::optional<double> proj_mtime, ScoreCounters* counters = nullptr);

// The same, but answers none as soon as cheap bounds show that the rounded score stays below
// min_score. Any result it does return is identical to score_audio_match's.
std::optional<MatchResult> score_audio_match_at_least(const NameForms& proj, const AudioMeta& audio,
                                                      std::string_view proj_folder_realpath,
                                                      std::optional<double> proj_mtime, double min_score,
                                                      ScoreCounters* counters = nullptr);

namespace detail {
// A compact copy of what the score bounds need from one audio record, for lookups that keep these
// side by side in one array and look at a record itself only when it may reach their threshold.
struct CompactName {
  static constexpr size_t kMaxIds = 12;
  TokenId ids[kMaxIds]{};      // the record's distinct token ids, sorted (the first n_ids)
  uint8_t n_ids = 0;
  bool complete = false;       // every id fits and every length below is exact
  uint16_t n_tokens = 0;       // length of the ordered token list
  TokenId first_token = 0;
  uint16_t name_len = 0;       // length of core_or_loose()
  uint16_t loose_len = 0;
  bool counts_valid = false;
  uint64_t name_hash = 0;      // hashes of core_or_loose() and of the loose name
  uint64_t loose_hash = 0;
  double modified = 0;
  std::array<uint16_t, 38> char_counts{};
};
CompactName compact_name(const AudioMeta& audio);

// False only when the record surely scores below min_score (rounded); computed from the compact
// copy alone, with the same bounds as score_audio_match_at_least.
bool may_reach_score(const NameForms& proj, const CompactName& audio, bool same_folder,
                     std::optional<double> proj_mtime, double min_score);
// The same with the days between file and project given (none: no date bonus). The bound only
// grows when same_folder is set or days shrink, so the best case of several files of one name
// settles all of them at once.
bool may_reach_score_within(const NameForms& proj, const CompactName& audio, bool same_folder,
                            std::optional<double> days, double min_score);

// What the score of one project against one file name needs in full and is worth keeping for the
// other files of that name: the similarity ratio (negative until computed) and whether one core
// name contains the other (negative until known).
struct NamePairMemo {
  double ratio = -1;
  int contains = -1;
};

// The bounded score for callers that already know whether the file lies in the project's folder
// (the same text comparison of resolved folders). memo, when given, belongs to this project and
// this file's name (the name's forms, not the file): it is read and filled.
std::optional<MatchResult> score_audio_match_at_least(const NameForms& proj, const AudioMeta& audio, bool same_folder,
                                                      std::optional<double> proj_mtime, double min_score,
                                                      ScoreCounters* counters, NamePairMemo* memo = nullptr);
}  // namespace detail

// Convenience form from names and paths: tokenizes proj_name (the project name without extension)
// unless forms are handed in, resolves folder unless folder_realpath is given, and reads the
// project's mtime from proj_path unless proj_mtime is given (a failed stat: no date bonus).
MatchResult score_audio_match(std::string_view proj_name, const std::string& proj_path, const std::string& folder,
                              const AudioMeta& audio, const std::optional<std::string>& folder_realpath = std::nullopt,
                              const NameForms* proj_forms = nullptr, std::optional<double> proj_mtime = std::nullopt);


ExportEntry make_export_entry(const AudioMeta& audio, bool matched = false, std::string_view label = LABEL_OTHER,
                              double score = 0.0, std::string_view source = "scan");
// A Rendrel output: matched, "rendrel", 999.0; none when path is empty or cannot be stat-ed.
std::optional<ExportEntry> make_rendrel_export_entry(const std::string& path);


// True when the audio has the project's core name and lies in the project's folder or below it.
bool is_same_song_render(const AudioMeta& audio, std::string_view proj_core, std::string_view project_folder_realpath);

}  // namespace wrenly::scan
