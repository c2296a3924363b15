/*
 * Writes beat rows and their export entries as JSON text and reads them back, with every stored
 * row field described once in the kRowFields table (key, writer, setter, list-view flag and an
 * optional rule under which the page rebuilds the field). append_beat_row_json walks that table in
 * order, so the table order is the written order; beat_row_field searches the same table from a
 * hint, so reading keys in that order costs one comparison each. EntryCodec objects choose how
 * entry lists and claimed files are written, while the tree forms are produced by parsing the
 * written text. RowList gives copy-on-write editing of shared rows, AudioFileTable shares equal
 * file records, and the remaining helpers classify file names and format local dates.
 */
#include "scan/beat_row.h"

#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

#include <algorithm>
#include <cmath>

namespace wrenly::scan {

namespace {

// A linear scan, as the sets hold at most nine extensions; callers pass the extension already
// lower-cased.
template <size_t N>
bool in_set(const std::array<std::string_view, N>& set, std::string_view lower_ext) {
  return std::find(set.begin(), set.end(), lower_ext) != set.end();
}

// Times that the C library converts reliably (years 1 to 9999 and then some margin).
bool convertible(double t) { return std::isfinite(t) && t > -6.2e10 && t < 2.5e11; }

// Parts of one local time: the numeric date plus the full text it was read from, kept so callers
// can cut their own prefix from it.
struct LocalParts {
  int year = 0, month = 0, day = 0;
  std::string text;  // "YYYY-MM-DD HH:MM:SS"
};

// Reads year, month and day from fixed offsets of util::local_datetime's text, e.g. "2024-03-07
// 14:05:09" gives 2024, 3 and 7. Text shorter than 19 characters, non-numeric fields, a year of
// zero or below, or a month outside 1..12 all give no result.
std::optional<LocalParts> local_parts(double t) {
  if (!convertible(t)) return std::nullopt;
  LocalParts p;
  p.text = util::local_datetime(t);
  if (p.text.size() < 19) return std::nullopt;
  int64_t y = 0, m = 0, d = 0;
  if (!util::parse_int64(p.text.substr(0, 4), y) || !util::parse_int64(p.text.substr(5, 2), m) ||
      !util::parse_int64(p.text.substr(8, 2), d))
    return std::nullopt;
  if (y <= 0 || m < 1 || m > 12 || d < 1) return std::nullopt;
  p.year = static_cast<int>(y);
  p.month = static_cast<int>(m);
  p.day = static_cast<int>(d);
  return p;
}

// Indexed by month - 1; local_parts only yields months 1..12, so the index stays in bounds.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// --- reading values ---------------------------------------------------------------------
// A field whose stored value has the wrong type keeps its default.

void set_value(util::Json& v, std::string& out) {
  // Moves the string out of v, which is why readers hand these setters a copy of each value rather
  // than the parsed tree itself.
  if (v.is_string()) out = std::move(v.get_ref<std::string&>());
}

void set_value(util::Json& v, double& out) {
  if (v.is_number()) out = v.get<double>();
}

void set_value(util::Json& v, int64_t& out) {
  if (!v.is_number()) return;
  // Floats are truncated toward zero, but only when finite and below 9e18 in magnitude; otherwise
  // the field keeps its default.
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9e18) out = static_cast<int64_t>(d);
  } else if (v.is_number_unsigned()) {
    // Unsigned values above INT64_MAX saturate, e.g. 18446744073709551615 becomes
    // 9223372036854775807.
    out = static_cast<int64_t>(std::min<uint64_t>(v.get<uint64_t>(), INT64_MAX));
  } else {
    out = v.get<int64_t>();
  }
}

// Read through the 64-bit setter, starting from the current value so a mistyped value keeps the
// default, then clamped: 5000000000 becomes 2147483647.
void set_value(util::Json& v, int& out) {
  int64_t wide = out;
  set_value(v, wide);
  out = static_cast<int>(std::clamp<int64_t>(wide, INT32_MIN, INT32_MAX));
}

