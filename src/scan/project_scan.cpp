#include "scan/project_scan.h"

#include "library/library.h"
#include "scan/groups.h"
#include "scan/render_match.h"
#include "scan/render_ownership.h"
#include "scan/tokens.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/thread.h"
#include "util/time.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace wrenly::scan {

namespace {

double seconds_since(util::Clock& clock, double& mark) {
  const double now = clock.monotonic();
  const double d = now - mark;
  mark = now;
  return d;
}

std::vector<std::string> existing_roots(const settings::Values& v) {
  std::vector<std::string> roots;
  for (const auto& r : v.beats_roots)
    if (!util::trim(r).empty() && util::dir_exists(r)) roots.push_back(r);
  return roots;
}

// The audio index a scan matches against, and whether it is the current one.
struct ScanAudio {
  AudioItemsPtr items;
  std::shared_ptr<const AudioLookup> lookup;
  bool partial = false;
};

// A hash of every record's path, size and time: a memo key that changes only with the index.
uint64_t audio_items_signature(const AudioItems& items) {
  uint64_t h = 0xcbf29ce484222325ULL ^ items.size();
  for (const auto& rec : items) {
    if (!rec) continue;
    h = (h ^ std::hash<std::string>{}(rec->realpath())) * 0x100000001b3ULL;
    h = (h ^ rec->size_bytes) * 0x100000001b3ULL;
    h = (h ^ static_cast<uint64_t>(rec->modified() * 1000)) * 0x100000001b3ULL;
  }
  return h;
}

// One project of the walk on its way to a row.
struct ProjectWork {
  const ProjectFolder* folder = nullptr;
  const FolderAudio* audio = nullptr;
  const FoundProject* project = nullptr;
  bool present = false;  // it could be stat-ed
  uint64_t size = 0;
  double mtime = 0;
  std::string name;
  NameForms forms;
  ProjectMatch match;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

struct ProjectScanner::State : std::enable_shared_from_this<ProjectScanner::State> {
  ScanEnv env;
  util::Clock& clock;

  mutable std::mutex cache_mu;
  BeatRowsPtr cache;
  double cache_mono = 0;
  double cache_wall = 0;

  mutable std::mutex meta_mu;
  ScanMeta meta;

  mutable std::mutex bg_mu;
  bool bg_building = false;
  bool bg_started_once = false;
  double bg_last_mono = 0;
  double bg_last_wall = 0;
  std::string bg_error;

  mutable std::mutex counters_mu;
  ScanCounters counters;

  MatchMemo memo;
  IndexFileWriter writer;
  // The audio lookup of the last scan, for on-demand lists of one project.
  mutable std::mutex lookup_mu;
  std::shared_ptr<const AudioLookup> last_lookup;

  explicit State(ScanEnv e)
      : env(std::move(e)), clock(env.clock ? *env.clock : util::system_clock()), writer(clock) {}

  std::shared_ptr<const settings::Values> values() const { return env.settings ? env.settings() : settings::values(); }
  AudioIndex& audio() const { return env.audio_index ? *env.audio_index : audio_index(); }
  std::string index_file() const { return env.index_file ? env.index_file() : app::paths().project_index_file; }
  std::string legacy_index_file() const {
    return env.index_file ? std::string() : app::paths().legacy_project_index_file;
  }
  size_t match_threads() const { return env.match_threads ? env.match_threads : util::hardware_threads(); }

  // --- cache and meta ---
  void publish(BeatRowsPtr rows) {
    std::lock_guard<std::mutex> lock(cache_mu);
    cache = std::move(rows);
    cache_mono = clock.monotonic();
    cache_wall = clock.wall();
  }

  BeatRowsPtr fresh_cache() const {
    std::lock_guard<std::mutex> lock(cache_mu);
    if (!cache) return nullptr;
    const double age = clock.monotonic() - cache_mono;
    if (age < 0 || age >= SCAN_CACHE_TTL) return nullptr;
    return cache;
  }

  void meta_update(const std::function<void(ScanMeta&)>& change) {
    std::lock_guard<std::mutex> lock(meta_mu);
    ScanMeta next = meta;
    change(next);
    meta = std::move(next);
  }

  ScanMeta meta_snapshot() const {
    std::lock_guard<std::mutex> lock(meta_mu);
    return meta;
  }

  util::Json scan_key() const { return project_scan_key(*values()); }

