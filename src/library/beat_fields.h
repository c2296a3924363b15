// The fields of a beat record, described once.
//
// BEAT_FIELDS lists every field of BeatMeta in stored order: its JSON name, its member, its kind and
// its limits, whether edits may set it and whether the list rows carry it. Everything that handles
// a record field by field walks this table: reading a record from any JSON value and from stored
// text, the normalisation of stored values, the record's JSON, the list rows' copy of it and the
// edits of /api/update and /api/update_batch. A field's limit is written here and nowhere else; the
// named constants at the end are read from the table for the code that needs one of them by name.
//
// Rules that tie fields together or belong to another layer stay named functions beside their
// users: the collab tags that become artists (normalisation), the audio sandbox of linked audio
// edits (the edit route), the name history a rename extends and the identity trail the scan merges.
#pragma once

#include "library/beat_meta.h"
#include "util/json.h"

#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wrenly::library {

// How far a value may go; 0 and false mean no limit.
struct Limits {
  bool trim = false;        // texts, and each text of a list, are trimmed
  size_t max_chars = 0;     // texts, and each text of a list, are cut to this many characters
  size_t max_items = 0;     // a list keeps this many elements:
  bool keep_last = false;   //   the last ones instead of the first
  bool drop_blank = false;  // list texts that are empty once trimmed are dropped (else only empty ones)
};

// The kinds of field. A kind fixes how any JSON value is read into its member (unreadable values
// take the member's default), how the value is normalised and how it is written. Each names its
// member; the few limits that belong to one kind sit with it.
struct Flag {  // truthiness
  bool BeatMeta::*member;
};
struct Whole {  // integer value (fractions truncated, texts must hold a whole number), else 0; clamped
  int BeatMeta::*member;
  int min, max;
};
struct Text {  // text form: null and other false values give ""
  std::string BeatMeta::*member;
};
struct Labels {  // label merge: trimmed, empty ones dropped, case-insensitively unique, first kept
  std::vector<std::string> BeatMeta::*member;
};
struct Paths {  // cleaned path list: trimmed, empty ones and duplicates dropped
  std::vector<std::string> BeatMeta::*member;
};
struct Texts {  // text form of each element; empty ones dropped
  std::vector<std::string> BeatMeta::*member;
};
struct Markers {  // notes trimmed and cut to note_chars, noteless markers dropped; sorted by time
  std::vector<Marker> BeatMeta::*member;
  size_t note_chars;
};
struct Loop {  // start and end clamped to 0..1, at least min_length apart
  WaveformLoop BeatMeta::*member;
  double min_length;
};
struct Bounce {  // exactly the formats of RENDREL_DATA_FORMATS
  BounceMap BeatMeta::*member;
};
using FieldKind = std::variant<Flag, Whole, Text, Labels, Paths, Texts, Markers, Loop, Bounce>;

// The kinds whose member is a list of texts (they read and write alike).
template <class K>
concept TextListKind = std::same_as<decltype(K::member), std::vector<std::string> BeatMeta::*>;

// Whether edits may set the field (the identity trail and the render outcomes are written by the
// scan, renames and renders only).
enum class Editable : bool { No, Yes };
// Whether the list rows carry the field: no, only the full rows (the page's list view leaves it
// out, never reading it), or both.
enum class InRows { No, Full, Yes };

struct BeatField {
  std::string_view name;
  FieldKind kind;
  Limits stored;         // every stored value is held to these
  Limits edits = {};     // an edited value is held to these as well
  Editable editable = Editable::Yes;
  InRows in_rows = InRows::Yes;

  // The limits of an edited value: the stored ones, with those of `edits` on top.
  constexpr Limits edit_limits() const {
    Limits l = stored;
    l.trim = l.trim || edits.trim;
    l.drop_blank = l.drop_blank || edits.drop_blank;
    if (edits.max_chars) l.max_chars = edits.max_chars;
    if (edits.max_items) {
      l.max_items = edits.max_items;
      l.keep_last = edits.keep_last;
    }
    return l;
  }
};