// Unlike the other setters this always assigns, whatever the value's type; the result is what
// util::truthy makes of it.
void set_value(util::Json& v, bool& out) { out = util::truthy(v); }

// --- writing values ---------------------------------------------------------------------

void put_value(std::string& out, const std::string& v) { util::append_json_string(out, v); }
void put_value(std::string& out, double v) { util::append_json_double(out, v); }
void put_value(std::string& out, int64_t v) { util::append_json_int(out, v); }
void put_value(std::string& out, int v) { util::append_json_int(out, v); }
void put_value(std::string& out, bool v) { util::append_json_bool(out, v); }

// --- the row's fields, in written order ------------------------------------------------------
// Every stored field of a row is described here once: its key, when it is written, how it is read.

struct RowWrite {
  util::JsonObjectText& obj;
  std::string& out;
  const EntryCodec& codec;
  bool lean;
  const OtherAudioFilter* listed = nullptr;  // other_audio entries to write, nullptr: all
  // Filled by the other_audio writer and read by the other_audio_omitted writer, so the list must
  // be written before its count within one row.
  int64_t left_out = 0;                      // entries the filter left out, added to the count
};

// One stored field of a row; the function pointers keep the whole table constexpr-constructible.
struct RowField {
  std::string_view key;
  void (*write)(RowWrite&, const BeatRow&, std::string_view key);
  BeatRowField read;  // nullptr for the lists, which the reader of each file form handles
  bool in_list = true;  // the page's list view carries it
  // The page's list pages leave the field out when this holds: the page then rebuilds it from the
  // row's other fields (completeRow in ui/js/rows.js), to the same text.
  bool (*rebuilt_by_page)(const BeatRow&) = nullptr;
};

// A field the page's list view leaves out.
constexpr RowField not_in_list(RowField f) {
  // Only consulted when a filter is given (the page's list view); other forms still write the
  // field.
  f.in_list = false;
  return f;
}

// When a scalar field is written.
enum class When { Always, Positive, True, ProjectRows };

// Positive skips values of zero or below, True skips false, ProjectRows skips every field of an
// audio-only row, and Always writes every value.
template <When W, class T>
bool written(const T& v, const BeatRow& r) {
  if constexpr (W == When::Positive) return v > 0;
  if constexpr (W == When::True) return static_cast<bool>(v);
  if constexpr (W == When::ProjectRows) return !r.audio_only;
  return true;
}

// Member is a pointer to a BeatRow member; the captureless lambdas convert to the plain function
// pointers RowField holds, and set_value is picked by the member's type.
template <auto Member, When W = When::Always>
constexpr RowField scalar(std::string_view key) {
  return RowField{key,
                  [](RowWrite& w, const BeatRow& r, std::string_view k) {
                    const auto& v = r.*Member;
                    if (!written<W>(v, r)) return;
                    w.obj.key(k);
                    put_value(w.out, v);
                  },
                  [](BeatRow& r, util::Json& v) { set_value(v, r.*Member); }};
}

// The key is always written, so an empty list appears as [] rather than being left out.
template <auto Member>
constexpr RowField entries(std::string_view key) {
  return RowField{key,
                  [](RowWrite& w, const BeatRow& r, std::string_view k) {
                    const std::vector<ExportEntry>& list = r.*Member;
                    w.obj.key(k);
                    w.out += '[';
                    for (size_t i = 0; i < list.size(); ++i) {
                      if (i) w.out += ',';
                      w.codec.write(w.out, list[i]);
                    }
                    w.out += ']';
                  },
                  nullptr};
}

