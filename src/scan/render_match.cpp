/*
 * Builds the list of audio files shown with one project row. The Collector gathers candidates in a
 * fixed order: files the user linked, files beside the project, then export-folder candidates.
 * finish() sorts them, makes the first matched file the primary render, and counts or claims the
 * rest. match_project trims weak files, while all_project_audio keeps every one. read_folder_audio
 * reads and fingerprints a folder's audio once, and MatchMemo keeps earlier rows by project path
 * behind a mutex.
 */
#include "scan/render_match.h"

#include "scan/groups.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>

namespace wrenly::scan {

namespace {

// A file about to be listed, with what orders it.
struct Candidate {
  ExportEntry entry;
  int source_rank = 1;  // 0: linked by the user
  std::string lower_name;
  size_t order = 0;
};

// Order is rank, then matched first, higher score, lower-cased name, then insertion order. That
// last key makes the order total, so std::sort (which is unstable) gives the same list every time.
bool candidate_before(const Candidate& a, const Candidate& b) {
  if (a.source_rank != b.source_rank) return a.source_rank < b.source_rank;
  if (a.entry.matched != b.entry.matched) return a.entry.matched;
  if (a.entry.match_score != b.entry.match_score) return a.entry.match_score > b.entry.match_score;
  if (a.lower_name != b.lower_name) return a.lower_name < b.lower_name;
  return a.order < b.order;
}

// A render of another version of the project: always listed with it, never its render. (A file
// that states another tempo is another beat: at most a weak entry.)
bool other_version(std::string_view label) { return label == LABEL_DIFFERENT_VERSION; }

uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ULL; }

// Collects a project's candidates; `complete` keeps every one (the on-demand list).
class Collector {
 public:
  Collector(const ProjectToMatch& p, bool complete, MatchCounters& counters)
      : p_(p), complete_(complete), counters_(counters) {}

  // Each linked file gets rank 0 and score 999.0, so it sorts ahead of every other source. Paths
  // without audio metadata or no longer on disk are skipped, and repeats by resolved path are
  // dropped.
  void linked() {
    if (!p_.linked) return;
    for (const auto& path : *p_.linked) {
      std::optional<AudioMeta> meta = audio_meta_from_path(path);
      if (!meta || !util::file_exists(path)) continue;
      const std::string& real = meta->realpath();
      if (std::find(linked_.begin(), linked_.end(), real) != linked_.end()) continue;
      linked_.push_back(real);
      ExportEntry e = make_export_entry(*meta, true, LABEL_LINKED, 999.0, "manual");
      e.is_version_render = true;
      add(std::move(e), 0);
    }
  }

  // Files beside the project. Without name evidence a file scores at most
  // MAX_SCORE_WITHOUT_EVIDENCE: such files are only counted, settled by cheap bounds.
  void local(const std::string& proj_core) {
    const FolderAudio& fa = *p_.audio;
    for (size_t i = 0; i < fa.local.size(); ++i) {
      const AudioMeta& a = fa.local[i];
      if (is_linked(a.realpath())) continue;
      ++counters_.local_audio;
      std::optional<MatchResult> r;
      // In complete mode every local file is scored. Otherwise may_reach_score bounds a file
      // cheaply first, and only a file that could reach kWeakCeiling is fully scored; the rest get
      // no result and are counted as omitted.
      if (complete_) {
        r = score_audio_match(*p_.forms, a, *p_.folder_real, p_.mtime, &counters_.scores);
      } else if (detail::may_reach_score(*p_.forms, fa.compact[i], true, p_.mtime, kWeakCeiling)) {
        r = detail::score_audio_match_at_least(*p_.forms, a, true, p_.mtime, kWeakCeiling, &counters_.scores);
      }
      if (!r) {
        ++omitted_;
        continue;
      }
      ExportEntry e = make_export_entry(a, r->matched, r->label, r->score, "local");
      e.is_version_render = is_same_song_render(a, proj_core, *p_.folder_real);
      // Files that are neither matched nor another version's render go to evidence_, where
      // finish() lists only the best OTHER_AUDIO_EVIDENCE_LIMIT of them.
      const bool listed = complete_ || r->matched || other_version(r->label);
      if (listed) {
        add(std::move(e), 1);
      } else {
        evidence_.push_back(make(std::move(e), 1));
      }
    }
  }

