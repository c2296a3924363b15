// The audio index: every audio file below the configured export folders, as audio meta records.
//
// Builds walk the folders directory by directory and reuse the records of every directory whose
// signature (audio file count, newest file time, total size, the directory's own time) did not
// change since the previous build. A build younger than AUDIO_INDEX_CACHE_TTL with unchanged export
// folders is reused as it is. At most one build runs at a time: build() never waits for another
// (it answers the previous items at once), build_waiting() waits for a running build and uses its
// result. The published cache is immutable and swapped as a whole.
#pragma once

#include "platform/dir_walker.h"
#include "scan/match.h"
#include "util/clock.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wrenly::scan {

inline constexpr std::array<std::string_view, 6> AUDIO_EXTENSIONS = {".m4a", ".mp3", ".ogg", ".wav", ".aiff", ".flac"};
inline constexpr double AUDIO_INDEX_CACHE_TTL = 120.0;
inline constexpr const char* AUDIO_INDEX_THREAD_NAME = "wrenly-audio-index";

// True when the lower-cased last extension of a file name is an audio extension.
bool is_audio_file_name(std::string_view name);

// One export folder in the folder signature: its resolved path, and its mtime and size in whole
// units (none when it cannot be stat-ed).
struct FolderSignatureEntry {
  std::string resolved;
  std::optional<int64_t> mtime;
  std::optional<int64_t> size;
  bool operator==(const FolderSignatureEntry&) const = default;
};
using FolderSignature = std::vector<FolderSignatureEntry>;

// One directory as the last build saw it.
struct DirSignature {
  int64_t audio_files = 0;   // audio file names (also those that could not be stat-ed)
  int64_t newest_mtime = 0;  // newest audio file time, whole seconds
  int64_t total_size = 0;    // bytes of the audio files
  int64_t dir_mtime = 0;     // the directory's own time, whole seconds (0 when unknown)
  bool operator==(const DirSignature&) const = default;
};

struct AudioIndexStats {
  int64_t audio_dirs_checked = 0;
  int64_t audio_dirs_reused = 0;
  int64_t audio_dirs_changed = 0;
  int64_t audio_files_indexed = 0;
};

using AudioMetaPtr = std::shared_ptr<const AudioMeta>;
using AudioItems = std::vector<AudioMetaPtr>;
using AudioItemsPtr = std::shared_ptr<const AudioItems>;

// The published cache. Empty state: no items, ts 0, no signature, no directory signatures, no stats.
struct AudioIndexCache {
  AudioItemsPtr items;  // null until the first build and after a reset
  double ts = 0;        // wall-clock time of the build
  std::optional<FolderSignature> signature;
  std::unordered_map<std::string, DirSignature> dir_signatures;  // resolved directory -> signature
  std::optional<AudioIndexStats> last_stats;
};

struct AudioIndexStatus {
  bool ready = false;     // the index has items, however old
  bool valid = false;     // items present, same folders, younger than the TTL
  bool building = false;  // a build runs or has been requested
  size_t items = 0;
  std::string last_error; // text of the last failed build ("" when none)
  std::optional<AudioIndexStats> last_stats;
};

// The outcome of build_waiting().
struct AudioIndexBuild {
  AudioItemsPtr items;   // never null
  bool fresh = false;    // items are the current folders' (built now, or a valid cache)
  std::string error;     // why a build failed (items are then the previous ones)
};

// Where an index gets its folders, time and directory listings. Empty members take the defaults:
// the system clock, the settings' export folders, platform::walk_tree.
struct AudioIndexEnv {
  util::Clock* clock = nullptr;
  std::function<std::vector<std::string>()> export_folders;
  std::function<bool(const std::string& root, const std::function<void(platform::WalkDir&)>& visit,
                     const platform::ListOptions& options)>
      walk;
};

// Export folders trimmed, empty ones dropped, repeats (same normalised path, case folded where the
// platform does) dropped keeping the first spelling and order.
std::vector<std::string> clean_export_folders(const std::vector<std::string>& folders);
FolderSignature folder_signature(const std::vector<std::string>& clean_folders);

class AudioIndex {
 public:
  explicit AudioIndex(AudioIndexEnv env = {});
  ~AudioIndex();
  AudioIndex(const AudioIndex&) = delete;
  AudioIndex& operator=(const AudioIndex&) = delete;

  FolderSignature signature_current() const;
  bool cached_valid() const;
  // The index; never waits: when another build runs, the previous items (maybe empty) at once.
  AudioItemsPtr build(bool force = false);
  // Like build, but when another build runs, waits for it to end and uses its result (building
  // itself when that result is not usable).
  AudioIndexBuild build_waiting(bool force = false);
  // Starts a forced build on the thread "wrenly-audio-index" unless the cache is valid, a build is
  // flagged, or no export folder is configured. True when started.
  bool start_background_build();
  // Back to the empty state (directory signatures too). A build running meanwhile does not publish.
  void reset();

