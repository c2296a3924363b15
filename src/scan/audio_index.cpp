/*
 * Indexes the audio files under the configured export folders and builds the lookup structures
 * that match projects against them. AudioIndex::State publishes each finished index as an
 * immutable shared snapshot under cache_mu. Builds are serialised by a try-locked build_mu, and
 * flag_mu guards the running, requested, finished and reset counters that waiters and status read.
 * A build reuses the previous records of every directory whose signature is unchanged, and reset()
 * bumps a counter so that a build already under way does not publish. build_audio_index_lookup
 * turns an item list into token, folder and name indexes; AudioCandidateGatherer uses them with
 * per-call stamps to collect or score candidates without visiting any record twice in one call.
 */
#include "scan/audio_index.h"

#include "scan/similarity.h"
#include "settings/settings.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/thread.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <unordered_set>

namespace wrenly::scan {

namespace {

std::shared_ptr<const AudioIndexCache> empty_cache() {
  // A shared empty cache and item list let every reader dereference a snapshot without a null
  // check.
  static const auto empty = std::make_shared<const AudioIndexCache>();
  return empty;
}

AudioItemsPtr empty_items() {
  static const auto empty = std::make_shared<const AudioItems>();
  return empty;
}

// Truncates toward zero: 1.9 becomes 1 and -1.9 becomes -1.
int64_t whole(double v) { return static_cast<int64_t>(v); }  // toward zero, as int() does

}  // namespace

bool is_audio_file_name(std::string_view name) {
  std::string_view ext = split_ext(name);
  // Only extensions of 4 or 5 characters, as split_ext returns them, are compared against
  // AUDIO_EXTENSIONS, case-insensitively.
  if (ext.size() < 4 || ext.size() > 5) return false;
  std::string lower = util::to_lower_ascii(ext);
  return std::find(AUDIO_EXTENSIONS.begin(), AUDIO_EXTENSIONS.end(), lower) != AUDIO_EXTENSIONS.end();
}

// Trims each entry, drops blanks, and keeps only the first of the entries that share a
// lexical_key, in input order.
std::vector<std::string> clean_export_folders(const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& f : folders) {
    std::string t = util::trim(f);
    if (t.empty()) continue;
    if (!seen.insert(util::lexical_key(t)).second) continue;
    out.push_back(std::move(t));
  }
  return out;
}

// There is one entry per cleaned folder, in order. A missing folder keeps its mtime and size
// unset, so the folder appearing later changes the signature and invalidates the cache.
FolderSignature folder_signature(const std::vector<std::string>& clean_folders) {
  FolderSignature sig;
  sig.reserve(clean_folders.size());
  for (const auto& f : clean_folders) {
    FolderSignatureEntry e;
    e.resolved = util::resolve_path(f);
    util::FileStat st = util::stat_path(f);
    if (st.exists) {
      e.mtime = whole(st.mtime);
      e.size = static_cast<int64_t>(st.size);
    }
    sig.push_back(std::move(e));
  }
  return sig;
}

// ---------------------------------------------------------------------------------------------

struct AudioIndex::State {
  AudioIndexEnv env;
  util::Clock& clock;

  mutable std::mutex cache_mu;
  std::shared_ptr<const AudioIndexCache> cache = empty_cache();

  // Since it is only tried, a second builder never blocks here: build returns the current items,
  // and build_waiting waits on build_done instead.
  std::mutex build_mu;  // held by the one running build; only ever tried

  mutable std::mutex flag_mu;
  std::condition_variable build_done;
  bool running = false;       // a build holds build_mu
  // requested counts background threads from their start in start_background_build until their
  // done step, so a build is reported as running even before the thread holds build_mu.
  int requested = 0;          // background builds started and not yet ended
  uint64_t finished = 0;      // builds ended (any outcome)
  uint64_t resets = 0;        // reset() calls
  std::string last_error;

  // Falls back to the system clock when the environment supplies none.
  explicit State(AudioIndexEnv e) : env(std::move(e)), clock(env.clock ? *env.clock : util::system_clock()) {}

  std::vector<std::string> folders() const {
    // The settings' export folders are used only when the environment gives no folder source.
    if (env.export_folders) return clean_export_folders(env.export_folders());
    return clean_export_folders(settings::values()->export_folders);
  }

  std::shared_ptr<const AudioIndexCache> snapshot() const {
    std::lock_guard<std::mutex> lock(cache_mu);
    return cache;
  }

