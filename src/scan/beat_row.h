// The beat row: one entry of the scan's published list, a project row or an audio-only row.
//
// Rows are built by the project scan, never changed after publication, and shared as
// std::shared_ptr<const BeatRows>. Their JSON form (rows answered to the interface, and the rows of
// the project index file) has the fields in a fixed order; writing never fails on file names that
// are not valid UTF-8 (bad bytes become U+FFFD).
#pragma once

#include "scan/match.h"
#include "util/json.h"

#include <array>
#include <cstdint>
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
  std::vector<ExportEntry> other_audio;  // further audio shown with the project
  int64_t other_audio_omitted = 0;       // local files left out of other_audio (written only when > 0)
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

  bool operator==(const BeatRow&) const = default;
};

using BeatRows = std::vector<BeatRow>;
using BeatRowsPtr = std::shared_ptr<const BeatRows>;

// The row as JSON, fields in row order.
util::OrderedJson beat_row_to_json(const BeatRow& row);
// The same JSON (same fields, order and values as util::dump(beat_row_to_json(row))), written
// straight into out: the fast path for the project index file and long lists.
void append_beat_row_json(std::string& out, const BeatRow& row);
// A JSON array of rows.
std::string beat_rows_json(const BeatRows& rows);
// Reads a row back; missing or mistyped fields take their defaults. None when j is not an object.
std::optional<BeatRow> beat_row_from_json(const util::Json& j);

// For readers that stream the JSON: the setter of one stored field of a row or of an entry, nullptr
// for unknown keys (a string value may be moved out of v). hint, kept between calls on one object
// (start at 0), makes keys in written order cost one comparison each. "exports" and "other_audio"
// are lists of entries: beat_row_entry_list gives the list a key names (nullptr for other keys).
using BeatRowField = void (*)(BeatRow&, util::Json& v);
using ExportEntryField = void (*)(ExportEntry&, util::Json& v);
BeatRowField beat_row_field(std::string_view key, size_t& hint);
ExportEntryField export_entry_field(std::string_view key, size_t& hint);
std::vector<ExportEntry>* beat_row_entry_list(BeatRow& row, std::string_view key);

// Writes a JSON string literal (quotes included): control characters escaped, non-ASCII as is,
// invalid UTF-8 replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view s);
// A JSON number: the shortest text that reads back to the same double, null when not finite.
void append_json_double(std::string& out, double v);

}  // namespace wrenly::scan
