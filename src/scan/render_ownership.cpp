#include "scan/render_ownership.h"

#include "scan/groups.h"
#include "scan/tokens.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace wrenly::scan {

namespace {

bool fixed_entry(const ExportEntry& e) { return e.source_type == "manual" || e.source_type == "rendrel"; }

// A project's claim on one file, compared in this order: the two names have the same normalised
// title; how fully the file's name carries the project's name (shared loose tokens, less the
// project's tokens the file lacks); the score.
struct Claim {
  double score = 0;
  bool same_title = false;
  int specificity = 0;
  bool operator<(const Claim& o) const {
    if (same_title != o.same_title) return !same_title;
    if (specificity != o.specificity) return specificity < o.specificity;
    return score < o.score;
  }
};

// The file's resolved path, case-folded where paths fold case.
std::string file_key(const ExportEntry& e) {
  const std::string& p = e.realpath().empty() ? e.path() : e.realpath();
  return util::kPathsFoldCase ? util::casefold(p) : p;
}

NameFit name_fit(std::string_view name) {
  NameTokens t = tokenize_both(without_copy_counters(name));
  NameFit fit;
  fit.title = join_tokens(t.core.empty() ? t.loose : t.core);
  fit.loose.reserve(t.loose.size());
  for (const auto& tok : t.loose) fit.loose.push_back(intern_token(tok));
  std::sort(fit.loose.begin(), fit.loose.end());
  fit.loose.erase(std::unique(fit.loose.begin(), fit.loose.end()), fit.loose.end());
  return fit;
}

// Tokens of the project's name the file's name has, less those it lacks (both sorted, distinct).
int specificity(const std::vector<TokenId>& project, const std::vector<TokenId>& file) {
  int shared = 0;
  auto f = file.begin();
  for (TokenId t : project) {
    f = std::lower_bound(f, file.end(), t);
    if (f != file.end() && *f == t) ++shared;
  }
  return shared - (static_cast<int>(project.size()) - shared);
}

// An entry with its lower-cased name, so that sorting lowers each name once.
struct Sorted {
  ExportEntry entry;
  std::string lower_name;
};

bool sorted_before(const Sorted& a, const Sorted& b) {
  const bool am = a.entry.source_type == "manual", bm = b.entry.source_type == "manual";
  if (am != bm) return am;
  if (a.entry.matched != b.entry.matched) return a.entry.matched;
  if (a.entry.match_score != b.entry.match_score) return a.entry.match_score > b.entry.match_score;
  return a.lower_name < b.lower_name;
}

// records: sorted.
void give_up(BeatRow& row, const std::vector<const AudioFile*>& records) {
  std::vector<Sorted> all;
  all.reserve(row.exports.size() + row.other_audio.size());
  for (auto* list : {&row.exports, &row.other_audio})
    for (auto& e : *list) {
      if (e.matched && !fixed_entry(e) && std::binary_search(records.begin(), records.end(), e.file.get())) {
        e.matched = false;
        e.match_label = LABEL_DIFFERENT_VERSION;
      }
      std::string lower = util::to_lower(e.filename());
      all.push_back({std::move(e), std::move(lower)});
    }
  std::stable_sort(all.begin(), all.end(), sorted_before);
  row.exports.clear();
  row.other_audio.clear();
  for (auto& s : all) {
    if (row.exports.empty() && s.entry.matched)
      row.exports.push_back(std::move(s.entry));
    else
      row.other_audio.push_back(std::move(s.entry));
  }
  apply_primary_render_fields(row);
}

}  // namespace

bool audio_entry_before(const ExportEntry& a, const ExportEntry& b) {
  const bool am = a.source_type == "manual", bm = b.source_type == "manual";
  if (am != bm) return am;
  if (a.matched != b.matched) return a.matched;
  if (a.match_score != b.match_score) return a.match_score > b.match_score;
  return util::to_lower(a.filename()) < util::to_lower(b.filename());
}

void apply_primary_render_fields(BeatRow& row) {
  ExportHealth health = compute_export_health(row.modified, row.exports);
  row.has_export = !row.exports.empty();
  row.export_count = row.has_export ? 1 : 0;
  row.export_state = std::move(health.state);
  row.latest_export_modified = health.latest_modified;
  row.latest_export_path = std::move(health.latest_path);
  row.render_possible = row.has_export && row.exports.front().match_label == LABEL_POSSIBLE;
}

const NameFit& OwnershipNames::fit(std::string_view name) {
  auto it = fits_.find(name);
  if (it != fits_.end()) return it->second;
  return fits_.emplace(std::string(name), name_fit(name)).first->second;
}

void OwnershipNames::start_pass() {
  if (fits_.size() >= OWNERSHIP_NAMES_LIMIT) fits_.clear();
}


// ---------------------------------------------------------------------------------------------

struct RenderOwnership::State {
  struct Row;
  // One file and every claim on it, with the best of them.
  struct File {
    struct Contender {
      Row* row;
      const AudioFile* record;
      Claim claim;
    };
    std::vector<Contender> contenders;
    Claim best;
    uint64_t dirty = 0;  // the pass that judges it again
  };
  struct Held {
    File* file;
    const AudioFile* record;
    Claim claim;
  };
  // One project row: the row as matching built it, its claims, the files it loses, and the row as
  // last published (null until known, and once it is stale).
  struct Row {
    BeatRowPtr unsettled;
    BeatRowPtr published;
    std::vector<Held> claims;
    std::vector<const AudioFile*> lost;  // sorted
    uint64_t seen = 0;                   // the last pass that had it
    uint64_t touched = 0;                // the last pass that looked at its losses
  };

