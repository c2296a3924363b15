/*
 * Rebuilds the playable notes of one MIDI crumb by reparsing its project file, and keeps recent
 * results in a process-wide LRU cache. build_preview reads the crumb row with read_row and keys
 * the cache on project key, file modification time, pattern id and channel. On a miss it runs
 * parse_preview, which picks the pattern's notes, sizes the loop in whole bars and computes each
 * note's gate. parse_preview also finds the root note and tempo. Editing the project file changes
 * its modification time and so misses the cache; not-found and unavailable cases are thrown as the
 * two exception types.
 */
#include "crumbs_core/preview.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "crumbs_core/configure.h"
#include "crumbs_core/index.h"
#include "crumbs_core/notes.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

namespace wrenly::crumbs {
namespace {

// What the index says of the crumb and its project.
struct PreviewRow {
  int64_t id = 0;
  std::string project_key;
  std::string path;
  std::optional<double> stored_tempo;
  int64_t pattern_iid = 0;
  std::optional<int64_t> rack_channel;  // set for scope "channel"
};

// (project key, file modification time in ns, pattern id, channel for scope "channel").
using CacheKey = std::tuple<std::string, int64_t, int64_t, std::optional<int64_t>>;

// An LRU map. order_ holds entries most recent first, and index_ points each key at its list node,
// so lookups and moves to the front need no search. Every member takes the same mutex.
class PreviewCache {
 public:
  std::optional<Preview> get(const CacheKey& key) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    // splice moves the node to the front without invalidating the iterator stored in index_.
    order_.splice(order_.begin(), order_, it->second);
    // Returns a copy, so the caller may change it without touching the cached entry.
    return it->second->second;
  }
  void put(const CacheKey& key, const Preview& value) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (auto it = index_.find(key); it != index_.end()) {
      // A second put for the same key replaces the value and refreshes it, so concurrent parses of
      // one key leave the last result.
      it->second->second = value;
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    order_.emplace_front(key, value);
    index_[key] = order_.begin();
    // Evicts from the back, the least recently used end, keeping at most PREVIEW_CACHE_LIMIT
    // entries.
    while (order_.size() > PREVIEW_CACHE_LIMIT) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }
  void clear() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    index_.clear();
    order_.clear();
  }

 private:
  std::recursive_mutex mu_;
  std::list<std::pair<CacheKey, Preview>> order_;  // most recent first
  std::map<CacheKey, std::list<std::pair<CacheKey, Preview>>::iterator> index_;
};

PreviewCache& cache() {
  // Created once on first call and never destroyed.
  static auto* c = new PreviewCache;
  return *c;
}

