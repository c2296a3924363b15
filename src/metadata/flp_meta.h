// Tempo of FL Studio projects: the project reader behind a per-file cache, and a small
// fallback scanner over the head of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace wrenly::metadata {

// Tempo bounds, inclusive, for every source (project, scanner, file names).
inline constexpr double MIN_BPM = 40.0;
inline constexpr double MAX_BPM = 300.0;
// Entries the project metadata cache holds; a full cache drops its oldest tenth.
inline constexpr size_t FLP_META_CACHE_MAX = 1500;
// The fallback scanner reads at most this much of a file.
inline constexpr size_t FLP_LEGACY_SCAN_BYTES = 262144;

// What the program knows of a project beyond the scan: its tempo when one was found
// (between MIN_BPM and MAX_BPM, rounded to 2 decimals).
struct FlpMetadata {
  std::optional<double> bpm;
  bool empty() const { return !bpm.has_value(); }
  bool operator==(const FlpMetadata&) const = default;
};

// The project reader is part of the program, so loading it cannot fail: the first call
// records true. The state stays unknown (nullopt) until something asked for the reader.
bool ensure_flp_parser();
std::optional<bool> flp_parser_state();

// A file version: path key (resolved; case-folded where the platform folds paths), modification
// time in whole seconds and size. Saving a project gives it a new key.
struct FlpCacheKey {
  std::string path;
  int64_t mtime = 0;
  uint64_t size = 0;
  bool operator==(const FlpCacheKey&) const = default;
};
// None when the file cannot be examined.
std::optional<FlpCacheKey> flp_cache_key(const std::string& path);

// Fallback tempo scanner over the first FLP_LEGACY_SCAN_BYTES of a file: the first tempo event
// (id 156, BPM x 1000) whose value lies within the bounds, rounded to 2 decimals. Events are
// sized by the project reader's own walker, so files of FL 25.2 and later are walked correctly.
std::optional<double> detect_bpm_from_flp_legacy(const std::string& path);
// The same over bytes already read (the head of a file).
std::optional<double> scan_flp_tempo_head(std::span<const uint8_t> head);

// Outcome of one full parse for the tempo reader.
struct ParsedTempo {
  bool read = false;            // the reader could read the file (possibly damaged at the end)
  std::optional<double> tempo;  // the project's tempo, unchecked
};
ParsedTempo parse_flp_tempo(const std::string& path);

// Where the tempo reader gets its answers; tests replace them to count or to disable the reader.
struct FlpTempoSources {
  std::function<bool()> parser_available = ensure_flp_parser;
  std::function<ParsedTempo(const std::string&)> parse = parse_flp_tempo;
  std::function<std::optional<double>(const std::string&)> legacy = detect_bpm_from_flp_legacy;
};

// Project metadata with a cache of file versions in insertion order. Thread-safe; parsing runs
// outside the lock, so two threads may read the same file at once and the later store wins.
class FlpMetadataReader {
 public:
  explicit FlpMetadataReader(FlpTempoSources sources = {}, size_t max_entries = FLP_META_CACHE_MAX);

  // Never fails; an empty result when nothing could be read. A file that neither the reader
  // nor the scanner could read is not cached and is tried again next time.
  FlpMetadata read(const std::string& path);

  size_t cache_size() const;
  bool cached(const FlpCacheKey& key) const;
  void clear();

 private:
  struct KeyHash {
    size_t operator()(const FlpCacheKey& k) const;
  };
  using Entry = std::pair<FlpCacheKey, FlpMetadata>;

  void store(const FlpCacheKey& key, const FlpMetadata& meta);

  FlpTempoSources sources_;
  size_t max_entries_;
  mutable std::mutex mutex_;
  std::list<Entry> order_;  // oldest first
  std::unordered_map<FlpCacheKey, std::list<Entry>::iterator, KeyHash> index_;
};

// The process-wide reader and its shortcut.
FlpMetadataReader& flp_metadata_reader();
FlpMetadata read_flp_metadata(const std::string& path);

}  // namespace wrenly::metadata