  // The file of this version, else (once, after an upgrade) the one the earlier version left.
  std::optional<ProjectIndexFile> read_index() const {
    if (auto f = read_project_index_cache(index_file(), scan_key(), clock.wall())) return f;
    const std::string legacy = legacy_index_file();
    if (legacy.empty()) return std::nullopt;
    return read_project_index_cache(legacy, scan_key(), clock.wall());
  }

  BeatRowsPtr load_index_into_memory() {
    std::optional<ProjectIndexFile> f = read_index();
    if (!f) return nullptr;
    const int64_t age =
        f->created_at == 0 ? int64_t{0} : static_cast<int64_t>(std::llround(clock.wall() - f->created_at));
    const int64_t rows = static_cast<int64_t>(f->beats->size());
    meta_update([&](ScanMeta& m) {
      m.merge_json(f->scan_meta);
      m.project_index_cached = true;
      m.project_index_file = f->path;
      m.project_index_age_seconds = age;
      m.projects_indexed = rows;
    });
    publish(f->beats);
    return f->beats;
  }

  // --- background scan ---
  bool start_background(bool force, bool full);
  void background_failed(const std::string& what);
  bool background_flag() const {
    std::lock_guard<std::mutex> lock(bg_mu);
    return bg_building;
  }

  // --- the scan, step by step ---
  BeatRowsPtr scan(const ScanRequest& req);
  BeatRowsPtr publish_no_roots(const ScanRequest& req, const std::string& started_at, double t0,
                               const settings::Values& v);
  ScanAudio audio_for(const ScanRequest& req, const std::vector<std::string>& roots, const settings::Values& v,
                      ProjectWalk& walk, ScanCounters& sc);
  std::vector<FolderAudio> read_folders_audio(const ProjectWalk& walk) const;
  void match_projects(std::vector<ProjectWork>& work, const library::Document& doc, const ScanAudio& audio,
                      ScanCounters& sc);
  RowList rows_with_identities(std::vector<ProjectWork>& work, library::Document& doc, bool& identity_changed);
  void write_back_identities(const library::Document& doc, const library::Document& start_doc);
  void add_audio_only_rows(RowList& rows, const AudioItems& items) const;
  bool nothing_changed(const BeatRows& base, const ProjectWalk& walk) const;
  BeatRowsPtr republish_base(BeatRowsPtr base, const settings::Values& v, const ProjectWalk& walk);
  void record_meta(const ScanRequest& req, const std::string& started_at, double t0, const std::string& mode,
                   const std::vector<std::string>& roots, const BeatRows& rows, size_t dup_groups,
                   size_t ver_groups, int64_t new_projects, int64_t updated_projects, int64_t checked,
                   int64_t skipped, bool partial);
};

bool ProjectScanner::State::start_background(bool force, bool full) {
  {
    std::lock_guard<std::mutex> lock(bg_mu);
    if (bg_building) return false;
    if (!force && bg_started_once && clock.monotonic() - bg_last_mono < PROJECT_SCAN_BACKGROUND_MIN_GAP) return false;
    bg_building = true;
    bg_started_once = true;
    bg_last_mono = clock.monotonic();
    bg_last_wall = clock.wall();
    bg_error.clear();
  }
  std::shared_ptr<State> self = shared_from_this();
  auto body = [self, full] {
    try {
      ScanRequest req;
      req.force = true;
      req.fast = !full;
      req.mode = full ? "full" : "fast-background";
      req.wait_for_audio_index = true;
      self->scan(req);
    } catch (const std::exception& e) {
      self->background_failed(e.what());
    } catch (...) {
      self->background_failed("unknown error");
    }
    std::lock_guard<std::mutex> lock(self->bg_mu);
    self->bg_building = false;
  };
  try {
    util::spawn_thread(PROJECT_SCAN_THREAD_NAME, body);
  } catch (const std::exception& e) {
    background_failed(e.what());
    std::lock_guard<std::mutex> lock(bg_mu);
    bg_building = false;
    return false;
  }
  return true;
}

void ProjectScanner::State::background_failed(const std::string& what) {
  {
    std::lock_guard<std::mutex> lock(bg_mu);
    bg_error = what;
  }
  util::log_runtime("Background project scan failed: " + what, "error");
}

BeatRowsPtr ProjectScanner::State::scan(const ScanRequest& req) {
  // Memory cache, then the fast start from the project index file.
  if (!req.force)
    if (BeatRowsPtr rows = fresh_cache()) return rows;
  if (req.fast && !req.force) {
    if (BeatRowsPtr rows = load_index_into_memory()) {
      audio().start_background_build();
      start_background(false, false);
      return rows;
    }
  }

  const double started = clock.wall();
  const std::string started_at = util::utc_iso(started);
  const double t0 = clock.monotonic();
  double lap = t0;
  const std::shared_ptr<const settings::Values> v = values();
  const std::vector<std::string> roots = existing_roots(*v);
  const std::string mode = !req.mode.empty() ? req.mode : (req.base ? "incremental" : "full");
  if (roots.empty()) return publish_no_roots(req, started_at, t0, *v);

  // The audio index is built while the roots are walked.
  ScanCounters sc;
  ProjectWalk walk;
  ScanAudio audio_now = audio_for(req, roots, *v, walk, sc);
  sc.directories = walk.directories;
  lap = clock.monotonic();
  if (req.base && nothing_changed(*req.base, walk)) return republish_base(req.base, *v, walk);

  const library::Document start_doc = library::load_data();
  library::Document doc = start_doc;
  sc.library_seconds = seconds_since(clock, lap);

  // Matching on every core, then identities and rows one project after the other.
  std::vector<FolderAudio> folder_audio = read_folders_audio(walk);
  std::vector<ProjectWork> work;
  for (size_t f = 0; f < walk.folders.size(); ++f)
    for (const FoundProject& p : walk.folders[f].projects) {
      ProjectWork w;
      w.folder = &walk.folders[f];
      w.audio = &folder_audio[f];
      w.project = &p;
      work.push_back(std::move(w));
    }
  match_projects(work, doc, audio_now, sc);
  sc.match_seconds = seconds_since(clock, lap);
  bool identity_changed = false;
  RowList scanned = rows_with_identities(work, doc, identity_changed);
  sc.identity_seconds = seconds_since(clock, lap);

  if (env.before_identity_write_back) env.before_identity_write_back();
  if (identity_changed) write_back_identities(doc, start_doc);
  sc.write_back_seconds = seconds_since(clock, lap);

  // Incremental passes merge into their base list; folders are counted by them only.
  RowList rows;
  int64_t new_projects = 0, updated_projects = 0, checked = 0, skipped = 0;
  if (req.base) {
    auto [merged, added, updated] = merge_incremental_project_rows(*req.base, scanned.release(), walk.looked_into,
                                                                   req.folders ? &walk.visited : nullptr);
    rows = RowList(std::move(merged));
    new_projects = added;
    updated_projects = updated;
    checked = walk.checked;
    skipped = walk.skipped;
  } else {
    rows = std::move(scanned);
    memo.sweep();  // every project was seen
  }

  // A render accepted by several projects stays the primary render of the one it fits best.
  settle_render_ownership(rows);
  add_audio_only_rows(rows, *audio_now.items);
  rows.stable_sort([](const BeatRow& a, const BeatRow& b) { return a.modified > b.modified; });
  const RowGroups dup_groups = annotate_duplicate_groups(rows, true);
  const RowGroups ver_groups = annotate_version_groups(rows, true);

  auto published = std::make_shared<const BeatRows>(rows.release());
  publish(published);
  record_meta(req, started_at, t0, mode, roots, *published, dup_groups.size(), ver_groups.size(), new_projects,
              updated_projects, checked, skipped, audio_now.partial);
  sc.finish_seconds = seconds_since(clock, lap);

  // The project index file; a scan without a current audio index does not replace it.
  if (!audio_now.partial) {
    writer.submit(IndexFileContent{index_file(), published, meta_snapshot().to_json(), project_scan_key(*v), started});
    if (!env.index_file_in_background) writer.flush();
  } else if (req.fast && !req.wait_for_audio_index) {
    start_background(false, false);  // fills in the renders of the export folders once the index is ready
  }
  sc.index_file_seconds = seconds_since(clock, lap);
  {
    std::lock_guard<std::mutex> lock(lookup_mu);
    last_lookup = audio_now.lookup;
  }
  std::lock_guard<std::mutex> lock(counters_mu);
  counters = sc;
  return published;
}

BeatRowsPtr ProjectScanner::State::publish_no_roots(const ScanRequest& req, const std::string& started_at, double t0,
                                                    const settings::Values& v) {
  publish(std::make_shared<const BeatRows>());
  std::vector<std::string> configured;
  for (const auto& r : v.beats_roots)
    if (!util::trim(r).empty()) configured.push_back(r);
  const std::string mode = !req.mode.empty() ? req.mode : (req.base ? "incremental" : "full");
  const std::string completed = util::utc_iso(clock.wall());
  const int64_t ms = static_cast<int64_t>(std::llround((clock.monotonic() - t0) * 1000.0));
  meta_update([&](ScanMeta& m) {
    m.last_scan_started_at = started_at;
    m.last_scan_completed_at = completed;
    m.last_scan_duration_ms = ms;
    m.scan_mode = mode;
    m.scan_status = std::string(NO_PROJECT_ROOTS_STATUS);
    m.scan_paths = configured;
    m.projects_indexed = m.new_projects = m.updated_projects = 0;
    m.project_folders_checked = m.project_folders_skipped = 0;
    m.unmatched_projects = m.duplicate_projects = m.duplicate_groups = 0;
  });
  std::lock_guard<std::mutex> lock(cache_mu);
  return cache;
}

// Fast scans take what is in memory; other scans wait for a running build, which runs while the
// roots are walked here.
ScanAudio ProjectScanner::State::audio_for(const ScanRequest& req, const std::vector<std::string>& roots,
                                           const settings::Values& v, ProjectWalk& walk, ScanCounters& sc) {
  AudioIndex& index = audio();
  const bool no_export_folders = index.signature_current().empty();
  ScanAudio out;
  double lap = clock.monotonic();
  if (req.fast && !req.wait_for_audio_index) {
    walk = walk_project_roots(roots, v, req.folders);
    sc.walk_seconds = seconds_since(clock, lap);
    out.items = index.items();
    out.partial = !no_export_folders && !index.cached_valid();
    index.start_background_build();
  } else {
    AudioIndexBuild b;
    std::thread builder([&] {
      util::run_guarded(AUDIO_INDEX_THREAD_NAME, [&] {
        b = index.build_waiting(false);
        for (int attempt = 0; attempt < 2 && !b.fresh && b.error.empty(); ++attempt) b = index.build_waiting(false);
      });
    });
    walk = walk_project_roots(roots, v, req.folders);
    sc.walk_seconds = seconds_since(clock, lap);
    builder.join();
    out.items = b.items ? b.items : index.items();
    out.partial = !no_export_folders && !b.fresh;
    if (out.partial)
      util::log_runtime("Project scan ran without a current audio index" +
                            (b.error.empty() ? std::string() : ": " + b.error),
                        "warning");
  }
  out.lookup = build_audio_index_lookup(out.items);
  sc.audio_index_seconds = seconds_since(clock, lap);
  return out;
}

std::vector<FolderAudio> ProjectScanner::State::read_folders_audio(const ProjectWalk& walk) const {
  std::vector<FolderAudio> out(walk.folders.size());
  util::parallel_for(walk.folders.size(), match_threads(),
                     [&](size_t i, size_t) { out[i] = read_folder_audio(walk.folders[i]); });
  return out;
}

void ProjectScanner::State::match_projects(std::vector<ProjectWork>& work, const library::Document& doc,
                                           const ScanAudio& audio_now, ScanCounters& sc) {
  const size_t threads = match_threads();
  std::vector<MatchCounters> per_thread(threads);
  std::vector<std::unique_ptr<AudioCandidateGatherer>> gatherers;
  for (size_t t = 0; t < threads; ++t) gatherers.push_back(std::make_unique<AudioCandidateGatherer>(audio_now.lookup));
  const uint64_t index_signature = audio_items_signature(*audio_now.items);
  std::atomic<int64_t> reused{0};

  util::parallel_for(work.size(), threads, [&](size_t i, size_t t) {
    ProjectWork& w = work[i];
    const platform::DirEntry& e = w.project->entry;
    w.size = e.size;
    w.mtime = e.mtime;
    if (!e.has_stat) {
      util::FileStat st = util::stat_path(w.project->path);
      if (!st.exists) return;
      w.size = st.size;
      w.mtime = st.mtime;
    }
    w.present = true;
    w.name = std::string(split_stem(e.name));
    w.forms = make_name_forms(w.name);
    const library::BeatMeta* rec = doc.beats.find(beat_id_for_path(w.project->path));
    const std::vector<std::string>* linked = rec && !rec->linked_audio.empty() ? &rec->linked_audio : nullptr;
    MatchMemo::Key key{w.project->path, w.size, w.mtime, w.audio->signature, index_signature,
                       linked ? *linked : std::vector<std::string>{}};
    if (std::optional<ProjectMatch> known = memo.find(key)) {
      w.match = std::move(*known);
      ++reused;
      return;
    }
    ProjectToMatch p{&w.forms, w.mtime, &w.folder->real, linked, w.audio};
    w.match = match_project(p, gatherers[t].get(), per_thread[t]);
    memo.store(key, w.match);
  });

  MatchCounters all;
  for (const auto& c : per_thread) all.add(c);
  sc.scores = all.scores;
  sc.local_audio = all.local_audio;
  sc.export_candidates = all.export_candidates;
  sc.screened = all.screened;
  sc.other_audio_omitted = all.omitted;
  sc.projects_reused = reused;
}

RowList ProjectScanner::State::rows_with_identities(std::vector<ProjectWork>& work, library::Document& doc,
                                                   bool& identity_changed) {
  IdentityLookup ids = build_project_identity_lookup(doc);
  RowList rows;
  for (ProjectWork& w : work) {
    if (!w.present) continue;
    const FoundProject& p = *w.project;
    const std::string lower_ext = lower_extension(p.entry.name);
    BeatRow row;
    row.id = beat_id_for_path(p.path);
    ProjectIdentityKeys keys{p.key, stable_fingerprint_of(lower_ext, w.forms.loose, w.size, w.mtime)};
    IdentityResult idr = ensure_project_identity_with(doc, row.id, p.path, keys, ids);
    identity_changed = identity_changed || idr.changed;
    row.project_uid = idr.project_uid;
    row.name = std::move(w.name);
    row.flp_path = p.path;
    row.folder = w.folder->path;
    row.rel_folder = w.folder->rel_folder;
    row.exports = std::move(w.match.exports);
    row.other_audio = std::move(w.match.other_audio);
    row.other_audio_omitted = w.match.omitted;
    row.claimed_audio = std::move(w.match.claimed);
    row.modified = w.mtime;
    row.modified_str = project_date_text(w.mtime);
    row.year = local_year(w.mtime, false);
    row.is_perfection = w.folder->is_perfection;
    row.is_favs = w.folder->is_favs;
    row.daw_type = std::string(daw_label(lower_ext));
    row.cover_art_path = w.folder->cover->find(w.folder->path, row.name);
    row.duplicate_key = duplicate_key_of(w.forms.core, w.forms.loose);
    row.version_kind =
        std::string(classify_version_kind_of(util::to_lower(row.name), util::split(w.forms.loose, ' ')));
    apply_primary_render_fields(row);
    rows.push_back(std::move(row));
  }
  return rows;
}

// An incremental pass found no folder to rescan, and every folder of the base list still there.
bool ProjectScanner::State::nothing_changed(const BeatRows& base, const ProjectWalk& walk) const {
  if (!walk.looked_into.empty()) return false;
  for (const auto& r : base) {
    if (r->audio_only) continue;
    const std::string folder = r->folder.empty() ? util::dir_name(r->flp_path) : r->folder;
    if (!walk.visited.count(project_folder_key(folder))) return false;
  }
  return true;
}

// The base list again. The project index file stays as it is, so its marks keep naming the last
// scan that walked the disk.
BeatRowsPtr ProjectScanner::State::republish_base(BeatRowsPtr base, const settings::Values& v, const ProjectWalk& walk) {
  publish(base);
  std::vector<std::string> configured;
  for (const auto& r : v.beats_roots)
    if (!util::trim(r).empty()) configured.push_back(r);
  AudioIndex& index = audio();
  const AudioIndexStatus ast = index.status();
  const bool partial = !index.signature_current().empty() && !index.cached_valid();
  const bool building = background_flag();
  const std::string now = util::utc_iso(clock.wall());
  meta_update([&](ScanMeta& m) {
    m.last_scan_started_at = now;  // the pass recorded no scan of the disk
    m.last_scan_completed_at = now;
    m.last_scan_duration_ms = 0;
    m.scan_mode = "incremental";
    m.scan_paths = configured;
    m.projects_indexed = static_cast<int64_t>(base->size());
    m.new_projects = m.updated_projects = 0;
    m.project_folders_checked = walk.checked;
    m.project_folders_skipped = walk.skipped;
    m.partial_audio_index = partial;
    m.audio_index_building = ast.building;
    m.audio_index_items = static_cast<int64_t>(ast.items);
    m.project_index_cached = true;
    m.project_index_building = building;
    m.scan_status = format_scan_status(m);
  });
  index.start_background_build();
  return base;
}

// Only the identity fields, into the document as it is now (the user may have edited meanwhile).
void ProjectScanner::State::write_back_identities(const library::Document& doc, const library::Document& start_doc) {
  try {
    std::lock_guard<std::mutex> lock(library::update_lock());
    library::Document fresh = library::load_data();
    if (merge_scan_identity_into(fresh, doc, &start_doc)) library::save_data(fresh);
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Could not save project identity aliases: ") + e.what(), "warning");
  }
}

// Rows for the export-folder files no project claims. A folder that holds a project claims all of
// its audio, listed or not.
void ProjectScanner::State::add_audio_only_rows(RowList& rows, const AudioItems& items) const {
  try {
    std::unordered_set<std::string> claimed_dirs;
    for (size_t i = 0; i < rows.size(); ++i)
      if (!rows[i].audio_only && !rows[i].folder.empty())
        claimed_dirs.insert(claim_key(util::resolve_path(rows[i].folder)));
    rows.keep_if([](const BeatRow& r) { return !r.audio_only; });
    std::vector<const BeatRow*> projects;
    projects.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) projects.push_back(&rows[i]);
    BeatRows orphans = collect_audio_only_beats(projects, items, nullptr, &claimed_dirs);
    for (auto& orphan : orphans) rows.push_back(std::move(orphan));
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Audio-only collection failed: ") + e.what(), "warning");
  }
}

void ProjectScanner::State::record_meta(const ScanRequest& req, const std::string& started_at, double t0,
                                        const std::string& mode, const std::vector<std::string>& roots,
                                        const BeatRows& rows, size_t dup_groups, size_t ver_groups,
                                        int64_t new_projects, int64_t updated_projects, int64_t checked,
                                        int64_t skipped, bool partial) {
  (void)req;
  int64_t unmatched = 0, duplicates = 0;
  for (const auto& r : rows) {
    if (!r->has_export) ++unmatched;
    if (r->is_duplicate) ++duplicates;
  }
  const AudioIndexStatus ast = audio().status();
  const bool building = background_flag();
  const std::string completed = util::utc_iso(clock.wall());
  const int64_t ms = static_cast<int64_t>(std::llround((clock.monotonic() - t0) * 1000.0));
  meta_update([&](ScanMeta& m) {
    m.last_scan_started_at = started_at;
    m.last_scan_completed_at = completed;
    m.last_scan_duration_ms = ms;
    m.scan_mode = mode;
    m.scan_paths = roots;
    m.projects_indexed = static_cast<int64_t>(rows.size());
    m.new_projects = new_projects;
    m.updated_projects = updated_projects;
    m.project_folders_checked = checked;
    m.project_folders_skipped = skipped;
    m.unmatched_projects = unmatched;
    m.duplicate_projects = duplicates;
    m.duplicate_groups = static_cast<int64_t>(dup_groups);
    m.version_groups = static_cast<int64_t>(ver_groups);
    m.partial_audio_index = partial;
    m.audio_index_building = ast.building;
    m.audio_index_items = static_cast<int64_t>(ast.items);
    m.audio_dirs_checked = ast.last_stats ? ast.last_stats->audio_dirs_checked : 0;
    m.audio_dirs_reused = ast.last_stats ? ast.last_stats->audio_dirs_reused : 0;
    m.audio_files_indexed = ast.last_stats ? ast.last_stats->audio_files_indexed : 0;
    m.project_index_cached = false;
    m.project_index_building = building;
    m.scan_status = format_scan_status(m);
  });
}

// ---------------------------------------------------------------------------------------------

ProjectScanner::ProjectScanner(ScanEnv env) : state_(std::make_shared<State>(std::move(env))) {}
ProjectScanner::~ProjectScanner() { state_->writer.flush(); }

BeatRowsPtr ProjectScanner::scan(const ScanRequest& request) { return state_->scan(request); }

void ProjectScanner::invalidate() {
  std::lock_guard<std::mutex> lock(state_->cache_mu);
  state_->cache = nullptr;
  state_->cache_mono = 0;
  state_->cache_wall = 0;
}

BeatsCacheSnapshot ProjectScanner::cache_snapshot() const {
  std::lock_guard<std::mutex> lock(state_->cache_mu);
  return {state_->cache, state_->cache ? state_->cache_wall : 0.0};
}

void ProjectScanner::install(BeatRowsPtr rows) { state_->publish(std::move(rows)); }
ScanMeta ProjectScanner::meta_snapshot() const { return state_->meta_snapshot(); }
void ProjectScanner::meta_update(const std::function<void(ScanMeta&)>& change) { state_->meta_update(change); }
bool ProjectScanner::start_background(bool force, bool full) { return state_->start_background(force, full); }

BackgroundScanStatus ProjectScanner::background_status() const {
  std::lock_guard<std::mutex> lock(state_->bg_mu);
  return {state_->bg_building, state_->bg_last_wall, state_->bg_error};
}

util::Json ProjectScanner::scan_key() const { return state_->scan_key(); }
std::string ProjectScanner::index_file() const { return state_->index_file(); }
std::optional<ProjectIndexFile> ProjectScanner::read_index_cache() const { return state_->read_index(); }
BeatRowsPtr ProjectScanner::load_index_cache_into_memory() { return state_->load_index_into_memory(); }
void ProjectScanner::flush_index_file() { state_->writer.flush(); }

std::optional<IndexFileWriter::Base> ProjectScanner::index_file_base() const {
  return state_->writer.known_base(state_->index_file(), state_->scan_key());
}

std::vector<ExportEntry> ProjectScanner::beat_audio(const BeatRow& row) {
  if (row.audio_only) return row.exports;
  // The folder as it is now, the audio lookup of the last scan, the links as stored.
  ProjectFolder folder;
  folder.path = row.folder.empty() ? util::dir_name(row.flp_path) : row.folder;
  folder.real = util::resolve_path(folder.path);
  platform::ListOptions opts;
  opts.want_stat = [](std::string_view name) { return is_audio_file_name(name); };
  platform::DirListing listing = platform::list_directory(folder.path, opts);
  if (listing.ok)
    for (auto& e : listing.entries)
      if (!e.is_dir && e.has_stat && is_audio_file_name(e.name) && !is_rd_staging_artifact(e.name))
        folder.audio.push_back(std::move(e));
  std::sort(folder.audio.begin(), folder.audio.end(),
            [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  const FolderAudio audio = read_folder_audio(folder);
  std::shared_ptr<const AudioLookup> lookup;
  {
    std::lock_guard<std::mutex> lock(state_->lookup_mu);
    lookup = state_->last_lookup;
  }
  std::optional<AudioCandidateGatherer> gatherer;
  if (lookup) gatherer.emplace(lookup);
  auto doc = library::load_data_readonly();
  const library::BeatMeta* rec = doc->beats.find(row.id);
  const NameForms forms = make_name_forms(row.name);
  ProjectToMatch p{&forms, row.modified, &folder.real, rec && !rec->linked_audio.empty() ? &rec->linked_audio : nullptr,
                   &audio};
  std::vector<ExportEntry> now = all_project_audio(p, gatherer ? &*gatherer : nullptr);

  // The row's own verdicts stand (a render another project owns stays that project's).
  std::vector<ExportEntry> out;
  std::unordered_set<std::string> listed;
  for (const auto* list : {&row.exports, &row.other_audio})
    for (const auto& e : *list)
      if (listed.insert(e.realpath()).second) out.push_back(e);
  for (auto& e : now)
    if (listed.insert(e.realpath()).second) out.push_back(std::move(e));
  std::stable_sort(out.begin(), out.end(), audio_entry_before);
  return out;
}

bool ProjectScanner::path_is_excluded(std::string_view folder_name, std::string_view rel_path) const {
  return folder_is_excluded(*state_->values(), folder_name, rel_path);
}

ScanCounters ProjectScanner::last_counters() const {
  std::lock_guard<std::mutex> lock(state_->counters_mu);
  return state_->counters;
}

AudioIndex& ProjectScanner::audio() const { return state_->audio(); }
util::Clock& ProjectScanner::clock() const { return state_->clock; }

ProjectScanner& project_scanner() {
  static ProjectScanner* scanner = new ProjectScanner();  // never destroyed: its thread may run at exit
  return *scanner;
}

void register_scan_hooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_audio_index_hooks();
    app::add_hook(app::Hook::FoldersChanged, "project scan rows", [] { project_scanner().invalidate(); });
  });
}