  // Export-folder candidates from the keep score on.
  void exports(AudioCandidateGatherer& gatherer, const std::string& proj_core) {
    // counters_.scores.screened is shared across projects, so only the difference from this gather
    // is added to counters_.screened.
    const size_t screened_before = counters_.scores.screened;
    for (const ScoredCandidate& sc : gatherer.gather_scored(*p_.forms, *p_.folder_real, p_.mtime, AUDIO_KEEP_SCORE,
                                                            &counters_.scores)) {
      const AudioMeta* rec = sc.audio;
      const MatchResult& r = sc.result;
      // Linked files and files beside the project were already taken by linked() and local(), so
      // each file is listed at most once.
      if (is_linked(rec->realpath()) || p_.audio->reals.count(rec->realpath())) continue;
      if (is_rd_staging_artifact(rec->filename())) continue;
      ++counters_.export_candidates;
      const bool strong = r.matched || other_version(r.label);
      // Outside complete mode a weak candidate is remembered as claimed, so it never becomes an
      // audio-only row. It is counted in omitted_.
      if (!strong && !complete_) {
        claimed_.push_back(rec->file);
        ++omitted_;
        continue;
      }
      // Only complete mode reaches here with a weak candidate, which is then labelled
      // LABEL_NO_PROJECT_MATCH instead of the scorer's label.
      ExportEntry e = make_export_entry(*rec, r.matched, strong ? r.label : LABEL_NO_PROJECT_MATCH, r.score,
                                        "export_folder");
      e.is_version_render = is_same_song_render(*rec, proj_core, *p_.folder_real);
      add(std::move(e), 1);
    }
    counters_.screened += static_cast<int64_t>(counters_.scores.screened - screened_before);
  }

  // The primary render, the listed files in order, and what was left out.
  ProjectMatch finish() {
    // Local files with evidence but no match: the best of them are listed.
    std::sort(evidence_.begin(), evidence_.end(), candidate_before);
    // Example: with 60 evidence files and a limit of 50, the best 50 join listed_ and 10 are added
    // to omitted_.
    for (size_t i = 0; i < evidence_.size(); ++i) {
      if (i < OTHER_AUDIO_EVIDENCE_LIMIT) listed_.push_back(std::move(evidence_[i]));
      else ++omitted_;
    }
    std::sort(listed_.begin(), listed_.end(), candidate_before);
    ProjectMatch out;
    size_t other_versions = 0;
    for (auto& c : listed_) {
      // Matched files stay: they are claims that render ownership settles between projects.
      if (!complete_ && !c.entry.matched && c.entry.source_type == "export_folder" &&
          ++other_versions > EXPORT_FOLDER_LISTED_LIMIT) {
        claimed_.push_back(c.entry.file);
        ++omitted_;
        continue;
      }
      // Linked entries are matched and sort first, so a linked file becomes the primary render
      // whenever one exists.
      if (out.exports.empty() && c.entry.matched) out.exports.push_back(std::move(c.entry));
      else out.other_audio.push_back(std::move(c.entry));
    }
    out.omitted = omitted_;
    out.claimed = std::move(claimed_);
    counters_.omitted += omitted_;
    return out;
  }

 private:
  // Below this score a local file is left out unless it matched: no file without evidence gets here.
  static constexpr double kWeakCeiling = MAX_SCORE_WITHOUT_EVIDENCE + 0.1;

  bool is_linked(const std::string& real) const {
    return !linked_.empty() && std::find(linked_.begin(), linked_.end(), real) != linked_.end();
  }
  // order_ runs across both listed_ and evidence_, giving the final tie-break in candidate_before.
  Candidate make(ExportEntry e, int rank) {
    Candidate c;
    c.lower_name = util::to_lower(e.filename());
    c.entry = std::move(e);
    c.source_rank = rank;
    c.order = order_++;
    return c;
  }
  void add(ExportEntry e, int rank) { listed_.push_back(make(std::move(e), rank)); }