  bool valid(const AudioIndexCache& c, const FolderSignature& sig) const {
    // The cache is valid only with items, a stored signature equal to the current folders'
    // signature, and an age in [0, AUDIO_INDEX_CACHE_TTL).
    if (!c.items || !c.signature || *c.signature != sig) return false;
    const double age = clock.wall() - c.ts;
    // A clock set back must not keep an old index alive.
    return age >= 0 && age < AUDIO_INDEX_CACHE_TTL;
  }

  bool is_building() const {
    std::lock_guard<std::mutex> lock(flag_mu);
    return running || requested > 0;
  }

  struct Outcome {
    AudioItemsPtr items;
    bool ok = false;
    std::string error;
  };

  // Runs one build; the caller holds build_mu.
  Outcome run_locked(const std::vector<std::string>& folders, const FolderSignature& sig) {
    // The reset count is captured when the build starts; the result is published only if no
    // reset() happened during the build.
    uint64_t resets_at_start;
    {
      std::lock_guard<std::mutex> lock(flag_mu);
      running = true;
      last_error.clear();
      resets_at_start = resets;
    }
    // The previous snapshot feeds directory reuse and is also the fallback returned if the build
    // fails.
    const std::shared_ptr<const AudioIndexCache> prev = snapshot();
    Outcome out;
    try {
      auto fresh = walk_folders(folders, sig, *prev);
      out.items = fresh->items;
      out.ok = true;
      std::lock_guard<std::mutex> flags(flag_mu);
      // flag_mu is taken before cache_mu here and in reset(), the same order in both places.
      if (resets == resets_at_start) {  // a reset meanwhile wins: its empty state stays
        std::lock_guard<std::mutex> lock(cache_mu);
        cache = std::move(fresh);
      } else {
        // The fresh items still go back to this caller, but the cache keeps the empty state the
        // reset left.
        out.ok = false;
      }
    } catch (const std::exception& e) {
      out.error = e.what();
    } catch (...) {
      out.error = "unknown error";
    }
    if (!out.error.empty()) {
      util::log_runtime("Audio index build failed: " + out.error, "warning");
      // On failure the caller receives the previous items, or the empty list, and the cache is
      // left as it was.
      out.items = prev->items ? prev->items : empty_items();
    }
    {
      std::lock_guard<std::mutex> lock(flag_mu);
      if (!out.error.empty()) last_error = out.error;
      running = false;
      // finished advances on every outcome, which is what build_waiting's waiters wait for.
      ++finished;
    }
    build_done.notify_all();
    return out;
  }