// int() of a number or of a text holding an integer; none for anything else.
std::optional<int64_t> integer_id(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    // A float is truncated toward zero here, so 7.9 gives 7, whereas overrides' to_integer rejects
    // it.
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (!v.is_string()) return std::nullopt;
  const std::string t = util::trim(v.get<std::string>());
  if (t.empty()) return std::nullopt;
  size_t used = 0;
  try {
    const long long n = std::stoll(t, &used, 10);
    // Trailing characters reject the text, so "12x" gives none. An out-of-range value makes stoll
    // throw, which also gives none.
    if (used != t.size()) return std::nullopt;
    return static_cast<int64_t>(n);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

PreviewRow read_row(Connection& c, const nlohmann::json& crumb_id) {
  const auto id = integer_id(crumb_id);
  if (!id) throw PreviewNotFound();
  auto st = c.db.prepare(
      "SELECT c.kind, c.scope, c.pattern_iid, c.rack_channel, c.project_key, p.path, p.tempo "
      "FROM crumb c LEFT JOIN project p ON p.project_key = c.project_key WHERE c.id = ?");
  st.bind(1, *id);
  if (!st.step()) throw PreviewNotFound();
  // Only MIDI crumbs with a pattern id can be previewed; anything else is reported as not found.
  if (st.column_text(0) != "midi" || st.column_is_null(2)) throw PreviewNotFound();
  PreviewRow row;
  row.id = *id;
  row.pattern_iid = st.column_int(2);
  // rack_channel is kept only for scope "channel", so pattern-scope previews take notes from every
  // channel. A NULL channel column leaves it unset too.
  if (st.column_opt<std::string>(1).value_or("") == "channel") row.rack_channel = st.column_opt<int64_t>(3);
  row.project_key = std::string(st.column_text(4));
  row.path = st.column_opt<std::string>(5).value_or("");
  row.stored_tempo = st.column_opt<double>(6);
  return row;
}

// The modification time of an existing file in nanoseconds; none when missing or unreadable.
std::optional<int64_t> file_mtime_ns(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const auto p = util::to_path(path);
  if (!std::filesystem::is_regular_file(p, ec) || ec) return std::nullopt;
  const auto t = std::filesystem::last_write_time(p, ec);
  if (ec) return std::nullopt;
  // Counted from the file clock's epoch; it is only compared for equality as part of the cache
  // key.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::vector<PreviewNote> pattern_notes(const flp::Project& project, const PreviewRow& row) {
  const auto pattern = std::find_if(project.patterns.begin(), project.patterns.end(),
                                    [&](const flp::Pattern& p) { return p.iid && *p.iid == row.pattern_iid; });
  if (pattern == project.patterns.end()) throw PreviewUnavailable();
  std::vector<PreviewNote> notes;
  for (const NoteRow& r : note_rows(*pattern)) {
    if (row.rack_channel && r.rack_channel != *row.rack_channel) continue;
    PreviewNote n;
    // Copies the NoteRow part. gate and one_shot keep their defaults until apply_note_gates fills
    // them.
    static_cast<NoteRow&>(n) = r;
    notes.push_back(n);
  }
  // A pattern left with no notes after the channel filter is unavailable, not an empty preview.
  if (notes.empty()) throw PreviewUnavailable();
  return notes;
}

int root_note_of(const flp::Project& project, const PreviewRow& row) {
  // Pattern-scope previews, and channels that are not found, fall back to 60.
  if (!row.rack_channel) return 60;
  for (const flp::Channel& ch : project.channels)
    if (ch.iid && *ch.iid == *row.rack_channel) return ch.keyboard.root_note;  // later ids are not read
  return 60;
}

Preview parse_preview(const PreviewRow& row) {
  flp::Project project;
  try {
    // Any parse failure becomes PreviewUnavailable.
    project = parse_project(row.path);
  } catch (const std::exception&) {
    throw PreviewUnavailable();
  }
  // ppq must be positive, since the bar length is derived from it.
  if (project.ppq <= 0) throw PreviewUnavailable();
  Preview p;
  p.crumb_id = row.id;
  p.ppq = project.ppq;
  p.notes = pattern_notes(project, row);
  // The loop length must come before the gates, because the last one-shot of a self-cutting
  // channel rings until the loop end.
  p.loop_ticks = loop_ticks_for(p.notes, p.ppq);
  apply_note_gates(p.notes, project, p.loop_ticks);
  p.root_note = root_note_of(project, row);
  // The tempo parsed now wins, and the indexed tempo is only a fallback.
  p.tempo = project.tempo ? project.tempo : row.stored_tempo;
  return p;
}

}  // namespace

bool cuts_itself(const flp::Channel& channel) {
  // A cut group (3, 3) cuts itself; (0, 0) and (3, 4) do not.
  return channel.cut_group && channel.cut_group->cut != 0 && channel.cut_group->cut == channel.cut_group->cut_by;
}

int64_t loop_ticks_for(const std::vector<PreviewNote>& notes, int64_t ppq) {
  const int64_t bar = 4 * std::max<int64_t>(1, ppq);
  int64_t end = 0;
  for (const PreviewNote& n : notes) end = std::max(end, n.position + std::max<int64_t>(1, n.length));
  // With ppq 96 a bar is 384 ticks, so a last note ending at 500 gives (500 + 383) / 384 * 384 =
  // 768. No notes, or notes all ending within the first bar, give one bar. A zero-length note
  // reaches one tick past its position.
  return std::max(bar, (end + bar - 1) / bar * bar);
}

std::vector<PreviewNote>& apply_note_gates(std::vector<PreviewNote>& notes, const flp::Project& project,
                                           int64_t loop_ticks) {
  // Channels without an id are left out, so their notes never cut.
  std::map<int64_t, bool> self_cut;
  for (const flp::Channel& ch : project.channels)
    if (ch.iid) self_cut[*ch.iid] = cuts_itself(ch);
  // Per channel, note indexes in time order (stable: equal positions keep file order).
  std::map<int64_t, std::vector<size_t>> groups;
  // Notes are grouped by their rack_channel, which is matched against the channel ids above.
  for (size_t i = 0; i < notes.size(); ++i) groups[notes[i].rack_channel].push_back(i);
  for (auto& [channel, order] : groups) {
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return notes[a].position < notes[b].position; });
    const auto cut = self_cut.find(channel);
    const bool cuts = cut != self_cut.end() && cut->second;
    for (size_t k = 0; k < order.size(); ++k) {
      PreviewNote& n = notes[order[k]];
      n.one_shot = n.length == 0;
      if (!n.one_shot) {
        // Notes with a length sound for exactly that many ticks.
        n.gate = n.length;
        continue;
      }
      if (!cuts) {
        // In a channel that does not cut itself, a one-shot gets gate 0, meaning it rings until
        // its sample ends.
        n.gate = 0;
        continue;
      }
      // A one-shot in a self-cutting channel sounds until the next note of its channel starts, or
      // until the loop end if it is last. Notes at 0 and 96 with a loop of 384 get gates 96 and
      // 288. Two notes at the same position give the first a gate of 0.
      const int64_t next = k + 1 < order.size() ? notes[order[k + 1]].position : loop_ticks;
      n.gate = std::max<int64_t>(0, next - n.position);
    }
  }
  return notes;
}

