#include "scan/project_scan.h"

#include "library/library.h"
#include "platform/dir_walker.h"
#include "scan/groups.h"
#include "scan/render_ownership.h"
#include "scan/similarity.h"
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
#include <limits>
#include <mutex>
#include <unordered_map>

namespace wrenly::scan {

namespace {

constexpr double kPossibleScore = 78.0;
constexpr std::array<std::string_view, 12> kCoverNames = {"cover.png",   "cover.jpg",   "cover.jpeg",  "cover.webp",
                                                          "artwork.png", "artwork.jpg", "artwork.jpeg", "artwork.webp",
                                                          "folder.png",  "folder.jpg",  "folder.jpeg", "folder.webp"};
constexpr std::array<std::string_view, 8> kCoverSuffixes = {".png",       ".jpg",       ".jpeg",       ".webp",
                                                            "-cover.png", "-cover.jpg", "-cover.jpeg", "-cover.webp"};

// --- cover art from one directory listing ---------------------------------------------------

std::string file_key(std::string_view name) { return util::kPathsFoldCase ? util::to_lower(name) : std::string(name); }

struct CoverIndex {
  std::unordered_set<std::string> images;  // image files present (file_key of the name)
  std::string first_image;                 // first visible image by name, "" when none

  explicit CoverIndex(const std::vector<platform::DirEntry>& entries) {
    for (const auto& e : entries) {
      if (e.is_dir || !is_image_file_name(e.name)) continue;
      if (e.is_link && !e.has_stat) continue;  // dangling link
      images.insert(file_key(e.name));
      if (!e.name.empty() && e.name[0] != '.' && (first_image.empty() || e.name < first_image)) first_image = e.name;
    }
  }