  // Walks each existing folder, computes a signature for every visited directory, and either
  // copies that directory's previous records or lists its audio files afresh. The result carries
  // the new directory signatures, so the next build can reuse the unchanged ones.
  std::shared_ptr<const AudioIndexCache> walk_folders(const std::vector<std::string>& folders,
                                                      const FolderSignature& sig, const AudioIndexCache& prev) {
    // The previous records by resolved directory.
    std::unordered_map<std::string, std::vector<AudioMetaPtr>> prev_by_dir;
    if (prev.items) {
      for (const auto& rec : *prev.items) {
        // Old records are grouped by their resolved folder, resolving the folder path when none
        // was stored.
        const std::string& key = rec->folder_realpath.empty() ? util::resolve_path(rec->folder) : rec->folder_realpath;
        prev_by_dir[key].push_back(rec);
      }
    }

    auto items = std::make_shared<AudioItems>();
    auto result = std::make_shared<AudioIndexCache>();
    AudioIndexStats stats;
    // A file reachable through two configured folders, or through a link, is indexed once; the
    // first occurrence in folder order wins.
    std::unordered_set<std::string> taken;  // resolved file paths already indexed in this build

    platform::ListOptions opts;
    // Only audio names are stat-ed; other entries come back without sizes or times.
    opts.want_stat = [](std::string_view name) { return is_audio_file_name(name); };
    decltype(env.walk) walk = env.walk;
    if (!walk) {
      walk = [](const std::string& root, const std::function<void(platform::WalkDir&)>& visit,
                const platform::ListOptions& o) { return platform::walk_tree(root, visit, o); };
    }

    for (const auto& folder : folders) {
      if (!util::dir_exists(folder)) continue;
      const std::string root_real = util::resolve_path(folder);
      // Resolved paths of the directories still to visit. Directory links are never descended, so a
      // child's resolved path is its parent's joined with its name.
      std::unordered_map<std::string, std::string> pending_real;
      // The first visit is the root itself, whose resolved path was computed once above.
      bool first = true;
      walk(folder,
           [&](platform::WalkDir& dir) {
             std::string dir_real;
             if (first) {
               dir_real = root_real;
               first = false;
             } else {
               auto it = pending_real.find(dir.path);
               // A directory the parent did not register is resolved directly.
               dir_real = it != pending_real.end() ? std::move(it->second) : util::resolve_path(dir.path);
               if (it != pending_real.end()) pending_real.erase(it);
             }
             // Hidden folders are never indexed; the rest in name order (listing order differs by system).
             dir.descend.erase(std::remove_if(dir.descend.begin(), dir.descend.end(),
                                              [](const std::string& n) { return !n.empty() && n[0] == '.'; }),
                               dir.descend.end());
             // Sorting the names fixes the order in which pending subdirectories are registered,
             // whatever order the system lists them in.
             std::sort(dir.descend.begin(), dir.descend.end());
             for (const auto& name : dir.descend)
               pending_real[platform::join_path(dir.path, name)] = platform::join_path(dir_real, name);

             ++stats.audio_dirs_checked;
             std::vector<const platform::DirEntry*> audio;
             DirSignature ds;
             for (const auto& e : dir.entries) {
               if (e.is_dir || !is_audio_file_name(e.name)) continue;
               audio.push_back(&e);
               ++ds.audio_files;
               if (e.has_stat) {
                 ds.newest_mtime = std::max(ds.newest_mtime, whole(e.mtime));
                 ds.total_size += static_cast<int64_t>(e.size);
               }
             }
             // The signature combines the audio file count, the newest whole-second mtime, the
             // total size and the directory's own mtime; a change in any of them forces a
             // re-listing.
             ds.dir_mtime = whole(dir.mtime);
             result->dir_signatures[dir_real] = ds;

             auto prev_sig = prev.dir_signatures.find(dir_real);
             // Records are reused only when the signature matches and the previous build kept
             // records for that directory; an empty previous group is listed again and counted as
             // changed.
             if (prev_sig != prev.dir_signatures.end() && prev_sig->second == ds) {
               auto group = prev_by_dir.find(dir_real);
               if (group != prev_by_dir.end() && !group->second.empty()) {
                 for (const auto& rec : group->second)
                   if (taken.insert(rec->realpath()).second) items->push_back(rec);
                 ++stats.audio_dirs_reused;
                 return;
               }
             }
             ++stats.audio_dirs_changed;
             std::sort(audio.begin(), audio.end(),
                       [](const platform::DirEntry* a, const platform::DirEntry* b) { return a->name < b->name; });
             for (const platform::DirEntry* e : audio) {
               std::string path = platform::join_path(dir.path, e->name);
               // Only links are resolved through the file system; other entries get the
               // directory's resolved path joined with their name.
               std::string real = e->is_link ? util::resolve_path(path) : platform::join_path(dir_real, e->name);
               if (taken.count(real)) continue;
               // A file skipped here is not put into `taken`, so another path to the same file can
               // still index it.
               if (!e->has_stat) continue;  // vanished between listing and stat
               taken.insert(real);
               items->push_back(std::make_shared<const AudioMeta>(
                   make_audio_meta(std::move(path), dir.path, std::move(real), dir_real, e->name, e->size, e->mtime)));
               ++stats.audio_files_indexed;
             }
           },
           opts);
    }

    result->items = std::move(items);
    // The timestamp is taken when the walk ends, so the cache age counts from the finished build.
    result->ts = clock.wall();
    result->signature = sig;
    result->last_stats = stats;
    return result;
  }

  AudioItemsPtr build(bool force) {
    const std::vector<std::string> f = folders();
    const FolderSignature sig = folder_signature(f);
    auto current = snapshot();
    // A valid cache is returned unless the build is forced. When another build holds build_mu, the
    // current items come back at once instead of waiting.
    if (!force && valid(*current, sig)) return current->items;
    std::unique_lock<std::mutex> lock(build_mu, std::try_to_lock);
    if (!lock.owns_lock()) return current->items ? current->items : empty_items();
    return run_locked(f, sig).items;
  }

  AudioIndexBuild build_waiting(bool force) {
    // finished is read before the cache is checked, so a build that ends between the check and the
    // wait is seen and the wait does not block.
    for (;;) {
      uint64_t finished_before;
      {
        std::lock_guard<std::mutex> lock(flag_mu);
        finished_before = finished;
      }
      const std::vector<std::string> f = folders();
      const FolderSignature sig = folder_signature(f);
      auto current = snapshot();
      if (!force && valid(*current, sig)) return {current->items, true, {}};
      std::unique_lock<std::mutex> lock(build_mu, std::try_to_lock);
      if (lock.owns_lock()) {
        Outcome o = run_locked(f, sig);
        // ok is false when the build failed and also when a reset arrived during it.
        return {o.items ? o.items : empty_items(), o.ok, o.error};
      }
      // Another build runs: wait for it to end, then take its result if it is usable.
      std::unique_lock<std::mutex> flags(flag_mu);
      build_done.wait(flags, [&] { return finished != finished_before; });
      // After another build has ended its result is accepted if it is valid; otherwise the loop
      // builds again.
      force = false;
    }
  }
};