// other_audio through the writer's filter, and its count of files left out (written when positive).
constexpr RowField other_audio(std::string_view key) {
  // A first flag places the commas, since skipped entries mean the loop index no longer tells
  // whether anything was written yet. With five entries and a filter that accepts three, three are
  // written and left_out becomes 2.
  return RowField{key,
                  [](RowWrite& w, const BeatRow& r, std::string_view k) {
                    w.obj.key(k);
                    w.out += '[';
                    bool first = true;
                    for (const ExportEntry& e : r.other_audio) {
                      if (w.listed && !(*w.listed)(e)) {
                        ++w.left_out;
                        continue;
                      }
                      if (!first) w.out += ',';
                      first = false;
                      w.codec.write(w.out, e);
                    }
                    w.out += ']';
                  },
                  nullptr};
}

constexpr RowField other_audio_omitted(std::string_view key) {
  return RowField{key,
                  [](RowWrite& w, const BeatRow& r, std::string_view k) {
                    // The stored count plus the entries the filter just left out: a row holding 4
                    // omitted files whose filter drops 2 more writes 6.
                    const int64_t n = r.other_audio_omitted + w.left_out;
                    if (n <= 0) return;
                    w.obj.key(k);
                    put_value(w.out, n);
                  },
                  [](BeatRow& r, util::Json& v) { set_value(v, r.other_audio_omitted); }};
}

// Files claimed without being listed: only in the stored form, as the codec writes references.
constexpr RowField claimed(std::string_view key) {
  return RowField{key,
                  [](RowWrite& w, const BeatRow& r, std::string_view k) {
                    // The lean (interface) form never carries claimed files, and an empty list is
                    // not written at all.
                    if (w.lean || r.claimed_audio.empty()) return;
                    w.obj.key(k);
                    w.codec.write_files(w.out, r.claimed_audio);
                  },
                  nullptr};
}

