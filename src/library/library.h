// The library document: everything the user has said about their beats (ratings, tags, notes,
// markers, identity trail, render outcomes), its normalisation, and its store.
//
// Store: wrenly_data.db (one row per beat, diff-only writes) with wrenly_data.json as the rollback
// snapshot and fallback store. The current document is cached as an immutable snapshot; readers
// take a pointer to it, writers take a private copy.
//
// Calling rule for writers (edits, file operations, identity write-back, render results, restore):
//
//   std::lock_guard<std::mutex> lock(library::update_lock());
//   library::Document doc = library::load_data();
//   ... change doc ...
//   library::save_data(doc);
//
// Lock order: update_lock() first; the store's internal data lock is taken inside load/save and is
// never held around a call back into them. Readers (lists, polls) use load_data_readonly() and
// take no update lock.
#pragma once

#include "library/beat_fields.h"
#include "util/json.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wrenly::util {
class Clock;
}

namespace wrenly::library {

using util::Json;
using util::OrderedJson;

inline constexpr int DATA_SCHEMA_VERSION = 3;

// Built-in labels, in the order the interface offers them.
extern const std::vector<std::string> PREDEFINED_TAGS;
extern const std::vector<std::string> GENRE_TAGS;
// Tags with meaning to the program.
inline constexpr const char* TAG_DONE = "\u2705 Done";
inline constexpr const char* TAG_MUST_FINISH = "\U0001F525 Must finish";
inline constexpr const char* TAG_HIDDEN_GEM = "\U0001F48E Hidden gem";
inline constexpr const char* TAG_FOR_SALE = "\U0001F4B8 For sale";
inline constexpr const char* TAG_TRASH = "\U0001F5D1\uFE0F Trash";
inline constexpr const char* TAG_COLLAB = "\U0001F91D Collab";
inline constexpr const char* UNNAMED_COLLAB_ARTIST = "Unnamed collab";

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// The record types are in library/beat_meta.h; the fields of BeatMeta, with their kinds and
// limits, are described once in library/beat_fields.h.

// One slot of a BeatMap (internal to the map; records are reached through the map's accessors).
// Ids are immutable and shared between copies, like the records.
struct BeatMapEntry {
  std::shared_ptr<const std::string> id;
  std::shared_ptr<BeatMeta> meta;
};

// Beat id -> record, in document order, with constant-time lookup by id. Copies are cheap: records
// are shared between copies and copied on the first change (so a private copy of the cached
// document costs one pointer per beat). Not safe for concurrent mutation; a const map may be read
// from any number of threads.
class BeatMap {
 public:
  struct Item {
    const std::string& id;
    const BeatMeta& meta;
  };
  class const_iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = Item;
    const_iterator() = default;
    Item operator*() const { return Item{*it_->id, *it_->meta}; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      auto c = *this;
      ++it_;
      return c;
    }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }

   private:
    friend class BeatMap;
    explicit const_iterator(std::vector<BeatMapEntry>::const_iterator it) : it_(it) {}
    std::vector<BeatMapEntry>::const_iterator it_;
  };

  BeatMap();
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view id) const;
  // The record, or nullptr.
  const BeatMeta* find(std::string_view id) const;
  // A changeable record, or nullptr (unshares it from other copies).
  BeatMeta* find_mut(std::string_view id);
  // The changeable record of id; a default record is appended when missing.
  BeatMeta& get_or_create(std::string_view id);
  // Replaces the record of id in place, or appends it.
  void set(std::string_view id, BeatMeta meta);
  // Removes id (linear in the number of beats); false when absent.
  bool erase(std::string_view id);
  void clear();
  // Calls fn(id, record&) for every beat in order, unsharing each record.
  template <class F>
  void for_each_mut(F&& fn) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      BeatMeta& m = unshare(i);
      fn(static_cast<const std::string&>(*entries_[i].id), m);
    }
  }
  // Ids in document order.
  std::vector<std::string> ids() const;

  const_iterator begin() const { return const_iterator(entries_.begin()); }
  const_iterator end() const { return const_iterator(entries_.end()); }

  // Deep comparison (same ids in the same order with equal records).
  bool operator==(const BeatMap& other) const;

  // Store internals: the shared record of id (nullptr when absent), every shared record in order,
  // replacing or appending a shared record without copying it, and reserving room.
  std::shared_ptr<const BeatMeta> shared(std::string_view id) const;
  template <class F>
  void for_each_shared(F&& fn) const {
    for (auto& e : entries_) fn(static_cast<const std::string&>(*e.id), std::shared_ptr<const BeatMeta>(e.meta));
  }
  void set_shared(std::string_view id, std::shared_ptr<const BeatMeta> meta);
  void reserve(size_t n);
  // Store internals by position in document order. find_near looks at pos first: a copy of a
  // document keeps its positions, so comparing two related documents needs no hashing.
  const std::string& id_at(size_t pos) const { return *entries_[pos].id; }
  const BeatMeta* at(size_t pos) const { return entries_[pos].meta.get(); }
  void replace_at(size_t pos, std::shared_ptr<const BeatMeta> meta);
  const BeatMeta* find_near(std::string_view id, size_t pos) const;
  std::shared_ptr<const BeatMeta> shared_near(std::string_view id, size_t pos) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };
  // Keys view the ids held by the entries (every map sharing an index holds the same id strings).
  using Index = std::unordered_map<std::string_view, size_t, Hash, Eq>;

  const Index& index() const;
  const BeatMapEntry* entry(std::string_view id) const;
  BeatMeta& unshare(size_t pos);
  Index& index_mut();
  size_t append(std::string_view id, std::shared_ptr<BeatMeta> meta);

  std::vector<BeatMapEntry> entries_;
  std::shared_ptr<Index> index_;
};

// The library document: `beats` and `version`.
struct Document {
  BeatMap beats;
  int version = DATA_SCHEMA_VERSION;
  bool operator==(const Document& o) const { return version == o.version && beats == o.beats; }
};

// ---------------------------------------------------------------------------------------------
// Normalisation (pure; no locks)
// ---------------------------------------------------------------------------------------------

// The normalised document of any JSON value (a non-object is an empty document; a `beats` value
// that is not an object is empty; a record that is not an object is an empty record).
Document ensure_data_shape(const OrderedJson& data);
Document ensure_data_shape(const Json& data);  // member order of a Json object is sorted by key
// A record normalised again (after a writer changed its fields).
BeatMeta normalise_beat_meta(const BeatMeta& meta);
// One record from JSON, normalised.
BeatMeta beat_meta_from_json(const Json& value);
BeatMeta beat_meta_from_json(const OrderedJson& value);

// JSON forms in stored field order.
OrderedJson to_json(const BeatMeta& meta);
OrderedJson to_json(const Marker& marker);
OrderedJson to_json(const WaveformLoop& loop);
OrderedJson to_json(const BounceEntry& entry);
OrderedJson to_json(const BounceMap& bounce);
OrderedJson to_json(const Document& doc);  // {"beats": {...}, "version": 3}
// Document as text: two-space indentation, non-ASCII as is (snapshot and backup files).
std::string document_text(const Document& doc);

// Schema migration of a raw document (run before normalisation on every load).
OrderedJson migrate_data(OrderedJson data);

// Field rules, shared with the edit routes.
// Flattens label lists: text form, trimmed, empties dropped, case-insensitive (full case folding)
// duplicates dropped, first occurrence kept as written. Groups that are not lists are skipped.
std::vector<std::string> merge_unique_labels(std::initializer_list<const Json*> groups);
std::vector<std::string> merge_unique_labels(std::initializer_list<const OrderedJson*> groups);
std::vector<std::string> merge_unique_labels(const std::vector<std::vector<std::string>>& groups);
std::vector<Marker> normalise_waveform_markers(const Json& markers);
std::vector<Marker> normalise_waveform_markers(const OrderedJson& markers);
WaveformLoop normalise_waveform_loop(const Json& loop);
WaveformLoop normalise_waveform_loop(const OrderedJson& loop);
BounceEntry normalise_bounce_entry(const Json& entry);
BounceEntry normalise_bounce_entry(const OrderedJson& entry);
BounceMap normalise_bounce_map(const Json& value);
BounceMap normalise_bounce_map(const OrderedJson& value);
// Number of a value; default when absent, unreadable or not finite (booleans count 1/0, texts parsed).
double safe_float(const Json& value, double def = 0.0);
double safe_float(const OrderedJson& value, double def = 0.0);
// Integer value: fractional numbers truncated, texts must hold a whole number; nullopt when unreadable.
std::optional<int64_t> int_value(const Json& value);
std::optional<int64_t> int_value(const OrderedJson& value);
// The rating rule: integer value, unreadable 0, clamped to 0..5.
int rating_value(const Json& value);
int rating_value(const OrderedJson& value);
// A new marker id: "mk_" + 10 random lowercase hexadecimal characters.
std::string new_marker_id();