  std::string find(const std::string& folder, std::string_view project_base) const {
    if (images.empty()) return "";
    std::string base = util::trim(project_base);
    std::unordered_set<std::string> tried;
    auto try_name = [&](const std::string& name) {
      if (!tried.insert(util::to_lower(name)).second) return false;
      return images.count(file_key(name)) > 0;
    };
    if (!base.empty())
      for (std::string_view suffix : kCoverSuffixes) {
        std::string name = base + std::string(suffix);
        if (try_name(name)) return platform::join_path(folder, name);
      }
    for (std::string_view n : kCoverNames) {
      std::string name(n);
      if (try_name(name)) return platform::join_path(folder, name);
    }
    return first_image.empty() ? std::string() : platform::join_path(folder, first_image);
  }
};

bool want_stat_name(std::string_view name) {
  return is_project_file_name(name) || is_bundle_dir_name(name) || is_audio_file_name(name) ||
         is_image_file_name(name);
}

// --- render matching ------------------------------------------------------------------------

struct LocalAudio {
  AudioMeta meta;
  std::string lower_name;
};

struct Candidate {
  ExportEntry entry;
  int source_rank = 1;  // 0: linked by the user
  std::string lower_name;
  size_t order = 0;
  bool local = false;
  // Linked, or accepted as a render ("possible" or better): never dropped. A render of another
  // version of the song is not accepted and competes with the other weak entries (best scores
  // first), so a folder of numbered ideas does not list every idea under every other.
  bool protected_entry = false;
};

// The order of a row's audio: linked first, then matched, higher score, file name.
bool candidate_before(const Candidate& a, const Candidate& b) {
  if (a.source_rank != b.source_rank) return a.source_rank < b.source_rank;
  if (a.entry.matched != b.entry.matched) return a.entry.matched;
  if (a.entry.match_score != b.entry.match_score) return a.entry.match_score > b.entry.match_score;
  if (a.lower_name != b.lower_name) return a.lower_name < b.lower_name;
  return a.order < b.order;
}

bool other_audio_label(std::string_view label) {
  std::string l = util::to_lower(label);
  return l == LABEL_NO_PROJECT_MATCH || l == LABEL_POSSIBLE || l == LABEL_DIFFERENT_VERSION;
}

struct MatchOutput {
  std::vector<ExportEntry> exports;
  std::vector<ExportEntry> other_audio;
  int64_t omitted = 0;
};

struct DirAudio {
  std::vector<LocalAudio> local;             // sorted by name, one per resolved path
  std::unordered_set<std::string> reals;     // resolved paths of every local file
};

MatchOutput match_exports(const NameForms& forms, double mtime, const std::string& dir_real,
                          const std::vector<std::string>* linked, const DirAudio& dir_audio,
                          AudioCandidateGatherer* gatherer, ScanCounters& counters) {
  std::vector<Candidate> cands;
  size_t order = 0;
  std::vector<std::string> linked_reals;
  const std::string& proj_core = forms.core_or_loose();

  // Files the user linked to the beat.
  if (linked) {
    for (const auto& p : *linked) {
      util::FileStat st = util::stat_path(p);
      if (!st.exists || !st.is_file) continue;
      std::optional<AudioMeta> meta = audio_meta_from_path(p);
      if (!meta) continue;
      const std::string& real = meta->realpath.empty() ? meta->path : meta->realpath;
      if (std::find(linked_reals.begin(), linked_reals.end(), real) != linked_reals.end()) continue;
      linked_reals.push_back(real);
      Candidate c;
      c.entry = make_export_entry(*meta, true, LABEL_LINKED, 999.0, "manual");
      c.entry.is_version_render = true;
      c.source_rank = 0;
      c.protected_entry = true;
      c.lower_name = util::to_lower(c.entry.filename);
      c.order = order++;
      cands.push_back(std::move(c));
    }
  }
  auto is_linked = [&](const std::string& real) {
    return !linked_reals.empty() && std::find(linked_reals.begin(), linked_reals.end(), real) != linked_reals.end();
  };

  // Weak entries (below "possible": neither linked nor matched nor a render of another version)
  // are kept in a bounded heap of the best OTHER_AUDIO_WEAK_LIMIT; once it is full, a file that
  // cannot beat its worst member is settled by the cheap bounds of the scorer.
  std::vector<Candidate> heap;  // worst on top
  int64_t dropped = 0;
  auto floor_score = [&]() { return std::min(heap.front().entry.match_score, kPossibleScore); };
  auto keep = [&](Candidate c) {
    if (c.protected_entry) {
      cands.push_back(std::move(c));
      return;
    }
    heap.push_back(std::move(c));
    std::push_heap(heap.begin(), heap.end(), candidate_before);
    if (heap.size() > OTHER_AUDIO_WEAK_LIMIT) {
      std::pop_heap(heap.begin(), heap.end(), candidate_before);
      heap.pop_back();
      ++dropped;
    }
  };

  // Files beside the project: every one is listed in principle, whatever its score.
  for (const auto& la : dir_audio.local) {
    if (is_linked(la.meta.realpath)) continue;
    ++counters.local_audio;
    std::optional<MatchResult> r;
    if (heap.size() >= OTHER_AUDIO_WEAK_LIMIT) {
      r = score_audio_match_at_least(forms, la.meta, dir_real, mtime, floor_score(), &counters.scores);
      if (!r) {
        ++dropped;
        continue;
      }
    } else {
      r = score_audio_match(forms, la.meta, dir_real, mtime, &counters.scores);
    }
    Candidate c;
    c.entry = make_export_entry(la.meta, r->matched, r->label, r->score, "local");
    c.entry.is_version_render = is_same_song_render(la.meta, proj_core, dir_real);
    c.lower_name = la.lower_name;
    c.order = order++;
    c.local = true;
    c.protected_entry = r->matched;
    keep(std::move(c));
  }

  // Candidates from the export folders that the audio lookup offers: kept from the keep score on.
  // The lookup screens files of other folders that share no title token with the project by name
  // length and character counts (without name evidence only a near-equal name gets that far).
  if (gatherer) {
    const size_t screened_before = counters.scores.screened;
    for (const ScoredCandidate& sc : gatherer->gather_scored(forms, dir_real, mtime, AUDIO_KEEP_SCORE, &counters.scores)) {
      const AudioMeta* rec = sc.audio;
      const MatchResult& r = sc.result;
      const std::string& real = rec->realpath.empty() ? rec->path : rec->realpath;
      if (is_linked(real) || dir_audio.reals.count(real)) continue;
      if (is_rd_staging_artifact(rec->filename)) continue;
      ++counters.export_candidates;
      const bool strong = r.matched || r.label == LABEL_DIFFERENT_VERSION;
      if (!r.matched && heap.size() >= OTHER_AUDIO_WEAK_LIMIT && r.score < floor_score()) {
        ++dropped;
        continue;
      }
      Candidate c;
      c.entry = make_export_entry(*rec, r.matched, strong ? r.label : LABEL_NO_PROJECT_MATCH, r.score,
                                  "export_folder");
      c.entry.is_version_render = is_same_song_render(*rec, proj_core, dir_real);
      c.lower_name = util::to_lower(c.entry.filename);
      c.order = order++;
      c.protected_entry = r.matched;
      keep(std::move(c));
    }
    counters.screened += static_cast<int64_t>(counters.scores.screened - screened_before);
  }
  for (auto& c : heap) cands.push_back(std::move(c));

  std::sort(cands.begin(), cands.end(), candidate_before);
  MatchOutput out;
  bool primary_taken = false;
  for (auto& c : cands) {
    if (!primary_taken && c.entry.matched) {
      primary_taken = true;
      out.exports.push_back(std::move(c.entry));
      continue;
    }
    const bool listed = c.source_rank == 0 || c.local || c.entry.matched || other_audio_label(c.entry.match_label);
    if (listed) out.other_audio.push_back(std::move(c.entry));
  }
  out.omitted = dropped;
  counters.other_audio_omitted += out.omitted;
  return out;
}

// --- the scan meta --------------------------------------------------------------------------

int64_t meta_int(const util::OrderedJson& meta, const char* key) {
  auto it = meta.find(key);
  if (it == meta.end() || !it->is_number()) return 0;
  if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
  return it->get<int64_t>();
}

std::string meta_text(const util::OrderedJson& meta, const char* key) {
  auto it = meta.find(key);
  return it != meta.end() && it->is_string() ? it->get<std::string>() : std::string();
}

util::OrderedJson string_array(const std::vector<std::string>& v) {
  util::OrderedJson a = util::OrderedJson::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

std::string root_display_name(const std::string& root) {
  std::string name = util::base_name(util::normpath(root));
  return name.empty() ? root : name;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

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
  util::OrderedJson meta = initial_scan_meta();

  mutable std::mutex bg_mu;
  bool bg_building = false;
  bool bg_started_once = false;
  double bg_last_mono = 0;
  double bg_last_wall = 0;
  std::string bg_error;

  mutable std::mutex counters_mu;
  ScanCounters counters;

  explicit State(ScanEnv e) : env(std::move(e)), clock(env.clock ? *env.clock : util::system_clock()) {}

  std::shared_ptr<const settings::Values> values() const { return env.settings ? env.settings() : settings::values(); }
  AudioIndex& audio() const { return env.audio_index ? *env.audio_index : audio_index(); }
  std::string index_file() const { return env.index_file ? env.index_file() : app::paths().project_index_file; }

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

  void meta_update(const util::OrderedJson& partials) {
    if (!partials.is_object()) return;
    std::lock_guard<std::mutex> lock(meta_mu);
    util::OrderedJson next = meta;
    for (auto it = partials.begin(); it != partials.end(); ++it) next[it.key()] = it.value();
    meta = std::move(next);
  }

  util::OrderedJson meta_snapshot() const {
    std::lock_guard<std::mutex> lock(meta_mu);
    return meta;
  }

  util::Json scan_key() const { return project_scan_key(*values()); }

  std::optional<ProjectIndexFile> read_index() const {
    return read_project_index_cache(index_file(), scan_key(), clock.wall());
  }

  BeatRowsPtr load_index_into_memory() {
    std::optional<ProjectIndexFile> f = read_index();
    if (!f) return nullptr;
    util::OrderedJson m = f->scan_meta.is_object() ? f->scan_meta : util::OrderedJson::object();
    m["project_index_cached"] = true;
    m["project_index_file"] = f->path;
    m["project_index_age_seconds"] =
        f->created_at == 0 ? int64_t{0} : static_cast<int64_t>(std::llround(clock.wall() - f->created_at));
    m["projects_indexed"] = static_cast<int64_t>(f->beats->size());
    meta_update(m);
    publish(f->beats);
    return f->beats;
  }

  bool excluded(const settings::Values& v, std::string_view name, std::string_view rel) const {
    for (const auto& re : v.scan_exclude_regexes) {
      if (!re || !re->ok()) continue;
      if (re->search(name) || re->search(rel)) return true;
    }
    return false;
  }

  // --- background scan ---
  bool start_background(bool force, bool full) {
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
        if (full)
          self->scan(true, false, nullptr, nullptr, std::nullopt, "full", true);
        else
          self->scan(true, true, nullptr, nullptr, std::nullopt, "fast-background", true);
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

  void background_failed(const std::string& what) {
    {
      std::lock_guard<std::mutex> lock(bg_mu);
      bg_error = what;
    }
    util::log_runtime("Background project scan failed: " + what, "error");
  }

  bool background_flag() const {
    std::lock_guard<std::mutex> lock(bg_mu);
    return bg_building;
  }

  // --- the scan ---
  BeatRowsPtr scan(bool force, bool fast, const FolderKeys* candidates, BeatRowsPtr base,
                   const std::optional<IncrementalStats>& inc_stats, std::string_view scan_mode, bool wait_index);

  struct WalkResult {
    BeatRows rows;
    int64_t checked = 0;
    int64_t skipped = 0;
    bool identity_changed = false;
  };
};

BeatRowsPtr ProjectScanner::State::scan(bool force, bool fast, const FolderKeys* candidates, BeatRowsPtr base,
                                        const std::optional<IncrementalStats>& inc_stats, std::string_view scan_mode,
                                        bool wait_index) {
  // 1. Memory cache.
  if (!force)
    if (BeatRowsPtr rows = fresh_cache()) return rows;
  // 2. Fast start from the project index file.
  if (fast && !force) {
    if (BeatRowsPtr rows = load_index_into_memory()) {
      audio().start_background_build();
      start_background(false, false);
      return rows;
    }
  }

  // 3. Start.
  const double start_wall = clock.wall();
  const std::string started_at =
      util::utc_iso(inc_stats && inc_stats->started_at > 0 ? std::min(inc_stats->started_at, start_wall) : start_wall);
  const double t0 = clock.monotonic();
  const std::shared_ptr<const settings::Values> v = values();
  std::vector<std::string> roots;
  for (const auto& r : v->beats_roots)
    if (!util::trim(r).empty() && util::dir_exists(r)) roots.push_back(r);
  const std::string mode = !scan_mode.empty() ? std::string(scan_mode) : (base ? "incremental" : "full");

  // 4. No root.
  if (roots.empty()) {
    publish(std::make_shared<const BeatRows>());
    std::vector<std::string> configured;
    for (const auto& r : v->beats_roots)
      if (!util::trim(r).empty()) configured.push_back(r);
    util::OrderedJson m = util::OrderedJson::object();
    m["last_scan_started_at"] = started_at;
    m["last_scan_completed_at"] = util::utc_iso(clock.wall());
    m["last_scan_duration_ms"] = static_cast<int64_t>(std::llround((clock.monotonic() - t0) * 1000.0));
    m["scan_mode"] = mode;
    m["scan_status"] = std::string(NO_PROJECT_ROOTS_STATUS);
    m["scan_paths"] = string_array(configured);
    for (const char* k : {"projects_indexed", "new_projects", "updated_projects", "project_folders_checked",
                          "project_folders_skipped", "unmatched_projects", "duplicate_projects", "duplicate_groups"})
      m[k] = 0;
    meta_update(m);
    std::lock_guard<std::mutex> lock(cache_mu);
    return cache;
  }

  // 5. Audio: fast scans take what is in memory; other scans wait for a running build.
  AudioIndex& index = audio();
  const bool no_export_folders = index.signature_current().empty();
  AudioItemsPtr items;
  bool partial = false;
  if (fast && !wait_index) {
    items = index.items();
    partial = !no_export_folders && !index.cached_valid();
    index.start_background_build();
  } else {
    AudioIndexBuild b = index.build_waiting(false);
    for (int attempt = 0; attempt < 2 && !b.fresh && b.error.empty(); ++attempt) b = index.build_waiting(false);
    items = b.items;
    partial = !no_export_folders && !b.fresh;
    if (partial)
      util::log_runtime("Project scan ran without a current audio index" +
                            (b.error.empty() ? std::string() : ": " + b.error),
                        "warning");
  }
  std::shared_ptr<const AudioLookup> lookup = build_audio_index_lookup(items);
  AudioCandidateGatherer gatherer(lookup);
  ScanCounters sc;
  double phase = t0;
  auto lap = [&](double& into) {
    const double now = clock.monotonic();
    into = now - phase;
    phase = now;
  };
  lap(sc.audio_index_seconds);

  // 6. Private copy of the library data and the identity lookup.
  const library::Document start_doc = library::load_data();
  library::Document doc = start_doc;
  IdentityLookup ids = build_project_identity_lookup(doc);
  lap(sc.library_seconds);

  // 7. Walk.
  WalkResult walk;
  std::unordered_set<std::string> handled;
  platform::ListOptions opts;
  opts.want_stat = want_stat_name;
  for (const std::string& root : roots) {
    const std::string root_name = root_display_name(root);
    struct Pending {
      std::string real;
      std::string rel;
    };
    std::unordered_map<std::string, Pending> pending;
    bool first = true;
    const std::string root_real = util::resolve_path(root);
    platform::walk_tree(
        root,
        [&](platform::WalkDir& dir) {
          std::string dir_real, rel;
          if (first) {
            first = false;
            dir_real = root_real;
            rel = ".";
          } else {
            auto it = pending.find(dir.path);
            if (it != pending.end()) {
              dir_real = std::move(it->second.real);
              rel = std::move(it->second.rel);
              pending.erase(it);
            } else {
              dir_real = util::resolve_path(dir.path);
              rel = util::forward_slashes(dir.path);
            }
          }
          ++sc.directories;

          // Bundles, then the folders to descend into.
          std::vector<const platform::DirEntry*> bundles;
          for (const auto& e : dir.entries)
            if (e.is_dir && is_bundle_dir_name(e.name)) bundles.push_back(&e);
          std::sort(bundles.begin(), bundles.end(),
                    [](const platform::DirEntry* a, const platform::DirEntry* b) { return a->name < b->name; });
          std::vector<std::string> descend;
          for (auto& name : dir.descend) {
            if (name.empty() || name[0] == '.' || is_bundle_dir_name(name)) continue;
            const std::string child_rel = rel == "." ? name : rel + "/" + name;
            if (excluded(*v, name, child_rel)) continue;
            pending[platform::join_path(dir.path, name)] = {platform::join_path(dir_real, name), child_rel};
            descend.push_back(std::move(name));
          }
          std::sort(descend.begin(), descend.end());
          dir.descend = std::move(descend);

          // Incremental scans handle only the candidate folders.
          ++walk.checked;
          if (candidates && !candidates->count(norm_resolved_path(dir_real))) {
            ++walk.skipped;
            return;
          }

          std::vector<const platform::DirEntry*> projects;
          for (const auto& e : dir.entries)
            if (!e.is_dir && is_project_file_name(e.name) && !is_rd_staging_artifact(e.name)) projects.push_back(&e);
          if (projects.empty() && bundles.empty()) return;
          std::sort(projects.begin(), projects.end(),
                    [](const platform::DirEntry* a, const platform::DirEntry* b) { return a->name < b->name; });

          // Audio beside the projects, read once for all of them.
          DirAudio dir_audio;
          {
            std::vector<const platform::DirEntry*> audio;
            for (const auto& e : dir.entries)
              if (!e.is_dir && e.has_stat && is_audio_file_name(e.name) && !is_rd_staging_artifact(e.name))
                audio.push_back(&e);
            std::sort(audio.begin(), audio.end(),
                      [](const platform::DirEntry* a, const platform::DirEntry* b) { return a->name < b->name; });
            dir_audio.local.reserve(audio.size());
            for (const platform::DirEntry* e : audio) {
              std::string path = platform::join_path(dir.path, e->name);
              std::string real = e->is_link ? util::resolve_path(path) : platform::join_path(dir_real, e->name);
              if (!dir_audio.reals.insert(real).second) continue;
              LocalAudio la;
              la.meta = make_audio_meta(std::move(path), dir.path, std::move(real), dir_real, e->name, e->size, e->mtime);
              la.lower_name = util::to_lower(e->name);
              dir_audio.local.push_back(std::move(la));
            }
          }
          std::optional<CoverIndex> cover;
          const bool perfection = contains(dir.path, "PERFECTION") || contains(dir.path, "100% Finished");
          const bool favs = contains(dir.path, "All Time Favs");
          std::string rel_folder = root_name;
          if (rel != ".") {
            std::string r = rel;
            if (platform::kPathSeparator != '/')
              for (char& c : r)
                if (c == '/') c = platform::kPathSeparator;
            rel_folder = platform::join_path(root_name, r);
          }

          auto handle = [&](const platform::DirEntry& e) {
            const std::string path = platform::join_path(dir.path, e.name);
            const std::string real = e.is_link ? util::resolve_path(path) : platform::join_path(dir_real, e.name);
            std::string key = norm_resolved_path(real);
            if (handled.count(key)) return;
            uint64_t size = e.size;
            double mtime = e.mtime;
            if (!e.has_stat) {
              util::FileStat st = util::stat_path(path);
              if (!st.exists) return;
              size = st.size;
              mtime = st.mtime;
            }
            handled.insert(key);
            ++sc.projects;

            BeatRow row;
            row.name = std::string(split_stem(e.name));
            const NameForms forms = make_name_forms(row.name);
            row.id = beat_id_for_path(path);
            const library::BeatMeta* rec = doc.beats.find(row.id);
            MatchOutput m = match_exports(forms, mtime, dir_real, rec ? &rec->linked_audio : nullptr, dir_audio,
                                          &gatherer, sc);
            if (!cover) cover.emplace(dir.entries);
            row.cover_art_path = cover->find(dir.path, row.name);

            const std::string lower_ext = lower_extension(e.name);
            ProjectIdentityKeys keys{std::move(key), stable_fingerprint_of(lower_ext, forms.loose, size, mtime)};
            IdentityResult idr = ensure_project_identity_with(doc, row.id, path, keys, ids);
            if (idr.changed) walk.identity_changed = true;

            row.project_uid = idr.project_uid;
            row.flp_path = path;
            row.folder = dir.path;
            row.rel_folder = rel_folder;
            row.exports = std::move(m.exports);
            row.other_audio = std::move(m.other_audio);
            row.other_audio_omitted = m.omitted;
            row.modified = mtime;
            apply_primary_render_fields(row);
            row.modified_str = project_date_text(mtime);
            row.year = local_year(mtime, false);
            row.is_perfection = perfection;
            row.is_favs = favs;
            row.daw_type = std::string(daw_label(lower_ext));
            row.duplicate_key = duplicate_key_of(forms.core, forms.loose);
            row.version_kind =
                std::string(classify_version_kind_of(util::to_lower(row.name), util::split(forms.loose, ' ')));
            walk.rows.push_back(std::move(row));
          };
          for (const platform::DirEntry* e : projects) handle(*e);
          for (const platform::DirEntry* e : bundles) handle(*e);
        },
        opts);
  }

  lap(sc.walk_seconds);

  // 8. Identity write-back: only the identity fields, into the document as it is now.
  if (env.before_identity_write_back) env.before_identity_write_back();
  if (walk.identity_changed) {
    try {
      std::lock_guard<std::mutex> lock(library::update_lock());
      library::Document fresh = library::load_data();
      if (merge_scan_identity_into(fresh, doc, &start_doc)) library::save_data(fresh);
    } catch (const std::exception& e) {
      util::log_runtime(std::string("Could not save project identity aliases: ") + e.what(), "warning");
    }
  }

  lap(sc.write_back_seconds);

  // 9. Incremental scans: merge into the base list.
  BeatRows rows;
  int64_t new_projects = 0, updated_projects = 0;
  // Folders are counted by incremental passes only.
  int64_t checked = 0, skipped = 0;
  if (base) {
    checked = walk.checked;
    skipped = walk.skipped;
    static const FolderKeys kNone;
    auto merged = merge_incremental_project_rows(*base, walk.rows, candidates ? *candidates : kNone);
    rows = std::move(std::get<0>(merged));
    new_projects = std::get<1>(merged);
    updated_projects = std::get<2>(merged);
    if (inc_stats && (inc_stats->project_folders_checked != 0 || inc_stats->project_folders_skipped != 0)) {
      checked = inc_stats->project_folders_checked;
      skipped = inc_stats->project_folders_skipped;
    }
  } else {
    rows = std::move(walk.rows);
  }

  // A render accepted by several projects stays the primary render of the one it fits best.
  settle_render_ownership(rows);

  // 10. Audio-only rows. Folders that hold a project claim all of their audio (also the files a row
  // leaves out of its list).
  try {
    std::unordered_set<std::string> claimed_dirs;
    for (const auto& r : rows)
      for (const auto* list : {&r.exports, &r.other_audio})
        for (const auto& e : *list)
          if (e.source_type == "local") claimed_dirs.insert(claim_key(util::dir_name(e.realpath.empty() ? e.path : e.realpath)));
    BeatRows orphans = collect_audio_only_beats(rows, *items, nullptr, &claimed_dirs);
    rows.reserve(rows.size() + orphans.size());
    for (auto& o : orphans) rows.push_back(std::move(o));
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Audio-only collection failed: ") + e.what(), "warning");
  }

  // 11-12. Newest first, then the groups.
  std::stable_sort(rows.begin(), rows.end(), [](const BeatRow& a, const BeatRow& b) { return a.modified > b.modified; });
  RowGroups dup_groups = annotate_duplicate_groups(rows, true);
  RowGroups ver_groups = annotate_version_groups(rows, true);

  // 13. Publish.
  int64_t unmatched = 0, duplicates = 0;
  for (const auto& r : rows) {
    if (!r.has_export) ++unmatched;
    if (r.is_duplicate) ++duplicates;
  }
  const int64_t projects_indexed = static_cast<int64_t>(rows.size());
  auto published = std::make_shared<const BeatRows>(std::move(rows));
  publish(published);

  // 14-15. Scan meta and status.
  const AudioIndexStatus ast = index.status();
  util::OrderedJson m = util::OrderedJson::object();
  m["last_scan_started_at"] = started_at;
  m["last_scan_completed_at"] = util::utc_iso(clock.wall());
  m["last_scan_duration_ms"] = static_cast<int64_t>(std::llround((clock.monotonic() - t0) * 1000.0));
  m["scan_mode"] = mode;
  m["scan_paths"] = string_array(roots);
  m["projects_indexed"] = projects_indexed;
  m["new_projects"] = new_projects;
  m["updated_projects"] = updated_projects;
  m["project_folders_checked"] = checked;
  m["project_folders_skipped"] = skipped;
  m["unmatched_projects"] = unmatched;
  m["duplicate_projects"] = duplicates;
  m["duplicate_groups"] = static_cast<int64_t>(dup_groups.size());
  m["version_groups"] = static_cast<int64_t>(ver_groups.size());
  m["partial_audio_index"] = partial;
  m["audio_index_building"] = ast.building;
  m["audio_index_items"] = static_cast<int64_t>(ast.items);
  m["audio_dirs_checked"] = ast.last_stats ? ast.last_stats->audio_dirs_checked : 0;
  m["audio_dirs_reused"] = ast.last_stats ? ast.last_stats->audio_dirs_reused : 0;
  m["audio_files_indexed"] = ast.last_stats ? ast.last_stats->audio_files_indexed : 0;
  m["project_index_cached"] = false;
  m["project_index_building"] = background_flag();
  meta_update(m);
  util::OrderedJson snap = meta_snapshot();
  util::OrderedJson status = util::OrderedJson::object();
  status["scan_status"] = format_scan_status(snap);
  meta_update(status);

  lap(sc.finish_seconds);

  // 16. The project index file; a scan without a current audio index does not replace it.
  if (!partial) {
    write_project_index_cache(index_file(), *published, meta_snapshot(), project_scan_key(*v), clock.wall());
  } else if (fast && !wait_index) {
    // Fill in the renders of the export folders once the audio index is ready.
    start_background(false, false);
  }
  lap(sc.index_file_seconds);
  {
    std::lock_guard<std::mutex> lock(counters_mu);
    counters = sc;
  }
  return published;
}

// ---------------------------------------------------------------------------------------------

ProjectScanner::ProjectScanner(ScanEnv env) : state_(std::make_shared<State>(std::move(env))) {}
ProjectScanner::~ProjectScanner() = default;

BeatRowsPtr ProjectScanner::scan_beats(bool force, bool fast, const FolderKeys* candidate_dirs,
                                       BeatRowsPtr incremental_base,
                                       const std::optional<IncrementalStats>& incremental_stats,
                                       std::string_view scan_mode) {
  return state_->scan(force, fast, candidate_dirs, std::move(incremental_base), incremental_stats, scan_mode, false);
}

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
void ProjectScanner::meta_update(const util::OrderedJson& partials) { state_->meta_update(partials); }
util::OrderedJson ProjectScanner::meta_snapshot() const { return state_->meta_snapshot(); }
bool ProjectScanner::start_background(bool force, bool full) { return state_->start_background(force, full); }

BackgroundScanStatus ProjectScanner::background_status() const {
  std::lock_guard<std::mutex> lock(state_->bg_mu);
  return {state_->bg_building, state_->bg_last_wall, state_->bg_error};
}

util::Json ProjectScanner::scan_key() const { return state_->scan_key(); }
std::string ProjectScanner::index_file() const { return state_->index_file(); }
std::optional<ProjectIndexFile> ProjectScanner::read_index_cache() const { return state_->read_index(); }
BeatRowsPtr ProjectScanner::load_index_cache_into_memory() { return state_->load_index_into_memory(); }

bool ProjectScanner::path_is_excluded(std::string_view folder_name, std::string_view rel_path) const {
  return state_->excluded(*state_->values(), folder_name, rel_path);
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

BeatRowsPtr scan_beats(bool force, bool fast, const FolderKeys* candidate_dirs, BeatRowsPtr incremental_base,
                       const std::optional<IncrementalStats>& incremental_stats, std::string_view scan_mode) {
  return project_scanner().scan_beats(force, fast, candidate_dirs, std::move(incremental_base), incremental_stats,
                                      scan_mode);
}
void invalidate_beats_cache() { project_scanner().invalidate(); }
BeatsCacheSnapshot beats_cache_snapshot() { return project_scanner().cache_snapshot(); }
void scan_meta_update(const util::OrderedJson& partials) { project_scanner().meta_update(partials); }
util::OrderedJson scan_meta_snapshot() { return project_scanner().meta_snapshot(); }
bool start_project_scan_background(bool force, bool full) { return project_scanner().start_background(force, full); }
BackgroundScanStatus project_scan_background_status() { return project_scanner().background_status(); }
std::optional<ProjectIndexFile> read_project_index_cache() { return project_scanner().read_index_cache(); }
BeatRowsPtr load_project_index_cache_into_memory() { return project_scanner().load_index_cache_into_memory(); }
bool scan_path_is_excluded(std::string_view folder_name, std::string_view rel_path) {
  return project_scanner().path_is_excluded(folder_name, rel_path);
}

util::OrderedJson initial_scan_meta() {
  util::OrderedJson m = util::OrderedJson::object();
  m["last_scan_started_at"] = nullptr;
  m["last_scan_completed_at"] = nullptr;
  m["last_scan_duration_ms"] = 0;
  m["scan_mode"] = "idle";
  m["scan_status"] = "";
  m["scan_paths"] = util::OrderedJson::array();
  for (const char* k : {"projects_indexed", "new_projects", "updated_projects", "project_folders_checked",
                        "project_folders_skipped", "unmatched_projects", "duplicate_projects", "duplicate_groups",
                        "audio_dirs_checked", "audio_dirs_reused", "audio_files_indexed"})
    m[k] = 0;
  return m;
}

std::string format_scan_status(const util::OrderedJson& meta) {
  const std::string mode = meta_text(meta, "scan_mode");
  if (mode == "incremental") {
    std::vector<std::string> parts;
    parts.push_back("Checked " + std::to_string(meta_int(meta, "project_folders_checked")) + " folders");
    if (int64_t s = meta_int(meta, "project_folders_skipped")) parts.push_back("skipped " + std::to_string(s) + " unchanged");
    if (int64_t n = meta_int(meta, "new_projects")) parts.push_back("found " + std::to_string(n) + " new");
    if (int64_t u = meta_int(meta, "updated_projects")) parts.push_back("updated " + std::to_string(u));
    return util::join(parts, ", ") + ".";
  }
  if (mode == "full")
    return "Verified " + std::to_string(meta_int(meta, "projects_indexed")) + " projects in " +
           std::to_string(meta_int(meta, "last_scan_duration_ms")) + " ms.";
  return meta_text(meta, "scan_status");
}

std::string find_cover_art(const std::string& folder_path, std::string_view project_base) {
  if (folder_path.empty() || !util::dir_exists(folder_path)) return "";
  platform::ListOptions opts;
  opts.want_stat = [](std::string_view name) { return is_image_file_name(name); };
  platform::DirListing listing = platform::list_directory(folder_path, opts);
  if (!listing.ok) {
    if (!listing.not_found)
      util::log_runtime("_find_cover_art: scanning '" + folder_path + "' failed: " + listing.error, "warning");
    return "";
  }
  return CoverIndex(listing.entries).find(folder_path, project_base);
}

std::string project_folder_key(std::string_view path) { return norm_project_path(path); }

std::string project_row_key(const BeatRow& row) { return norm_project_path(row.flp_path); }

std::tuple<BeatRows, int64_t, int64_t> merge_incremental_project_rows(const BeatRows& base, const BeatRows& scanned,
                                                                      const FolderKeys& candidate_dirs) {
  std::unordered_map<std::string, size_t> scanned_keys;
  scanned_keys.reserve(scanned.size());
  for (size_t i = 0; i < scanned.size(); ++i) scanned_keys.emplace(project_row_key(scanned[i]), i);

  std::unordered_map<std::string, const BeatRow*> base_by_key;
  base_by_key.reserve(base.size());
  BeatRows merged;
  merged.reserve(base.size() + scanned.size());
  for (const auto& b : base) {
    const std::string key = project_row_key(b);
    base_by_key.emplace(key, &b);
    if (scanned_keys.count(key)) continue;
    const std::string folder = b.folder.empty() ? util::dir_name(b.flp_path) : b.folder;
    if (candidate_dirs.count(project_folder_key(folder))) continue;
    merged.push_back(b);
  }
  int64_t added = 0, updated = 0;
  for (const auto& s : scanned) {
    auto it = base_by_key.find(project_row_key(s));
    if (it == base_by_key.end())
      ++added;
    else if (std::fabs(it->second->modified - s.modified) > 1.0)
      ++updated;
    merged.push_back(s);
  }
  return {std::move(merged), added, updated};
}

bool is_path_under_root(std::string_view child_path, std::string_view parent_root) {
  try {
    return util::is_path_under_root(child_path, parent_root);
  } catch (...) {
    return false;
  }
}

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
