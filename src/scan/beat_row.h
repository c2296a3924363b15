// The beat row: one entry of the scan's published list, a project row or an audio-only row.
//
// Rows are built by the project scan, never changed after publication, and shared as
// std::shared_ptr<const BeatRows>. Their JSON form (rows answered to the interface, and the rows of
// the project index file) has the fields in a fixed order; writing never fails on file names that
// are not valid UTF-8 (bad bytes become U+FFFD).
#pragma once

#include "scan/match.h"
#include "util/json_text.h"
#include "util/json.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenly::scan {

// Project files.
inline constexpr std::array<std::string_view, 9> FL_EXTENSIONS = {".als",  ".cpr",    ".flp",    ".npr",      ".ptx",
                                                                  ".rpp", ".song", ".reason", ".bwproject"};
// Projects stored as a directory bundle.
inline constexpr std::array<std::string_view, 2> DIR_EXTENSIONS = {".logicx", ".band"};
inline constexpr std::array<std::string_view, 4> IMAGE_EXTENSIONS = {".jpg", ".png", ".jpeg", ".webp"};
// Lower-cased extension -> DAW label of the row's daw_type.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> DAW_LABELS = {{
    {".flp", "FL Studio"},
    {".als", "Ableton"},
    {".logicx", "Logic Pro"},
    {".band", "GarageBand"},
    {".rpp", "REAPER"},
    {".cpr", "Cubase"},
    {".npr", "Nuendo"},
    {".song", "Studio One"},
    {".bwproject", "Bitwig Studio"},
    {".reason", "Reason"},
    {".ptx", "Pro Tools"},
}};
inline constexpr std::string_view AUDIO_ONLY_DAW_LABEL = "Audio Only";

// Export states.
inline constexpr std::string_view EXPORT_MISSING = "missing";
inline constexpr std::string_view EXPORT_OUTDATED = "outdated";
inline constexpr std::string_view EXPORT_UP_TO_DATE = "up_to_date";

// Lower-cased extension (with the dot) of a file name, "" when none.
std::string lower_extension(std::string_view filename);
bool is_project_file_name(std::string_view name);  // extension in FL_EXTENSIONS
bool is_bundle_dir_name(std::string_view name);    // extension in DIR_EXTENSIONS
bool is_image_file_name(std::string_view name);    // extension in IMAGE_EXTENSIONS
// The label of a lower-cased extension ("" when unknown).
std::string_view daw_label(std::string_view lower_ext);

// Beat id of a project: the path as found, "\" turned into "/", lower-cased.
std::string beat_id_for_path(std::string_view path);
// Beat id of an audio-only row: "audio:" and the resolved path, "\" turned into "/", lower-cased.
std::string audio_only_beat_id(std::string_view resolved_path);

// Local dates of the rows. Project rows: "%d %b %Y" with an English month ("07 Mar 2024");
// audio-only rows: "%Y-%m-%d %H:%M", empty for 0 or a time that cannot be converted.
std::string project_date_text(double epoch_seconds);
std::string audio_only_date_text(double epoch_seconds);
// Local year of a time; 0 for a time that cannot be converted, and for 0 when zero_is_none.
int local_year(double epoch_seconds, bool zero_is_none = true);

struct BeatRow {
  std::string id;
  std::string project_uid;
  std::string name;
  std::string flp_path;
  std::string folder;
  std::string rel_folder;
  std::vector<ExportEntry> exports;      // the primary render only (zero or one entry)
  std::vector<ExportEntry> other_audio;  // further audio with evidence, shown with the project
  int64_t other_audio_omitted = 0;       // weaker files left out of other_audio (written only when > 0)
  bool has_export = false;
  int64_t export_count = 0;              // not written for audio-only rows
  double modified = 0;
  std::string modified_str;
  int year = 0;
  bool is_perfection = false;
  bool is_favs = false;
  std::string daw_type;
  std::string cover_art_path;
  std::string export_state = std::string(EXPORT_MISSING);
  double latest_export_modified = 0;
  std::string latest_export_path;
  // The primary render is only a "possible" match: shown as a render to confirm, not as done
  // (written, as true, only when set).
  bool render_possible = false;
  std::string duplicate_key;
  std::string duplicate_group;
  int64_t duplicate_count = 0;
  bool is_duplicate = false;
  int64_t duplicate_rank = 0;
  std::string version_group;
  std::string version_kind = "Main";
  int64_t version_count = 1;
  int64_t version_rank = 1;
  bool audio_only = false;               // written (as true) only for audio-only rows
  // Export-folder files the project was matched against but does not list (weak candidates): they
  // belong to a project, so they never become audio-only rows. Kept in the project index file, never
  // answered to the interface.
  std::vector<AudioFileRef> claimed_audio;

  bool operator==(const BeatRow&) const;
};

// Rows are immutable once published and shared between published lists.
using BeatRowPtr = std::shared_ptr<const BeatRow>;
using BeatRows = std::vector<BeatRowPtr>;
using BeatRowsPtr = std::shared_ptr<const BeatRows>;

