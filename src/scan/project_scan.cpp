// The scan as a pipeline of named steps, background scans, publication and the scan meta.
#include "scan/project_scan_state.h"
#include "util/thread.h"

namespace wrenly::scan {

// Refuses while a background scan is building or, unless forced, when the last start was under
// PROJECT_SCAN_BACKGROUND_MIN_GAP ago on the monotonic clock. For example, a start at monotonic
// 100 s followed by a call at 130 s gives a gap of 30 < 45, so it returns false. All the flags are
// set under bg_mu before the thread exists, so a caller arriving in between already sees
// bg_building and backs off.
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
  // shared_from_this needs the State to be owned by a shared_ptr, which the ProjectScanner
  // constructor provides. The captured pointer keeps the State alive for as long as the thread
  // runs.
  std::shared_ptr<State> self = shared_from_this();
  auto body = [self, full] {
    try {
      util::lower_current_thread_priority();  // background work: the window comes first
      ScanRequest req;
      // force skips the memory cache and the fast start inside scan(). wait_for_audio_index keeps
      // a fast background scan waiting for a running audio-index build. For the same reason it
      // never reaches scan()'s branch that starts another background scan.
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
    // Both catch arms fall through to here, so bg_building is cleared after a success and after a
    // failure alike.
    std::lock_guard<std::mutex> lock(self->bg_mu);
    self->bg_building = false;
  };
  // If no thread could be spawned, the flag set above is cleared so later calls are not refused
  // forever. bg_last_mono keeps its new value, so an unforced start is still refused for the next
  // 45 seconds.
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

// Called from the scan thread and from the spawn failure path. The message is stored under bg_mu
// and logged after the lock is released.
void ProjectScanner::State::background_failed(const std::string& what) {
  {
    std::lock_guard<std::mutex> lock(bg_mu);
    bg_error = what;
  }
  util::log_runtime("Background project scan failed: " + what, "error");
}

// fast_start_mu serialises callers such as the warm-start thread and a fast scan. A caller that
// waited re-checks fresh_cache() before loading the file again. Null means no usable index file,
// and then nothing is started. Otherwise an audio-index build and an unforced fast background scan
// are requested; the 45-second gap may refuse the scan.
BeatRowsPtr ProjectScanner::State::fast_start(bool yield_after_head) {
  std::lock_guard<std::mutex> lock(fast_start_mu);
  if (BeatRowsPtr rows = fresh_cache()) return rows;
  BeatRowsPtr rows = load_index_into_memory(yield_after_head);
  if (!rows) return nullptr;
  audio().start_background_build();
  start_background(false, false);
  return rows;
}

BeatRowsPtr ProjectScanner::State::scan(const ScanRequest& req) {
  // Memory cache, then the fast start from the project index file.
  if (!req.force)
    if (BeatRowsPtr rows = fresh_cache()) return rows;
  // A forced request skips both shortcuts even when fast. When fast_start() yields nothing, the
  // full pipeline runs on the caller's thread.
  if (req.fast && !req.force)
    if (BeatRowsPtr rows = fast_start()) return rows;

  // started (wall clock) stamps the meta and the index file content; t0 (monotonic) measures the
  // duration recorded in the meta.
  const double started = clock.wall();
  const std::string started_at = util::utc_iso(started);
  const double t0 = clock.monotonic();
  double lap = t0;
  const std::shared_ptr<const settings::Values> v = values();
  const std::vector<std::string> roots = existing_roots(*v);
  const std::string mode = !req.mode.empty() ? req.mode : (req.base ? "incremental" : "full");
  // Without any existing root, an empty list is published and the audio index and walk are skipped
  // entirely.
  if (roots.empty()) return publish_no_roots(req, started_at, t0, *v);

  // The audio index is built while the roots are walked.
  ScanCounters sc;
  ProjectWalk walk;
  // audio_for() fills walk and the walk and audio timings in sc, walking the roots while the audio
  // index is built.
  ScanAudio audio_now = audio_for(req, roots, *v, walk, sc);
  sc.directories = walk.directories;
  lap = clock.monotonic();
  PathKeys keys(&walk);
  // An incremental pass that found nothing to rescan republishes its base list without loading the
  // library. It writes no index file and leaves counters and last_lookup as they were.
  if (req.base && nothing_changed(*req.base, walk, keys)) return republish_base(req.base, *v, walk);

  // start_doc keeps the library as loaded, so the write-back can compare it with the changed copy.
  const library::Document start_doc = library::load_data();
  library::Document doc = start_doc;
  sc.library_seconds = seconds_since(clock, lap);

  // Matching on every core, then identities and rows one project after the other.
  std::vector<FolderAudio> folder_audio = read_folders_audio(walk);
  std::vector<ProjectWork> work;
  // Each work item points into walk.folders, that folder's projects and folder_audio[f]. This
  // relies on folder_audio holding one entry per folder in walk order, and none of these vectors
  // may be resized while work is in use.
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
  RowList scanned = rows_with_identities(work, doc, keys, identity_changed);
  sc.identity_seconds = seconds_since(clock, lap);

  if (env.before_identity_write_back) env.before_identity_write_back();
  // The library is only written when some identity actually changed.
  if (identity_changed) write_back_identities(doc, start_doc);
  sc.write_back_seconds = seconds_since(clock, lap);

  // Incremental passes merge into their base list; folders are counted by them only.
  RowList rows;
  int64_t new_projects = 0, updated_projects = 0, checked = 0, skipped = 0;
  // Only incremental passes report new, updated, checked and skipped counts; full scans record
  // them as 0. visited is passed only when the request names a folder filter, so only then are
  // base rows in folders the walk no longer passes dropped.
  if (req.base) {
    auto [merged, added, updated] = merge_incremental_project_rows(*req.base, scanned.release(), walk.looked_into,
                                                                   req.folders ? &walk.visited : nullptr, &keys);
    rows = RowList(std::move(merged));
    new_projects = added;
    updated_projects = updated;
    checked = walk.checked;
    skipped = walk.skipped;
  } else {
    rows = std::move(scanned);
    // An incremental pass sees only some projects, so it leaves the match memo as it is.
    memo.sweep();  // every project was seen
  }

  // A render accepted by several projects stays the primary render of the one it fits best.
  double step = clock.monotonic();
  uint64_t ownership_pass = 0;
  {
    std::lock_guard<std::mutex> lock(ownership_mu);
    // settle() returns a pass number that is handed to published() below. That number links the
    // two calls, since ownership_mu is released between them.
    ownership_pass = ownership.settle(rows);
    sc.ownership_rows_changed = static_cast<int64_t>(ownership.last_pass().rows_changed);
    sc.ownership_files_judged = static_cast<int64_t>(ownership.last_pass().files_judged);
  }
  sc.ownership_seconds = seconds_since(clock, step);
  // Audio-only rows are added afresh on every pass, because the incremental merge drops the base
  // list's audio-only rows.
  add_audio_only_rows(rows, audio_now.items, walk);
  sc.audio_only_seconds = seconds_since(clock, step);
  // Newest modification first; the stable sort keeps the earlier order among rows with equal
  // times, and the group annotations then see this order.
  rows.stable_sort([](const BeatRow& a, const BeatRow& b) { return a.modified > b.modified; });
  const RowGroups dup_groups = annotate_duplicate_groups(rows, true);
  const RowGroups ver_groups = annotate_version_groups(rows, true);
  sc.groups_seconds = seconds_since(clock, step);

  // From here the list is immutable and shared by every reader.
  auto published = std::make_shared<const BeatRows>(rows.release());
  {
    std::lock_guard<std::mutex> lock(ownership_mu);
    ownership.published(*published, ownership_pass);
  }
  publish(published);
  record_meta(req, started_at, t0, mode, roots, *published, dup_groups.size(), ver_groups.size(), new_projects,
              updated_projects, checked, skipped, audio_now.partial);
  sc.finish_seconds = seconds_since(clock, lap);

  // The project index file; a scan without a current audio index does not replace it.
  if (!audio_now.partial) {
    // The wall-clock start time and the settings key go into the file content. Writing is
    // asynchronous unless the environment turns it off, in which case flush() waits for it.
    writer.submit(IndexFileContent{index_file(), published, meta_snapshot().to_json(), project_scan_key(*v), started});
    if (!env.index_file_in_background) writer.flush();
  } else if (req.fast && !req.wait_for_audio_index) {
    start_background(false, false);  // fills in the renders of the export folders once the index is ready
  }
  sc.index_file_seconds = seconds_since(clock, lap);
  {
    // Kept for the next scan's lookup reuse in audio_for() and for beat_audio().
    std::lock_guard<std::mutex> lock(lookup_mu);
    last_lookup = audio_now.lookup;
  }
  // Counters and last_lookup are set only at the end of a full pipeline run, so the early returns
  // leave the previous values in place.
  std::lock_guard<std::mutex> lock(counters_mu);
  counters = sc;
  return published;
}

// The recorded scan paths are the configured non-blank roots, none of which exists. The returned
// value is whatever cache holds, read under cache_mu.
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
  // An empty signature keeps out.partial false in both branches, whatever the index's state.
  const bool no_export_folders = index.signature_current().empty();
  ScanAudio out;
  double lap = clock.monotonic();
  // The fast path never waits. It takes the items in memory, is partial when the cached index is
  // not valid, and asks for a build for later scans.
  if (req.fast && !req.wait_for_audio_index) {
    walk = walk_project_roots(roots, v, req.folders);
    sc.walk_seconds = seconds_since(clock, lap);
    out.items = index.items();
    out.partial = !no_export_folders && !index.cached_valid();
    index.start_background_build();
  } else {
    AudioIndexBuild b;
    // b is written by the builder thread and read only after join(). There are at most three
    // builds: one, then up to two more while the result is not fresh and reports no error.
    std::thread builder([&] {
      util::run_guarded(AUDIO_INDEX_THREAD_NAME, [&] {
        b = index.build_waiting(false);
        for (int attempt = 0; attempt < 2 && !b.fresh && b.error.empty(); ++attempt) b = index.build_waiting(false);
      });
    });
    walk = walk_project_roots(roots, v, req.folders);
    sc.walk_seconds = seconds_since(clock, lap);
    builder.join();
    // When the build produced no items, the index's current items are used instead.
    out.items = b.items ? b.items : index.items();
    out.partial = !no_export_folders && !b.fresh;
    if (out.partial)
      util::log_runtime("Project scan ran without a current audio index" +
                            (b.error.empty() ? std::string() : ": " + b.error),
                        "warning");
  }
  // The same index as the last scan's (a valid cache is handed out as it is): its lookup again.
  {
    std::lock_guard<std::mutex> lock(lookup_mu);
    if (last_lookup && last_lookup->items == out.items) out.lookup = last_lookup;
  }
  // Any other item set gets a newly built lookup.
  if (!out.lookup) out.lookup = build_audio_index_lookup(out.items);
  sc.audio_index_seconds = seconds_since(clock, lap);
  return out;
}


// An incremental pass found no folder to rescan, and every folder of the base list still there.
bool ProjectScanner::State::nothing_changed(const BeatRows& base, const ProjectWalk& walk, PathKeys& keys) const {
  // A folder looked into means something may have changed.
  if (!walk.looked_into.empty()) return false;
  for (const auto& r : base) {
    if (r->audio_only) continue;
    // A row with an empty folder uses its project file's directory. For example, /a/b/song.flp
    // gives /a/b, which the walk must still have visited.
    const std::string folder = r->folder.empty() ? util::dir_name(r->flp_path) : r->folder;
    if (!walk.visited.count(keys.folder(folder))) return false;
  }
  return true;
}

// The base list again. The project index file stays as it is, so its marks keep naming the last
// scan that walked the disk.
BeatRowsPtr ProjectScanner::State::republish_base(BeatRowsPtr base, const settings::Values& v, const ProjectWalk& walk) {
  // The base list is published unchanged. The audio state is read now, with partial worked out as
  // on the fast path of audio_for(), and an audio-index build is requested afterwards.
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
    // format_scan_status() reads the fields set above, so it must stay the last assignment.
    m.scan_status = format_scan_status(m);
  });
  index.start_background_build();
  return base;
}


void ProjectScanner::State::record_meta(const ScanRequest& req, const std::string& started_at, double t0,
                                        const std::string& mode, const std::vector<std::string>& roots,
                                        const BeatRows& rows, size_t dup_groups, size_t ver_groups,
                                        int64_t new_projects, int64_t updated_projects, int64_t checked,
                                        int64_t skipped, bool partial) {
  (void)req;
  // Counted over the published list, which includes the audio-only rows added by scan().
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
    // false marks a list from a scan that walked the disk; republish_base() sets true.
    m.project_index_cached = false;
    m.project_index_building = building;
    m.scan_status = format_scan_status(m);
  });
}

// ---------------------------------------------------------------------------------------------

}  // namespace wrenly::scan
