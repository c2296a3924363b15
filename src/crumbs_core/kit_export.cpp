/*
 * Builds a pack folder from a list of crumb identities. export_kit checks and de-duplicates the
 * identities and looks up their index rows. It splits them into sample crumbs and MIDI crumbs
 * grouped by project path, then drives one PackWriter: samples are copied first, then each project
 * is parsed once and its MIDI crumbs are rendered. PackWriter keeps the claimed file names, the
 * written entries, a path-to-entry map that stops a sample being copied twice, and the skip list.
 * summary() turns that state into the manifest object, which becomes manifest.json and
 * SOURCES.txt; any exception after the folder is made removes it.
 */
#include "crumbs_core/kit_export.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <typeinfo>

#include "crumbs_core/export_names.h"
#include "crumbs_core/midi.h"
#include "crumbs_core/notes.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

namespace wrenly::crumbs {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

// The code appears twice: inside what() after the fixed prefix, and on its own in `code`, where
// callers can match it.
ExportError::ExportError(std::string c, ojson s)
    : std::runtime_error("crumbs export failed: " + c), code(std::move(c)), skipped(std::move(s)) {}

namespace {

// The first matching cast wins, and any other exception is reported as "Error". For example,
// midi_bytes' std::invalid_argument("invalid PPQ") becomes "InvalidArgument: invalid PPQ" through
// failure_text.
std::string failure_kind(const std::exception& e) {
  if (dynamic_cast<const ParseFailure*>(&e)) return "FlpParseError";
  if (dynamic_cast<const NotesUnavailable*>(&e)) return "NotesUnavailable";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "InvalidArgument";
  if (dynamic_cast<const fs::filesystem_error*>(&e)) return "FileSystemError";
  return "Error";
}

std::string failure_text(const std::exception& e) { return failure_kind(e) + ": " + e.what(); }

// The comparison key of a sample file within one pack.
std::string file_key(const std::string& path) { return util::casefold(util::abspath(path)); }

// Answers "" for a non-object, a missing key or a non-string value, so a numeric name reads as
// empty rather than throwing.
std::string text_of(const json& item, const char* key) {
  if (!item.is_object() || !item.contains(key) || !item[key].is_string()) return "";
  return item[key].get<std::string>();
}

// The contains() check comes first because operator[] on a const json with a missing key is not
// defined; absent keys become JSON null.
json value_of(const json& item, const char* key) {
  return item.is_object() && item.contains(key) ? item[key] : json(nullptr);
}

// Turns a std::optional into its value, or JSON null when it is empty, for the manifest's identity
// fields.
template <class Opt>
ojson opt(const Opt& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

// copy_options::none makes the copy throw if the target already exists. The source's mtime is
// stamped on afterwards, and only when the stat reports that the source exists.
void copy_keeping_times(const std::string& from, const std::string& to) {
  fs::copy_file(util::to_path(from), util::to_path(to), fs::copy_options::none);
  const util::FileStat st = util::stat_path(from);
  if (st.exists) util::set_mtime(to, st.mtime);
}

// Both the write count and fclose are checked because buffered data may only fail to reach the
// file at close; either failure throws the same error.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = util::open_file(path, "wb");
  if (!f) throw std::runtime_error("Could not write " + path);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("Could not write " + path);
}

// One crumb of the kit with its current index row.
struct KitCrumb {
  CrumbIdentity identity;
  json item;
};

// Writes the files of one pack and keeps its entries and skips.
class PackWriter {
 public:
  // opt_ is a reference, so the options must outlive the writer; export_kit keeps both alive for
  // the whole call.
  PackWriter(std::string destination, const ExportOptions& options) : dest_(std::move(destination)), opt_(options) {}

  // For a "not_in_index" skip the item is an empty object, so name and project come out as "" and
  // the detail is the project key. Details are cut to EXPORT_SKIP_DETAIL_MAX bytes of UTF-8.
  void skip(const char* reason, const json& item, const std::string& detail) {
    skipped_.push_back(ojson{{"reason", reason},
                             {"name", text_of(item, "name")},
                             {"project", text_of(item, "project_name")},
                             {"detail", util::utf8_truncate(detail, EXPORT_SKIP_DETAIL_MAX)}});
  }

