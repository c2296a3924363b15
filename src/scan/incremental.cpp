#include "scan/incremental.h"

#include "platform/dir_walker.h"
#include "scan/identity.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace wrenly::scan {

namespace {

// When the scan behind a meta started (0 when it does not say).
double started_at_of(const util::OrderedJson& meta) {
  if (!meta.is_object()) return 0;
  auto it = meta.find("last_scan_started_at");
  if (it == meta.end() || !it->is_string()) return 0;
  double t = 0;
  if (!util::parse_iso_utc(it->get<std::string>(), t) || t <= 0) return 0;
  return t;
}

// The earlier of the known moments (0 when neither is known).
double earliest_mark(double a, double b) {
  if (a > 0 && b > 0) return std::min(a, b);
  return a > 0 ? a : (b > 0 ? b : 0);
}

bool holds_project(const platform::WalkDir& dir) {
  for (const auto& e : dir.entries) {
    if (e.is_dir ? is_bundle_dir_name(e.name) : is_project_file_name(e.name)) return true;
  }
  return false;
}

util::OrderedJson string_array(const std::vector<std::string>& v) {
  util::OrderedJson a = util::OrderedJson::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// The project index file as a pass last saw it, with the base it stands for. Reading and parsing
// the file costs more than the rest of a pass over a large library, so a pass that finds the file
// unchanged (same path, time, size and configuration) takes the base from here. The rows are the
// file's, or those of the pass's own scan that wrote it: either way rows and mark belong together.
struct FileMemo {
  std::string path;
  util::Json scan_key;
  double file_mtime = 0;
  uint64_t file_size = 0;
  BeatRowsPtr rows;
  double mark = 0;
};

std::mutex& memo_mu() {
  static std::mutex mu;
  return mu;
}

FileMemo& memo() {
  static FileMemo m;
  return m;
}

void remember_file(const std::string& path, const util::Json& key, BeatRowsPtr rows, double mark) {
  const util::FileStat st = util::stat_path(path);
  std::lock_guard<std::mutex> lock(memo_mu());
  FileMemo& m = memo();
  if (!st.exists || !rows) {
    m = FileMemo{};
    return;
  }
  m = FileMemo{path, key, st.mtime, st.size, std::move(rows), mark};
}

// The remembered base when the file is still the one it stands for.
std::optional<IncrementalBase> remembered_base(const std::string& path, const util::Json& key, double now) {
  const util::FileStat st = util::stat_path(path);
  std::lock_guard<std::mutex> lock(memo_mu());
  const FileMemo& m = memo();
  if (!st.exists || !m.rows || m.path != path || m.file_mtime != st.mtime || m.file_size != st.size ||
      m.scan_key != key || now - m.mark > PROJECT_INDEX_MAX_AGE_SECONDS)
    return std::nullopt;
  IncrementalBase b;
  b.rows = m.rows;
  b.mark = m.mark;
  b.from_file = true;
  return b;
}

}  // namespace

IncrementalBase incremental_base(ProjectScanner& scanner) {
  IncrementalBase base;
  const std::string path = scanner.index_file();
  const util::Json key = scanner.scan_key();
  if (std::optional<IncrementalBase> known = remembered_base(path, key, scanner.clock().wall())) return *known;
  if (std::optional<ProjectIndexFile> f = scanner.read_index_cache()) {
    base.rows = f->beats;
    base.mark = earliest_mark(started_at_of(f->scan_meta), f->created_at);
    base.from_file = true;
    remember_file(path, key, base.rows, base.mark);
    return base;
  }
  BeatsCacheSnapshot snap = scanner.cache_snapshot();
  if (snap.rows) {
    base.rows = snap.rows;
    base.mark = earliest_mark(started_at_of(scanner.meta_snapshot()), snap.published_at);
  }
  return base;
}

IncrementalCandidates collect_incremental_project_dirs(const BeatRows& cached_beats, double since_ts,
                                                       const std::vector<std::string>& project_roots) {
  IncrementalCandidates out;
  if (cached_beats.empty() || !(since_ts > 0)) return out;
  FolderKeys dirs;

  // Projects of the base list that are gone or were saved again.
  for (const BeatRow& row : cached_beats) {
    if (row.flp_path.empty()) continue;
    const util::FileStat st = util::stat_path(row.flp_path);
    if (st.exists && std::fabs(st.mtime - row.modified) <= INCREMENTAL_MTIME_TOLERANCE) continue;
    dirs.insert(project_folder_key(row.folder.empty() ? util::dir_name(row.flp_path) : row.folder));
  }

  // Folders that changed after the mark and hold a project.
  const double threshold = std::max(0.0, since_ts - INCREMENTAL_MARK_SLACK);
  platform::ListOptions names_only;
  names_only.want_stat = [](std::string_view) { return false; };
  for (const std::string& root : project_roots) {
    if (util::trim(root).empty() || !util::dir_exists(root)) continue;
    const std::string root_real = util::resolve_path(root);
    std::unordered_map<std::string, std::string> real_of;  // walked path -> resolved path
    bool first = true;
    platform::walk_tree(
        root,
        [&](platform::WalkDir& dir) {
          std::string dir_real;
          if (first) {
            first = false;
            dir_real = root_real;
          } else if (auto it = real_of.find(dir.path); it != real_of.end()) {
            dir_real = std::move(it->second);
            real_of.erase(it);
          } else {
            dir_real = util::resolve_path(dir.path);
          }
          std::vector<std::string> descend;
          descend.reserve(dir.descend.size());
          for (auto& name : dir.descend) {
            if (name.empty() || name[0] == '.' || is_bundle_dir_name(name)) continue;
            real_of[platform::join_path(dir.path, name)] = platform::join_path(dir_real, name);
            descend.push_back(std::move(name));
          }
          std::sort(descend.begin(), descend.end());
          dir.descend = std::move(descend);

          ++out.stats.project_folders_checked;
          if (dir.mtime <= 0) return;  // its own time is unknown
          if (dir.mtime >= threshold && holds_project(dir)) {
            dirs.insert(norm_resolved_path(dir_real));
          } else {
            ++out.stats.project_folders_skipped;
          }
        },
        names_only);
  }
  out.stats.candidate_folders = static_cast<int64_t>(dirs.size());
  out.dirs = std::move(dirs);
  return out;
}

BeatRowsPtr scan_beats_incremental(bool fast, const IncrementalEnv& env) {
  ProjectScanner& scanner = env.scanner ? *env.scanner : project_scanner();
  const std::shared_ptr<const settings::Values> values = env.settings ? env.settings() : settings::values();
  util::Clock& clock = scanner.clock();
  const double pass_started = clock.wall();

  IncrementalBase base = incremental_base(scanner);
  if (!base.rows || !(base.mark > 0)) return scanner.scan_beats(true, fast, nullptr, nullptr, std::nullopt, "full");

  std::vector<std::string> roots;
  for (const auto& r : values->beats_roots)
    if (!util::trim(r).empty() && util::dir_exists(r)) roots.push_back(r);
  IncrementalCandidates c = collect_incremental_project_dirs(*base.rows, base.mark, roots);
  if (!c.dirs) return scanner.scan_beats(true, fast, nullptr, nullptr, std::nullopt, "full");

  if (!c.dirs->empty()) {
    IncrementalStats stats = c.stats;
    stats.started_at = pass_started;
    const util::FileStat file_before = util::stat_path(scanner.index_file());
    BeatRowsPtr rows = scanner.scan_beats(true, fast, &*c.dirs, base.rows, stats, "incremental");
    // When this scan replaced the file (it does unless it ran without a current audio index), its
    // rows and start are the next pass's base.
    const util::OrderedJson meta = scanner.meta_snapshot();
    const util::FileStat file_after = util::stat_path(scanner.index_file());
    const bool wrote = file_after.exists && (!file_before.exists || file_after.mtime != file_before.mtime ||
                                             file_after.size != file_before.size);
    const bool ours = meta.value("last_scan_started_at", std::string()) == util::utc_iso(pass_started) &&
                      !meta.value("partial_audio_index", false);
    if (wrote && ours) remember_file(scanner.index_file(), scanner.scan_key(), rows, started_at_of(meta));
    return rows;
  }

  // Nothing to rescan: the base list again. The project index file stays as it is, so its marks
  // keep naming the last scan that walked the disk.
  scanner.install(base.rows);
  std::vector<std::string> configured;
  for (const auto& r : values->beats_roots)
    if (!util::trim(r).empty()) configured.push_back(r);
  AudioIndex& audio = scanner.audio();
  const AudioIndexStatus ast = audio.status();
  const bool partial = fast && !audio.signature_current().empty() && !audio.cached_valid();
  util::OrderedJson m = util::OrderedJson::object();
  m["last_scan_started_at"] = util::utc_iso(pass_started);
  m["last_scan_completed_at"] = util::utc_iso(clock.wall());
  m["last_scan_duration_ms"] = int64_t{0};
  m["scan_mode"] = "incremental";
  m["scan_paths"] = string_array(configured);
  m["projects_indexed"] = static_cast<int64_t>(base.rows->size());
  m["new_projects"] = int64_t{0};
  m["updated_projects"] = int64_t{0};
  m["project_folders_checked"] = c.stats.project_folders_checked;
  m["project_folders_skipped"] = c.stats.project_folders_skipped;
  m["partial_audio_index"] = partial;
  m["audio_index_building"] = ast.building;
  m["audio_index_items"] = static_cast<int64_t>(ast.items);
  m["project_index_cached"] = true;
  m["project_index_building"] = scanner.background_status().building;
  scanner.meta_update(m);
  util::OrderedJson status = util::OrderedJson::object();
  status["scan_status"] = format_scan_status(scanner.meta_snapshot());
  scanner.meta_update(status);
  audio.start_background_build();
  return base.rows;
}

BeatRowsPtr scan_beats_incremental(bool fast) { return scan_beats_incremental(fast, IncrementalEnv{}); }

}  // namespace wrenly::scan
