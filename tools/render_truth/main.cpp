// render_truth: how honestly the scan attaches renders to projects, on a synthlib tree that records
// whose every audio file is.
//
//   render_truth --library DIR [--baseline INDEX_FILE] [--list-wrong N]
//
// Scans the tree with this build (a full scan, in a scratch user-data folder) and prints, for all
// rows and for each part of the tree, the precision of the primary renders (shown renders that are
// the project's own), the same for the renders shown as certain (not "Possible render?"), and the
// recall (projects with a render of their own on disk that show one of them). With --baseline, the
// rows of a project index file written by another build (for instance by bench_scan with
// WRENLY_BENCH_KEEP_INDEX=FILE) are measured beside them. --list-wrong prints the first N wrong
// primary renders of this build with the project they belong to.
#include "truth.h"

#include "scan/audio_index.h"
#include "scan/project_scan.h"
#include "scratch_scan.h"
#include "settings/settings.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/paths.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using namespace wrenly;

namespace {

struct Library {
  std::vector<std::string> project_roots, export_roots;
};

bool read_manifest(const std::string& dir, Library& lib) {
  auto text = util::read_file(dir + "/.synthlib.json");
  util::Json j = text ? util::parse_or_discard(*text) : util::Json();
  if (!j.is_object()) return false;
  for (const auto& r : j.value("project_roots", util::Json::array())) lib.project_roots.push_back(r.get<std::string>());
  for (const auto& r : j.value("export_roots", util::Json::array())) lib.export_roots.push_back(r.get<std::string>());
  return !lib.project_roots.empty();
}

// A full scan of the library with its own settings, audio index and user-data folder.
std::vector<render_truth::RowRender> scan_rows(const Library& lib) {
  std::vector<render_truth::RowRender> out;
  const scan::BeatRowsPtr rows = tools::scan_in_scratch_folder(lib.project_roots, lib.export_roots, "wrenly-render-truth");
  for (const auto& row : *rows) {
    if (row->audio_only) continue;
    render_truth::RowRender r{row->flp_path, row->name, "", row->render_possible};
    if (!row->exports.empty()) r.primary = row->exports.front().path();
    out.push_back(std::move(r));
  }
  return out;
}

void print(const std::string& part, const render_truth::Figures& f, const render_truth::Figures* base) {
  auto line = [&](const char* what, double now, double before) {
    if (base)
      std::printf("  %-34s %9.3f %10.3f\n", what, now, before);
    else
      std::printf("  %-34s %9.3f\n", what, now);
  };
  auto count = [&](const char* what, int now, int before) {
    if (base)
      std::printf("  %-34s %9d %10d\n", what, now, before);
    else
      std::printf("  %-34s %9d\n", what, now);
  };
  std::printf("%s\n", part.empty() ? "all project rows" : part.c_str());
  if (base) std::printf("  %-34s %9s %10s\n", "", "this build", "baseline");
  const render_truth::Figures& b = base ? *base : f;
  count("rows", f.rows, b.rows);
  count("rows showing a render", f.with_primary, b.with_primary);
  count("  of them \"possible\"", f.possible, b.possible);
  count("  another project's render", f.foreign, b.foreign);
  count("  a file of no project", f.orphan, b.orphan);
  count("  wrong and shown as certain", f.certain_foreign, b.certain_foreign);
  line("precision of shown renders", f.precision(), b.precision());
  line("precision of certain renders", f.certain_precision(), b.certain_precision());
  line("recall (own render found)", f.recall(), b.recall());
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, baseline;
  int list_wrong = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--library") dir = argv[i + 1];
    else if (a == "--baseline") baseline = argv[i + 1];
    else if (a == "--list-wrong") list_wrong = std::atoi(argv[i + 1]);
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: render_truth --library DIR [--baseline INDEX_FILE]\n");
    return 2;
  }
  dir = util::abspath(dir);
  Library lib;
  if (!read_manifest(dir, lib)) {
    std::fprintf(stderr, "render_truth: %s holds no synthlib tree\n", dir.c_str());
    return 1;
  }
  render_truth::Truth truth = render_truth::read_truth(dir);
  if (!truth.error.empty()) {
    std::fprintf(stderr, "render_truth: %s\n", truth.error.c_str());
    return 1;
  }
  std::vector<render_truth::RowRender> rows = scan_rows(lib);
  auto now = render_truth::measure(truth, rows, dir);
  for (const auto& w : render_truth::wrong_primaries(truth, rows, static_cast<size_t>(list_wrong)))
    std::printf("wrong: %s\n  shows %s\n  of    %s\n", w.project.c_str(), w.primary.c_str(), w.owner.c_str());
  std::map<std::string, render_truth::Figures> before;
  if (!baseline.empty()) {
    auto text = util::read_file(baseline);
    before = render_truth::measure(truth, render_truth::rows_of_index_file(util::parse_or_discard(text.value_or(""))), dir);
  }
  for (const auto& [part, f] : now) print(part, f, baseline.empty() ? nullptr : &before[part]);
  return 0;
}