// The fields the page rebuilds: the id as the project's path in lower case with forward slashes
// (only for a path of ASCII characters, where every lower-casing agrees), the folder as the project's
// path up to its last separator, and the newest render as the first of the renders.
bool id_is_lowered_path(const BeatRow& r) {
  // Equal sizes are checked first, as a cheap reject. Example: path "C:\Beats\A.flp" with id
  // "c:/beats/a.flp" holds, so the id may be left out.
  if (r.flp_path.empty() || r.id.size() != r.flp_path.size()) return false;
  if (std::any_of(r.flp_path.begin(), r.flp_path.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return false;
  return r.id == util::to_lower_ascii(util::forward_slashes(r.flp_path));
}

bool folder_is_parent_of_path(const BeatRow& r) {
  // "C:\Beats\A.flp" is cut at its last backslash, so the folder must be exactly "C:\Beats"; a
  // path with no separator never counts, so its folder is always written.
  size_t cut = r.flp_path.find_last_of("/\\");
  return cut != std::string::npos && std::string_view(r.flp_path).substr(0, cut) == r.folder;
}

bool latest_is_first_export(const BeatRow& r) {
  // A row with no exports fails the rule, so its latest_export_path is always written.
  return !r.exports.empty() && r.exports.front().path() == r.latest_export_path;
}

constexpr RowField rebuilt_by_page(RowField f, bool (*rule)(const BeatRow&)) {
  f.rebuilt_by_page = rule;
  return f;
}

// The written order of every row form; beat_row_field's hint is fastest when stored keys follow
// it, and other_audio must stay before other_audio_omitted.
const RowField kRowFields[] = {
    rebuilt_by_page(scalar<&BeatRow::id>("id"), id_is_lowered_path),
    scalar<&BeatRow::project_uid>("project_uid"),
    scalar<&BeatRow::name>("name"),
    scalar<&BeatRow::flp_path>("flp_path"),
    rebuilt_by_page(scalar<&BeatRow::folder>("folder"), folder_is_parent_of_path),
    scalar<&BeatRow::rel_folder>("rel_folder"),
    entries<&BeatRow::exports>("exports"),
    other_audio("other_audio"),
    other_audio_omitted("other_audio_omitted"),
    scalar<&BeatRow::has_export>("has_export"),
    not_in_list(scalar<&BeatRow::export_count, When::ProjectRows>("export_count")),
    scalar<&BeatRow::modified>("modified"),
    not_in_list(scalar<&BeatRow::modified_str>("modified_str")),
    scalar<&BeatRow::year>("year"),
    not_in_list(scalar<&BeatRow::is_perfection>("is_perfection")),
    not_in_list(scalar<&BeatRow::is_favs>("is_favs")),
    scalar<&BeatRow::daw_type>("daw_type"),
    scalar<&BeatRow::cover_art_path>("cover_art_path"),
    not_in_list(scalar<&BeatRow::export_state>("export_state")),
    not_in_list(scalar<&BeatRow::latest_export_modified>("latest_export_modified")),
    rebuilt_by_page(scalar<&BeatRow::latest_export_path>("latest_export_path"), latest_is_first_export),
    scalar<&BeatRow::render_possible, When::True>("render_possible"),
    not_in_list(scalar<&BeatRow::duplicate_key>("duplicate_key")),
    scalar<&BeatRow::duplicate_group>("duplicate_group"),
    scalar<&BeatRow::duplicate_count>("duplicate_count"),
    scalar<&BeatRow::is_duplicate>("is_duplicate"),
    scalar<&BeatRow::duplicate_rank>("duplicate_rank"),
    scalar<&BeatRow::version_group>("version_group"),
    scalar<&BeatRow::version_kind>("version_kind"),
    scalar<&BeatRow::version_count>("version_count"),
    scalar<&BeatRow::version_rank>("version_rank"),
    scalar<&BeatRow::audio_only, When::True>("audio_only"),
    claimed("claimed_audio"),
};

// --- entries as objects ---------------------------------------------------------------------

class FullEntries final : public EntryCodec {
 public:
  void write(std::string& out, const ExportEntry& e) const override { append_export_entry_json(out, e); }
  void write_files(std::string& out, const std::vector<AudioFileRef>& files) const override {
    out += '[';
    for (size_t i = 0; i < files.size(); ++i) {
      if (i) out += ',';
      // A null file reference is written as an empty string, keeping the array the same length as
      // the list.
      util::append_json_string(out, files[i] ? files[i]->path : std::string());
    }
    out += ']';
  }
};

class ListEntries final : public EntryCodec {
 public:
  void write(std::string& out, const ExportEntry& e) const override { append_export_entry_json(out, e, true); }
  // Writes nothing for claimed files; the claimed field only calls this when the form is not lean.
  void write_files(std::string&, const std::vector<AudioFileRef>&) const override {}  // never in the list
};

// The file record is built here as a mutable value while keys are read, then wrapped in a shared
// const AudioFile once at the end.
struct EntryFields {
  AudioFile file;
  ExportEntry entry;
};

using EntryField = void (*)(EntryFields&, util::Json&);
struct EntryFieldSpec {
  std::string_view key;
  EntryField read;
};

const EntryFieldSpec kEntryFields[] = {
    {"filename", [](EntryFields& e, util::Json& v) { set_value(v, e.file.filename); }},
    {"path", [](EntryFields& e, util::Json& v) { set_value(v, e.file.path); }},
    {"realpath", [](EntryFields& e, util::Json& v) { set_value(v, e.file.real); }},
    {"size_mb", [](EntryFields& e, util::Json& v) { set_value(v, e.file.size_mb); }},
    {"modified", [](EntryFields& e, util::Json& v) { set_value(v, e.file.modified); }},
    {"matched", [](EntryFields& e, util::Json& v) { set_value(v, e.entry.matched); }},
    {"match_label",
     [](EntryFields& e, util::Json& v) {
       // Only a string value is taken; any other type leaves the label at its default.
       if (v.is_string()) e.entry.match_label = intern_text(v.get_ref<const std::string&>());
     }},
    {"match_score", [](EntryFields& e, util::Json& v) { set_value(v, e.entry.match_score); }},
    {"source_type",
     [](EntryFields& e, util::Json& v) {
       if (v.is_string()) e.entry.source_type = intern_text(v.get_ref<const std::string&>());
     }},
    {"is_version_render", [](EntryFields& e, util::Json& v) { set_value(v, e.entry.is_version_render); }},
};

}  // namespace

// --- rows ----------------------------------------------------------------------------------------

bool BeatRow::operator==(const BeatRow& o) const {
  // Files match when the pointers are equal or both are non-null with equal records, so rows read
  // back with separate but identical file records still compare equal.
  auto same_files = [](const std::vector<AudioFileRef>& a, const std::vector<AudioFileRef>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i] && !(a[i] && b[i] && *a[i] == *b[i])) return false;
    return true;
  };
  return id == o.id && project_uid == o.project_uid && name == o.name && flp_path == o.flp_path &&
         folder == o.folder && rel_folder == o.rel_folder && exports == o.exports && other_audio == o.other_audio &&
         other_audio_omitted == o.other_audio_omitted && has_export == o.has_export &&
         export_count == o.export_count && modified == o.modified && modified_str == o.modified_str &&
         year == o.year && is_perfection == o.is_perfection && is_favs == o.is_favs && daw_type == o.daw_type &&
         cover_art_path == o.cover_art_path && export_state == o.export_state &&
         latest_export_modified == o.latest_export_modified && latest_export_path == o.latest_export_path &&
         render_possible == o.render_possible && duplicate_key == o.duplicate_key &&
         duplicate_group == o.duplicate_group && duplicate_count == o.duplicate_count &&
         is_duplicate == o.is_duplicate && duplicate_rank == o.duplicate_rank && version_group == o.version_group &&
         version_kind == o.version_kind && version_count == o.version_count && version_rank == o.version_rank &&
         audio_only == o.audio_only && same_files(claimed_audio, o.claimed_audio);
}

