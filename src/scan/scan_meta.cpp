/*
 * Converts the scan meta record to and from ordered JSON and turns its counters into a status
 * line. One field-list macro drives both to_json and merge_json, so keys are written and read in
 * the same fixed order. Typed overloads of to_json_value, from_json_value, write and read handle
 * each field type. from_json starts from a default record and merges into it. format_scan_status
 * picks its wording by scan_mode.
 */
#include "scan/scan_meta.h"

#include "util/text.h"

namespace wrenly::scan {

namespace {

// --- values as JSON, both ways -------------------------------------------------------------

util::OrderedJson to_json_value(const std::string& v) { return v; }
util::OrderedJson to_json_value(int64_t v) { return v; }
util::OrderedJson to_json_value(bool v) { return v; }
util::OrderedJson to_json_value(const std::vector<std::string>& v) {
  util::OrderedJson a = util::OrderedJson::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

void from_json_value(const util::OrderedJson& j, std::string& out) {
  if (j.is_string()) out = j.get<std::string>();
}
void from_json_value(const util::OrderedJson& j, int64_t& out) {
  // Floats are truncated toward zero by the cast, so 12.9 becomes 12; any other JSON type leaves
  // out unchanged.
  if (j.is_number_integer() || j.is_number_unsigned()) out = j.get<int64_t>();
  else if (j.is_number_float()) out = static_cast<int64_t>(j.get<double>());
}
void from_json_value(const util::OrderedJson& j, bool& out) {
  if (j.is_boolean()) out = j.get<bool>();
}
void from_json_value(const util::OrderedJson& j, std::vector<std::string>& out) {
  if (!j.is_array()) return;
  // The list is cleared only once an array is seen, and non-string elements are skipped, so ["a",
  // 3, "b"] yields {"a", "b"}.
  out.clear();
  for (const auto& e : j)
    if (e.is_string()) out.push_back(e.get<std::string>());
}

template <class T>
void write(util::OrderedJson& o, const char* key, const T& v) {
  o[key] = to_json_value(v);
}
// An optional time is written as null while absent; other optional fields are left out.
template <class T>
void write(util::OrderedJson& o, const char* key, const std::optional<T>& v, bool null_when_absent) {
  if (v) o[key] = to_json_value(*v);
  else if (null_when_absent) o[key] = nullptr;
}

template <class T>
void read(const util::OrderedJson& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it != j.end()) from_json_value(*it, out);
}
template <class T>
void read(const util::OrderedJson& j, const char* key, std::optional<T>& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  if (it->is_null()) {
    out.reset();
    return;
  }
  // Starting from the current value lets a wrong-typed entry keep it. An absent optional given a
  // wrong-typed entry becomes present with T{}, that is 0, false or empty.
  T v = out.value_or(T{});
  from_json_value(*it, v);
  out = std::move(v);
}

// The fields in their documented order, for both directions.
#define WRENLY_SCAN_META_FIELDS(F, OPT)      \
  OPT(last_scan_started_at, true)            \
  OPT(last_scan_completed_at, true)          \
  F(last_scan_duration_ms)                   \
  F(scan_mode)                               \
  F(scan_status)                             \
  F(scan_paths)                              \
  F(projects_indexed)                        \
  F(new_projects)                            \
  F(updated_projects)                        \
  F(project_folders_checked)                 \
  F(project_folders_skipped)                 \
  F(unmatched_projects)                      \
  F(duplicate_projects)                      \
  F(duplicate_groups)                        \
  F(audio_dirs_checked)                      \
  F(audio_dirs_reused)                       \
  F(audio_files_indexed)                     \
  OPT(version_groups, false)                 \
  OPT(partial_audio_index, false)            \
  OPT(audio_index_building, false)           \
  OPT(audio_index_items, false)              \
  OPT(project_index_cached, false)           \
  OPT(project_index_building, false)         \
  OPT(project_index_file, false)             \
  OPT(project_index_age_seconds, false)

}  // namespace

util::OrderedJson ScanMeta::to_json() const {
  util::OrderedJson o = util::OrderedJson::object();
// Each macro call expands to one write per field in list order, and OrderedJson keeps insertion
// order, so the object's keys follow the list.
#define WRITE_FIELD(name) write(o, #name, name);
#define WRITE_OPTIONAL(name, null_when_absent) write(o, #name, name, null_when_absent);
  WRENLY_SCAN_META_FIELDS(WRITE_FIELD, WRITE_OPTIONAL)
#undef WRITE_FIELD
#undef WRITE_OPTIONAL
  return o;
}

void ScanMeta::merge_json(const util::OrderedJson& j) {
  // A non-object input leaves every field as it was.
  if (!j.is_object()) return;
#define READ_FIELD(name) read(j, #name, name);
// null_when_absent only matters when writing; on reading, an explicit null clears any optional
// field.
#define READ_OPTIONAL(name, null_when_absent) read(j, #name, name);
  WRENLY_SCAN_META_FIELDS(READ_FIELD, READ_OPTIONAL)
#undef READ_FIELD
#undef READ_OPTIONAL
}

ScanMeta ScanMeta::from_json(const util::OrderedJson& j) {
  ScanMeta m;
  // Keys missing from j keep the defaults, such as scan_mode "idle".
  m.merge_json(j);
  return m;
}

std::string format_scan_status(const ScanMeta& meta) {
  // The checked count always appears, and the other zero counts are left out: checked 40, skipped
  // 35, new 2, updated 0 gives "Checked 40 folders, skipped 35 unchanged, found 2 new."
  if (meta.scan_mode == "incremental") {
    std::vector<std::string> parts;
    parts.push_back("Checked " + std::to_string(meta.project_folders_checked) + " folders");
    if (meta.project_folders_skipped) parts.push_back("skipped " + std::to_string(meta.project_folders_skipped) + " unchanged");
    if (meta.new_projects) parts.push_back("found " + std::to_string(meta.new_projects) + " new");
    if (meta.updated_projects) parts.push_back("updated " + std::to_string(meta.updated_projects));
    return util::join(parts, ", ") + ".";
  }
  // For example, 120 projects in 850 ms gives "Verified 120 projects in 850 ms."
  if (meta.scan_mode == "full")
    return "Verified " + std::to_string(meta.projects_indexed) + " projects in " +
           std::to_string(meta.last_scan_duration_ms) + " ms.";
  // Other modes, such as idle, return the stored text, which may be empty.
  return meta.scan_status;
}

}  // namespace wrenly::scan
