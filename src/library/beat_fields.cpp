// The walks of the field table that serve the routes: the edit rules and the list rows' copy of a
// record. Reading, normalising and writing records walk it in model.cpp and record_text.cpp.
#include "library/beat_fields.h"

#include "library/detail.h"
#include "library/library.h"
#include "settings/settings.h"
#include "util/json_text.h"
#include "util/text.h"

#include <algorithm>
#include <iterator>

namespace wrenly::library {

// Searches the table in order; an unknown name gives nullptr here, while beat_field() rejects it
// at compile time.
const BeatField* find_beat_field(std::string_view name) {
  for (const BeatField& f : BEAT_FIELDS)
    if (f.name == name) return &f;
  return nullptr;
}

// ---- holding values to their limits ---------------------------------------------------------

namespace detail {

std::string limited_text(std::string_view text, const Limits& l) {
  // Trimming comes before the cut, so max_chars counts the characters of the already trimmed text.
  std::string t = l.trim ? util::trim(text) : std::string(text);
  return l.max_chars ? util::utf8_truncate(t, l.max_chars) : t;
}

std::string stored_text(std::string_view text, const Limits& l) {
  std::string t = limited_text(text, l);
  // The cut can leave a space at the new end ("ab cd" cut to 3 gives "ab "), so a field that is
  // both trimmed and limited is trimmed once more for storage.
  return l.trim && l.max_chars ? util::trim(t) : t;
}

void keep_items(std::vector<std::string>& list, const Limits& l) {
  // A max_items of 0 means no limit. With keep_last, a list of 10 at max_items 8 loses its first 2
  // elements; otherwise it loses its last 2.
  if (!l.max_items || list.size() <= l.max_items) return;
  if (l.keep_last)
    list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(l.max_items));
  else
    list.resize(l.max_items);
}

void drop_empty_and_keep_items(std::vector<std::string>& list, const Limits& l) {
  // drop_blank also removes texts made only of whitespace; without it, only exact empty strings
  // go. The count limit runs after dropping, so a blank never takes one of the kept places.
  if (l.drop_blank)
    std::erase_if(list, [](const std::string& s) { return util::trim(s).empty(); });
  else
    std::erase_if(list, [](const std::string& s) { return s.empty(); });
  keep_items(list, l);
}

}  // namespace detail

namespace {

using util::Json;

// ---- edits: each kind of field from an update's value ---------------------------------------

void edit(const Flag& k, const Limits&, BeatMeta& m, const Json& v) { m.*k.member = util::truthy(v); }

void edit(const Whole& k, const Limits&, BeatMeta& m, const Json& v) {
  std::optional<int64_t> i = int_value(v);
  // An unreadable value stores 0 without clamping; a readable one is clamped, so a rating of 9
  // stores 5 and a rating of -3 stores 0.
  m.*k.member = i ? static_cast<int>(std::clamp<int64_t>(*i, k.min, k.max)) : 0;
}

void edit(const Text& k, const Limits& l, BeatMeta& m, const Json& v) {
  m.*k.member = detail::limited_text(util::text_form(v), l);
}

void edit(const Labels& k, const Limits& l, BeatMeta& m, const Json& v) {
  // Any non-array value clears the list; an array goes through the label merge and then the item
  // limit.
  m.*k.member = v.is_array() ? merge_unique_labels({&v}) : std::vector<std::string>{};
  detail::keep_items(m.*k.member, l);
}

void edit(const Paths& k, const Limits& l, BeatMeta& m, const Json& v) {
  // The value is dumped to JSON text and read back by the settings code, whose path-list cleaning
  // applies; the item limit comes after.
  m.*k.member = settings::clean_path_list(settings::Config::parse(v.dump()));
  detail::keep_items(m.*k.member, l);
}

void edit(const Texts& k, const Limits& l, BeatMeta& m, const Json& v) {
  std::vector<std::string> out;
  // Each element is held to the text limits before empty ones are dropped, so an element that
  // trimming empties is dropped as well.
  if (v.is_array())
    for (const Json& e : v) out.push_back(detail::limited_text(util::text_form(e), l));
  detail::drop_empty_and_keep_items(out, l);
  m.*k.member = std::move(out);
}

void edit(const Markers& k, const Limits&, BeatMeta& m, const Json& v) {
  m.*k.member = normalise_waveform_markers(v);
}

void edit(const Loop& k, const Limits&, BeatMeta& m, const Json& v) { m.*k.member = normalise_waveform_loop(v); }

void edit(const Bounce& k, const Limits&, BeatMeta& m, const Json& v) { m.*k.member = normalise_bounce_map(v); }

// ---- list rows: each kind of field as JSON text ---------------------------------------------

void append(std::string& out, const Marker& mk) {
  util::JsonObjectText o(out);
  util::append_json_string(o.key("id"), mk.id);
  util::append_json_double(o.key("time"), mk.time);
  util::append_json_string(o.key("note"), mk.note);
  o.close();
}

void append(std::string& out, const WaveformLoop& l) {
  util::JsonObjectText o(out);
  util::append_json_double(o.key("start"), l.start);
  util::append_json_double(o.key("end"), l.end);
  util::append_json_bool(o.key("enabled"), l.enabled);
  o.close();
}

void append(std::string& out, const BounceEntry& b) {
  util::JsonObjectText o(out);
  util::append_json_string(o.key("path"), b.path);
  util::append_json_string(o.key("last_success_at"), b.last_success_at);
  util::append_json_double(o.key("project_mtime_at_bounce"), b.project_mtime_at_bounce);
  util::append_json_double(o.key("output_mtime"), b.output_mtime);
  util::append_json_int(o.key("output_size"), b.output_size);
  util::append_json_string(o.key("last_error"), b.last_error);
  util::append_json_string(o.key("last_attempt_at"), b.last_attempt_at);
  util::append_json_string(o.key("last_result"), b.last_result);
  o.close();
}

template <class T>
void append_list(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    // Lists of texts are written as JSON strings; other element types use the append overload of
    // their type.
    if constexpr (std::is_same_v<T, std::string>)
      util::append_json_string(out, list[i]);
    else
      append(out, list[i]);
  }
  out += ']';
}