AudioIndex::AudioIndex(AudioIndexEnv env) : state_(std::make_shared<State>(std::move(env))) {}
AudioIndex::~AudioIndex() = default;

FolderSignature AudioIndex::signature_current() const { return folder_signature(state_->folders()); }

bool AudioIndex::cached_valid() const { return state_->valid(*state_->snapshot(), signature_current()); }

AudioItemsPtr AudioIndex::build(bool force) { return state_->build(force); }

AudioIndexBuild AudioIndex::build_waiting(bool force) { return state_->build_waiting(force); }

bool AudioIndex::start_background_build() {
  // Nothing starts when the cache is still valid, no folders are configured, or a build is already
  // running or requested.
  if (cached_valid()) return false;
  if (state_->folders().empty()) return false;
  {
    std::lock_guard<std::mutex> lock(state_->flag_mu);
    if (state_->running || state_->requested > 0) return false;
    // requested is raised under the lock before the spawn, so two callers cannot both start a
    // thread.
    ++state_->requested;
  }
  std::shared_ptr<State> st = state_;  // the thread keeps the state alive
  auto done = [st] {
    {
      std::lock_guard<std::mutex> lock(st->flag_mu);
      --st->requested;
    }
    st->build_done.notify_all();
  };
  try {
    util::spawn_thread(AUDIO_INDEX_THREAD_NAME, [st, done] {
      util::lower_current_thread_priority();  // background work: the window comes first
      try {
        // Background builds are forced, because the cache was found invalid just before.
        st->build(true);
      } catch (const std::exception& e) {
        util::log_runtime(std::string("Background audio index build failed: ") + e.what(), "error");
      } catch (...) {
        util::log_runtime("Background audio index build failed: unknown error", "error");
      }
      done();
    });
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Background audio index build failed: ") + e.what(), "error");
    // When the thread cannot be spawned, done() undoes the request so that building() and status()
    // do not stay true.
    done();
    return false;
  }
  return true;
}

void AudioIndex::reset() {
  // Counting the reset stops a build already in flight from publishing over the empty cache.
  std::lock_guard<std::mutex> flags(state_->flag_mu);
  ++state_->resets;
  std::lock_guard<std::mutex> lock(state_->cache_mu);
  state_->cache = empty_cache();
}

std::shared_ptr<const AudioIndexCache> AudioIndex::snapshot() const { return state_->snapshot(); }

AudioItemsPtr AudioIndex::items() const {
  auto c = state_->snapshot();
  return c->items ? c->items : empty_items();
}

bool AudioIndex::building() const { return state_->is_building(); }

AudioIndexStatus AudioIndex::status() const {
  AudioIndexStatus s;
  auto c = state_->snapshot();
  // ready requires at least one item; valid re-checks the signature against the folders as they
  // are now.
  s.ready = c->items && !c->items->empty();
  s.items = c->items ? c->items->size() : 0;
  s.valid = state_->valid(*c, signature_current());
  s.last_stats = c->last_stats;
  {
    std::lock_guard<std::mutex> lock(state_->flag_mu);
    s.building = state_->running || state_->requested > 0;
    s.last_error = state_->last_error;
  }
  return s;
}

AudioIndex& audio_index() {
  static AudioIndex* index = [] {
    auto* idx = new AudioIndex();  // never destroyed: its thread may still run at exit
    // The folders-changed hook is registered once, when the index is first used.
    app::add_hook(app::Hook::FoldersChanged, "audio index reset", [idx] { idx->reset(); });
    return idx;
  }();
  return *index;
}

// Calling this forces that first use, and with it the hook registration.
void register_audio_index_hooks() { (void)audio_index(); }

FolderSignature audio_index_signature_current() { return audio_index().signature_current(); }
bool cached_audio_index_valid() { return audio_index().cached_valid(); }
AudioItemsPtr build_audio_index(bool force) { return audio_index().build(force); }
AudioIndexBuild build_audio_index_waiting(bool force) { return audio_index().build_waiting(force); }
bool start_audio_index_background_build() { return audio_index().start_background_build(); }
void reset_audio_index() { audio_index().reset(); }
AudioIndexStatus audio_index_status() { return audio_index().status(); }

