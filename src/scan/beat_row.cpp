#include "scan/beat_row.h"

#include "util/text.h"
#include "util/time.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace wrenly::scan {

namespace {

template <size_t N>
bool in_set(const std::array<std::string_view, N>& set, std::string_view lower_ext) {
  return std::find(set.begin(), set.end(), lower_ext) != set.end();
}

// Times that the C library converts reliably (years 1 to 9999 and then some margin).
bool convertible(double t) { return std::isfinite(t) && t > -6.2e10 && t < 2.5e11; }

struct LocalParts {
  int year = 0, month = 0, day = 0;
  std::string text;  // "YYYY-MM-DD HH:MM:SS"
};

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

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// --- JSON writing --------------------------------------------------------------------------

void append_key(std::string& out, std::string_view key, bool& first) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out.append(key);
  out += "\":";
}

void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

void append_int(std::string& out, int64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

void append_entry(std::string& out, const ExportEntry& e) {
  bool first = true;
  out += '{';
  append_key(out, "filename", first);
  append_json_string(out, e.filename);
  append_key(out, "path", first);
  append_json_string(out, e.path);
  append_key(out, "realpath", first);
  append_json_string(out, e.realpath);
  append_key(out, "size_mb", first);
  append_json_double(out, e.size_mb);
  append_key(out, "modified", first);
  append_json_double(out, e.modified);
  append_key(out, "ext", first);
  append_json_string(out, e.ext);
  append_key(out, "matched", first);
  append_bool(out, e.matched);
  append_key(out, "match_label", first);
  append_json_string(out, e.match_label);
  append_key(out, "match_score", first);
  append_json_double(out, e.match_score);
  append_key(out, "source_type", first);
  append_json_string(out, e.source_type);
  append_key(out, "is_version_render", first);
  append_bool(out, e.is_version_render);
  out += '}';
}

void append_entries(std::string& out, const std::vector<ExportEntry>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    append_entry(out, list[i]);
  }
  out += ']';
}

// --- JSON reading --------------------------------------------------------------------------
// One setter per stored field; a field whose value has the wrong type keeps its default. The tree
// reader and the streaming reader of the project index file share them.

void set_text(util::Json& v, std::string& out) {
  if (v.is_string()) out = std::move(v.get_ref<std::string&>());
}

void set_double(const util::Json& v, double& out) {
  if (v.is_number()) out = v.get<double>();
}

void set_int(const util::Json& v, int64_t& out) {
  if (!v.is_number()) return;
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9e18) out = static_cast<int64_t>(d);
  } else if (v.is_number_unsigned()) {
    out = static_cast<int64_t>(std::min<uint64_t>(v.get<uint64_t>(), INT64_MAX));
  } else {
    out = v.get<int64_t>();
  }
}

void set_bool(const util::Json& v, bool& out) { out = util::truthy(v); }

template <class T>
struct Field {
  std::string_view key;
  void (*set)(T&, util::Json&);
};

#define WRENLY_FIELD(T, key, setter, member) \
  Field<T> { key, [](T& o, util::Json& v) { setter(v, o.member); } }

// In written order: a reader of our own files finds each key at the next place it looks.
const Field<BeatRow> kRowFields[] = {
    WRENLY_FIELD(BeatRow, "id", set_text, id),
    WRENLY_FIELD(BeatRow, "project_uid", set_text, project_uid),
    WRENLY_FIELD(BeatRow, "name", set_text, name),
    WRENLY_FIELD(BeatRow, "flp_path", set_text, flp_path),
    WRENLY_FIELD(BeatRow, "folder", set_text, folder),
    WRENLY_FIELD(BeatRow, "rel_folder", set_text, rel_folder),
    WRENLY_FIELD(BeatRow, "other_audio_omitted", set_int, other_audio_omitted),
    WRENLY_FIELD(BeatRow, "has_export", set_bool, has_export),
    WRENLY_FIELD(BeatRow, "export_count", set_int, export_count),
    WRENLY_FIELD(BeatRow, "modified", set_double, modified),
    WRENLY_FIELD(BeatRow, "modified_str", set_text, modified_str),
    Field<BeatRow>{"year",
                   [](BeatRow& r, util::Json& v) {
                     int64_t year = 0;
                     set_int(v, year);
                     r.year = static_cast<int>(std::clamp<int64_t>(year, INT32_MIN, INT32_MAX));
                   }},
    WRENLY_FIELD(BeatRow, "is_perfection", set_bool, is_perfection),
    WRENLY_FIELD(BeatRow, "is_favs", set_bool, is_favs),
    WRENLY_FIELD(BeatRow, "daw_type", set_text, daw_type),
    WRENLY_FIELD(BeatRow, "cover_art_path", set_text, cover_art_path),
    WRENLY_FIELD(BeatRow, "export_state", set_text, export_state),
    WRENLY_FIELD(BeatRow, "latest_export_modified", set_double, latest_export_modified),
    WRENLY_FIELD(BeatRow, "latest_export_path", set_text, latest_export_path),
    WRENLY_FIELD(BeatRow, "render_possible", set_bool, render_possible),
    WRENLY_FIELD(BeatRow, "duplicate_key", set_text, duplicate_key),
    WRENLY_FIELD(BeatRow, "duplicate_group", set_text, duplicate_group),
    WRENLY_FIELD(BeatRow, "duplicate_count", set_int, duplicate_count),
    WRENLY_FIELD(BeatRow, "is_duplicate", set_bool, is_duplicate),
    WRENLY_FIELD(BeatRow, "duplicate_rank", set_int, duplicate_rank),
    WRENLY_FIELD(BeatRow, "version_group", set_text, version_group),
    WRENLY_FIELD(BeatRow, "version_kind", set_text, version_kind),
    WRENLY_FIELD(BeatRow, "version_count", set_int, version_count),
    WRENLY_FIELD(BeatRow, "version_rank", set_int, version_rank),
    WRENLY_FIELD(BeatRow, "audio_only", set_bool, audio_only),
};