void row_value(std::string& out, const Flag& k, const Limits&, const BeatMeta& m) {
  util::append_json_bool(out, m.*k.member);
}
void row_value(std::string& out, const Whole& k, const Limits&, const BeatMeta& m) {
  util::append_json_int(out, m.*k.member);
}
void row_value(std::string& out, const Text& k, const Limits& l, const BeatMeta& m) {
  if (l.trim)
    util::append_json_string(out, util::trim(m.*k.member));
  else
    util::append_json_string(out, m.*k.member);
}
// One template serves Labels, Paths and Texts, whose members are all string vectors.
template <TextListKind K>
void row_value(std::string& out, const K& k, const Limits&, const BeatMeta& m) {
  append_list(out, m.*k.member);
}
void row_value(std::string& out, const Markers& k, const Limits&, const BeatMeta& m) { append_list(out, m.*k.member); }
void row_value(std::string& out, const Loop& k, const Limits&, const BeatMeta& m) { append(out, m.*k.member); }
void row_value(std::string& out, const Bounce& k, const Limits&, const BeatMeta& m) {
  const BounceMap& b = m.*k.member;
  // The two formats are written in RENDREL_DATA_FORMATS order, mp3 then wav.
  out += "{\"mp3\":";
  append(out, b.mp3);
  out += ",\"wav\":";
  append(out, b.wav);
  out += '}';
}

}  // namespace

// Fields are handled in table order, not in the update's order. Keys of the update that name no
// editable field are never read, and a non-object update changes nothing.
void apply_field_edits(BeatMeta& m, const Json& fields) {
  if (!fields.is_object()) return;
  for (const BeatField& f : BEAT_FIELDS) {
    if (f.editable == Editable::No) continue;
    auto it = fields.find(f.name);
    if (it == fields.end()) continue;
    // The stored limits and the edit limits are combined here; for example, preferred_version_path
    // has empty stored limits but gets trimming and 1024 characters from its edit limits.
    const Limits limits = f.edit_limits();
    // std::visit picks, at run time, the edit overload that matches the field's kind.
    std::visit([&](const auto& kind) { edit(kind, limits, m, *it); }, f.kind);
  }
}

void append_row_fields(std::string& out, const BeatMeta& m, std::span<const BeatField> fields, bool list_view) {
  for (const BeatField& f : fields) {
    // A skipped field writes nothing, not even its comma. list_view also leaves out fields that
    // only the full rows carry, such as version_ab_order and bounce.
    if (f.in_rows == InRows::No || (list_view && f.in_rows == InRows::Full)) continue;
    // Each field starts with a comma, so these fields follow members the caller has already
    // written into an open object.
    out += ",\"";
    out += f.name;
    out += "\":";
    // Rows are written with the stored limits, never the edit limits.
    std::visit([&](const auto& kind) { row_value(out, kind, f.stored, m); }, f.kind);
  }
}

}  // namespace wrenly::library
