// synthlib: writes a realistic synthetic music-producer library (DAW projects, renders beside them,
// export folders, a flat dump folder) for benchmarks and for trying the program without a real library.
// The same options and seed always give the same tree: names, contents and modification times.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wrenly::synthlib {

// How much to write. Every count is exact except where noted.
struct Counts {
  int projects = 0;         // project files and bundles in the main project root
  int project_folders = 0;  // folders of the main root that hold them (FL-style "Backup" folders come on top)
  int renders = 0;          // audio files beside those projects
  int export_files = 0;     // audio files in the export folders
  int export_folders = 0;   // leaf folders under the export roots that hold them
  int flat_projects = 0;    // projects in the one flat folder
  int flat_renders = 0;     // audio files in the flat folder
  bool extras = true;       // hidden folders, autosaves, staging leftovers, cover images, notes
};

// The benchmark library: 5,000 projects in 2,500 folders, 15,000 renders beside them, 30,000 files
// in 1,000 export folders, and one flat folder of 800 projects and 1,500 renders.
Counts bench_counts();
// The benchmark library's proportions scaled to `projects` projects in the main root.
Counts scaled_counts(int projects);
// Named presets: "tiny" (50 projects), "demo" (500), "bench" (5,000). False for an unknown name.
bool preset_counts(const std::string& name, Counts& out);

struct Options {
  std::string out_dir;     // created when missing; must be empty or an earlier synthlib tree
  uint64_t seed = 1;
  Counts counts = scaled_counts(500);
  bool force = false;      // replace an earlier synthlib tree in out_dir
  int jobs = 2;            // writer threads
};

struct Report {
  bool ok = false;
  std::string error;

  // Settings to use: beats_root + extra_beats_folders, and export_folders.
  std::vector<std::string> project_roots;
  std::vector<std::string> export_roots;

  Counts counts;                               // what was asked
  int project_folders_written = 0;             // folders of the main root holding projects, backups included
  std::map<std::string, int> projects_by_ext;  // lower-case extension (".flp", ".logicx") -> count, both roots
  int renders_written = 0;
  int export_files_written = 0;
  int export_folders_written = 0;
  int flat_projects_written = 0;
  int flat_renders_written = 0;
  // Extras that a scan must skip or ignore: files inside hidden folders, hidden files,
  // Rendrel staging leftovers, plus cover images and text notes beside projects.
  int hidden_files = 0;
  int staging_files = 0;
  int cover_images = 0;
  int text_files = 0;
  int visible_backups = 0;  // autosave/backup projects that a scan does see (part of `projects`)

  int64_t files = 0;        // every file written
  int64_t folders = 0;      // every folder created, roots included
  int64_t bytes = 0;
  double oldest_mtime = 0;
  double newest_mtime = 0;
  double seconds = 0;
};

// Whose an audio file is. The generator writes one line per audio file into TRUTH_FILE at the top of
// the tree (tab-separated, with a header line): the file and the project file or bundle it belongs
// to, both relative to the output folder ('/' separated; project empty for files of no project), and
// its kind: "render" (a render of that project), "stem" (one instrument of it) or "orphan".
inline constexpr const char* TRUTH_FILE = ".synthlib-renders.tsv";
struct AudioTruth {
  std::string audio;
  std::string project;
  std::string kind;
};

// Plans and writes the library. Never throws; failures come back in Report::error.
Report generate(const Options& options);

// The report as readable text, and as JSON (the same data; used by scripts).
std::string format_report(const Report& report);
std::string report_json(const Report& report);

}  // namespace wrenly::synthlib