BeatRow& RowList::edit(size_t i) {
  // A row not yet owned is shared with other lists, so it is copied before its first change; later
  // edits of this place reuse the copy.
  if (!own_[i]) {
    rows_[i] = std::make_shared<BeatRow>(*rows_[i]);
    own_[i] = true;
  }
  // Owned rows were made by this list and are not shared yet.
  return const_cast<BeatRow&>(*rows_[i]);
}

void RowList::push_back(BeatRow row) {
  // A row given by value is new, so the list owns it and may change it in place.
  rows_.push_back(std::make_shared<BeatRow>(std::move(row)));
  own_.push_back(true);
}

void RowList::push_back(BeatRowPtr row) {
  // A row given by pointer may be shared elsewhere, so it is marked as not owned and copied on its
  // first edit.
  rows_.push_back(std::move(row));
  own_.push_back(false);
}

const EntryCodec& full_entries() {
  // A function-local static is built once, on first use; C++ makes that initialisation
  // thread-safe.
  static const FullEntries codec;
  return codec;
}

const EntryCodec& list_entries() {
  static const ListEntries codec;
  return codec;
}

void append_export_entry_json(std::string& out, const ExportEntry& e, bool page_list) {
  util::JsonObjectText obj(out);
  util::append_json_string(obj.key("filename"), e.filename());
  util::append_json_string(obj.key("path"), e.path());
  // The page-list form drops realpath, ext, matched, match_score and is_version_render; the six
  // fields left are the ones list_entries documents.
  if (!page_list) util::append_json_string(obj.key("realpath"), e.realpath());
  util::append_json_double(obj.key("size_mb"), e.size_mb());
  util::append_json_double(obj.key("modified"), e.modified());
  if (!page_list) {
    util::append_json_string(obj.key("ext"), e.ext());
    util::append_json_bool(obj.key("matched"), e.matched);
  }
  util::append_json_string(obj.key("match_label"), e.match_label);
  if (!page_list) util::append_json_double(obj.key("match_score"), e.match_score);
  util::append_json_string(obj.key("source_type"), e.source_type);
  if (!page_list) util::append_json_bool(obj.key("is_version_render"), e.is_version_render);
  obj.close();
}

