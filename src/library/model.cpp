// The library document's records: normalisation of stored values, JSON forms, migration and the
// small accessors other parts use.
#include "library/detail.h"
#include "library/library.h"

#include "settings/settings.h"
#include "util/app.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <unordered_set>

namespace fs = std::filesystem;

namespace wrenly::library {

const std::vector<std::string> PREDEFINED_TAGS = {
    "\u2705 Done",          "\U0001F525 Must finish",     "\U0001F3A4 Needs vocals",
    "\U0001F91D Collab",     "\U0001F48E Hidden gem",       "\U0001F5D1\uFE0F Trash",
    "\U0001F504 Needs rework", "\U0001F4B8 For sale",       "\U0001F3B5 Sample flip",
    "\U0001F634 Sleeping on it", "\U0001F3B8 Needs live instr.", "\U0001F30A Vibe only",
};

const std::vector<std::string> GENRE_TAGS = {
    "Trap", "Drill", "Afrobeats", "R&B",      "Hip-Hop",     "Pop",     "EDM",  "Boom Bap",
    "Lo-Fi", "Dancehall", "Amapiano", "Jersey Club", "Pluggnb", "Rage", "Soul",
};

namespace {

// Answers one static null value when obj is not an object or lacks key, so readers treat a missing
// member, a null one and a non-object parent alike. The reference stays valid after the call
// because the null has static storage (one per JSON type).
template <class J>
const J& member(const J& obj, std::string_view key) {
  static const J kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

template <class J>
std::string text(const J& v) {
  return util::text_form_any(v);
}

template <class J>
std::string trimmed(const J& v) {
  return util::trim(util::text_form_any(v));
}

// Case-insensitive unique label list builder (full Unicode case folding; first occurrence kept).
class LabelMerger {
 public:
  // Trims, drops empty results, and keeps a label only when its case-folded form is new, storing
  // the trimmed spelling first seen. For example, adding "Trap" then " trap " keeps only "Trap".
  void add(std::string_view raw) {
    std::string t = util::trim(raw);
    if (t.empty()) return;
    if (!seen_.insert(util::casefold(t)).second) return;
    out_.push_back(std::move(t));
  }
  // A group that is not an array adds nothing. Elements go through their text form, so a number in
  // a label list becomes a label too.
  template <class J>
  void add_group(const J& group) {
    if (!group.is_array()) return;
    for (auto& e : group) add(util::text_form_any(e));
  }
  // Moves the list out, so a merger gives its result once.
  std::vector<std::string> take() { return std::move(out_); }

 private:
  // Case-folded keys of the labels already kept; out_ holds their original spellings in insertion
  // order.
  std::unordered_set<std::string> seen_;
  std::vector<std::string> out_;
};

// Whole-number text in Python's int() sense (sign, digits, surrounding spaces); overflow clamps.
std::optional<int64_t> int_from_text(std::string_view raw) {
  // The fast path is util::parse_int64. If it rejects the text and the text is still only an
  // optional sign followed by digits, it is taken as out of range and clamps to the bound of its
  // sign. "-99999999999999999999" gives the int64 minimum; "+" or "3.5" gives nullopt.
  std::string t = util::trim(raw);
  int64_t v = 0;
  if (util::parse_int64(t, v)) return v;
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  if (i >= t.size()) return std::nullopt;
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

template <class J>
std::optional<int64_t> int_value_t(const J& v) {
  // Booleans count 1 and 0. Unsigned values above the int64 maximum clamp to it.
  if (v.is_boolean()) return v.template get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.template get<int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.template get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = v.template get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // The bounds ±9.2e18 lie inside the int64 range, so the cast below cannot overflow. 1e19 gives
    // the maximum, and -2.7 truncates toward zero to -2.
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(d));
  }
  // Texts go through int_from_text, so they must hold a whole number; fractional text is not
  // accepted.
  if (v.is_string()) return int_from_text(v.template get_ref<const std::string&>());
  return std::nullopt;
}

template <class J>
double safe_float_t(const J& v, double def) {
  double d = def;
  if (v.is_boolean()) {
    d = v.template get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number()) {
    d = v.template get<double>();
  } else if (v.is_string()) {
    if (!util::parse_double(v.template get_ref<const std::string&>(), d)) return def;
  } else {
    return def;
  }
  return std::isfinite(d) ? d : def;
}

// The value of a whole-number field: unreadable 0, clamped to the field's range.
template <class J>
int whole_t(const J& v, const Whole& kind) {
  // Unreadable values give 0 directly. Readable ones are clamped to kind.min..kind.max. For the
  // rating, "7" gives 5, -3 gives 0 and true gives 1.
  auto i = int_value_t(v);
  if (!i) return 0;
  return static_cast<int>(std::clamp<int64_t>(*i, kind.min, kind.max));
}

// Taken from the field table in a constant expression, so rating_value uses exactly the stored
// rating field's range. If that field were not a Whole, std::get would fail at compile time.
constexpr const Whole& kRating = std::get<Whole>(beat_field("rating").kind);

// Normalisation runs in two stages. Reading turns any JSON value into typed fields (text forms,
// numbers with their defaults, truthiness); the rules then apply the trims, limits, merges, sorting
// and rounding to typed fields. A record changed in memory goes through the rules alone, so both
// paths give the same result.

// ---- rules on typed fields ------------------------------------------------------------------

double finite_or(double v, double def) { return std::isfinite(v) ? v : def; }

// Applies the merge_unique_labels rule to a typed list.
std::vector<std::string> merged(const std::vector<std::string>& labels) {
  LabelMerger m;
  for (auto& l : labels) m.add(l);
  return m.take();
}

// clean_path_list works on a JSON array, so the paths are wrapped first. An empty list skips the
// call.
std::vector<std::string> cleaned_paths(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  OrderedJson arr = OrderedJson::array();
  for (auto& p : paths) arr.push_back(p);
  return settings::clean_path_list(arr);
}

// Matches any tag whose lower-case form contains "collab", so a tag like "Collaboration" is caught
// as well as the built-in one.
bool mentions_collab(const std::string& tag) { return util::to_lower(tag).find("collab") != std::string::npos; }

// Markers with an empty note after trimming and cutting are dropped. Times are rounded half-even
// to 4 decimals and negatives become 0. A blank id gets a fresh one, so an id, once stored, stays
// stable across later normalisations. For example, a time of 1.23456 becomes 1.2346 and a time of
// -3 becomes 0.
void marker_rules(std::vector<Marker>& markers, size_t note_chars) {
  std::vector<Marker> out;
  out.reserve(markers.size());
  for (auto& m : markers) {
    // Trimmed again after the cut, so normalising twice changes nothing.
    m.note = util::trim(util::utf8_truncate(util::trim(m.note), note_chars));
    if (m.note.empty()) continue;
    double t = util::round_half_even(finite_or(m.time, 0.0), 4);
    m.time = t > 0 ? t : 0.0;
    m.id = util::trim(m.id);
    if (m.id.empty()) m.id = new_marker_id();
    out.push_back(std::move(m));
  }
  // Stable, so markers with equal times keep their input order and a second normalisation does not
  // reorder them.
  std::stable_sort(out.begin(), out.end(), [](const Marker& a, const Marker& b) { return a.time < b.time; });
  markers = std::move(out);
}

void loop_rules(WaveformLoop& l, double min_length) {
  double start = finite_or(l.start, 0.0);
  double end = finite_or(l.end, 1.0);
  start = std::clamp(start, 0.0, 1.0);
  end = std::clamp(end, 0.0, 1.0);
  if (end - start < min_length) {
    if (start + min_length <= 1.0)
      end = start + min_length;
    else
      start = std::max(0.0, end - min_length);
  }
  // Rounded to 5 decimals after the widening.
  l.start = util::round_half_even(start, 5);
  l.end = util::round_half_even(end, 5);
}

// Texts are trimmed and non-finite times become 0; output_size is left as it is. A last_result
// other than "success" or "failed" (compared in lower case) is inferred: a success time gives
// "success", otherwise an error gives "failed", otherwise it is empty. For example, "OK" with
// last_success_at set becomes "success".
void bounce_rules(BounceEntry& b) {
  b.path = util::trim(b.path);
  b.last_success_at = util::trim(b.last_success_at);
  b.project_mtime_at_bounce = finite_or(b.project_mtime_at_bounce, 0.0);
  b.output_mtime = finite_or(b.output_mtime, 0.0);
  b.last_error = util::trim(b.last_error);
  b.last_attempt_at = util::trim(b.last_attempt_at);
  std::string r = util::to_lower(util::trim(b.last_result));
  if (r != "success" && r != "failed") {
    if (!b.last_success_at.empty())
      r = "success";
    else if (!b.last_error.empty())
      r = "failed";
    else
      r.clear();
  }
  b.last_result = std::move(r);
}

// Stored limits of each kind of field (BEAT_FIELDS).
void normalise(const Flag&, const Limits&, BeatMeta&) {}
// Clamps whole-number fields again, because a writer may have set any int after reading.
void normalise(const Whole& k, const Limits&, BeatMeta& m) { m.*k.member = std::clamp(m.*k.member, k.min, k.max); }
void normalise(const Text& k, const Limits& l, BeatMeta& m) {
  // Fields with neither a trim nor a character limit are left byte for byte.
  if (l.trim || l.max_chars) m.*k.member = detail::stored_text(m.*k.member, l);
}
void normalise(const Labels& k, const Limits& l, BeatMeta& m) {
  // Merged before keep_items, so duplicates do not use up the item limit.
  m.*k.member = merged(m.*k.member);
  detail::keep_items(m.*k.member, l);
}
void normalise(const Paths& k, const Limits& l, BeatMeta& m) {
  m.*k.member = cleaned_paths(m.*k.member);
  detail::keep_items(m.*k.member, l);
}
void normalise(const Texts& k, const Limits& l, BeatMeta& m) {
  if (l.trim || l.max_chars)
    for (std::string& s : m.*k.member) s = detail::stored_text(s, l);
  // Empty texts are dropped only after each one is trimmed and cut, so an item that becomes blank
  // is removed in the same pass.
  detail::drop_empty_and_keep_items(m.*k.member, l);
}
// Markers and loops take their limits from the field kind, not from the Limits argument.
void normalise(const Markers& k, const Limits&, BeatMeta& m) { marker_rules(m.*k.member, k.note_chars); }
void normalise(const Loop& k, const Limits&, BeatMeta& m) { loop_rules(m.*k.member, k.min_length); }
void normalise(const Bounce& k, const Limits&, BeatMeta& m) {
  bounce_rules((m.*k.member).mp3);
  bounce_rules((m.*k.member).wav);
}

// Tags that mention "collab" (the built-in one included) are taken out; a record that had one and
// names no artist gets the artist "Unnamed collab".
void collab_tags_to_artists(BeatMeta& m) {
  // Runs after the field rules. A second pass finds no collab tag left, so it changes nothing
  // more. The added artist is only used when the record named no artist.
  if (std::erase_if(m.tags, mentions_collab) && m.artists.empty()) m.artists.push_back(UNNAMED_COLLAB_ARTIST);
}

void apply_rules(BeatMeta& m) {
  // Fields are normalised in BEAT_FIELDS order, one std::visit per field choosing the normalise
  // overload for its kind.
  for (const BeatField& f : BEAT_FIELDS) std::visit([&](const auto& kind) { normalise(kind, f.stored, m); }, f.kind);
  collab_tags_to_artists(m);
}

// ---- reading any JSON value -----------------------------------------------------------------

template <class J>
std::vector<std::string> texts_of(const J& v) {
  // A non-array gives an empty list. Every element is turned into its text form, nested values
  // included.
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  out.reserve(v.size());
  for (auto& e : v) out.push_back(text(e));
  return out;
}

template <class J>
std::vector<Marker> read_markers(const J& value) {
  // Only object elements become markers. The rules run later, in marker_rules.
  std::vector<Marker> out;
  if (!value.is_array()) return out;
  for (auto& e : value) {
    if (!e.is_object()) continue;
    out.push_back(Marker{text(member(e, "id")), safe_float_t(member(e, "time"), 0.0), text(member(e, "note"))});
  }
  return out;
}

template <class J>
WaveformLoop read_loop(const J& value) {
  // A start or end that util::truthy_any rejects is not parsed and takes the default, 0 for start
  // and 1 for end. So an end stored as a value truthy_any rejects reads as 1.
  WaveformLoop l;
  const J& s = member(value, "start");
  const J& e = member(value, "end");
  l.start = util::truthy_any(s) ? safe_float_t(s, 0.0) : 0.0;
  l.end = util::truthy_any(e) ? safe_float_t(e, 1.0) : 1.0;
  // Without an "enabled" member the loop keeps its default. A text disables it only when it is
  // "0", "no", "off" or "false" after trimming and lower-casing: " OFF " disables it, while ""
  // enables it.
  if (value.is_object()) {
    auto it = value.find("enabled");
    if (it != value.end()) {
      if (it->is_string()) {
        std::string t = util::to_lower(util::trim(it->template get_ref<const std::string&>()));
        l.enabled = !(t == "0" || t == "no" || t == "off" || t == "false");
      } else {
        l.enabled = util::truthy_any(*it);
      }
    }
  }
  return l;
}

template <class J>
BounceEntry read_bounce_entry(const J& v) {
  BounceEntry b;
  b.path = text(member(v, "path"));
  b.last_success_at = text(member(v, "last_success_at"));
  b.project_mtime_at_bounce = safe_float_t(member(v, "project_mtime_at_bounce"), 0.0);
  b.output_mtime = safe_float_t(member(v, "output_mtime"), 0.0);
  // An unreadable size reads as 0. member() lets a non-object entry read as all defaults.
  b.output_size = int_value_t(member(v, "output_size")).value_or(0);
  b.last_error = text(member(v, "last_error"));
  b.last_attempt_at = text(member(v, "last_attempt_at"));
  b.last_result = text(member(v, "last_result"));
  return b;
}

template <class J>
BounceMap read_bounce_map(const J& value) {
  // Keys are trimmed and lower-cased, so "MP3" fills the mp3 entry; unknown keys are ignored. When
  // two keys normalise to the same format, the later one in the object's iteration order wins.
  BounceMap m;
  if (!value.is_object()) return m;
  for (auto it = value.begin(); it != value.end(); ++it) {
    std::string fmt = util::to_lower(util::trim(it.key()));
    if (fmt == "mp3")
      m.mp3 = read_bounce_entry(it.value());
    else if (fmt == "wav")
      m.wav = read_bounce_entry(it.value());
  }
  return m;
}

template <class J>
std::vector<Marker> markers_t(const J& value) {
  // These are the entry points for routes that normalise one field at a time. They read and then
  // apply the same rules the record path applies in apply_rules, so both give the same result.
  std::vector<Marker> m = read_markers(value);
  marker_rules(m, MARKER_NOTE_MAX_CHARS);
  return m;
}

template <class J>
WaveformLoop loop_t(const J& value) {
  WaveformLoop l = read_loop(value);
  loop_rules(l, WAVEFORM_LOOP_MIN_LENGTH);
  return l;
}

template <class J>
BounceEntry bounce_entry_t(const J& v) {
  BounceEntry b = read_bounce_entry(v);
  bounce_rules(b);
  return b;
}

template <class J>
BounceMap bounce_map_t(const J& value) {
  BounceMap m = read_bounce_map(value);
  bounce_rules(m.mp3);
  bounce_rules(m.wav);
  return m;
}

// Each kind of field read from any JSON value (BEAT_FIELDS); the stored limits come after.
template <class J>
void read(const Flag& k, BeatMeta& m, const J& v) {
  m.*k.member = util::truthy_any(v);
}
template <class J>
void read(const Whole& k, BeatMeta& m, const J& v) {
  m.*k.member = whole_t(v, k);
}
template <class J>
void read(const Text& k, BeatMeta& m, const J& v) {
  m.*k.member = text(v);
}
// One reader serves every text-list kind (labels, paths, texts), since they differ only in their
// rules.
template <TextListKind K, class J>
void read(const K& k, BeatMeta& m, const J& v) {
  m.*k.member = texts_of(v);
}
template <class J>
void read(const Markers& k, BeatMeta& m, const J& v) {
  m.*k.member = read_markers(v);
}
template <class J>
void read(const Loop& k, BeatMeta& m, const J& v) {
  m.*k.member = read_loop(v);
}
template <class J>
void read(const Bounce& k, BeatMeta& m, const J& v) {
  m.*k.member = read_bounce_map(v);
}

template <class J>
BeatMeta read_meta(const J& v) {
  // Every field is read even when absent, because member() answers null. So a missing field takes
  // whatever its reader makes of null.
  BeatMeta m;
  for (const BeatField& f : BEAT_FIELDS)
    std::visit([&](const auto& kind) { read(kind, m, member(v, f.name)); }, f.kind);
  return m;
}

template <class J>
BeatMeta meta_t(const J& v) {
  BeatMeta m = read_meta(v);
  apply_rules(m);
  return m;
}

template <class J>
Document shape_t(const J& data) {
  // The version is always set to the current schema, whatever the input held. With a Json input
  // the beats come out in key-sorted order; shape_raw_document keeps the written order instead.
  Document doc;
  const J& beats = member(data, "beats");
  if (beats.is_object()) {
    doc.beats.reserve(beats.size());
    for (auto it = beats.begin(); it != beats.end(); ++it) doc.beats.set(it.key(), meta_t(it.value()));
  }
  doc.version = DATA_SCHEMA_VERSION;
  return doc;
}

// Each kind of field as JSON (BEAT_FIELDS).
OrderedJson tree_value(const Flag& k, const BeatMeta& m) { return m.*k.member; }
OrderedJson tree_value(const Whole& k, const BeatMeta& m) { return m.*k.member; }
OrderedJson tree_value(const Text& k, const BeatMeta& m) { return m.*k.member; }
template <TextListKind K>
OrderedJson tree_value(const K& k, const BeatMeta& m) {
  OrderedJson a = OrderedJson::array();
  for (auto& s : m.*k.member) a.push_back(s);
  return a;
}
OrderedJson tree_value(const Markers& k, const BeatMeta& m) {
  OrderedJson a = OrderedJson::array();
  for (auto& mk : m.*k.member) a.push_back(to_json(mk));
  return a;
}
OrderedJson tree_value(const Loop& k, const BeatMeta& m) { return to_json(m.*k.member); }
OrderedJson tree_value(const Bounce& k, const BeatMeta& m) { return to_json(m.*k.member); }

}  // namespace

// ---- field rules ----------------------------------------------------------------------------

std::vector<std::string> merge_unique_labels(std::initializer_list<const Json*> groups) {
  // Null group pointers are skipped. Deduplication spans all the groups: ["Trap"] then ["trap",
  // "Drill"] gives ["Trap", "Drill"].
  LabelMerger m;
  for (auto* g : groups)
    if (g) m.add_group(*g);
  return m.take();
}

std::vector<std::string> merge_unique_labels(std::initializer_list<const OrderedJson*> groups) {
  LabelMerger m;
  for (auto* g : groups)
    if (g) m.add_group(*g);
  return m.take();
}

std::vector<std::string> merge_unique_labels(const std::vector<std::vector<std::string>>& groups) {
  LabelMerger m;
  for (auto& g : groups)
    for (auto& s : g) m.add(s);
  return m.take();
}

std::vector<Marker> normalise_waveform_markers(const Json& v) { return markers_t(v); }
std::vector<Marker> normalise_waveform_markers(const OrderedJson& v) { return markers_t(v); }
WaveformLoop normalise_waveform_loop(const Json& v) { return loop_t(v); }
WaveformLoop normalise_waveform_loop(const OrderedJson& v) { return loop_t(v); }
BounceEntry normalise_bounce_entry(const Json& v) { return bounce_entry_t(v); }
BounceEntry normalise_bounce_entry(const OrderedJson& v) { return bounce_entry_t(v); }
BounceMap normalise_bounce_map(const Json& v) { return bounce_map_t(v); }
BounceMap normalise_bounce_map(const OrderedJson& v) { return bounce_map_t(v); }
double safe_float(const Json& v, double def) { return safe_float_t(v, def); }
double safe_float(const OrderedJson& v, double def) { return safe_float_t(v, def); }
std::optional<int64_t> int_value(const Json& v) { return int_value_t(v); }
std::optional<int64_t> int_value(const OrderedJson& v) { return int_value_t(v); }
// The rating rule is whole_t with the stored rating field's own range.
int rating_value(const Json& v) { return whole_t(v, kRating); }
int rating_value(const OrderedJson& v) { return whole_t(v, kRating); }

std::string new_marker_id() { return "mk_" + util::random_hex(5); }

BeatMeta beat_meta_from_json(const Json& v) { return meta_t(v); }
BeatMeta beat_meta_from_json(const OrderedJson& v) { return meta_t(v); }
// Applies the rules to a copy without re-reading JSON; the result matches reading the record's
// JSON form.
BeatMeta normalise_beat_meta(const BeatMeta& meta) {
  BeatMeta m = meta;
  apply_rules(m);
  return m;
}

Document ensure_data_shape(const OrderedJson& data) { return shape_t(data); }
Document ensure_data_shape(const Json& data) { return shape_t(data); }

// ---- JSON forms -----------------------------------------------------------------------------

OrderedJson to_json(const Marker& m) {
  OrderedJson j = OrderedJson::object();
  j["id"] = m.id;
  j["time"] = m.time;
  j["note"] = m.note;
  return j;
}

OrderedJson to_json(const WaveformLoop& l) {
  OrderedJson j = OrderedJson::object();
  j["start"] = l.start;
  j["end"] = l.end;
  j["enabled"] = l.enabled;
  return j;
}

OrderedJson to_json(const BounceEntry& b) {
  OrderedJson j = OrderedJson::object();
  j["path"] = b.path;
  j["last_success_at"] = b.last_success_at;
  j["project_mtime_at_bounce"] = b.project_mtime_at_bounce;
  j["output_mtime"] = b.output_mtime;
  j["output_size"] = b.output_size;
  j["last_error"] = b.last_error;
  j["last_attempt_at"] = b.last_attempt_at;
  j["last_result"] = b.last_result;
  return j;
}

OrderedJson to_json(const BounceMap& m) {
  OrderedJson j = OrderedJson::object();
  j["mp3"] = to_json(m.mp3);
  j["wav"] = to_json(m.wav);
  return j;
}

// Members are emplaced straight into the object's vector in BEAT_FIELDS order. This keeps
// serialisation linear and the stored field order fixed, and relies on the field names being
// unique.
OrderedJson to_json(const BeatMeta& m) {
  OrderedJson j = OrderedJson::object();
  auto& obj = j.get_ref<OrderedJson::object_t&>();
  obj.reserve(std::size(BEAT_FIELDS));
  for (const BeatField& f : BEAT_FIELDS)
    obj.emplace_back(f.name, std::visit([&](const auto& kind) { return tree_value(kind, m); }, f.kind));
  return j;
}

OrderedJson to_json(const Document& doc) {
  OrderedJson beats = OrderedJson::object();
  // ordered_json looks keys up linearly; build the member list directly so a large document
  // stays linear to serialise.
  auto& obj = beats.get_ref<OrderedJson::object_t&>();
  obj.reserve(doc.beats.size());
  // No duplicate check is made here; BeatMap ids are already unique.
  for (auto [id, meta] : doc.beats) obj.emplace_back(id, to_json(meta));
  OrderedJson j = OrderedJson::object();
  j["beats"] = std::move(beats);
  j["version"] = doc.version;
  return j;
}

// Two-space indentation; used for the snapshot and backup files.
std::string document_text(const Document& doc) { return util::dump(to_json(doc), 2); }

// ---- migration ------------------------------------------------------------------------------

namespace detail {

// The typed fast path needs only the rules. Text it rejects is parsed into a JSON value and read
// field by field, and only a non-object or an unparsable text gives false.
bool beat_meta_from_text(std::string_view text, BeatMeta& out) {
  if (read_record_text(text, out)) {
    apply_rules(out);
    return true;
  }
  Json j = util::parse_or_discard(text);
  if (j.is_discarded() || !j.is_object()) return false;
  out = meta_t(j);
  return true;
}

// A single static registry shared by every caller. It is empty, so migration_needed is false for
// every version.
const MigrationRegistry& data_migrations() {
  // Documents of versions 0 to 2 differ from version 3 only in fields that normalisation fills in.
  static const MigrationRegistry registry;
  return registry;
}

// "2" gives 2, a missing or unreadable version gives 0, and values outside int clamp; 1e12 gives
// the int maximum.
int document_version(const OrderedJson& data) {
  auto v = int_value_t(member(data, "version"));
  if (!v) return 0;
  return static_cast<int>(std::clamp<int64_t>(*v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Versions below 0 start the search at 0.
bool migration_needed(int found, const MigrationRegistry& registry) {
  for (int v = std::max(found, 0); v < DATA_SCHEMA_VERSION; ++v)
    if (registry.count(v)) return true;
  return false;
}

OrderedJson migrate_data_with(OrderedJson data, const MigrationRegistry& registry, const std::string& db_file,
                              const std::string& data_file) {
  // A non-object is returned as it came and is not stamped.
  if (!data.is_object()) return data;
  int found = document_version(data);
  // A document newer than this build is returned untouched, keeping its own version number, after
  // a warning.
  if (found >= DATA_SCHEMA_VERSION) {
    if (found > DATA_SCHEMA_VERSION)
      util::log_runtime("Data file version " + std::to_string(found) + " is newer than this build supports (" +
                            std::to_string(DATA_SCHEMA_VERSION) +
                            "); loading best-effort without migrating. Fields this build does not know may not "
                            "survive the next save.",
                        "warning");
    return data;
  }
  // The safety copy is made once per source version. The database is preferred when it exists, a
  // copy already present is never overwritten, and the copy gets the source's mtime. If copying
  // fails, the failure is logged and migration continues.
  if (migration_needed(found, registry)) {
    std::string source = util::path_exists(db_file) ? db_file : data_file;
    std::string backup_path = source + ".pre-migrate-v" + std::to_string(found);
    if (util::path_exists(source) && !util::path_exists(backup_path)) {
      try {
        fs::copy_file(util::to_path(source), util::to_path(backup_path), fs::copy_options::none);
        util::set_mtime(backup_path, util::stat_path(source).mtime);
        util::log_runtime("Data migration: safety copy written to " + backup_path);
      } catch (const std::exception& e) {
        util::log_runtime(std::string("Data migration: could not write safety copy: ") + e.what(), "error");
      }
    }
  }
  // Versions without a registered step are skipped, so a chain may start at a later version.
  for (int v = std::max(found, 0); v < DATA_SCHEMA_VERSION; ++v) {
    auto it = registry.find(v);
    if (it == registry.end()) continue;
    try {
      OrderedJson next = it->second(data);
      // A step result that is not an object is dropped, and the previous document carries on to
      // the next step.
      if (next.is_object()) data = std::move(next);
      util::log_runtime("Data file migrated v" + std::to_string(v) + " -> v" + std::to_string(v + 1));
    } catch (const std::exception& e) {
      util::log_runtime("Data migration v" + std::to_string(v) + " -> v" + std::to_string(v + 1) +
                            " failed: " + e.what(),
                        "error");
      break;
    }
  }
  data["version"] = DATA_SCHEMA_VERSION;
  return data;
}

namespace {

// Records the member names of the top-level "beats" object in written order.
class BeatOrderSax : public nlohmann::json_sax<Json> {
 public:
  // Counts nesting depth over objects and arrays. Keys at depth 1 are top-level members; keys at
  // depth 2 are recorded only while the last top-level key was "beats".
  explicit BeatOrderSax(std::vector<std::string>& out) : out_(out) {}
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      in_beats_ = k == "beats";
    } else if (depth_ == 2 && in_beats_) {
      out_.push_back(k);
    }
    return true;
  }
  // Stops the pass on a parse error; the text has already parsed once before this pass runs.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::string>& out_;
  int depth_ = 0;
  bool in_beats_ = false;
};

// Removes one UTF-8 byte-order mark (EF BB BF) if present.
std::string_view strip_bom(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    text.remove_prefix(3);
  return text;
}

}  // namespace

// Two passes over the same text. The value parse keeps records, and the SAX pass only recovers the
// written order of the `beats` members. The second pass runs only when `beats` is an object.
RawDocument parse_raw_document(std::string_view text) {
  text = strip_bom(text);
  RawDocument raw;
  try {
    raw.data = Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("invalid JSON: ") + e.what());
  }
  const Json& beats = member(raw.data, "beats");
  if (!beats.is_object()) return raw;
  std::vector<std::string> written;
  BeatOrderSax sax(written);
  Json::sax_parse(text.begin(), text.end(), &sax);
  // Keep each id once (a repeated member counts where it first appeared), then add anything the
  // order pass missed so no record is ever dropped.
  std::unordered_set<std::string_view> seen;
  // Each id is listed once, at the position where it first appeared. Ids the order pass did not
  // yield are appended afterwards in key-sorted order, so every record of `beats` gets a place.
  raw.beat_order.reserve(beats.size());
  for (auto& id : written)
    if (beats.contains(id) && seen.insert(id).second) raw.beat_order.push_back(id);
  if (raw.beat_order.size() != beats.size()) {
    std::unordered_set<std::string> have(raw.beat_order.begin(), raw.beat_order.end());
    for (auto it = beats.begin(); it != beats.end(); ++it)
      if (!have.count(it.key())) raw.beat_order.push_back(it.key());
  }
  return raw;
}

// The version is not read; the Document's default is the current schema.
Document shape_raw_document(const RawDocument& raw) {
  Document doc;
  const Json& beats = member(raw.data, "beats");
  if (!beats.is_object()) return doc;
  doc.beats.reserve(raw.beat_order.size());
  for (auto& id : raw.beat_order) {
    auto it = beats.find(id);
    if (it != beats.end()) doc.beats.set(id, meta_t(*it));
  }
  return doc;
}

// The version is copied into an ordered value so the shared migration code can read it. When no
// step applies, migrate_data_with still runs so that a newer-version warning is logged; its result
// is not used.
void migrate_raw_document(RawDocument& raw) {
  if (!raw.data.is_object()) return;
  OrderedJson version_only = OrderedJson::object();
  if (raw.data.contains("version")) version_only["version"] = OrderedJson::parse(raw.data["version"].dump());
  int found = document_version(version_only);
  const auto& p = app::paths();
  if (found >= DATA_SCHEMA_VERSION || !migration_needed(found, data_migrations())) {
    // Only the version check and its log line apply.
    // Only the version check and its log line apply; normalisation stamps the version.
    migrate_data_with(std::move(version_only), data_migrations(), p.data_db_file, p.data_file);
    return;
  }
  // A step is registered: run the steps on an ordered copy, built member by member.
  OrderedJson ordered = OrderedJson::object();
  auto& top = ordered.get_ref<OrderedJson::object_t&>();
  for (auto it = raw.data.begin(); it != raw.data.end(); ++it) {
    if (it.key() == "beats" && it->is_object()) {
      OrderedJson beats = OrderedJson::object();
      auto& obj = beats.get_ref<OrderedJson::object_t&>();
      for (auto& id : raw.beat_order) obj.emplace_back(id, OrderedJson::parse(raw.data["beats"][id].dump()));
      top.emplace_back("beats", std::move(beats));
    } else {
      top.emplace_back(it.key(), OrderedJson::parse(it->dump()));
    }
  }
  ordered = migrate_data_with(std::move(ordered), data_migrations(), p.data_db_file, p.data_file);
  std::string text = util::dump(ordered);
  raw = parse_raw_document(text);
}

}  // namespace detail

OrderedJson migrate_data(OrderedJson data) {
  const auto& p = app::paths();
  return detail::migrate_data_with(std::move(data), detail::data_migrations(), p.data_db_file, p.data_file);
}

// ---- accessors ------------------------------------------------------------------------------

BeatMeta& get_or_create_beat_meta(Document& doc, std::string_view beat_id) { return doc.beats.get_or_create(beat_id); }

// Any format other than "mp3" (after trimming and lower-casing) reads the wav entry. The result is
// a normalised copy; the record is not changed.
BounceEntry get_bounce_entry(const BeatMeta& meta, std::string_view fmt) {
  std::string f = util::to_lower(util::trim(fmt));
  if (f != "mp3") f = "wav";
  BounceEntry b = meta.bounce.at(f);
  bounce_rules(b);
  return b;
}

// Any exception from the settings gives "wav".
std::string default_bounce_format() {
  try {
    std::string f = util::to_lower(util::trim(settings::rendrel_config_defaults().rendrel_format));
    return f == "mp3" ? "mp3" : "wav";
  } catch (const std::exception&) {
    return "wav";
  }
}

// The tag must match TAG_DONE exactly; a differently cased spelling of it does not count as
// reviewed.
bool effective_reviewed_from_user_data(const BeatMeta& meta) {
  if (meta.reviewed) return true;
  return std::find(meta.tags.begin(), meta.tags.end(), TAG_DONE) != meta.tags.end();
}

bool is_effectively_reviewed(std::string_view beat_id, const Document& doc) {
  const BeatMeta* m = doc.beats.find(beat_id);
  return m && effective_reviewed_from_user_data(*m);
}

// Built-in tags are added first, so a record's tag that differs from a built-in only in case shows
// in the built-in spelling. For example, "trap" in a record's genres shows as "Trap" in the genre
// list.
std::vector<std::string> global_tags_from_data(const Document& doc) {
  LabelMerger m;
  for (auto& t : PREDEFINED_TAGS) m.add(t);
  for (auto [id, meta] : doc.beats)
    for (auto& t : meta.tags) m.add(t);
  return m.take();
}

std::vector<std::string> global_genres_from_data(const Document& doc) {
  LabelMerger m;
  for (auto& t : GENRE_TAGS) m.add(t);
  for (auto [id, meta] : doc.beats)
    for (auto& t : meta.genre) m.add(t);
  return m.take();
}

}  // namespace wrenly::library