  std::shared_ptr<const AudioIndexCache> snapshot() const;  // never null
  AudioItemsPtr items() const;                              // the items in memory now; never null
  AudioIndexStatus status() const;
  bool building() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The process-wide index. Created on first use; it registers its reset on app::Hook::FoldersChanged.
AudioIndex& audio_index();
void register_audio_index_hooks();  // creates the process-wide index (and so its hook) now

// The process-wide index under the names the rest of the program uses.
FolderSignature audio_index_signature_current();
bool cached_audio_index_valid();
AudioItemsPtr build_audio_index(bool force = false);
AudioIndexBuild build_audio_index_waiting(bool force = false);
bool start_audio_index_background_build();
void reset_audio_index();
AudioIndexStatus audio_index_status();

// ---------------------------------------------------------------------------------------------
// Lookups of one index snapshot, built once per scan.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct AudioLookup {
  AudioItemsPtr items;  // keeps the records alive; positions below index into it
  uint64_t signature = 0;  // every record's path, size and time hashed: changes only with the index
  std::unordered_map<TokenId, std::vector<uint32_t>> by_token;  // token -> records holding it, index order
  std::unordered_map<std::string, std::vector<uint32_t>, TextHash, std::equal_to<>> by_folder;  // folder_realpath

  // Compact per-record data, by position: what a screen needs without touching the records.
  struct Key {
    uint32_t folder_id = 0;     // same id <=> same folder_realpath text
    detail::CompactName name;
  };
  std::vector<Key> keys;
  // The folder and time of each record again, side by side: all that weighing a name's records
  // together looks at (AudioCandidateGatherer::score_name), without a key's cache lines.
  struct Brief {
    uint32_t folder_id = 0;
    double modified = 0;
  };
  std::vector<Brief> briefs;
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> folder_ids;
  // Records of one name (the same loose and core name: every name-only part of a score is the
  // same for them). Names are numbered in the order of their first record.
  std::vector<uint32_t> name_of;                    // record -> its name
  std::vector<std::vector<uint32_t>> name_records;  // name -> its records, index order
  std::vector<std::vector<uint32_t>> folder_records;  // folder_id -> its records, index order
  // For title tokens (not generic, at least 3 characters): the names holding each, in order.
  std::unordered_map<TokenId, std::vector<uint32_t>> names_by_token;
  // A name as the screen of generic tokens sees it, its length and character counts side by side
  // in the list it is screened from (no record or key is touched for a name the screen rejects).
  struct WeakName {
    uint32_t name = 0;
    uint16_t len = 0;           // CompactName::name_len
    bool complete = false;      // CompactName::complete
    bool counts_valid = false;  // CompactName::counts_valid, and every count fits in 8 bits
    std::array<uint8_t, 38> counts{};
  };
  // For generic and short tokens only: the names holding each, ordered by name length (then
  // number), so a screen can look at just the names of a plausible length.
  std::unordered_map<TokenId, std::vector<WeakName>> weak_by_length;
};
std::shared_ptr<const AudioLookup> build_audio_index_lookup(AudioItemsPtr items);

struct ScoredCandidate {
  const AudioMeta* audio = nullptr;
  MatchResult result;
};

// Candidates worth scoring for one project: every record listed under each project token (in the
// order given), then every record in the project's resolved folder; each record once, first-seen
// order. One gatherer per scan thread; it reuses its buffers (returned lists stay valid until the
// next call).
class AudioCandidateGatherer {
 public:
  explicit AudioCandidateGatherer(std::shared_ptr<const AudioLookup> lookup);

  const std::vector<const AudioMeta*>& gather(const std::vector<TokenId>& proj_tokens, std::string_view folder_realpath);
  const std::vector<const AudioMeta*>& gather(const NameForms& proj, std::string_view folder_realpath) {
    return gather(proj.token_ids, folder_realpath);
  }

  // The candidates of gather() that score at least min_score, with their results, in gather order:
  // exactly what scoring every candidate with score_audio_match_at_least would keep. Candidates
  // outside the project's folder that share only generic or short tokens with it can only get that
  // far through a near-equal name, so for thresholds above MAX_SCORE_WITHOUT_EVIDENCE they
  // are screened by name length and character counts before any score is computed.
  const std::vector<ScoredCandidate>& gather_scored(const NameForms& proj, std::string_view folder_realpath,
                                                    std::optional<double> proj_mtime, double min_score,
                                                    ScoreCounters* counters = nullptr);

 private:
  void add(uint32_t index);
  bool next_stamp();
  std::shared_ptr<const AudioLookup> lookup_;
  std::vector<uint32_t> seen_;
  uint32_t stamp_ = 0;
  std::vector<const AudioMeta*> out_;
  std::vector<ScoredCandidate> scored_;
  void score_name(uint32_t name, const NameForms& proj, uint32_t proj_folder_id, std::optional<double> proj_mtime,
                  double min_score, ScoreCounters* counters);
  void score_record(uint32_t index, const NameForms& proj, uint32_t proj_folder_id, std::optional<double> proj_mtime,
                    double min_score, ScoreCounters* counters, detail::NamePairMemo* memo);
  std::vector<uint32_t> name_seen_;
  std::vector<uint32_t> picked_names_;
  std::vector<uint32_t> scored_index_;
};

// The same from token texts; empty without a lookup.
std::vector<const AudioMeta*> gather_audio_candidates(const AudioLookup* lookup,
                                                      const std::vector<std::string>& proj_tokens,
                                                      std::string_view folder_realpath);

}  // namespace wrenly::scan