nlohmann::json to_json(const Preview& p) {
  nlohmann::json notes = nlohmann::json::array();
  for (const PreviewNote& n : p.notes)
    notes.push_back({{"rack_channel", n.rack_channel},
                     {"midi", n.midi},
                     {"position", n.position},
                     {"length", n.length},
                     {"velocity", n.velocity},
                     {"gate", n.gate},
                     {"one_shot", n.one_shot}});
  return {{"ok", true},
          {"crumb_id", p.crumb_id},
          {"kind", "midi"},
          {"ppq", p.ppq},
          {"tempo", p.tempo ? nlohmann::json(*p.tempo) : nlohmann::json(nullptr)},
          {"loop_ticks", p.loop_ticks},
          {"root_note", p.root_note},
          {"notes", std::move(notes)}};
}

Preview build_preview(Connection& c, const nlohmann::json& crumb_id) {
  const PreviewRow row = read_row(c, crumb_id);
  const auto mtime = file_mtime_ns(row.path);
  if (!mtime) throw PreviewUnavailable();
  // A modified file produces a new key; the old entry is never looked up again and ages out of the
  // cache.
  const CacheKey key{row.project_key, *mtime, row.pattern_iid, row.rack_channel};
  if (auto hit = cache().get(key)) {
    hit->crumb_id = row.id;  // another row of the same pattern and channel may share the entry
    return *hit;
  }
  Preview p = parse_preview(row);  // outside the cache's lock: several requests may parse at once
  cache().put(key, p);
  return p;
}

nlohmann::json preview_payload(Connection& c, const nlohmann::json& crumb_id) {
  return to_json(build_preview(c, crumb_id));
}

void clear_preview_cache() { cache().clear(); }

}  // namespace wrenly::crumbs