// clang-format off
inline constexpr BeatField BEAT_FIELDS[] = {
  // name                     kind                                           stored limits / edits also
  {"tags",                   Labels{&BeatMeta::tags},                       {}},
  {"notes",                  Text{&BeatMeta::notes},                        {}},
  {"reviewed",               Flag{&BeatMeta::reviewed},                     {}},
  {"hidden",                 Flag{&BeatMeta::hidden},                       {}},
  {"rating",                 Whole{&BeatMeta::rating, 0, 5},                {}},
  {"bpm",                    Text{&BeatMeta::bpm},                          {}},
  {"key",                    Text{&BeatMeta::key},                          {}},
  {"genre",                  Labels{&BeatMeta::genre},                      {}},
  {"artists",                Labels{&BeatMeta::artists},                    {}},
  {"linked_audio",           Paths{&BeatMeta::linked_audio},                {}, {},
                             Editable::Yes, InRows::No},
  {"waveform_markers",       Markers{&BeatMeta::waveform_markers, 300},     {}},
  {"waveform_loop",          Loop{&BeatMeta::waveform_loop, 0.0025},        {}},
  {"preferred_version_path", Text{&BeatMeta::preferred_version_path},       {}, {.trim = true, .max_chars = 1024}},
  {"preferred_version_flp",  Text{&BeatMeta::preferred_version_flp},        {}, {.trim = true, .max_chars = 1024},
                             Editable::Yes, InRows::Full},
  {"version_ab_order",       Texts{&BeatMeta::version_ab_order},            {.max_items = 64}, {.max_chars = 1024},
                             Editable::Yes, InRows::Full},
  {"version_note",           Text{&BeatMeta::version_note},                 {}, {.trim = true, .max_chars = 4000}},
  {"display_name",           Text{&BeatMeta::display_name},                 {.trim = true, .max_chars = 180}},
  {"project_uid",            Text{&BeatMeta::project_uid},                  {.trim = true}, {},
                             Editable::No, InRows::No},
  {"path_aliases",           Paths{&BeatMeta::path_aliases},                {.max_items = 8, .keep_last = true}, {},
                             Editable::No, InRows::Full},
  {"stable_fingerprints",    Texts{&BeatMeta::stable_fingerprints},
                             {.max_items = 8, .keep_last = true, .drop_blank = true}, {},
                             Editable::No, InRows::No},
  {"name_history",           Labels{&BeatMeta::name_history},               {.max_items = 20}, {},
                             Editable::No, InRows::No},
  {"bounce",                 Bounce{&BeatMeta::bounce},                     {}, {},
                             Editable::No, InRows::Full},
};
// clang-format on

// The field of a JSON name; a name the table does not hold does not compile.
consteval const BeatField& beat_field(std::string_view name) {
  for (const BeatField& f : BEAT_FIELDS)
    if (f.name == name) return f;
  throw "not a field of BeatMeta";
}

// The fields from first to last, both included, in table order.
consteval std::span<const BeatField> beat_fields(std::string_view first, std::string_view last) {
  const BeatField* from = &beat_field(first);
  const BeatField* to = &beat_field(last);
  if (to < from) throw "fields out of order";
  return {from, to + 1};
}

// The field of a JSON name, or nullptr.
const BeatField* find_beat_field(std::string_view name);

// Applies the edit rule of every editable field that the update object `fields` names: the given
// value, read as its kind reads any value and held to the field's edit limits, replaces the stored
// one. Other members, and fields that are not editable, are ignored.
void apply_field_edits(BeatMeta& meta, const util::Json& fields);

// Appends `,"name":value` for each of `fields` that the list rows carry (list_view: the page's list
// view), as the record's JSON writes it (a trimmed field is written trimmed also when the record was
// changed in memory).
void append_row_fields(std::string& out, const BeatMeta& meta, std::span<const BeatField> fields,
                       bool list_view = false);

// Limits by name, for code that applies one of them outside the table's walks.
inline constexpr size_t DISPLAY_NAME_MAX_CHARS = beat_field("display_name").stored.max_chars;
inline constexpr size_t MARKER_NOTE_MAX_CHARS = std::get<Markers>(beat_field("waveform_markers").kind).note_chars;
inline constexpr size_t VERSION_AB_ORDER_MAX = beat_field("version_ab_order").stored.max_items;
inline constexpr size_t PATH_ALIASES_MAX = beat_field("path_aliases").stored.max_items;
inline constexpr size_t STABLE_FINGERPRINTS_MAX = beat_field("stable_fingerprints").stored.max_items;
inline constexpr size_t NAME_HISTORY_MAX = beat_field("name_history").stored.max_items;
inline constexpr double WAVEFORM_LOOP_MIN_LENGTH = std::get<Loop>(beat_field("waveform_loop").kind).min_length;

}  // namespace wrenly::library