const Field<ExportEntry> kEntryFields[] = {
    WRENLY_FIELD(ExportEntry, "filename", set_text, filename),
    WRENLY_FIELD(ExportEntry, "path", set_text, path),
    WRENLY_FIELD(ExportEntry, "realpath", set_text, realpath),
    WRENLY_FIELD(ExportEntry, "size_mb", set_double, size_mb),
    WRENLY_FIELD(ExportEntry, "modified", set_double, modified),
    WRENLY_FIELD(ExportEntry, "ext", set_text, ext),
    WRENLY_FIELD(ExportEntry, "matched", set_bool, matched),
    WRENLY_FIELD(ExportEntry, "match_label", set_text, match_label),
    WRENLY_FIELD(ExportEntry, "match_score", set_double, match_score),
    WRENLY_FIELD(ExportEntry, "source_type", set_text, source_type),
    WRENLY_FIELD(ExportEntry, "is_version_render", set_bool, is_version_render),
};

#undef WRENLY_FIELD

// The setter of a key, looked for from the place after the previous hit.
template <class T, size_t N>
void (*find_field(const Field<T> (&fields)[N], std::string_view key, size_t& hint))(T&, util::Json&) {
  for (size_t n = 0; n < N; ++n) {
    size_t i = (hint + n) % N;
    if (fields[i].key == key) {
      hint = i + 1;
      return fields[i].set;
    }
  }
  return nullptr;
}

// Applies every known field of an object (values are copied: the tree stays as it was).
template <class T, size_t N>
void read_fields(const Field<T> (&fields)[N], const util::Json& j, T& out) {
  for (const auto& f : fields) {
    auto it = j.find(f.key);
    if (it == j.end()) continue;
    util::Json v = *it;
    f.set(out, v);
  }
}

void read_entries(const util::Json& j, const char* key, std::vector<ExportEntry>& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return;
  out.reserve(it->size());
  for (const auto& e : *it)
    if (e.is_object()) out.push_back(export_entry_from_json(e));
}

}  // namespace

std::string lower_extension(std::string_view filename) { return util::to_lower(split_ext(filename)); }

bool is_project_file_name(std::string_view name) {
  std::string_view ext = split_ext(name);
  if (ext.size() < 4 || ext.size() > 10) return false;
  return in_set(FL_EXTENSIONS, util::to_lower_ascii(ext));
}

bool is_bundle_dir_name(std::string_view name) {
  std::string_view ext = split_ext(name);
  if (ext.size() < 5 || ext.size() > 7) return false;
  return in_set(DIR_EXTENSIONS, util::to_lower_ascii(ext));
}

bool is_image_file_name(std::string_view name) {
  std::string_view ext = split_ext(name);
  if (ext.size() < 4 || ext.size() > 5) return false;
  return in_set(IMAGE_EXTENSIONS, util::to_lower_ascii(ext));
}

std::string_view daw_label(std::string_view lower_ext) {
  for (const auto& [ext, label] : DAW_LABELS)
    if (ext == lower_ext) return label;
  return {};
}

std::string beat_id_for_path(std::string_view path) { return util::to_lower(util::replace_all(std::string(path), "\\", "/")); }

std::string audio_only_beat_id(std::string_view resolved_path) { return "audio:" + beat_id_for_path(resolved_path); }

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
  if (t == 0) return "";
  auto p = local_parts(t);
  if (!p) return "";
  return p->text.substr(0, 16);
}

int local_year(double t, bool zero_is_none) {
  if (t == 0 && zero_is_none) return 0;
  auto p = local_parts(t);
  return p ? p->year : 0;
}