  // The entry's `file` of a written sample, or none when the copy failed.
  std::optional<std::string> write_sample(const std::string& source, const KitCrumb& crumb, bool companion) {
    // The key is the case-folded absolute path, so one file reached through two crumbs, or spelled
    // in two cases, is copied once.
    const std::string key = file_key(source);
    if (auto known = sample_by_path_.find(key); known != sample_by_path_.end()) {
      ojson& entry = samples_[known->second];
      // A later direct request clears the companion flag, but a companion request never sets it. A
      // sample that is both chosen and played therefore counts as a crumb in summary().
      if (!companion) entry["companion"] = false;
      return entry["file"].get<std::string>();
    }
    const std::string folder = util::path_join(dest_, EXPORT_SAMPLE_DIR);
    fs::create_directories(util::to_path(folder));
    // A source without an extension is named as a .wav file.
    std::string ext = util::extension(source);
    if (ext.empty()) ext = ".wav";
    const std::string name = export_unique_name(used_samples_, export_stem(util::stem(source), "sample"), ext,
                                                crumb.identity.project_key, "", project_stem(crumb.item));
    try {
      copy_file(source, util::path_join(folder, name));
    } catch (const std::exception& e) {
      // The name claimed above is released under its lowercase form, so a later sample can take it
      // after a failed copy.
      used_samples_.erase(util::to_lower(name));
      skip("sample_copy_failed", crumb.item, e.what());
      return std::nullopt;
    }
    // The pack-relative path, always with a forward slash, is what entries and MIDI `samples`
    // lists store.
    const std::string file = std::string(EXPORT_SAMPLE_DIR) + "/" + name;
    // The index is recorded before push_back, so it equals the position the new entry is about to
    // take.
    sample_by_path_[key] = samples_.size();
    samples_.push_back(entry(file, "sample", crumb, source, companion));
    return file;
  }

  // Every MIDI crumb of one project, from one parse.
  void write_project(const std::string& project_path, const std::vector<KitCrumb>& crumbs) {
    flp::Project project;
    try {
      // A PPQ of zero or below is raised as ParseFailure, so failure_kind reports it as
      // FlpParseError together with parser errors.
      project = opt_.parse_project ? opt_.parse_project(project_path) : parse_project(project_path);
      if (project.ppq <= 0) throw ParseFailure("the project has no readable PPQ");
    } catch (const std::exception& e) {
      // A project that cannot be parsed skips every crumb that asked for it, each with the same
      // text.
      for (const KitCrumb& k : crumbs) skip("project_unreadable", k.item, failure_text(e));
      return;
    }
    // parse_count_ counts only successful parses, one per project path.
    ++parse_count_;
    for (const KitCrumb& k : crumbs) write_midi(project, project_path, k);
  }

  // MIDI entries are listed before samples. crumb_count leaves out companions: 3 MIDI files plus 2
  // samples, one of them a companion, give file_count 5 and crumb_count 4. project_count counts
  // distinct string project_path values.
  ojson summary() const {
    ojson files = ojson::array();
    int64_t companions = 0;
    std::set<std::string> projects;
    std::map<std::string, int64_t> per_source;
    for (const auto* group : {&midi_, &samples_}) {
      for (const ojson& e : *group) {
        files.push_back(e);
        if (e["companion"].get<bool>()) ++companions;
        if (e["project_path"].is_string()) projects.insert(e["project_path"].get<std::string>());
        ++per_source[e["source_root"].get<std::string>()];
      }
    }
    const auto file_count = static_cast<int64_t>(files.size());
    ojson s;
    s["app"] = "Wrenly";
    s["version"] = opt_.app_version;
    s["pack_name"] = opt_.pack_name.empty() ? util::base_name(dest_) : opt_.pack_name;
    s["created_at"] = opt_.created_at.empty() ? default_created_at() : opt_.created_at;
    s["file_count"] = file_count;
    s["midi_count"] = static_cast<int64_t>(midi_.size());
    s["sample_count"] = static_cast<int64_t>(samples_.size());
    s["companion_sample_count"] = companions;
    s["crumb_count"] = file_count - companions;
    s["project_count"] = static_cast<int64_t>(projects.size());
    s["parse_count"] = parse_count_;
    s["sources"] = sources_list(per_source);
    s["files"] = std::move(files);
    s["skipped"] = skipped_;
    return s;
  }

  const ojson& skipped() const { return skipped_; }

 private:
  // Every space in the local time becomes 'T'.
  static std::string default_created_at() {
    std::string t = util::local_now_datetime();
    std::replace(t.begin(), t.end(), ' ', 'T');
    return t;
  }

  // Sources are ordered by count, largest first, and ties by lowercase label.
  // {"Drums":3,"bass":3,"Vox":5} gives Vox, bass, Drums.
  static ojson sources_list(const std::map<std::string, int64_t>& per_source) {
    std::vector<std::pair<std::string, int64_t>> rows(per_source.begin(), per_source.end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second > b.second;
      return util::to_lower(a.first) < util::to_lower(b.first);
    });
    ojson out = ojson::array();
    for (const auto& [label, count] : rows) out.push_back(ojson{{"source_root", label}, {"count", count}});
    return out;
  }

