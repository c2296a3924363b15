#include "crumbs_core/extract.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <typeinfo>

#include "crumbs_core/classify.h"
#include "crumbs_core/notes.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

namespace wrenly::crumbs {
namespace {

// What the rack tells about one channel id.
struct ChannelInfo {
  std::string name;                 // shown name
  std::optional<std::string> sample_path;  // stored path; none when empty or "."
};

std::optional<std::string> stored_sample(const flp::Channel& c) {
  if (c.sample_path.empty() || c.sample_path == ".") return std::nullopt;
  return c.sample_path;
}

std::string shown_name(const flp::Channel& c) {
  if (c.display_name && !c.display_name->empty()) return *c.display_name;
  if (c.name && !c.name->empty()) return *c.name;
  return "Channel " + std::to_string(*c.iid);
}

// Sample paths of a channel: stored, resolved, whether the resolved one is a file, its label.
struct SampleFields {
  std::optional<std::string> stored;
  std::optional<std::string> resolved;
  int64_t exists = 0;
  std::string label = "Unknown";
};

SampleFields sample_fields(const std::optional<std::string>& stored, const ResolveSamplePath& resolve) {
  SampleFields f;
  f.stored = stored;
  if (stored) {
    std::string r = resolve ? resolve(*stored) : *stored;
    if (!r.empty()) f.resolved = std::move(r);
  }
  f.exists = (f.resolved && util::file_exists(*f.resolved)) ? 1 : 0;
  f.label = source_root(f.resolved ? f.resolved : f.stored);
  return f;
}

// Summary measures of a group of notes.
void measure(CrumbRecord& c, const std::vector<NoteRow>& rows, int64_t ppq) {
  int64_t end = 0;
  int lo = rows.front().midi, hi = rows.front().midi;
  for (const NoteRow& r : rows) {
    end = std::max(end, r.position + r.length);
    lo = std::min(lo, r.midi);
    hi = std::max(hi, r.midi);
  }
  c.note_count = static_cast<int64_t>(rows.size());
  c.bars = ppq > 0 ? static_cast<double>(end) / static_cast<double>(ppq) / 4.0 : 0.0;
  c.pitch_min = lo;
  c.pitch_max = hi;
  c.polyphony = polyphony(rows);
  c.key_guess = key_guess(rows);
  c.fingerprint = fingerprint_midi(rows);
}

void set_category(CrumbRecord& c, std::pair<std::string, std::string> cat) {
  c.category = std::move(cat.first);
  c.category_src = std::move(cat.second);
}

CrumbRecord midi_crumb(const std::string& key, int64_t pattern_iid, const char* scope) {
  CrumbRecord c;
  c.project_key = key;
  c.kind = "midi";
  c.scope = scope;
  c.pattern_iid = pattern_iid;
  return c;
}

class Extractor {
 public:
  Extractor(const flp::Project& project, std::string key, const ResolveSamplePath& resolve)
      : project_(project), key_(std::move(key)), resolve_(resolve) {}

  std::vector<CrumbRecord> run() {
    index_channels();
    for (const flp::Pattern& p : project_.patterns) add_pattern(p);
    add_samples();
    return std::move(out_);
  }

 private:
  void index_channels() {
    for (const flp::Channel& c : project_.channels) {
      if (!c.iid) continue;  // a channel without an id is left out entirely
      channels_[*c.iid] = ChannelInfo{shown_name(c), stored_sample(c)};
    }
  }

  void add_pattern(const flp::Pattern& pattern) {
    if (!pattern.iid) return;
    const std::vector<NoteRow> rows = note_rows(pattern);
    if (rows.empty()) return;
    std::map<int64_t, std::vector<NoteRow>> groups;
    for (const NoteRow& r : rows) groups[r.rack_channel].push_back(r);
    std::vector<std::string> names;
    for (const auto& [channel_id, group] : groups) names.push_back(add_channel_crumb(*pattern.iid, channel_id, group));
    if (groups.size() > 1) add_pattern_crumb(pattern, rows, names);
  }

  std::string add_channel_crumb(int64_t pattern_iid, int64_t channel_id, const std::vector<NoteRow>& rows) {
    CrumbRecord c = midi_crumb(key_, pattern_iid, "channel");
    c.rack_channel = channel_id;
    const auto it = channels_.find(channel_id);
    const std::string name = it != channels_.end() ? it->second.name : "Channel " + std::to_string(channel_id);
    const SampleFields s = sample_fields(it != channels_.end() ? it->second.sample_path : std::nullopt, resolve_);
    c.name = name;
    c.channel = name;
    c.source_path = s.stored;
    c.resolved_path = s.resolved;
    c.preview_path = s.resolved;
    c.exists_on_disk = s.exists;
    c.source_root = s.label;
    measure(c, rows, project_.ppq);
    set_category(c, classify_crumb(name, s.stored, &rows, c.bars));
    out_.push_back(std::move(c));
    return name;
  }

