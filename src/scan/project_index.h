// The project index file project_index_v070.json: the rows of the last completed scan, so that the
// next start can show the list at once while a fresh scan runs behind it.
//
// The file describes every audio file once, in the table "audio" (each folder named once, then its
// files: [folder number, filename, resolved path or "", size_mb, modified]); the rows' entries refer
// to it ([file, score, kind], kind numbering label, source and two flags) and their claimed files are
// lists of file numbers with runs shortened. The longer forms of earlier files ([filename, path, ...]
// and [file, matched, score, label, source, version render]) are still read. The rows are otherwise
// those of the interface; "beat_count", written before them, names their number, and a file of more
// than PROJECT_INDEX_HEAD_ROWS rows starts with the first of them on their own ("head_audio" and
// "head_beats", the same forms, without the files each row claims, which no answer shows) so they are
// read before the rest. The older file
// project_index_v060.json (entries written out in full) is still read, once, so an upgrade starts from
// the list the earlier version left.
//
// The file is only a cache. It belongs to one configuration (the scan key: project roots, export
// folders, the duplicates setting) and is ignored when it was written for another one, is older than
// 14 days, or is unreadable or malformed. Writes go through a temporary file in the same folder and
// an atomic replace, so the file is always one complete scan's result.
#pragma once

#include "scan/beat_row.h"
#include "settings/settings.h"
#include "util/json.h"

#include <functional>
#include <optional>
#include <string>

namespace wrenly::scan {

inline constexpr const char* PROJECT_INDEX_SCHEMA = "wrenly-project-index-v070";
inline constexpr const char* PROJECT_INDEX_FILE_NAME = "project_index_v070.json";
inline constexpr const char* LEGACY_PROJECT_INDEX_FILE_NAME = "project_index_v060.json";
inline constexpr double PROJECT_INDEX_MAX_AGE_SECONDS = 1209600.0;  // 14 days
inline constexpr double PROJECT_INDEX_TEMP_MAX_AGE_SECONDS = 3600.0;
inline constexpr int PROJECT_SCAN_KEY_VERSION = 2;
// The rows a file of more rows also holds at its start ("head_audio", "head_beats"), so a reader can
// hand them over before it reads the rest (the page's first request asks for fewer).
inline constexpr size_t PROJECT_INDEX_HEAD_ROWS = 500;

// The configuration a cached list belongs to: version, resolved project roots and export folders
// (configured order), and exclude_duplicates_from_progress.
util::Json project_scan_key(const settings::Values& values);
util::Json project_scan_key();  // of the current settings

// A valid file, read.
struct ProjectIndexFile {
  std::string path;
  double created_at = 0;       // 0 when the file has none (it then never ages out)
  util::OrderedJson scan_meta = util::OrderedJson::object();
  BeatRowsPtr beats;           // never null
};

// The first rows of a file still being read, with the number of rows the file holds ("beat_count",
// written before the rows): what a page can show while the rest is read. The header passed the same
// checks as the whole file's, but the rest of the file has not been read yet.
struct ProjectIndexHead {
  BeatRowsPtr rows;  // the first head_rows rows, never null
  size_t total = 0;
};
struct ProjectIndexHeadSink {
  std::function<void(ProjectIndexHead)> take;
};

// The file (either form) when it is valid for scan_key at time now (wall clock), else none. Never
// throws. A head sink, when given, is handed the file's head rows as soon as they are read.
std::optional<ProjectIndexFile> read_project_index_cache(const std::string& path, const util::Json& scan_key,
                                                         double now, const ProjectIndexHeadSink* head = nullptr);
// Validity checks on file text (the same rules; for tests and tools).
std::optional<ProjectIndexFile> parse_project_index_text(std::string_view text, const util::Json& scan_key, double now,
                                                         const ProjectIndexHeadSink* head = nullptr);

// The file text for rows (created_at = now).
std::string project_index_text(const BeatRows& rows, const util::OrderedJson& scan_meta, const util::Json& scan_key,
                               double now);
// Writes the file: creates the folder, sweeps stale temporary files, writes a temporary file, flushes
// it to disk and moves it over the target. True on success; a failure is logged as
// "Could not write project index cache: ..." and the previous file stays. Never throws.
bool write_project_index_cache(const std::string& path, const BeatRows& rows, const util::OrderedJson& scan_meta,
                               const util::Json& scan_key, double now);
// Deletes "project_index_*.tmp" files in folder older than max_age seconds; errors are ignored.
void sweep_stale_project_index_temps(const std::string& folder, double now,
                                     double max_age_seconds = PROJECT_INDEX_TEMP_MAX_AGE_SECONDS);

}  // namespace wrenly::scan
