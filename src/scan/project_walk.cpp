/*
 * Walks the project roots with platform::walk_tree, one RootWalk per root, all writing into a
 * single ProjectWalk. For each directory, RootWalk takes its resolved and relative place (worked
 * out when its parent chose to descend) and records the listing and its links. It then prunes and
 * sorts the subfolders, asks the optional filter, and gathers the folder's projects and stat-ed
 * audio into a ProjectFolder. The handled set is shared across roots, so a project reachable from
 * two roots goes to the first root that reaches it.
 */
#include "scan/project_walk.h"

#include "scan/audio_index.h"
#include "scan/beat_row.h"
#include "scan/groups.h"
#include "scan/identity.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <unordered_map>

namespace wrenly::scan {

namespace {

// Passed as opts.want_stat. Only audio files that come back with a stat are taken as folder audio
// in take_folder.
bool want_stat_name(std::string_view name) {
  return is_project_file_name(name) || is_bundle_dir_name(name) || is_audio_file_name(name) ||
         is_image_file_name(name);
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

std::string root_display_name(const std::string& root) {
  std::string name = util::base_name(util::normpath(root));
  // When the base name is empty, the root is shown as given.
  return name.empty() ? root : name;
}

bool by_name(const platform::DirEntry* a, const platform::DirEntry* b) { return a->name < b->name; }

// One root's walk: where each folder about to be visited resolves to and lies below the root.
class RootWalk {
 public:
  RootWalk(const std::string& root, const settings::Values& values, FolderFilter* filter,
           std::unordered_set<std::string>& handled, ProjectWalk& out)
      : root_name_(root_display_name(root)),
        root_real_(util::resolve_path(root)),
        values_(values),
        filter_(filter),
        handled_(handled),
        out_(out) {}

  void visit(platform::WalkDir& dir) {
    auto [real, rel] = place_of(dir.path);
    ++out_.directories;
    remember_listing(dir, real);
    // The descent is chosen before the filter is asked, so a folder the filter leaves out is still
    // walked through to its subfolders.
    choose_descent(dir, real, rel);
    if (filter_) {
      ++out_.checked;
      const std::string key = norm_resolved_path(real);
      out_.visited.insert(key);
      if (!filter_->look_into(dir, real, key)) {
        ++out_.skipped;
        return;
      }
      out_.looked_into.insert(key);
    }
    take_folder(dir, real, rel);
  }

 private:
  struct Place {
    std::string real;
    std::string rel;  // below the root, "/" separated; "." for the root
  };

  Place place_of(const std::string& path) {
    // The first directory the walker reports is taken to be the root, which maps to the root's
    // resolved path and ".".
    if (first_) {
      first_ = false;
      return {root_real_, "."};
    }
    auto it = pending_.find(path);
    // A path no parent registered is resolved directly, and its relative part is the path itself
    // with forward slashes.
    if (it == pending_.end()) return {util::resolve_path(path), util::forward_slashes(path)};
    Place p = std::move(it->second);
    // Each entry is erased once it is used, so pending_ holds only folders not yet visited.
    pending_.erase(it);
    return p;
  }

  void remember_listing(const platform::WalkDir& dir, const std::string& real) {
    ListedFolder& f = out_.listed[dir.path];
    f.real = real;
    for (const auto& e : dir.entries)
      if (e.is_link) f.links.push_back(e.name);
  }

  // The subfolders to descend into, by name.
  void choose_descent(platform::WalkDir& dir, const std::string& real, const std::string& rel) {
    std::vector<std::string> descend;
    for (auto& name : dir.descend) {
      // Bundles are not descended into, because take_folder takes them as projects.
      if (name.empty() || name[0] == '.' || is_bundle_dir_name(name)) continue;
      // For example, rel "a/b" and name "c" give "a/b/c"; directly below the root, the result is
      // just "c".
      const std::string child_rel = rel == "." ? name : rel + "/" + name;
      if (folder_is_excluded(values_, name, child_rel)) continue;
      // The child's resolved path is the parent's joined with the name, so place_of does not have
      // to resolve each folder again.
      pending_[platform::join_path(dir.path, name)] = {platform::join_path(real, name), child_rel};
      descend.push_back(std::move(name));
    }
    std::sort(descend.begin(), descend.end());
    dir.descend = std::move(descend);
  }

  std::string rel_folder(const std::string& rel) const {
    if (rel == ".") return root_name_;
    std::string r = rel;
    // For example, root name "Beats" and rel "old/mix" give "Beats" joined with "old" and "mix"
    // using the platform separator.
    if (platform::kPathSeparator != '/')
      for (char& c : r)
        if (c == '/') c = platform::kPathSeparator;
    return platform::join_path(root_name_, r);
  }

  void take_folder(platform::WalkDir& dir, const std::string& real, const std::string& rel) {
    std::vector<const platform::DirEntry*> files, bundles, audio;
    for (const auto& e : dir.entries) {
      if (e.is_dir) {
        if (is_bundle_dir_name(e.name)) bundles.push_back(&e);
      } else if (is_project_file_name(e.name) && !is_rd_staging_artifact(e.name)) {
        files.push_back(&e);
      } else if (e.has_stat && is_audio_file_name(e.name) && !is_rd_staging_artifact(e.name)) {
        audio.push_back(&e);
      }
    }
    // A folder with neither project files nor bundles adds nothing beyond its listing.
    if (files.empty() && bundles.empty()) return;
    for (auto* list : {&files, &bundles, &audio}) std::sort(list->begin(), list->end(), by_name);

    ProjectFolder f;
    f.path = dir.path;
    f.real = real;
    f.rel_folder = rel_folder(rel);
    // These are case-sensitive substrings of the whole path as found, so every folder below a
    // matching folder is flagged too.
    f.is_perfection = contains(dir.path, "PERFECTION") || contains(dir.path, "100% Finished");
    f.is_favs = contains(dir.path, "All Time Favs");
    for (const auto* list : {&files, &bundles})
      for (const platform::DirEntry* e : *list) {
        FoundProject p{*e, platform::join_path(dir.path, e->name), {}, {}};
        // A linked entry is resolved on its own, because joining its name to the folder's resolved
        // path would not give its target.
        p.real = e->is_link ? util::resolve_path(p.path) : platform::join_path(real, e->name);
        p.key = norm_resolved_path(p.real);
        if (!handled_.insert(p.key).second) continue;  // reached through an earlier root
        f.projects.push_back(std::move(p));
      }
    // When every project here was already handled under an earlier root, the folder and its audio
    // are dropped.
    if (f.projects.empty()) return;
    for (const platform::DirEntry* e : audio) f.audio.push_back(*e);
    f.cover = std::make_shared<const CoverIndex>(dir.entries);
    out_.folders.push_back(std::move(f));
  }

  const std::string root_name_;
  const std::string root_real_;
  const settings::Values& values_;
  FolderFilter* filter_;
  std::unordered_set<std::string>& handled_;
  ProjectWalk& out_;
  std::unordered_map<std::string, Place> pending_;
  bool first_ = true;
};

}  // namespace

bool folder_is_excluded(const settings::Values& values, std::string_view name, std::string_view rel_path) {
  for (const auto& re : values.scan_exclude_regexes) {
    // Patterns that are null or did not compile are skipped, and the first match on either string
    // excludes the folder.
    if (!re || !re->ok()) continue;
    if (re->search(name) || re->search(rel_path)) return true;
  }
  return false;
}

ProjectWalk walk_project_roots(const std::vector<std::string>& roots, const settings::Values& values,
                               FolderFilter* filter) {
  ProjectWalk out;
  // The handled set spans all roots, so the order of roots decides which root keeps a project
  // found under several roots.
  std::unordered_set<std::string> handled;
  platform::ListOptions opts;
  opts.want_stat = want_stat_name;
  for (const std::string& root : roots) {
    RootWalk walk(root, values, filter, handled, out);
    platform::walk_tree(root, [&](platform::WalkDir& dir) { walk.visit(dir); }, opts);
  }
  return out;
}

}  // namespace wrenly::scan