// ---------------------------------------------------------------------------------------------

namespace {

// A title token: not generic and at least 3 characters. A file sharing none of them with a project
// has no name evidence unless the two names are equal or very similar.
bool is_title_token(TokenId id) { return !token_id_generic(id) && token_id_length(id) >= 3; }

// Whether a name can be equal or "very similar" to the project's, from its length and character
// counts alone (upper bounds of the similarity).
bool may_be_very_similar(const NameForms& proj, const AudioLookup::WeakName& n) {
  // An incomplete compact name cannot be screened, so it is kept.
  if (!n.complete) return true;
  const size_t lp = proj.core_or_loose().size(), la = n.len;
  if (lp == 0 || la == 0) return false;  // the similarity only counts between two non-empty names
  // The cheap length bound is checked first; when the character counts are unusable, the name is
  // kept.
  if (similarity_length_bound(lp, la) < VERY_SIMILAR_RATIO) return false;
  if (!proj.counts_valid || !n.counts_valid) return true;
  size_t common = 0;
  for (size_t k = 0; k < n.counts.size(); ++k) common += std::min<size_t>(proj.char_counts[k], n.counts[k]);
  // Example: lengths 10 and 8 with 7 characters in common give 14 / 18 ≈ 0.78, which is compared
  // against VERY_SIMILAR_RATIO.
  return 2.0 * static_cast<double>(common) / static_cast<double>(lp + la) >= VERY_SIMILAR_RATIO;
}

AudioLookup::WeakName weak_name(uint32_t name, const detail::CompactName& c) {
  AudioLookup::WeakName w;
  w.name = name;
  w.len = c.name_len;
  w.complete = c.complete;
  w.counts_valid = c.counts_valid;
  for (size_t k = 0; k < w.counts.size(); ++k) {
    // Counts are stored as uint8_t: a count of 300 is kept as 255 and clears counts_valid, so
    // clamped counts are never used for screening.
    if (c.char_counts[k] > UINT8_MAX) w.counts_valid = false;
    w.counts[k] = static_cast<uint8_t>(std::min<uint16_t>(c.char_counts[k], UINT8_MAX));
  }
  return w;
}

}  // namespace

std::shared_ptr<const AudioLookup> build_audio_index_lookup(AudioItemsPtr items) {
  auto lookup = std::make_shared<AudioLookup>();
  // A null item list is indexed as an empty one.
  lookup->items = items ? std::move(items) : empty_items();
  const AudioItems& list = *lookup->items;
  lookup->by_token.reserve(list.size());
  lookup->keys.resize(list.size());
  lookup->briefs.resize(list.size());
  lookup->name_of.resize(list.size());
  std::unordered_map<std::string, uint32_t> name_ids;
  name_ids.reserve(list.size());
  std::string name_key;
  // The signature mixes every record's resolved-path hash, size and millisecond mtime into a hash
  // seeded with the record count, so a change in any of these changes it.
  uint64_t h = 0xcbf29ce484222325ULL ^ list.size();
  for (const auto& rec : list) {
    if (!rec) continue;
    h = (h ^ std::hash<std::string>{}(rec->realpath())) * 0x100000001b3ULL;
    h = (h ^ rec->size_bytes) * 0x100000001b3ULL;
    h = (h ^ static_cast<uint64_t>(rec->modified() * 1000)) * 0x100000001b3ULL;
  }
  lookup->signature = h;
  for (uint32_t i = 0; i < list.size(); ++i) {
    const AudioMeta& rec = *list[i];
    // by_token maps each token to the indices of the records whose id_set holds it.
    for (TokenId id : rec.forms.id_set) lookup->by_token[id].push_back(i);
    // by_folder holds only records with a resolved folder, while folder_ids gives every folder
    // path (the empty one included) a dense id in order of first appearance: 0, 1, 2 and so on.
    if (!rec.folder_realpath.empty()) {
      auto it = lookup->by_folder.find(std::string_view(rec.folder_realpath));
      if (it == lookup->by_folder.end()) it = lookup->by_folder.emplace(rec.folder_realpath, std::vector<uint32_t>{}).first;
      it->second.push_back(i);
    }
    AudioLookup::Key& key = lookup->keys[i];
    auto fid = lookup->folder_ids.find(std::string_view(rec.folder_realpath));
    if (fid == lookup->folder_ids.end()) {
      fid = lookup->folder_ids.emplace(rec.folder_realpath, static_cast<uint32_t>(lookup->folder_ids.size())).first;
      lookup->folder_records.emplace_back();
    }
    key.folder_id = fid->second;
    lookup->folder_records[key.folder_id].push_back(i);
    key.name = detail::compact_name(rec);
    // Briefs keep each record's folder id and mtime, so score_name can bound a whole name group
    // without touching the records.
    lookup->briefs[i] = {key.folder_id, key.name.modified};
    // The name: loose and core name decide every name-only part of a score.
    name_key.assign(rec.forms.loose).push_back('\0');
    name_key.append(rec.forms.core);
    auto [nid, fresh] = name_ids.try_emplace(name_key, static_cast<uint32_t>(lookup->name_records.size()));
    // A name is registered under its title tokens only when first seen, so each name appears once
    // in a token's list.
    if (fresh) {
      lookup->name_records.emplace_back();
      for (TokenId id : rec.forms.id_set)
        if (is_title_token(id)) lookup->names_by_token[id].push_back(nid->second);
    }
    lookup->name_of[i] = nid->second;
    lookup->name_records[nid->second].push_back(i);
  }
  // Each non-title token gets its names (one entry per name, from its first record) ordered by
  // length; the stable sort keeps record order among equal lengths, so gather_scored can
  // binary-search a length window.
  for (const auto& [id, records] : lookup->by_token) {
    if (is_title_token(id)) continue;
    std::vector<AudioLookup::WeakName> by_len;
    for (uint32_t i : records)
      if (lookup->name_records[lookup->name_of[i]].front() == i)
        by_len.push_back(weak_name(lookup->name_of[i], lookup->keys[i].name));
    std::stable_sort(by_len.begin(), by_len.end(),
                     [](const AudioLookup::WeakName& x, const AudioLookup::WeakName& y) { return x.len < y.len; });
    lookup->weak_by_length.emplace(id, std::move(by_len));
  }
  return lookup;
}