  static std::string project_stem(const json& item) { return export_stem(text_of(item, "project_name"), ""); }

  void copy_file(const std::string& from, const std::string& to) const {
    if (opt_.copy_file) opt_.copy_file(from, to);
    else copy_keeping_times(from, to);
  }

  // An empty source_root becomes "Unknown", matching the label summary() groups by. The five
  // copied fields stay null when the index row lacks them. `samples` starts empty and only
  // write_midi fills it.
  ojson entry(const std::string& file, const char* kind, const KitCrumb& k, const std::string& source_path,
              bool companion) const {
    const std::string label = text_of(k.item, "source_root");
    ojson e;
    e["file"] = file;
    e["kind"] = kind;
    e["name"] = text_of(k.item, "name");
    e["source_path"] = source_path;
    e["source_root"] = label.empty() ? "Unknown" : label;
    e["source_project"] = text_of(k.item, "project_name");
    e["project_path"] = value_of(k.item, "project_path");
    e["pattern_iid"] = opt(k.identity.pattern_iid);
    e["scope"] = opt(k.identity.scope);
    e["rack_channel"] = opt(k.identity.rack_channel);
    for (const char* field : {"channel", "bars", "note_count", "key_guess", "project_bpm"})
      e[field] = value_of(k.item, field);
    e["samples"] = ojson::array();
    e["companion"] = companion;
    return e;
  }

  // The notes and bytes are built before the folder is made or a name is claimed, so an
  // unavailable pattern is skipped without leaving a file or using up a name.
  void write_midi(const flp::Project& project, const std::string& project_path, const KitCrumb& k) {
    std::vector<NoteRow> notes;
    std::string bytes;
    try {
      notes = export_notes(project, k.identity);
      // The parsed project's tempo is preferred. The index row's project_bpm is used otherwise,
      // and midi_tempo_bpm falls back to 120 when neither holds a usable value.
      const json tempo = project.tempo ? json(*project.tempo) : value_of(k.item, "project_bpm");
      bytes = midi_bytes(notes, project.ppq, tempo, text_of(k.item, "name"));
    } catch (const std::exception& e) {
      skip("midi_unavailable", k.item, failure_text(e));
      return;
    }
    const std::string folder = util::path_join(dest_, EXPORT_MIDI_DIR);
    fs::create_directories(util::to_path(folder));
    // A crumb without a pattern iid is treated as pattern 0 when its name is made unique.
    const std::string within = "pattern " + std::to_string(k.identity.pattern_iid.value_or(0));
    const std::string name = export_unique_name(used_midi_, export_stem(text_of(k.item, "name"), "pattern"), ".mid",
                                                k.identity.project_key, within, project_stem(k.item));
    // A write failure is not caught here; it propagates to export_kit, which removes the whole
    // pack.
    write_bytes(util::path_join(folder, name), bytes);
    ojson e = entry(std::string(EXPORT_MIDI_DIR) + "/" + name, "midi", k, project_path, false);
    if (opt_.include_channel_samples) {
      for (const std::string& sample : export_channel_samples(project, notes, opt_.resolve_sample_path)) {
        // Played samples are copied as companions. A failed copy is skipped and left out of this
        // entry's `samples` list.
        if (auto file = write_sample(sample, k, true)) e["samples"].push_back(*file);
      }
    }
    midi_.push_back(std::move(e));
  }

  std::string dest_;
  const ExportOptions& opt_;
  ClaimedNames used_midi_, used_samples_;
  std::vector<ojson> midi_, samples_;
  std::map<std::string, size_t> sample_by_path_;
  ojson skipped_ = ojson::array();
  int64_t parse_count_ = 0;
};

// The kit's valid identities, at most EXPORT_MAX_ITEMS.
std::vector<json> valid_identities(const std::vector<json>& identities) {
  std::vector<json> out;
  for (const json& value : identities) {
    if (out.size() >= EXPORT_MAX_ITEMS) break;
    if (auto id = normalize_crumb_identity(value)) out.push_back(id->to_json());
  }
  return out;
}

void write_text(const std::string& path, const std::string& text) { write_bytes(path, text); }

}  // namespace

