/*
 * Reads the tab-separated truth file a synthlib tree carries and scores scan rows against it.
 * read_truth turns each data line into maps keyed by absolute audio path: the owning project, the
 * kind, and each project's file stem. rows_of_index_file takes the project, name and first export
 * of each project row from an index JSON document. measure and wrong_primaries share one ownership
 * rule: a primary is the row's own when its recorded owner is the row's project, or when that
 * owner's stem equals the row's name. measure counts every row twice, once under "" and once under
 * the top-level folder of its project.
 */
#include "truth.h"

#include "synthlib.h"
#include "util/fs.h"
#include "util/text.h"

#include <set>

namespace wrenly::render_truth {

namespace {

// Strips the folders and the last extension, so "/t/Projects/Night Shift.flp" gives "Night Shift".
// With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is used. A name whose
// only dot is the first character, such as ".flp", is returned whole.
std::string stem_of_path(const std::string& path) {
  std::string base = path.substr(path.rfind('/') + 1);
  size_t dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// Gives the first component below dir. With dir "/t" and path "/t/Projects/2019/x.flp" it returns
// "Projects". The compared prefix includes the slash, so "/tx/a.flp" does not match and goes under
// "other".
std::string part_of(const std::string& path, const std::string& dir) {
  if (path.compare(0, dir.size() + 1, dir + "/") != 0) return "other";
  std::string rest = path.substr(dir.size() + 1);
  return rest.substr(0, rest.find('/'));
}

}  // namespace

Truth read_truth(const std::string& dir) {
  Truth t;
  auto text = util::read_file(dir + "/" + synthlib::TRUTH_FILE);
  if (!text) {
    t.error = "no " + std::string(synthlib::TRUTH_FILE) + " in " + dir + " (write the tree with tools/synthlib)";
    return t;
  }
  // The first line is taken as the header and skipped whatever it holds; later empty lines are
  // skipped too.
  bool header = true;
  for (const auto& line : util::split(*text, '\n')) {
    if (header || line.empty()) {
      header = false;
      continue;
    }
    auto cols = util::split(line, '\t');
    // A line without exactly three columns is dropped silently, not reported.
    if (cols.size() != 3) continue;
    std::string audio = dir + "/" + cols[0];
    // An empty project column marks an orphan and stays "", rather than becoming dir + "/".
    std::string project = cols[1].empty() ? "" : dir + "/" + cols[1];
    t.owner[audio] = project;
    t.kind[audio] = cols[2];
    if (!project.empty()) t.project_name[project] = stem_of_path(project);
  }
  return t;
}

std::map<std::string, Figures> measure(const Truth& truth, const std::vector<RowRender>& rows, const std::string& dir) {
  // Projects with a render of their own, and the rows that show one of their own files.
  std::set<std::string> rendered;
  // A project counts as rendered only when some audio file of kind "render" names it as owner;
  // stems and orphans do not count.
  for (const auto& [audio, project] : truth.owner)
    if (!project.empty() && truth.kind.at(audio) == "render") rendered.insert(project);

  std::map<std::string, Figures> by;
  for (const auto& r : rows) {
    // Each row is added to two buckets: "" for the whole run and its part of the tree. A project
    // outside dir lands in "other".
    for (Figures* f : {&by[""], &by[part_of(r.project, dir)]}) {
      ++f->rows;
      const bool has_render = rendered.count(r.project) > 0;
      // rendered_projects and found count rows, not distinct projects, so two rows of one project
      // count twice.
      f->rendered_projects += has_render;
      if (r.primary.empty()) continue;
      ++f->with_primary;
      f->possible += r.possible;
      auto it = truth.owner.find(r.primary);
      const std::string owner = it == truth.owner.end() ? "" : it->second;
      // The at() lookup holds because read_truth gives every non-empty project a name. A
      // same-named project elsewhere also counts as own, so it adds to precision but not to found,
      // which needs the exact project.
      const bool own = !owner.empty() && (owner == r.project || truth.project_name.at(owner) == r.name);
      if (own) {
        ++f->own;
        f->found += has_render && owner == r.project;
      } else {
        // A primary that is missing from the truth file counts as an orphan, the same as a file
        // recorded with no owner.
        ++(owner.empty() ? f->orphan : f->foreign);
        f->certain_foreign += !r.possible;
      }
    }
  }
  return by;
}

std::vector<Wrong> wrong_primaries(const Truth& truth, const std::vector<RowRender>& rows, size_t n) {
  std::vector<Wrong> out;
  for (const auto& r : rows) {
    // Stops once n wrong rows are collected, so n = 0 returns nothing.
    if (out.size() >= n) break;
    if (r.primary.empty()) continue;
    auto it = truth.owner.find(r.primary);
    const std::string owner = it == truth.owner.end() ? "" : it->second;
    // Uses the same rule as measure, so the rows listed here are the ones measure counts as
    // foreign or orphan.
    if (!owner.empty() && (owner == r.project || truth.project_name.at(owner) == r.name)) continue;
    out.push_back({r.project, r.primary, owner.empty() ? "(no project)" : owner});
  }
  return out;
}

std::vector<RowRender> rows_of_index_file(const util::Json& doc) {
  std::vector<RowRender> out;
  // A document that is not an object, or has no beats array, yields no rows.
  const util::Json* beats = doc.is_object() && doc.contains("beats") ? &doc["beats"] : nullptr;
  if (!beats || !beats->is_array()) return out;
  for (const auto& b : *beats) {
    // Audio-only entries are not project rows and are left out. Only the first export becomes the
    // primary, and the "possible" label is read from that export alone.
    if (!b.is_object() || util::get_bool(b, "audio_only")) continue;
    RowRender r;
    r.project = util::get_string(b, "flp_path");
    r.name = util::get_string(b, "name");
    auto ex = b.find("exports");
    if (ex != b.end() && ex->is_array() && !ex->empty()) {
      r.primary = util::get_string((*ex)[0], "path");
      r.possible = util::get_string((*ex)[0], "match_label") == "possible";
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace wrenly::render_truth