// ---------------------------------------------------------------------------------------------

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Copy a run of plain characters (and well-formed multi-byte sequences) in one go.
    size_t j = i;
    while (j < n) {
      const unsigned char c = static_cast<unsigned char>(s[j]);
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++j;
        continue;
      }
      if (c >= 0xC2 && c <= 0xDF && j + 1 < n && (static_cast<unsigned char>(s[j + 1]) & 0xC0) == 0x80) {
        j += 2;
        continue;
      }
      break;
    }
    if (j > i) {
      out.append(s.data() + i, j - i);
      i = j;
      if (i >= n) break;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: copy it when it is well formed, else write U+FFFD for the bad byte.
    size_t len = 0;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        ok = false;
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out += '"';
}

void append_json_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<size_t>(p - buf));
  out.append(text);
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

// The tree forms are read back from the written text, so there is one list of fields to keep.
util::OrderedJson beat_row_to_json(const BeatRow& r) {
  std::string text;
  append_beat_row_json(text, r);
  return util::OrderedJson::parse(text);
}

util::OrderedJson export_entry_to_json(const ExportEntry& e) {
  std::string text;
  append_entry(text, e);
  return util::OrderedJson::parse(text);
}

void append_beat_row_json(std::string& out, const BeatRow& r) {
  bool first = true;
  out += '{';
  append_key(out, "id", first);
  append_json_string(out, r.id);
  append_key(out, "project_uid", first);
  append_json_string(out, r.project_uid);
  append_key(out, "name", first);
  append_json_string(out, r.name);
  append_key(out, "flp_path", first);
  append_json_string(out, r.flp_path);
  append_key(out, "folder", first);
  append_json_string(out, r.folder);
  append_key(out, "rel_folder", first);
  append_json_string(out, r.rel_folder);
  append_key(out, "exports", first);
  append_entries(out, r.exports);
  append_key(out, "other_audio", first);
  append_entries(out, r.other_audio);
  if (r.other_audio_omitted > 0) {
    append_key(out, "other_audio_omitted", first);
    append_int(out, r.other_audio_omitted);
  }
  append_key(out, "has_export", first);
  append_bool(out, r.has_export);
  if (!r.audio_only) {
    append_key(out, "export_count", first);
    append_int(out, r.export_count);
  }
  append_key(out, "modified", first);
  append_json_double(out, r.modified);
  append_key(out, "modified_str", first);
  append_json_string(out, r.modified_str);
  append_key(out, "year", first);
  append_int(out, r.year);
  append_key(out, "is_perfection", first);
  append_bool(out, r.is_perfection);
  append_key(out, "is_favs", first);
  append_bool(out, r.is_favs);
  append_key(out, "daw_type", first);
  append_json_string(out, r.daw_type);
  append_key(out, "cover_art_path", first);
  append_json_string(out, r.cover_art_path);
  append_key(out, "export_state", first);
  append_json_string(out, r.export_state);
  append_key(out, "latest_export_modified", first);
  append_json_double(out, r.latest_export_modified);
  append_key(out, "latest_export_path", first);
  append_json_string(out, r.latest_export_path);
  if (r.render_possible) {
    append_key(out, "render_possible", first);
    append_bool(out, true);
  }
  append_key(out, "duplicate_key", first);
  append_json_string(out, r.duplicate_key);
  append_key(out, "duplicate_group", first);
  append_json_string(out, r.duplicate_group);
  append_key(out, "duplicate_count", first);
  append_int(out, r.duplicate_count);
  append_key(out, "is_duplicate", first);
  append_bool(out, r.is_duplicate);
  append_key(out, "duplicate_rank", first);
  append_int(out, r.duplicate_rank);
  append_key(out, "version_group", first);
  append_json_string(out, r.version_group);
  append_key(out, "version_kind", first);
  append_json_string(out, r.version_kind);
  append_key(out, "version_count", first);
  append_int(out, r.version_count);
  append_key(out, "version_rank", first);
  append_int(out, r.version_rank);
  if (r.audio_only) {
    append_key(out, "audio_only", first);
    append_bool(out, true);
  }
  out += '}';
}

std::string beat_rows_json(const BeatRows& rows) {
  std::string out;
  out.reserve(rows.size() * 1024 + 2);
  out += '[';
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    append_beat_row_json(out, rows[i]);
  }
  out += ']';
  return out;
}

std::optional<BeatRow> beat_row_from_json(const util::Json& j) {
  if (!j.is_object()) return std::nullopt;
  BeatRow r;
  read_fields(kRowFields, j, r);
  read_entries(j, "exports", r.exports);
  read_entries(j, "other_audio", r.other_audio);
  return r;
}

ExportEntry export_entry_from_json(const util::Json& j) {
  ExportEntry e;
  if (j.is_object()) read_fields(kEntryFields, j, e);
  return e;
}

BeatRowField beat_row_field(std::string_view key, size_t& hint) { return find_field(kRowFields, key, hint); }

ExportEntryField export_entry_field(std::string_view key, size_t& hint) { return find_field(kEntryFields, key, hint); }

std::vector<ExportEntry>* beat_row_entry_list(BeatRow& row, std::string_view key) {
  if (key == "exports") return &row.exports;
  if (key == "other_audio") return &row.other_audio;
  return nullptr;
}

}  // namespace wrenly::scan
