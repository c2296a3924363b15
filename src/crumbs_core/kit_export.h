// Kits leave the program as pack folders: `midi/` with a Standard MIDI File per pattern crumb,
// `samples/` with copies of the samples, `manifest.json` and a readable `SOURCES.txt`. Notes come
// from a fresh parse of each project, never from the index. A crumb that cannot be exported is
// listed with its reason instead of failing the pack.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crumbs_core/configure.h"
#include "crumbs_core/model.h"
#include "crumbs_core/overrides.h"
#include "crumbs_core/query.h"

namespace wrenly::crumbs {

inline constexpr size_t EXPORT_MAX_ITEMS = 500;
inline constexpr const char* EXPORT_MIDI_DIR = "midi";
inline constexpr const char* EXPORT_SAMPLE_DIR = "samples";
inline constexpr size_t EXPORT_SKIP_DETAIL_MAX = 200;

// The failure of a whole export: "kit_empty" or "no_files", with the skips gathered so far.
struct ExportError : std::runtime_error {
  ExportError(std::string code, nlohmann::ordered_json skipped);
  std::string code;
  nlohmann::ordered_json skipped;
};

// The notes of a pattern can no longer be found in the project.
struct NotesUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Copies a file keeping its times; throws on failure.
using CopyFile = std::function<void(const std::string& from, const std::string& to)>;

struct ExportOptions {
  ParseProject parse_project;             // the configured parser when empty
  ProjectMeta project_meta;               // names, tempos and years of the crumb items
  std::string app_version;
  std::string pack_name;                  // the destination's base name when empty
  std::string created_at;                 // local time (2025-03-01T14:05:09) when empty
  CopyFile copy_file;                     // a plain copy keeping the modification time when empty
  ResolveSamplePath resolve_sample_path;  // stored sample paths as they are when empty
  bool include_channel_samples = true;
};

// Writes one pack into `destination` (created with its parents; it must not exist yet) and
// answers the summary that manifest.json holds, with `output_path` added. Any failure after the
// folder was made removes it whole. Throws ExportError, or whatever a file operation threw.
nlohmann::ordered_json export_kit(Connection& c, const std::vector<nlohmann::json>& identities,
                                  const std::string& destination, const ExportOptions& options = {});

// The text of SOURCES.txt for a summary.
std::string sources_text(const nlohmann::ordered_json& summary);

// The notes a MIDI crumb names in a parsed project, in file order (scope "channel": that
// channel's only). Throws NotesUnavailable.
std::vector<NoteRow> export_notes(const flp::Project& project, const CrumbIdentity& identity);

// Existing sample files of the channels these notes play, in rack order, without repeats.
std::vector<std::string> export_channel_samples(const flp::Project& project, const std::vector<NoteRow>& notes,
                                                const ResolveSamplePath& resolve);

}  // namespace wrenly::crumbs