std::vector<NoteRow> export_notes(const flp::Project& project, const CrumbIdentity& identity) {
  // A pattern without an iid never matches, and neither does an identity without a pattern_iid, so
  // both end in NotesUnavailable.
  const auto pattern = std::find_if(project.patterns.begin(), project.patterns.end(), [&](const flp::Pattern& p) {
    return p.iid && identity.pattern_iid && *p.iid == *identity.pattern_iid;
  });
  if (pattern == project.patterns.end()) throw NotesUnavailable("pattern is no longer in the project");
  std::vector<NoteRow> rows = note_rows(*pattern);
  // For scope "channel" only notes on the identity's rack channel are kept; a missing rack_channel
  // is compared as -1.
  if (identity.scope == "channel") {
    std::erase_if(rows, [&](const NoteRow& r) { return r.rack_channel != identity.rack_channel.value_or(-1); });
  }
  // This also throws for a pattern that has no notes at all.
  if (rows.empty()) throw NotesUnavailable("pattern has no notes on that channel");
  return rows;
}

std::vector<std::string> export_channel_samples(const flp::Project& project, const std::vector<NoteRow>& notes,
                                                const ResolveSamplePath& resolve) {
  // Channels are walked in rack order. Each channel must have an iid that some note plays, a
  // sample path other than "" or ".", and a resolved path that exists on disk.
  std::set<int64_t> played;
  for (const NoteRow& n : notes) played.insert(n.rack_channel);
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const flp::Channel& ch : project.channels) {
    if (!ch.iid || !played.count(*ch.iid)) continue;
    if (ch.sample_path.empty() || ch.sample_path == ".") continue;
    const std::string path = resolve ? resolve(ch.sample_path) : ch.sample_path;
    if (path.empty() || !util::file_exists(path)) continue;
    // Two channels whose resolved paths match after case-folding give one path, the first one met.
    if (seen.insert(file_key(path)).second) out.push_back(path);
  }
  return out;
}

ojson export_kit(Connection& c, const std::vector<json>& identities, const std::string& destination,
                 const ExportOptions& options) {
  // An empty or all-invalid list fails as "kit_empty" before anything touches the disk.
  const std::vector<json> wanted = valid_identities(identities);
  if (wanted.empty()) throw ExportError("kit_empty", ojson::array());
  // at() below expects an entry for every wanted identity; a null value marks a crumb that is not
  // in the index.
  const std::map<CrumbIdentity, json> found = lookup_crumbs(c, wanted, options.project_meta);

  PackWriter pack(destination, options);
  std::vector<KitCrumb> samples;
  // The std::map orders projects by path, so projects are parsed, and their MIDI names claimed, in
  // path order.
  std::map<std::string, std::vector<KitCrumb>> midi_by_project;  // ordered by project path
  std::set<CrumbIdentity> seen;
  for (const json& value : wanted) {
    const CrumbIdentity id = *normalize_crumb_identity(value);
    // Repeated identities are dropped without a skip record.
    if (!seen.insert(id).second) continue;
    const json& item = found.at(id);
    if (item.is_null()) {
      pack.skip("not_in_index", json::object(), id.project_key);
      continue;
    }
    // Any kind other than "sample" is treated as MIDI.
    if (id.kind == "sample") samples.push_back({id, item});
    else midi_by_project[text_of(item, "project_path")].push_back({id, item});
  }

  // The parents are created first. create_directory answers false for an existing folder, and this
  // check stays outside the try, so an existing folder is never removed.
  fs::create_directories(util::to_path(util::dir_name(util::abspath(destination))));
  if (!fs::create_directory(util::to_path(destination))) throw std::runtime_error(destination + " already exists");
  try {
    for (const KitCrumb& k : samples) {
      // Sample crumbs use the index's resolved_path. A missing or empty path is skipped with that
      // path as its detail.
      const std::string source = text_of(k.item, "resolved_path");
      if (source.empty() || !util::file_exists(source)) pack.skip("sample_missing", k.item, source);
      else pack.write_sample(source, k, false);
    }
    // Samples are written before MIDI, so a directly chosen sample claims its name and entry
    // before a pattern's companion can.
    for (const auto& [path, crumbs] : midi_by_project) pack.write_project(path, crumbs);
    ojson summary = pack.summary();
    // When nothing was written, the export fails as "no_files" with all skips; the catch below
    // removes the empty pack.
    if (summary["file_count"].get<int64_t>() == 0) throw ExportError("no_files", pack.skipped());
    // The manifest is indented by two spaces, and invalid UTF-8 is replaced rather than throwing
    // during dump.
    write_text(util::path_join(destination, "manifest.json"),
               summary.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n");
    write_text(util::path_join(destination, "SOURCES.txt"), sources_text(summary));
    // output_path is added only after manifest.json is written, so the file never holds it.
    summary["output_path"] = destination;
    return summary;
  } catch (...) {
    // remove_all takes an error_code so that a cleanup failure cannot replace the exception being
    // rethrown.
    std::error_code ec;
    fs::remove_all(util::to_path(destination), ec);
    throw;
  }
}

}  // namespace wrenly::crumbs