AudioCandidateGatherer::AudioCandidateGatherer(std::shared_ptr<const AudioLookup> lookup) : lookup_(std::move(lookup)) {
  if (lookup_) {
    // A slot equal to stamp_ marks an index already visited in the current call.
    seen_.assign(lookup_->items->size(), 0);
    name_seen_.assign(lookup_->name_records.size(), 0);
  }
}

bool AudioCandidateGatherer::next_stamp() {
  if (!lookup_) return false;
  // Stamps spare a clear of both arrays on every call. When the stamp wraps to 0 they are cleared
  // and numbering restarts at 1, because 0 is the never-marked value.
  if (++stamp_ == 0) {  // wrapped: forget every old mark
    std::fill(seen_.begin(), seen_.end(), 0);
    std::fill(name_seen_.begin(), name_seen_.end(), 0);
    stamp_ = 1;
  }
  return true;
}

void AudioCandidateGatherer::add(uint32_t index) {
  if (seen_[index] == stamp_) return;
  seen_[index] = stamp_;
  out_.push_back((*lookup_->items)[index].get());
}

const std::vector<const AudioMeta*>& AudioCandidateGatherer::gather(const std::vector<TokenId>& proj_tokens,
                                                                    std::string_view folder_realpath) {
  // Candidates come in project-token order, then from the folder. The returned vector is a member
  // and is overwritten by the next call.
  out_.clear();
  if (!next_stamp()) return out_;
  for (TokenId id : proj_tokens) {
    auto it = lookup_->by_token.find(id);
    if (it == lookup_->by_token.end()) continue;
    for (uint32_t i : it->second) add(i);
  }
  if (!folder_realpath.empty()) {
    auto it = lookup_->by_folder.find(folder_realpath);
    if (it != lookup_->by_folder.end())
      for (uint32_t i : it->second) add(i);
  }
  return out_;
}

// One record: the compact copy settles most without touching the record itself.
void AudioCandidateGatherer::score_record(uint32_t i, const NameForms& proj, uint32_t proj_folder_id,
                                          std::optional<double> proj_mtime, double min_score, ScoreCounters* counters,
                                          detail::NamePairMemo* memo) {
  const AudioLookup& lk = *lookup_;
  const bool same_folder = lk.keys[i].folder_id == proj_folder_id;
  // A pruned record counts as both scored and pruned; the full score runs only when the compact
  // copy says the threshold may be reached.
  if (!detail::may_reach_score(proj, lk.keys[i].name, same_folder, proj_mtime, min_score)) {
    if (counters) {
      ++counters->scored;
      ++counters->pruned;
    }
    return;
  }
  const AudioMeta& rec = *(*lk.items)[i];
  if (auto r = detail::score_audio_match_at_least(proj, rec, same_folder, proj_mtime, min_score, counters, memo)) {
    // scored_index_ stays parallel to scored_ and supplies the tie-break when the results are
    // ordered.
    scored_.push_back({&rec, *r});
    scored_index_.push_back(i);
  }
}