// A row list being put together: rows from an earlier list are shared until one is changed, and
// copied then (copy on write).
class RowList {
 public:
  RowList() = default;
  explicit RowList(BeatRows rows) : rows_(std::move(rows)), own_(rows_.size(), false) {}
  size_t size() const { return rows_.size(); }
  const BeatRow& operator[](size_t i) const { return *rows_[i]; }
  // The row to change: a private copy the first time a shared row is changed.
  BeatRow& edit(size_t i);
  // The row at this place as a shared row: later edits of the list copy it first, so the pointer
  // can be kept (and compared) after the list is gone.
  BeatRowPtr share(size_t i) {
    own_[i] = false;
    return rows_[i];
  }
  // The row at this place; a row the list owns may still be changed in place until the list is
  // released.
  const BeatRowPtr& pointer(size_t i) const { return rows_[i]; }
  // Puts a shared row at this place.
  void set(size_t i, BeatRowPtr row) {
    rows_[i] = std::move(row);
    own_[i] = false;
  }
  void push_back(BeatRow row);
  void push_back(BeatRowPtr row);
  // Keeps the rows for which keep(row) is true, in order.
  template <class Pred>
  void keep_if(Pred keep) {
    size_t w = 0;
    for (size_t i = 0; i < rows_.size(); ++i)
      if (keep(*rows_[i])) {
        rows_[w] = std::move(rows_[i]);
        own_[w] = own_[i];
        ++w;
      }
    rows_.resize(w);
    own_.resize(w);
  }
  // Reorders the rows stably by less(a, b).
  template <class Less>
  void stable_sort(Less less) {
    std::vector<size_t> order(rows_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return less(*rows_[a], *rows_[b]); });
    BeatRows rows;
    std::vector<bool> own;
    rows.reserve(order.size());
    own.reserve(order.size());
    for (size_t i : order) {
      rows.push_back(std::move(rows_[i]));
      own.push_back(own_[i]);
    }
    rows_ = std::move(rows);
    own_ = std::move(own);
  }
  BeatRows release() { return std::move(rows_); }

 private:
  BeatRows rows_;
  std::vector<bool> own_;  // the row at this place is this list's own (already copied or new)
};

// How export entries are written into a row's JSON and read back: as objects with every field (the
// interface, older index files), or as references into a table of files (the project index file).
class EntryCodec {
 public:
  virtual ~EntryCodec() = default;
  virtual void write(std::string& out, const ExportEntry& e) const = 0;
  virtual void write_files(std::string& out, const std::vector<AudioFileRef>& files) const = 0;  // claimed files
};
// Entries as objects, fields in order: filename, path, realpath, size_mb, modified, ext, matched,
// match_label, match_score, source_type, is_version_render.
const EntryCodec& full_entries();
// Entries as the page's list reads them: filename, path, size_mb, modified, match_label, source_type.
const EntryCodec& list_entries();
// page_list: only the fields the page's list reads (see list_entries()).
void append_export_entry_json(std::string& out, const ExportEntry& e, bool page_list = false);

// Which entries of other_audio a written row lists; the others are added to other_audio_omitted.
// nullptr lists every one.
using OtherAudioFilter = std::function<bool(const ExportEntry&)>;

// The row as JSON text, fields in row order. lean: what the interface gets (no claimed files);
// otherwise the stored form, which also has claimed_audio written by the codec (as references).
// A filter of other_audio makes it the page's list view, which also leaves out the fields the page
// never reads (the counts and copies that the full row has for other readers). leave_rebuilt: also
// leave out the id, folder and newest render where the page rebuilds them from the project's path and
// the first render (completeRow in ui/js/rows.js).
void append_beat_row_json(std::string& out, const BeatRow& row, const EntryCodec& codec = full_entries(),
                          bool lean = true, const OtherAudioFilter* listed = nullptr, bool leave_rebuilt = false);
// The same as a tree.
util::OrderedJson beat_row_to_json(const BeatRow& row);
// A JSON array of rows (interface form).
std::string beat_rows_json(const BeatRows& rows);
util::OrderedJson export_entry_to_json(const ExportEntry& e);

// Reading rows back. Scalar fields are set by key (a field of the wrong type keeps its default);
// the entry lists are read by the caller, which knows how its entries are written.
using BeatRowField = void (*)(BeatRow&, util::Json& v);
// The setter of a stored field, nullptr for unknown keys and for the lists. hint, kept between
// calls on one object (start at 0), makes keys in written order cost one comparison each.
BeatRowField beat_row_field(std::string_view key, size_t& hint);
std::vector<ExportEntry>* beat_row_entry_list(BeatRow& row, std::string_view key);

// An entry from its object form (missing or mistyped fields take their defaults). files, when
// given, shares one file record among the entries read through it that describe the same file.
ExportEntry export_entry_from_json(const util::Json& j, AudioFileTable* files = nullptr);
// A row from its object form with full entries; none when j is not an object.
std::optional<BeatRow> beat_row_from_json(const util::Json& j);

}  // namespace wrenly::scan