void append_beat_row_json(std::string& out, const BeatRow& row, const EntryCodec& codec, bool lean,
                          const OtherAudioFilter* listed, bool leave_rebuilt) {
  util::JsonObjectText obj(out);
  // left_out starts at zero for each row, so a filter's count never carries over to the next row.
  RowWrite w{obj, out, codec, lean, listed};
  for (const RowField& f : kRowFields) {
    // Having a filter is what marks the page's list view, so fields flagged not_in_list are
    // skipped only then.
    if (listed && !f.in_list) continue;
    // Only the page-list writer asks for this, and each field is left out only when its rule holds
    // for this row; otherwise it is written as usual.
    if (leave_rebuilt && f.rebuilt_by_page && f.rebuilt_by_page(row)) continue;
    f.write(w, row, f.key);
  }
  obj.close();
}

// The tree forms are read back from the written text, so there is one list of fields to keep.
util::OrderedJson beat_row_to_json(const BeatRow& r) {
  // Written with the default arguments (full entries, lean), so the tree carries no claimed files.
  std::string text;
  append_beat_row_json(text, r);
  return util::OrderedJson::parse(text);
}

util::OrderedJson export_entry_to_json(const ExportEntry& e) {
  std::string text;
  append_export_entry_json(text, e);
  return util::OrderedJson::parse(text);
}

std::string beat_rows_json(const BeatRows& rows) {
  std::string out;
  // Reserves about 1 KiB per row plus the two brackets, a rough size guess; the string still grows
  // past it if needed.
  out.reserve(rows.size() * 1024 + 2);
  out += '[';
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    append_beat_row_json(out, *rows[i]);
  }
  out += ']';
  return out;
}

BeatRowField beat_row_field(std::string_view key, size_t& hint) {
  constexpr size_t n = std::size(kRowFields);
  for (size_t k = 0; k < n; ++k) {
    // Searches the table in a circle starting at hint. After "id" matches at 0 the hint is 1, so
    // "project_uid" matches with k = 0.
    size_t i = (hint + k) % n;
    if (kRowFields[i].key == key) {
      // May become the table size after the last field; the modulo wraps it back to 0. An unknown
      // key scans the whole table and leaves hint unchanged.
      hint = i + 1;
      return kRowFields[i].read;
    }
  }
  return nullptr;
}

std::vector<ExportEntry>* beat_row_entry_list(BeatRow& row, std::string_view key) {
  if (key == "exports") return &row.exports;
  if (key == "other_audio") return &row.other_audio;
  return nullptr;
}

ExportEntry export_entry_from_json(const util::Json& j, AudioFileTable* files) {
  EntryFields f;
  // A value that is not an object yields an entry with every field at its default.
  if (j.is_object())
    for (const auto& spec : kEntryFields) {
      auto it = j.find(spec.key);
      if (it == j.end()) continue;
      // Copied because the setters move strings out of the value they get.
      util::Json v = *it;
      spec.read(f, v);
    }
  // A real path equal to the path is cleared, so the record only keeps a real path where it
  // differs.
  if (f.file.real == f.file.path) f.file.real.clear();
  // Through a table, equal records read from many entries end up as one shared file record;
  // without one each entry gets its own.
  f.entry.file = files ? files->get(std::move(f.file)) : std::make_shared<const AudioFile>(std::move(f.file));
  return f.entry;
}

