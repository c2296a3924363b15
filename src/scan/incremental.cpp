#include "scan/incremental.h"

#include "scan/identity.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

#include <algorithm>
#include <cmath>

namespace wrenly::scan {

namespace {

// When the scan behind a meta started (0 when it does not say).
double started_at_of(const std::optional<std::string>& started) {
  double t = 0;
  if (!started || !util::parse_iso_utc(*started, t) || t <= 0) return 0;
  return t;
}

double started_at_of(const util::OrderedJson& meta) {
  if (!meta.is_object()) return 0;
  auto it = meta.find("last_scan_started_at");
  if (it == meta.end() || !it->is_string()) return 0;
  return started_at_of(std::optional<std::string>(it->get<std::string>()));
}

// The earlier of the known moments (0 when neither is known).
double earliest_mark(double a, double b) {
  if (a > 0 && b > 0) return std::min(a, b);
  return a > 0 ? a : (b > 0 ? b : 0);
}

bool holds_project(const platform::WalkDir& dir) {
  for (const auto& e : dir.entries)
    if (e.is_dir ? is_bundle_dir_name(e.name) : is_project_file_name(e.name)) return true;
  return false;
}

}  // namespace

ChangedFolders::ChangedFolders(const BeatRows& base, double mark) : threshold_(std::max(0.0, mark - INCREMENTAL_MARK_SLACK)) {
  for (const auto& r : base) {
    if (r->audio_only || r->flp_path.empty()) continue;
    const std::string folder = r->folder.empty() ? util::dir_name(r->flp_path) : r->folder;
    known_[written_key(folder)].push_back({util::base_name(r->flp_path), r->modified});
  }
}

// A folder's text as written, normalised without touching the disk (separators, "." and "..", and
// case where the system ignores it).
std::string ChangedFolders::written_key(std::string_view folder) { return norm_resolved_path(util::normpath(folder)); }

bool ChangedFolders::look_into(const platform::WalkDir& dir, const std::string&, const std::string&) {
  if (dir.mtime > 0 && dir.mtime >= threshold_ && holds_project(dir)) return true;
  // Projects the base list does not know, in a folder whose own time says nothing: the folder was
  // renamed or moved (which leaves its time alone), or unpacked with the times it had.
  auto it = known_.find(written_key(dir.path));
  if (it == known_.end()) return holds_project(dir);
  // A project of the base list that is gone or was saved again (saving over a file leaves the
  // folder's own time alone).
  for (const Known& k : it->second) {
    auto e = std::find_if(dir.entries.begin(), dir.entries.end(),
                          [&](const platform::DirEntry& d) { return d.name == k.name; });
    if (e == dir.entries.end()) return true;
    double mtime = e->mtime;
    if (!e->has_stat) {
      const util::FileStat st = util::stat_path(platform::join_path(dir.path, k.name));
      if (!st.exists) return true;
      mtime = st.mtime;
    }
    if (std::fabs(mtime - k.modified) > INCREMENTAL_MTIME_TOLERANCE) return true;
  }
  return false;
}

IncrementalBase incremental_base(ProjectScanner& scanner) {
  IncrementalBase base;
  // The file as this scanner wrote it (or is writing it): its rows are still in memory.
  if (std::optional<IndexFileWriter::Base> known = scanner.index_file_base()) {
    if (known->mark > 0 && scanner.clock().wall() - known->mark <= PROJECT_INDEX_MAX_AGE_SECONDS) {
      base.rows = known->rows;
      base.mark = known->mark;
      base.from_file = true;
      return base;
    }
  }
  if (std::optional<ProjectIndexFile> f = scanner.read_index_cache()) {
    base.rows = f->beats;
    base.mark = earliest_mark(started_at_of(f->scan_meta), f->created_at);
    base.from_file = true;
    return base;
  }
  BeatsCacheSnapshot snap = scanner.cache_snapshot();
  if (snap.rows) {
    base.rows = snap.rows;
    base.mark = earliest_mark(started_at_of(scanner.meta_snapshot().last_scan_started_at), snap.published_at);
  }
  return base;
}

BeatRowsPtr scan_beats_incremental(bool fast, const IncrementalEnv& env) {
  ProjectScanner& scanner = env.scanner ? *env.scanner : project_scanner();
  IncrementalBase base = incremental_base(scanner);
  ScanRequest req;
  req.force = true;
  req.fast = fast;
  if (!base.rows || !(base.mark > 0)) {
    req.mode = "full";
    return scanner.scan(req);
  }
  ChangedFolders changed(*base.rows, base.mark);
  req.mode = "incremental";
  req.folders = &changed;
  req.base = base.rows;
  return scanner.scan(req);
}

BeatRowsPtr scan_beats_incremental(bool fast) { return scan_beats_incremental(fast, IncrementalEnv{}); }

}  // namespace wrenly::scan