  std::unordered_map<std::string, Row> rows;   // by project path (and occurrence, for repeats)
  std::unordered_map<std::string, File> files;  // by file key
  OwnershipNames names;
  uint64_t pass = 0;
  std::vector<File*> dirty;
  std::vector<Row*> touched;

  void mark(File& f) {
    if (f.dirty == pass) return;
    f.dirty = pass;
    dirty.push_back(&f);
  }
  void touch(Row& r) {
    if (r.touched == pass) return;
    r.touched = pass;
    touched.push_back(&r);
  }

  void drop_claims(Row& r) {
    for (const Held& h : r.claims) {
      auto& c = h.file->contenders;
      c.erase(std::remove_if(c.begin(), c.end(), [&](const File::Contender& x) { return x.row == &r; }), c.end());
      mark(*h.file);
    }
    r.claims.clear();
  }

  // Every accepted (matched, not fixed) file of the row.
  void take_claims(Row& r) {
    const BeatRow& row = *r.unsettled;
    const NameFit* project = nullptr;
    for (const auto* list : {&row.exports, &row.other_audio})
      for (const auto& e : *list) {
        if (!e.matched || fixed_entry(e)) continue;
        if (!project) project = &names.fit(row.name);
        const NameFit& file = names.fit(split_stem(e.filename()));
        Claim c;
        c.score = e.match_score;
        c.same_title = !file.title.empty() && project->title == file.title;
        c.specificity = specificity(project->loose, file.loose);
        File& f = files[file_key(e)];
        f.contenders.push_back({&r, e.file.get(), c});
        r.claims.push_back({&f, e.file.get(), c});
        mark(f);
      }
  }

  // The best claim on each file judged again; every row holding one of them looks at its losses.
  void judge() {
    for (File* f : dirty) {
      if (f->contenders.empty()) continue;
      Claim best = f->contenders.front().claim;
      for (const auto& c : f->contenders)
        if (best < c.claim) best = c.claim;
      f->best = best;
      for (const auto& c : f->contenders) touch(*c.row);
    }
  }

  std::vector<const AudioFile*> losses(const Row& r) const {
    std::vector<const AudioFile*> out;
    for (const Held& h : r.claims)
      if (h.claim < h.file->best) out.push_back(h.record);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  void forget_empty_files() {
    for (File* f : dirty)
      if (f->contenders.empty()) f->dirty = UINT64_MAX;  // erased below
    if (dirty.empty()) return;
    for (auto it = files.begin(); it != files.end();) {
      if (it->second.dirty == UINT64_MAX) it = files.erase(it);
      else ++it;
    }
  }
};

RenderOwnership::RenderOwnership() : state_(std::make_unique<State>()) {}
RenderOwnership::~RenderOwnership() = default;

uint64_t RenderOwnership::settle(RowList& rows) {
  State& s = *state_;
  const uint64_t pass = ++s.pass;
  s.dirty.clear();
  s.touched.clear();
  s.names.start_pass();
  counts_ = PassCounts{};

  // Which row is which, and what changed since the last pass.
  std::vector<State::Row*> at(rows.size(), nullptr);
  std::unordered_map<std::string, int> repeats;
  std::string key;
  for (size_t i = 0; i < rows.size(); ++i) {
    const BeatRow& row = rows[i];
    if (row.audio_only) continue;
    key = row.flp_path;
    if (auto [it, fresh] = repeats.try_emplace(row.flp_path, 0); !fresh) key += "\n" + std::to_string(++it->second);
    State::Row& r = s.rows[key];
    r.seen = pass;
    at[i] = &r;
    BeatRowPtr given = rows.share(i);
    const bool same = r.unsettled && (given == r.published || given == r.unsettled || *given == *r.unsettled);
    if (same) continue;
    s.drop_claims(r);
    r.unsettled = std::move(given);
    r.published = nullptr;
    s.take_claims(r);
    s.touch(r);
    ++counts_.rows_changed;
  }
  for (auto it = s.rows.begin(); it != s.rows.end();) {
    if (it->second.seen == pass) {
      ++it;
      continue;
    }
    s.drop_claims(it->second);
    it = s.rows.erase(it);
  }
  s.judge();
  counts_.files_judged = s.dirty.size();
  s.forget_empty_files();

  // Rows whose losses changed give their files up again; the others stay as published.
  for (State::Row* r : s.touched) {
    std::vector<const AudioFile*> lost = s.losses(*r);
    if (lost == r->lost && r->published) continue;
    r->lost = std::move(lost);
    r->published = nullptr;
    ++counts_.rows_settled;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    State::Row* r = at[i];
    if (!r) continue;
    if (!r->lost.empty()) ++counts_.rows_losing;
    if (r->published) {
      rows.set(i, r->published);
    } else {
      rows.set(i, r->unsettled);
      if (!r->lost.empty()) give_up(rows.edit(i), r->lost);
    }
  }
  return pass;
}

void RenderOwnership::published(const BeatRows& rows, uint64_t pass) {
  State& s = *state_;
  if (pass != s.pass) return;
  // A path listed twice is left out: which of its rows is which cannot be told by path.
  std::unordered_map<std::string_view, int> count;
  for (const auto& p : rows)
    if (p && !p->audio_only) ++count[p->flp_path];
  for (const auto& p : rows) {
    if (!p || p->audio_only || count[p->flp_path] != 1) continue;
    auto it = s.rows.find(p->flp_path);
    if (it != s.rows.end() && it->second.seen == pass && !it->second.published) it->second.published = p;
  }
}

size_t settle_render_ownership(RowList& rows) {
  RenderOwnership once;
  once.settle(rows);
  return once.last_pass().rows_losing;
}

}  // namespace wrenly::scan