// The records of one name not scored yet: when even the best of them (in the project's folder if
// any is, the closest date) cannot reach min_score, none is looked at; otherwise each is scored,
// the name's ratio computed at most once.
void AudioCandidateGatherer::score_name(uint32_t name, const NameForms& proj, uint32_t proj_folder_id,
                                        std::optional<double> proj_mtime, double min_score, ScoreCounters* counters) {
  const AudioLookup& lk = *lookup_;
  const std::vector<uint32_t>& records = lk.name_records[name];
  bool any_same_folder = false;
  std::optional<double> best_days;
  size_t waiting = 0;
  // Example: with a project mtime of 0 and unseen records at 86400 and 259200, best_days is 1; a
  // record already seen neither counts as waiting nor feeds the bound.
  for (uint32_t i : records) {
    if (seen_[i] == stamp_) continue;
    ++waiting;
    const AudioLookup::Brief& b = lk.briefs[i];
    any_same_folder = any_same_folder || b.folder_id == proj_folder_id;
    if (proj_mtime) {
      const double d = std::fabs(b.modified - *proj_mtime) / 86400.0;
      if (!best_days || d < *best_days) best_days = d;
    }
  }
  if (waiting == 0) return;
  // Every record of the name shares it, so the first record's compact name stands for all of them.
  if (!detail::may_reach_score_within(proj, lk.keys[records.front()].name, any_same_folder, best_days, min_score)) {
    if (counters) {
      counters->scored += waiting;
      counters->pruned += waiting;
    }
    return;
  }
  // The memo is shared by the records of this name, so the name ratio is computed at most once.
  detail::NamePairMemo memo;
  for (uint32_t i : records) {
    if (seen_[i] == stamp_) continue;
    seen_[i] = stamp_;
    score_record(i, proj, proj_folder_id, proj_mtime, min_score, counters, &memo);
  }
}