  const ProjectToMatch& p_;
  const bool complete_;
  MatchCounters& counters_;
  std::vector<std::string> linked_;
  std::vector<Candidate> listed_, evidence_;
  std::vector<AudioFileRef> claimed_;
  int64_t omitted_ = 0;
  size_t order_ = 0;
};

ProjectMatch collect(const ProjectToMatch& p, AudioCandidateGatherer* gatherer, bool complete,
                     MatchCounters& counters) {
  const std::string& proj_core = p.forms->core_or_loose();
  Collector c(p, complete, counters);
  // linked() must run first, because is_linked() in local() and exports() reads linked_.
  c.linked();
  c.local(proj_core);
  if (gatherer) c.exports(*gatherer, proj_core);
  return c.finish();
}

}  // namespace

// Symlinks are resolved, and other entries are joined onto the folder's real path. An entry whose
// resolved path was already seen is skipped and left out of the hash.
FolderAudio read_folder_audio(const ProjectFolder& folder) {
  FolderAudio fa;
  uint64_t h = 0xcbf29ce484222325ULL;
  fa.local.reserve(folder.audio.size());
  for (const platform::DirEntry& e : folder.audio) {
    std::string path = platform::join_path(folder.path, e.name);
    std::string real = e.is_link ? util::resolve_path(path) : platform::join_path(folder.real, e.name);
    if (!fa.reals.insert(real).second) continue;
    // The signature folds in each kept file's name hash, size and mtime in whole milliseconds,
    // then the folder's real path. Adding, removing, resizing or retouching a file therefore
    // changes it, barring hash collisions.
    h = mix(mix(mix(h, std::hash<std::string>{}(e.name)), e.size), static_cast<uint64_t>(e.mtime * 1000));
    fa.local.push_back(make_audio_meta(std::move(path), folder.path, std::move(real), folder.real, e.name, e.size, e.mtime));
    fa.compact.push_back(detail::compact_name(fa.local.back()));
  }
  fa.signature = mix(h, std::hash<std::string>{}(folder.real));
  return fa;
}

// Sums every field pairwise, so per-project counters can be merged into a total.
void MatchCounters::add(const MatchCounters& o) {
  scores.scored += o.scores.scored;
  scores.pruned += o.scores.pruned;
  scores.full_ratios += o.scores.full_ratios;
  scores.screened += o.scores.screened;
  local_audio += o.local_audio;
  export_candidates += o.export_candidates;
  screened += o.screened;
  omitted += o.omitted;
}

ProjectMatch match_project(const ProjectToMatch& p, AudioCandidateGatherer* gatherer, MatchCounters& counters) {
  return collect(p, gatherer, false, counters);
}

// Uses throwaway counters; the result puts the primary render first, then the other listed files.
std::vector<ExportEntry> all_project_audio(const ProjectToMatch& p, AudioCandidateGatherer* gatherer) {
  MatchCounters counters;
  ProjectMatch m = collect(p, gatherer, true, counters);
  std::vector<ExportEntry> all = std::move(m.exports);
  for (auto& e : m.other_audio) all.push_back(std::move(e));
  return all;
}

// A hit needs the whole key equal to the stored one. A slot under the same path with a different
// key is a miss but stays until store() replaces it or sweep() drops it.
BeatRowPtr MatchMemo::find(const Key& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = slots_.find(key.path);
  if (it == slots_.end() || !(it->second.key == key)) return nullptr;
  it->second.used = true;
  return it->second.row;
}

void MatchMemo::store(const Key& key, BeatRowPtr row) {
  std::lock_guard<std::mutex> lock(mu_);
  // Storing marks the slot used, so a row stored during a scan survives the sweep at its end.
  slots_[key.path] = Slot{key, std::move(row), true};
}

// A slot survives only if find() hit it or store() wrote it since the previous sweep. Its flag is
// then cleared, so it must be used again before the next sweep.
void MatchMemo::sweep() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (!it->second.used) {
      it = slots_.erase(it);
    } else {
      it->second.used = false;
      ++it;
    }
  }
}

size_t MatchMemo::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return slots_.size();
}

}  // namespace wrenly::scan