// ---------------------------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------------------------

// The live record of beat_id inside doc, created (default values) when missing.
BeatMeta& get_or_create_beat_meta(Document& doc, std::string_view beat_id);
// Copy of the record of fmt ("mp3" or "wav"; empty or anything else means "wav").
BounceEntry get_bounce_entry(const BeatMeta& meta, std::string_view fmt);
// The configured render format in lower case: "mp3" or "wav" (reads the settings file).
std::string default_bounce_format();
// True when the record says reviewed or carries the tag "✅ Done".
bool effective_reviewed_from_user_data(const BeatMeta& meta);
// A beat without a record is not reviewed.
bool is_effectively_reviewed(std::string_view beat_id, const Document& doc);
// Built-in labels first, then every other label in use (document order), case-insensitively unique.
std::vector<std::string> global_tags_from_data(const Document& doc);
std::vector<std::string> global_genres_from_data(const Document& doc);

// ---------------------------------------------------------------------------------------------
// Store
// ---------------------------------------------------------------------------------------------

// A load that could not read the store for a reason that may pass (busy, permission, I/O):
// nothing was changed on disk; routes answer 500.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Held around each read-change-write of the document (see the calling rule above).
std::mutex& update_lock();

// A private copy of the current document, to change and pass to save_data().
Document load_data();
// The shared current document (never null). Must not be changed; a newer document may be published
// while the caller still reads this one.
std::shared_ptr<const Document> load_data_readonly();
// The records of ids (at least): the current document when it is loaded, else those records read
// straight from the store, which saves waiting for the whole document at start-up. Falls back to
// load_data_readonly() when the store cannot answer that way.
std::shared_ptr<const Document> load_records_readonly(const std::vector<std::string>& ids);
// Normalises and stores doc (changed rows only), publishes it, then writes the cloud backup
// (throttled). Throws when neither the database nor the snapshot could be written; the cache and
// the files are then unchanged.
void save_data(const Document& doc);

// (mtime in ns, size) of wrenly_data.db if it exists, else of wrenly_data.json, else (0, 0).
std::pair<int64_t, int64_t> data_file_signature();

// Independent JSON values in the database's key-value table (Crumbs kits and overrides).
// get: a copy of def when the database or the key is missing or the value unreadable.
Json data_db_get_kv_json(const std::string& key, const Json& def = nullptr);
// set: compact JSON, one transaction; imports a pending snapshot first. Throws on failure.
void data_db_set_kv_json(const std::string& key, const Json& value);

// The user-visible notice of a damaged store from which no beat could be recovered.
struct CorruptionNotice {
  bool active = false;
  std::string original;         // path of the damaged file
  std::string quarantine_path;  // its preserved copy ("" when the copy failed)
  std::string detected_at;      // local "YYYY-MM-DD HH:MM:SS"
  std::string error;            // at most 300 characters
};
CorruptionNotice data_corruption_notice();

// Tuning for tests: the clock used for backup throttling and file stamps, and the database busy
// timeout. Defaults: the system clock, 15 seconds.
struct StoreTuning {
  util::Clock* clock = nullptr;  // nullptr: util::system_clock()
  double busy_timeout_seconds = 15.0;
};
void set_store_tuning(const StoreTuning& tuning);
StoreTuning store_tuning();

// Statistics of the last database write in this process (benchmarks and tests).
struct WriteStats {
  int64_t rows_touched = 0;
  bool full_rewrite = false;
};
WriteStats last_write_stats();

}  // namespace wrenly::library