const std::vector<ScoredCandidate>& AudioCandidateGatherer::gather_scored(const NameForms& proj,
                                                                         std::string_view folder_realpath,
                                                                         std::optional<double> proj_mtime,
                                                                         double min_score, ScoreCounters* counters) {
  scored_.clear();
  scored_index_.clear();
  if (!next_stamp()) return scored_;
  const AudioLookup& lk = *lookup_;
  // It stays UINT32_MAX when the folder path has no id, so no record counts as being in the same
  // folder.
  uint32_t proj_folder_id = UINT32_MAX;
  if (auto it = lk.folder_ids.find(folder_realpath); it != lk.folder_ids.end()) proj_folder_id = it->second;

  // Without evidence no file outside the folder reaches a threshold above this: screening is safe.
  if (!(min_score > MAX_SCORE_WITHOUT_EVIDENCE)) {
    auto score = [&](uint32_t i) {
      if (seen_[i] == stamp_) return;
      seen_[i] = stamp_;
      score_record(i, proj, proj_folder_id, proj_mtime, min_score, counters, nullptr);
    };
    for (TokenId id : proj.token_ids) {
      auto it = lk.by_token.find(id);
      if (it == lk.by_token.end()) continue;
      for (uint32_t i : it->second) score(i);
    }
    if (auto it = lk.by_folder.find(folder_realpath); !folder_realpath.empty() && it != lk.by_folder.end())
      for (uint32_t i : it->second) score(i);
    return scored_;
  }

  // The records worth scoring: those in the project's folder, those sharing a title token, and
  // among the rest (generic or short tokens only, elsewhere) those whose name may be equal or very
  // similar to the project's: of a plausible length first, then by character counts. Names are
  // looked at once for all their records.
  if (auto it = lk.by_folder.find(folder_realpath); !folder_realpath.empty() && it != lk.by_folder.end())
    for (uint32_t i : it->second) {
      seen_[i] = stamp_;
      score_record(i, proj, proj_folder_id, proj_mtime, min_score, counters, nullptr);
    }
  picked_names_.clear();
  // Each name is picked once per call, even when several tokens lead to it.
  auto pick = [&](uint32_t name) {
    if (name_seen_[name] == stamp_) return;
    name_seen_[name] = stamp_;
    picked_names_.push_back(name);
  };
  for (TokenId id : proj.id_set) {
    if (!is_title_token(id)) continue;
    if (auto it = lk.names_by_token.find(id); it != lk.names_by_token.end())
      for (uint32_t n : it->second) pick(n);
  }
  const size_t lp = proj.core_or_loose().size();
  // 2 * min(lp, la) / (lp + la) >= VERY_SIMILAR_RATIO bounds la to this window (one spare each side).
  const double r = VERY_SIMILAR_RATIO;
  // Example: with r = 0.5 and lp = 12, lo_len is floor(4) - 1 = 3 and hi_len is ceil(36) + 1 = 37;
  // when lp is 0, lo_len is clamped to 0.
  const size_t lo_len = static_cast<size_t>(std::max(0.0, std::floor(static_cast<double>(lp) * r / (2.0 - r)) - 1));
  const size_t hi_len = static_cast<size_t>(std::ceil(static_cast<double>(lp) * (2.0 - r) / r) + 1);
  using WeakName = AudioLookup::WeakName;
  for (TokenId id : proj.id_set) {
    if (is_title_token(id)) continue;
    auto it = lk.weak_by_length.find(id);
    if (it == lk.weak_by_length.end()) continue;
    const std::vector<WeakName>& names = it->second;
    // Names outside [lo_len, hi_len] are counted as screened without being looked at.
    auto first = std::lower_bound(names.begin(), names.end(), lo_len,
                                  [](const WeakName& n, size_t len) { return n.len < len; });
    auto last = std::upper_bound(first, names.end(), hi_len, [](size_t len, const WeakName& n) { return len < n.len; });
    if (counters) counters->screened += static_cast<uint64_t>(names.size() - static_cast<size_t>(last - first));
    for (auto p = first; p != last; ++p) {
      const uint32_t n = p->name;
      if (name_seen_[n] == stamp_) continue;
      if (may_be_very_similar(proj, *p)) {
        pick(n);
        continue;
      }
      // A name inside the window that fails the character-count bound is screened, and its records
      // are not scored through this token.
      if (counters) ++counters->screened;
      // A record of the project's own folder is scored whatever its name (reached above, unless
      // the folder has no path).
      if (folder_realpath.empty())
        for (uint32_t i : lk.name_records[n])
          if (seen_[i] != stamp_ && lk.keys[i].folder_id == proj_folder_id) {
            seen_[i] = stamp_;
            score_record(i, proj, proj_folder_id, proj_mtime, min_score, counters, nullptr);
          }
    }
  }
  // Picked names are scored last; records already scored through the folder are skipped by their
  // marks.
  for (uint32_t n : picked_names_) score_name(n, proj, proj_folder_id, proj_mtime, min_score, counters);

  // The kept ones in gather order: by the first project token (in the project's order) that the
  // record holds, then by position; records reached only through the folder last.
  if (scored_.size() > 1) {
    std::vector<std::pair<std::pair<size_t, uint32_t>, size_t>> order;
    order.reserve(scored_.size());
    for (size_t k = 0; k < scored_.size(); ++k) {
      const std::vector<TokenId>& ids = scored_[k].audio->forms.id_set;
      size_t first_token = proj.token_ids.size();
      for (size_t p = 0; p < proj.token_ids.size(); ++p) {
        if (std::binary_search(ids.begin(), ids.end(), proj.token_ids[p])) {
          first_token = p;
          break;
        }
      }
      order.push_back({{first_token, scored_index_[k]}, k});
    }
    std::sort(order.begin(), order.end());
    std::vector<ScoredCandidate> sorted;
    sorted.reserve(scored_.size());
    for (const auto& o : order) sorted.push_back(scored_[o.second]);
    scored_.swap(sorted);
  }
  return scored_;
}

std::vector<const AudioMeta*> gather_audio_candidates(const AudioLookup* lookup,
                                                      const std::vector<std::string>& proj_tokens,
                                                      std::string_view folder_realpath) {
  if (!lookup) return {};
  std::vector<TokenId> ids;
  // Tokens unknown to find_token are dropped.
  for (const auto& t : proj_tokens)
    if (auto id = find_token(t)) ids.push_back(*id);
  // The gatherer needs shared ownership only to keep the records alive; the caller does that here.
  std::shared_ptr<const AudioLookup> view(std::shared_ptr<const AudioLookup>{}, lookup);
  AudioCandidateGatherer g(view);
  // The returned vector is a copy of the gatherer's member, so it stays valid after the gatherer
  // is destroyed.
  return g.gather(ids, folder_realpath);
}

}  // namespace wrenly::scan
