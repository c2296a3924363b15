#include "metadata/flp_meta.h"

#include "flp/events.h"
#include "flp/reader.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace wrenly::metadata {

namespace {

// -1 unknown, 0 unavailable, 1 available.
std::atomic<int> g_parser_state{-1};

std::optional<double> accept_bpm(double bpm) {
  if (!std::isfinite(bpm) || bpm < MIN_BPM || bpm > MAX_BPM) return std::nullopt;
  return util::round_half_even(bpm, 2);
}

std::vector<uint8_t> read_head(const std::string& path, size_t limit, bool& ok) {
  std::vector<uint8_t> out;
  std::ifstream in(util::to_path(path), std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return out;
  out.resize(limit);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(limit));
  out.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) ok = false;
  return out;
}

}  // namespace

bool ensure_flp_parser() {
  int state = g_parser_state.load();
  if (state >= 0) return state == 1;
  // The reader is compiled into the program; there is nothing to load or patch.
  g_parser_state.store(1);
  return true;
}

std::optional<bool> flp_parser_state() {
  int state = g_parser_state.load();
  if (state < 0) return std::nullopt;
  return state == 1;
}

std::optional<FlpCacheKey> flp_cache_key(const std::string& path) {
  if (path.empty()) return std::nullopt;
  util::FileStat st = util::stat_path(path);
  if (!st.exists) return std::nullopt;
  FlpCacheKey key;
  key.path = util::path_key(path);
  key.mtime = static_cast<int64_t>(std::trunc(st.mtime));
  key.size = st.size;
  return key;
}

std::optional<double> scan_flp_tempo_head(std::span<const uint8_t> head) {
  if (head.size() < 22 || std::memcmp(head.data(), "FLhd", 4) != 0 || std::memcmp(head.data() + 14, "FLdt", 4) != 0) {
    return std::nullopt;
  }
  // The same walker as the full reader: it learns the version from the first event and gives
  // event 172 its 3-byte payload from FL 25.2 on. It yields whole events only and stops at an
  // event cut off by the end of the bytes or at an impossible length.
  flp::EventWalker walker(head, 22, head.size());
  flp::Event ev;
  while (walker.next(ev)) {
    if (ev.id != flp::event_id::TEMPO || ev.payload.size() != 4) continue;
    if (auto bpm = accept_bpm(double(ev.value()) / 1000.0)) return bpm;
  }
  return std::nullopt;
}

std::optional<double> detect_bpm_from_flp_legacy(const std::string& path) {
  bool ok = false;
  std::vector<uint8_t> head = read_head(path, FLP_LEGACY_SCAN_BYTES, ok);
  if (!ok) return std::nullopt;
  return scan_flp_tempo_head(head);
}

ParsedTempo parse_flp_tempo(const std::string& path) {
  ParsedTempo out;
  try {
    flp::ParseResult r = flp::parse_file(path);
    if (!r.usable()) return out;
    out.read = true;
    out.tempo = r.project.tempo;
  } catch (const std::exception&) {
    // Only an allocation failure can get here; the tempo is then simply unknown.
  }
  return out;
}

size_t FlpMetadataReader::KeyHash::operator()(const FlpCacheKey& k) const {
  size_t h = std::hash<std::string>()(k.path);
  h ^= std::hash<int64_t>()(k.mtime) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<uint64_t>()(k.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

FlpMetadataReader::FlpMetadataReader(FlpTempoSources sources, size_t max_entries)
    : sources_(std::move(sources)), max_entries_(max_entries == 0 ? 1 : max_entries) {}

FlpMetadata FlpMetadataReader::read(const std::string& path) {
  FlpMetadata meta;
  if (path.empty() || !util::file_exists(path)) return meta;
  std::optional<FlpCacheKey> key = flp_cache_key(path);
  if (key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(*key);
    if (it != index_.end()) return it->second->second;
  }
  bool parser_read = false;
  if (sources_.parser_available && sources_.parser_available() && sources_.parse) {
    ParsedTempo parsed = sources_.parse(path);
    parser_read = parsed.read;
    if (parsed.tempo) meta.bpm = accept_bpm(*parsed.tempo);
  }
  if (!meta.bpm && sources_.legacy) {
    if (auto bpm = sources_.legacy(path)) meta.bpm = accept_bpm(*bpm);
  }
  if (key && (parser_read || meta.bpm)) store(*key, meta);
  return meta;
}

void FlpMetadataReader::store(const FlpCacheKey& key, const FlpMetadata& meta) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = index_.find(key);
  if (it != index_.end()) {
    it->second->second = meta;  // a concurrent read stored it first: the later store wins
    return;
  }
  if (order_.size() >= max_entries_) {
    // Drop the oldest tenth at once so a full cache is not trimmed on every store.
    size_t drop = std::max<size_t>(1, max_entries_ / 10);
    for (size_t i = 0; i < drop && !order_.empty(); ++i) {
      index_.erase(order_.front().first);
      order_.pop_front();
    }
  }
  order_.emplace_back(key, meta);
  index_.emplace(key, std::prev(order_.end()));
}

size_t FlpMetadataReader::cache_size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return order_.size();
}

bool FlpMetadataReader::cached(const FlpCacheKey& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_.count(key) != 0;
}

void FlpMetadataReader::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  index_.clear();
  order_.clear();
}

FlpMetadataReader& flp_metadata_reader() {
  static FlpMetadataReader reader;
  return reader;
}

FlpMetadata read_flp_metadata(const std::string& path) { return flp_metadata_reader().read(path); }

}  // namespace wrenly::metadata