  void add_pattern_crumb(const flp::Pattern& pattern, const std::vector<NoteRow>& rows,
                         const std::vector<std::string>& channel_names) {
    CrumbRecord c = midi_crumb(key_, *pattern.iid, "pattern");
    c.name = (pattern.name && !pattern.name->empty()) ? *pattern.name : "Pattern " + std::to_string(*pattern.iid);
    c.channel = util::join(channel_names, ", ");
    c.source_root = "Project folder";
    measure(c, rows, project_.ppq);
    set_category(c, classify_crumb(c.name, std::nullopt, &rows, c.bars));
    out_.push_back(std::move(c));
  }

  void add_samples() {
    for (const flp::Channel& ch : project_.channels) {
      if (!ch.iid) continue;
      const auto stored = stored_sample(ch);
      if (!stored) continue;
      const std::string channel_name = shown_name(ch);
      const SampleFields s = sample_fields(stored, resolve_);
      CrumbRecord c;
      c.project_key = key_;
      c.kind = "sample";
      c.rack_channel = *ch.iid;
      const std::string file = util::base_name(*stored);
      c.name = file.empty() ? channel_name : file;
      c.channel = channel_name;
      c.source_path = s.stored;
      c.resolved_path = s.resolved;
      c.exists_on_disk = s.exists;
      c.source_root = s.label;
      set_category(c, classify_crumb(channel_name, s.stored));
      c.fingerprint = fingerprint_sample(s.resolved ? *s.resolved : *s.stored);
      out_.push_back(std::move(c));
    }
  }

  const flp::Project& project_;
  std::string key_;
  const ResolveSamplePath& resolve_;
  std::map<int64_t, ChannelInfo> channels_;
  std::vector<CrumbRecord> out_;
};

std::string failure_kind(const std::exception& e) {
  if (dynamic_cast<const ParseFailure*>(&e)) return "FlpParseError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
  return "ExtractionError";
}

ProjectRow fresh_row(const std::string& path) {
  ProjectRow row;
  row.path = path;
  try {
    row.project_key = normalize_project_path(path);
  } catch (const std::exception&) {
    row.project_key = util::lexical_key(path);
  }
  const util::FileStat st = util::stat_path(path);
  if (st.exists) {
    row.mtime = static_cast<int64_t>(std::floor(st.mtime));
    row.size = static_cast<int64_t>(st.size);
  }
  row.scanned_at = static_cast<int64_t>(std::floor(now_seconds()));
  row.parser_revision = PARSER_REVISION;
  return row;
}

}  // namespace

std::string source_root(const std::optional<std::string>& path) {
  if (!path || path->empty()) return "Unknown";
  std::string probe = util::to_lower(*path);
  std::replace(probe.begin(), probe.end(), '/', '\\');
  if (probe.find("\\audio\\rendered\\") != std::string::npos) return "FL Rendered";
  if (probe.find("\\audio\\recorded\\") != std::string::npos) return "FL Recorded";
  if (auto label = configured_source_label(*path)) return *label;
  const std::string parent = util::base_name(util::dir_name(*path));
  return parent.empty() ? "Unknown" : parent;
}

Extraction extract_crumbs(const std::string& project_path, const ResolveSamplePath& resolve_sample_path) {
  Extraction out;
  out.project = fresh_row(util::abspath(project_path));
  ProjectRow& row = out.project;
  if (util::to_lower(util::extension(row.path)) != ".flp") {
    row.parse_error = "unsupported format";
    return out;
  }
  try {
    const flp::Project project = parse_project(row.path);
    std::vector<CrumbRecord> crumbs = Extractor(project, row.project_key, resolve_sample_path).run();
    row.parsed_ok = 1;
    if (!project.version.empty()) row.flp_version = project.version;
    row.ppq = project.ppq;
    row.tempo = project.tempo;
    out.crumbs = std::move(crumbs);
  } catch (const std::exception& e) {
    row.parsed_ok = 0;
    row.parse_error = failure_kind(e) + ": " + e.what();
    out.crumbs.clear();
  }
  return out;
}

}  // namespace wrenly::crumbs
