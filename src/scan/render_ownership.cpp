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
  size_t row = 0;
  double score = 0;
  bool same_title = false;
  int specificity = 0;
  bool operator<(const Claim& o) const {
    if (same_title != o.same_title) return !same_title;
    if (specificity != o.specificity) return specificity < o.specificity;
    return score < o.score;
  }
};

// The file's resolved path, case-folded (into folded) where paths fold case.
std::string_view file_key(const ExportEntry& e, std::deque<std::string>& folded) {
  const std::string& p = e.realpath().empty() ? e.path() : e.realpath();
  if (!util::kPathsFoldCase) return p;
  return folded.emplace_back(util::casefold(p));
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

// One project's claim on a file, with the entry it comes from.
struct ClaimRef {
  const ExportEntry* entry;
  Claim claim;
};

// The claims on one file, with the name they are judged against.
struct FileClaims {
  std::string_view filename;
  std::vector<ClaimRef> claims;
};

// Every accepted (matched, not fixed) file of every project row, by file. Entries of one file
// share its record, so the path key is made once per record; records of the same file (a link and
// its target, a file seen beside a project and in an export folder) join under that key.
std::vector<FileClaims> gather_claims(const RowList& rows) {
  std::vector<ClaimRef> all;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].audio_only) continue;
    for (const auto* list : {&rows[i].exports, &rows[i].other_audio})
      for (const auto& e : *list)
        if (e.matched && !fixed_entry(e)) all.push_back({&e, {i, e.match_score}});
  }
  std::sort(all.begin(), all.end(), [](const ClaimRef& a, const ClaimRef& b) {
    const AudioFile *fa = a.entry->file.get(), *fb = b.entry->file.get();
    return fa != fb ? std::less<const AudioFile*>()(fa, fb) : a.claim.row < b.claim.row;
  });
  std::vector<FileClaims> files;
  std::deque<std::string> folded;  // keys of case-folded paths, where paths fold case
  std::unordered_map<std::string_view, size_t> by_key;
  for (size_t i = 0; i < all.size();) {
    size_t j = i;
    while (j < all.size() && all[j].entry->file == all[i].entry->file) ++j;
    auto [it, added] = by_key.emplace(file_key(*all[i].entry, folded), files.size());
    if (added) files.push_back({all[i].entry->filename(), {}});
    auto& claims = files[it->second].claims;
    claims.insert(claims.end(), all.begin() + static_cast<std::ptrdiff_t>(i),
                  all.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
  return files;
}

using Losses = std::unordered_map<size_t, std::unordered_set<const AudioFile*>>;

// Row index -> the records of the files it loses.
Losses losers(const RowList& rows, OwnershipNames& names) {
  Losses lost;
  for (auto& file_claims : gather_claims(rows)) {
    auto& claims = file_claims.claims;
    if (claims.size() < 2) continue;
    const NameFit& file = names.fit(split_stem(file_claims.filename));
    for (auto& c : claims) {
      const NameFit& project = names.fit(rows[c.claim.row].name);
      c.claim.same_title = !file.title.empty() && project.title == file.title;
      c.claim.specificity = specificity(project.loose, file.loose);
    }
    const auto by_claim = [](const ClaimRef& a, const ClaimRef& b) { return a.claim < b.claim; };
    const Claim best = std::max_element(claims.begin(), claims.end(), by_claim)->claim;
    for (const auto& c : claims)
      if (c.claim < best) lost[c.claim.row].insert(c.entry->file.get());
  }
  return lost;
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

void give_up(BeatRow& row, const std::unordered_set<const AudioFile*>& records) {
  std::vector<Sorted> all;
  all.reserve(row.exports.size() + row.other_audio.size());
  for (auto* list : {&row.exports, &row.other_audio})
    for (auto& e : *list) {
      if (e.matched && !fixed_entry(e) && records.count(e.file.get())) {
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

size_t settle_render_ownership(RowList& rows, OwnershipNames* names) {
  OwnershipNames local;
  if (names) names->start_pass();
  auto lost = losers(rows, names ? *names : local);
  for (auto& [index, records] : lost) give_up(rows.edit(index), records);
  return lost.size();
}

}  // namespace wrenly::scan
