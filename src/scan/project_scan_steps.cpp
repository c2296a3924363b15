// Steps of the scan over the walked projects: their folders' audio, matching on every core,
// identities one project after the other, and the audio-only rows.
#include "scan/project_scan_state.h"

namespace wrenly::scan {

// Reads the audio of each walked folder on up to match_threads() workers. Each index writes only
// its own slot, so the result has one FolderAudio per folder in walk order and the workers need no
// lock.
std::vector<FolderAudio> ProjectScanner::State::read_folders_audio(const ProjectWalk& walk) const {
  std::vector<FolderAudio> out(walk.folders.size());
  util::parallel_for(walk.folders.size(), match_threads(),
                     [&](size_t i, size_t) { out[i] = read_folder_audio(walk.folders[i]); });
  return out;
}

// Runs in parallel over the work items. Each worker fills in the project's stat, name forms and
// memo key, then either takes the remembered row from the memo or runs matching. Workers share
// only the memo and the reuse count; the per-thread counters are summed into sc afterwards.
// audio_now.lookup and each item's project, folder and audio must be set, because they are
// dereferenced unchecked.
void ProjectScanner::State::match_projects(std::vector<ProjectWork>& work, const library::Document& doc,
                                           const ScanAudio& audio_now, ScanCounters& sc) {
  const size_t threads = match_threads();
  // One counter set and one candidate gatherer per thread index, so a worker touches only those at
  // its own index t.
  std::vector<MatchCounters> per_thread(threads);
  std::vector<std::unique_ptr<AudioCandidateGatherer>> gatherers;
  for (size_t t = 0; t < threads; ++t) gatherers.push_back(std::make_unique<AudioCandidateGatherer>(audio_now.lookup));
  const uint64_t index_signature = audio_now.lookup->signature;
  std::atomic<int64_t> reused{0};

  util::parallel_for(work.size(), threads, [&](size_t i, size_t t) {
    ProjectWork& w = work[i];
    const platform::DirEntry& e = w.project->entry;
    w.size = e.size;
    w.mtime = e.mtime;
    // When the walk did not stat the entry, it is stat-ed now. A project gone since the walk
    // returns with present still false, and rows_with_identities drops it.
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
    // An empty linked-audio list counts as none, so matching gets nullptr and the key gets an
    // empty list.
    const std::vector<std::string>* linked = rec && !rec->linked_audio.empty() ? &rec->linked_audio : nullptr;
    // Any change in path, size, mtime, the folder's audio signature, the index signature or the
    // linked audio misses the memo. For example, a new file beside the project changes
    // w.audio->signature, so the project is matched again.
    w.key = MatchMemo::Key{w.project->path, w.size, w.mtime, w.audio->signature, index_signature,
                           linked ? *linked : std::vector<std::string>{}};
    // On a hit, w.match stays empty, and rows_with_identities copies the render inputs from
    // w.known instead.
    if ((w.known = memo.find(w.key))) {
      ++reused;
      return;
    }
    ProjectToMatch p{&w.forms, w.mtime, &w.folder->real, linked, w.audio};
    w.match = match_project(p, gatherers[t].get(), per_thread[t]);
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

namespace {

// The fields a row takes from anything but matching (the render fields follow from the matching
// and the project's time).
bool same_apart_from_matching(const BeatRow& a, const BeatRow& b) {
  return a.id == b.id && a.project_uid == b.project_uid && a.name == b.name && a.flp_path == b.flp_path &&
         a.folder == b.folder && a.rel_folder == b.rel_folder && a.modified == b.modified &&
         a.modified_str == b.modified_str && a.year == b.year && a.is_perfection == b.is_perfection &&
         a.is_favs == b.is_favs && a.daw_type == b.daw_type && a.cover_art_path == b.cover_art_path &&
         a.duplicate_key == b.duplicate_key && a.version_kind == b.version_kind;
}

}  // namespace

// Runs one project after another in walk order, because ensure_project_identity_with edits doc
// through the shared IdentityLookup. Every row's non-matching fields are rebuilt, so a moved
// folder or a new cover still shows. identity_changed is only ever set to true here, so the caller
// must start it at false.
RowList ProjectScanner::State::rows_with_identities(std::vector<ProjectWork>& work, library::Document& doc,
                                                   PathKeys& keys, bool& identity_changed) {
  IdentityLookup ids;  // built on first need: a scan of known projects never needs it
  ids.keys = &keys;
  RowList rows;
  for (ProjectWork& w : work) {
    if (!w.present) continue;
    const FoundProject& p = *w.project;
    const std::string lower_ext = lower_extension(p.entry.name);
    BeatRow row;
    row.id = beat_id_for_path(p.path);
    // The fingerprint joins the lower-case extension, the loose name form, the size and the mtime.
    ProjectIdentityKeys keys{p.key, stable_fingerprint_of(lower_ext, w.forms.loose, w.size, w.mtime)};
    IdentityResult idr = ensure_project_identity_with(doc, row.id, p.path, keys, ids);
    identity_changed = identity_changed || idr.changed;
    row.project_uid = idr.project_uid;
    row.name = std::move(w.name);
    row.flp_path = p.path;
    row.folder = w.folder->path;
    row.rel_folder = w.folder->rel_folder;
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
    // A remembered result comes as the row built from it: that row again when nothing else changed.
    if (w.known && same_apart_from_matching(row, *w.known)) {
      // The memo's own pointer is reused, and nothing is stored again.
      rows.push_back(w.known);
      continue;
    }
    // There is a remembered match, but another field differs (for example is_favs after a move).
    // The match results are copied and the row is rebuilt around them.
    if (w.known) {
      row.exports = w.known->exports;
      row.other_audio = w.known->other_audio;
      row.other_audio_omitted = w.known->other_audio_omitted;
      row.claimed_audio = w.known->claimed_audio;
    } else {
      row.exports = std::move(w.match.exports);
      row.other_audio = std::move(w.match.other_audio);
      row.other_audio_omitted = w.match.omitted;
      row.claimed_audio = std::move(w.match.claimed);
    }
    // This must follow the exports and audio fields, from which the render fields are derived.
    apply_primary_render_fields(row);
    auto shared = std::make_shared<const BeatRow>(std::move(row));
    // The row is stored under this scan's key, so the next scan with the same key can hand it back
    // whole.
    memo.store(w.key, shared);
    rows.push_back(BeatRowPtr(shared));
  }
  return rows;
}


// Only the identity fields, into the document as it is now (the user may have edited meanwhile).
void ProjectScanner::State::write_back_identities(const library::Document& doc, const library::Document& start_doc) {
  // The library is reloaded under its update lock and only the identity fields are merged in. It
  // is saved only when the merge reports a change. A failure is logged as a warning and does not
  // reach the caller.
  try {
    std::lock_guard<std::mutex> lock(library::update_lock());
    library::Document fresh = library::load_data();
    if (merge_scan_identity_into(fresh, doc, &start_doc)) library::save_data(fresh);
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Could not save project identity aliases: ") + e.what(), "warning");
  }
}

std::string ProjectScanner::State::resolved_folder(const std::string& folder) {
  {
    // The cache is looked up under the lock, but the path is resolved outside it, so other scans
    // are not held up by the file system.
    std::lock_guard<std::mutex> lock(folder_real_mu);
    auto it = folder_real.find(folder);
    if (it != folder_real.end()) return it->second;
  }
  std::string real = util::resolve_path(folder);
  std::lock_guard<std::mutex> lock(folder_real_mu);
  // When two threads race, emplace keeps the first insertion and both return that value.
  return folder_real.emplace(folder, std::move(real)).first->second;
}

// Rows for the export-folder files no project claims. A folder that holds a project claims all of
// its audio, listed or not.
void ProjectScanner::State::add_audio_only_rows(RowList& rows, const AudioItemsPtr& items, const ProjectWalk& walk) {
  // Any exception is logged as a warning, and rows keep whatever state they had reached.
  try {
    // Folders holding projects: each resolved once.
    {
      std::lock_guard<std::mutex> lock(folder_real_mu);
      // Past FOLDER_REAL_LIMIT (200000) entries, the whole map is dropped and then refilled with
      // this walk's folders, so it cannot grow without bound. Folders dropped this way are
      // resolved again when first asked for.
      if (folder_real.size() > FOLDER_REAL_LIMIT) folder_real.clear();
      for (const auto& f : walk.folders) folder_real[f.path] = f.real;
    }
    // Old audio-only rows are removed first, so collect rebuilds them and a row list taken from an
    // earlier result gets no duplicates.
    rows.keep_if([](const BeatRow& r) { return !r.audio_only; });
    std::vector<BeatRowPtr> projects;
    projects.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) projects.push_back(rows.pointer(i));
    BeatRows orphans;
    {
      std::lock_guard<std::mutex> lock(ownership_mu);
      // audio_only is shared by overlapping scans, so collection runs under ownership_mu. The
      // claim callback takes folder_real_mu inside it, so that lock is always taken after
      // ownership_mu.
      orphans = audio_only.collect(projects, items,
                                   [this](const std::string& folder) { return claim_key(resolved_folder(folder)); });
    }
    for (auto& orphan : orphans) rows.push_back(std::move(orphan));
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Audio-only collection failed: ") + e.what(), "warning");
  }
}

}  // namespace wrenly::scan