BeatRowsPtr scan_beats(bool force, bool fast) { return project_scanner().scan_beats(force, fast); }
BeatRowsPtr scan_beats(const ScanRequest& request) { return project_scanner().scan(request); }
void invalidate_beats_cache() { project_scanner().invalidate(); }
BeatsCacheSnapshot beats_cache_snapshot() { return project_scanner().cache_snapshot(); }
ScanMeta scan_meta_snapshot() { return project_scanner().meta_snapshot(); }
bool start_project_scan_background(bool force, bool full) { return project_scanner().start_background(force, full); }
BackgroundScanStatus project_scan_background_status() { return project_scanner().background_status(); }
std::optional<ProjectIndexFile> read_project_index_cache() { return project_scanner().read_index_cache(); }
BeatRowsPtr load_project_index_cache_into_memory() { return project_scanner().load_index_cache_into_memory(); }
bool scan_path_is_excluded(std::string_view folder_name, std::string_view rel_path) {
  return project_scanner().path_is_excluded(folder_name, rel_path);
}

std::string project_folder_key(std::string_view path) { return norm_project_path(path); }

std::string project_row_key(const BeatRow& row) { return norm_project_path(row.flp_path); }

std::tuple<BeatRows, int64_t, int64_t> merge_incremental_project_rows(const BeatRows& base, const BeatRows& scanned,
                                                                      const FolderKeys& rescanned_dirs,
                                                                      const FolderKeys* visited) {
  std::unordered_map<std::string, size_t> scanned_keys;
  scanned_keys.reserve(scanned.size());
  for (size_t i = 0; i < scanned.size(); ++i) scanned_keys.emplace(project_row_key(*scanned[i]), i);

  std::unordered_map<std::string, const BeatRow*> base_by_key;
  base_by_key.reserve(base.size());
  BeatRows merged;
  merged.reserve(base.size() + scanned.size());
  for (const auto& b : base) {
    const std::string key = project_row_key(*b);
    base_by_key.emplace(key, b.get());
    if (scanned_keys.count(key)) continue;
    const std::string folder = b->folder.empty() ? util::dir_name(b->flp_path) : b->folder;
    const std::string folder_key = project_folder_key(folder);
    if (rescanned_dirs.count(folder_key)) continue;
    if (visited && !visited->count(folder_key)) continue;
    merged.push_back(b);
  }
  int64_t added = 0, updated = 0;
  for (const auto& s : scanned) {
    auto it = base_by_key.find(project_row_key(*s));
    if (it == base_by_key.end())
      ++added;
    else if (std::fabs(it->second->modified - s->modified) > 1.0)
      ++updated;
    merged.push_back(s);
  }
  return {std::move(merged), added, updated};
}

bool is_path_under_root(std::string_view child_path, std::string_view parent_root) {
  if (child_path.empty() || parent_root.empty()) return false;
  try {
    return util::is_path_under_root(child_path, parent_root);
  } catch (...) {
    return false;
  }
}

namespace {
util::OrderedJson string_array(const std::vector<std::string>& v) {
  util::OrderedJson a = util::OrderedJson::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}
}  // namespace

util::OrderedJson runtime_health_snapshot() {
  auto v = settings::values();
  std::vector<std::string> configured, missing;
  for (const auto& r : v->beats_roots) {
    if (util::trim(r).empty()) continue;
    configured.push_back(r);
    if (!util::dir_exists(r)) missing.push_back(r);
  }
  const AudioIndexStatus st = audio_index_status();
  util::OrderedJson h = util::OrderedJson::object();
  h["ok"] = missing.empty();
  h["configured_paths"] = string_array(configured);
  h["missing_paths"] = string_array(missing);
  h["audio_index_ready"] = st.ready;
  h["audio_index_building"] = st.building;
  h["audio_index_items"] = static_cast<int64_t>(st.items);
  h["audio_index_last_error"] = st.last_error;
  return h;
}

}  // namespace wrenly::scan
