// The scanner's public face and the module's functions over the one scanner.
#include "scan/project_scan_state.h"

namespace wrenly::scan {

// The State is created by make_shared, which start_background() needs for shared_from_this().
ProjectScanner::ProjectScanner(ScanEnv env) : state_(std::make_shared<State>(std::move(env))) {}
// Waits for pending index file writes. The process-wide scanner from project_scanner() is never
// destroyed, so this only runs for scanners made elsewhere.
ProjectScanner::~ProjectScanner() { state_->writer.flush(); }

BeatRowsPtr ProjectScanner::scan(const ScanRequest& request) { return state_->scan(request); }

// Clears the list and both timestamps under cache_mu, so no later read can find the old list in
// memory.
void ProjectScanner::invalidate() {
  std::lock_guard<std::mutex> lock(state_->cache_mu);
  state_->cache = nullptr;
  state_->cache_mono = 0;
  state_->cache_wall = 0;
}

BeatsCacheSnapshot ProjectScanner::cache_snapshot() const {
  std::lock_guard<std::mutex> lock(state_->cache_mu);
  // published_at is 0 whenever nothing is cached.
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
// yield_after_head is true, so the load drops below the window's priority after the file's first
// rows; the returned list is dropped.
void ProjectScanner::warm_start() { state_->fast_start(true); }

// Blocks until the load has a head or has ended. For a head of 50 rows, limit 20 gives a new list
// of the first 20, limit 50 shares the head's list, and limit 80 gives nothing.
std::optional<ProjectIndexHead> ProjectScanner::loading_head(size_t limit) {
  State::LoadingHead& h = state_->loading_head;
  std::unique_lock<std::mutex> lock(h.mu);
  h.cv.wait(lock, [&h] { return !h.loading || h.head; });
  if (!h.loading || !h.head || limit > h.head->rows->size()) return std::nullopt;
  ProjectIndexHead head = *h.head;
  if (limit < head.rows->size())
    head.rows = std::make_shared<const BeatRows>(head.rows->begin(), head.rows->begin() + static_cast<ptrdiff_t>(limit));
  return head;
}
void ProjectScanner::flush_index_file() { state_->writer.flush(); }

std::optional<IndexFileWriter::Base> ProjectScanner::index_file_base() const {
  // Asks the writer about the current file path and settings key; nothing is read from disk.
  return state_->writer.known_base(state_->index_file(), state_->scan_key());
}

// Audio-only rows answer with their stored exports. For project rows the folder is listed now,
// keeping stat-ed audio files other than staging artifacts, sorted by name. A failed listing
// leaves it empty but matching still runs. The last scan's lookup feeds the gatherer when there is
// one, and the library's linked audio is passed on.
std::vector<ExportEntry> ProjectScanner::beat_audio(const BeatRow& row) {
  if (row.audio_only) return row.exports;
  // The folder as it is now, the audio lookup of the last scan, the links as stored.
  ProjectFolder folder;
  folder.path = row.folder.empty() ? util::dir_name(row.flp_path) : row.folder;
  folder.real = util::resolve_path(folder.path);
  platform::ListOptions opts;
  // Only audio names are stat-ed, so other files cost no stat call.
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
  // The first entry per real path wins: stored exports, then stored other audio, then what was
  // found now. This is why the row's own verdicts take precedence over new findings.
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
  // The Start hook's thread logs a failing warm start as a warning instead of letting the
  // exception escape the thread.
  std::call_once(once, [] {
    register_audio_index_hooks();
    app::add_hook(app::Hook::FoldersChanged, "project scan rows", [] { project_scanner().invalidate(); });
    app::add_hook(app::Hook::Start, "project list warm start", [] {
      util::spawn_thread("WrenlyListWarmStart", [] {
        try {
          project_scanner().warm_start();
        } catch (const std::exception& e) {
          util::log_runtime(std::string("Could not load the saved project list: ") + e.what(), "warning");
        }
      });
    });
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
std::optional<ProjectIndexHead> saved_list_head(size_t limit) { return project_scanner().loading_head(limit); }
bool scan_path_is_excluded(std::string_view folder_name, std::string_view rel_path) {
  return project_scanner().path_is_excluded(folder_name, rel_path);
}

std::string project_folder_key(std::string_view path) { return norm_project_path(path); }

// Example: base rows A (folder X), B (folder Y) and one audio-only row; scanned rows A2 (A's key)
// and D (folder X); rescanned {X}. A goes, the audio-only row goes, and B stays when visited is
// null or holds Y. A2 and D are appended after B. D counts as added; A2 counts as updated only if
// its modified time differs from A's by more than one second.
std::tuple<BeatRows, int64_t, int64_t> merge_incremental_project_rows(const BeatRows& base, const BeatRows& scanned,
                                                                      const FolderKeys& rescanned_dirs,
                                                                      const FolderKeys* visited, PathKeys* keys) {
  PathKeys own;
  // Without a caller's keys, a local PathKeys resolves every row itself.
  if (!keys) keys = &own;
  auto row_key = [&](const BeatRow& r) { return keys->project(r.flp_path); };
  std::unordered_map<std::string, size_t> scanned_keys;
  scanned_keys.reserve(scanned.size());
  for (size_t i = 0; i < scanned.size(); ++i) scanned_keys.emplace(row_key(*scanned[i]), i);

  std::unordered_map<std::string, const BeatRow*> base_by_key;
  base_by_key.reserve(base.size());
  BeatRows merged;
  merged.reserve(base.size() + scanned.size());
  for (const auto& b : base) {
    if (b->audio_only) continue;
    const std::string key = row_key(*b);
    // Every non-audio base row is recorded here, even those dropped below, so that scanned rows
    // can be counted as updated or new.
    base_by_key.emplace(key, b.get());
    if (scanned_keys.count(key)) continue;
    const std::string folder = b->folder.empty() ? util::dir_name(b->flp_path) : b->folder;
    const std::string folder_key = keys->folder(folder);
    if (rescanned_dirs.count(folder_key)) continue;
    if (visited && !visited->count(folder_key)) continue;
    merged.push_back(b);
  }
  int64_t added = 0, updated = 0;
  for (const auto& s : scanned) {
    auto it = base_by_key.find(row_key(*s));
    if (it == base_by_key.end())
      ++added;
    else if (std::fabs(it->second->modified - s->modified) > 1.0)
      ++updated;
    merged.push_back(s);
  }
  return {std::move(merged), added, updated};
}

bool is_path_under_root(std::string_view child_path, std::string_view parent_root) {
  // An empty path is never under a root, and any exception from the resolving check is answered as
  // false too.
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

// Reads the process-wide settings and audio index, not a scanner's ScanEnv. Blank roots are
// ignored, so with no roots configured "ok" is true.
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