std::optional<BeatRow> beat_row_from_json(const util::Json& j) {
  if (!j.is_object()) return std::nullopt;
  BeatRow r;
  size_t hint = 0;
  for (auto it = j.begin(); it != j.end(); ++it) {
    // The two entry lists are read here as full-entry objects, before the scalar lookup, which has
    // no setter for them anyway.
    if (std::vector<ExportEntry>* list = beat_row_entry_list(r, it.key())) {
      if (it->is_array())
        for (const auto& e : *it)
          if (e.is_object()) list->push_back(export_entry_from_json(e));
      continue;
    }
    // Keys with no setter (unknown or list keys) are skipped; hint carries over so keys in written
    // order are found quickly.
    if (BeatRowField set = beat_row_field(it.key(), hint)) {
      util::Json v = *it;
      set(r, v);
    }
  }
  return r;
}

// Keyed by path: an earlier record is reused only if it equals f in every field; otherwise a new
// record replaces it in the table, while references already handed out stay valid.
AudioFileRef AudioFileTable::get(AudioFile f) {
  auto it = files_.find(f.path);
  if (it != files_.end() && *it->second == f) return it->second;
  auto ref = std::make_shared<const AudioFile>(std::move(f));
  files_[ref->path] = ref;
  return ref;
}

// --- names and dates -------------------------------------------------------------------------

std::string lower_extension(std::string_view filename) { return util::to_lower(split_ext(filename)); }

bool is_project_file_name(std::string_view name) {
  std::string_view ext = split_ext(name);
  // Known project extensions run from 4 (".als") to 10 (".bwproject") characters, so other lengths
  // are rejected before lower-casing.
  if (ext.size() < 4 || ext.size() > 10) return false;
  return in_set(FL_EXTENSIONS, util::to_lower_ascii(ext));
}

bool is_bundle_dir_name(std::string_view name) {
  std::string_view ext = split_ext(name);
  // ".band" has 5 characters and ".logicx" has 7, the only bundle extensions.
  if (ext.size() < 5 || ext.size() > 7) return false;
  return in_set(DIR_EXTENSIONS, util::to_lower_ascii(ext));
}

bool is_image_file_name(std::string_view name) {
  std::string_view ext = split_ext(name);
  // ".jpg" and ".png" have 4 characters, ".jpeg" and ".webp" have 5.
  if (ext.size() < 4 || ext.size() > 5) return false;
  return in_set(IMAGE_EXTENSIONS, util::to_lower_ascii(ext));
}

std::string_view daw_label(std::string_view lower_ext) {
  for (const auto& [ext, label] : DAW_LABELS)
    if (ext == lower_ext) return label;
  return {};
}

// Uses util::to_lower, not the ASCII-only lowering, which is why the page's rebuild rule only
// applies to ASCII paths.
std::string beat_id_for_path(std::string_view path) { return util::to_lower(util::replace_all(std::string(path), "\\", "/")); }

std::string audio_only_beat_id(std::string_view resolved_path) { return "audio:" + beat_id_for_path(resolved_path); }

// The day is always two digits: a local date of 2024-03-07 gives "07 Mar 2024".
std::string project_date_text(double t) {
  auto p = local_parts(t);
  if (!p) return "";
  std::string out;
  out += static_cast<char>('0' + p->day / 10);
  out += static_cast<char>('0' + p->day % 10);
  out += ' ';
  out += kMonths[p->month - 1];
  out += ' ';
  out += p->text.substr(0, 4);
  return out;
}

std::string audio_only_date_text(double t) {
  // Zero means no time here and is answered before conversion.
  if (t == 0) return "";
  auto p = local_parts(t);
  if (!p) return "";
  // The first 16 characters of the local text: "2024-03-07 14:05:09" gives "2024-03-07 14:05".
  return p->text.substr(0, 16);
}

// With zero_is_none false, zero is converted like any other time and gives the local year of the
// epoch start.
int local_year(double t, bool zero_is_none) {
  if (t == 0 && zero_is_none) return 0;
  auto p = local_parts(t);
  return p ? p->year : 0;
}

// ---------------------------------------------------------------------------------------------

}  // namespace wrenly::scan
