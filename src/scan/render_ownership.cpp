#include "scan/render_ownership.h"

#include "scan/groups.h"
#include "scan/tokens.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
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

std::string file_key(const ExportEntry& e) {
  const std::string& p = e.realpath().empty() ? e.path() : e.realpath();
  return util::kPathsFoldCase ? util::casefold(p) : p;
}

struct NameFit {
  std::string title;  // the normalised title the scorer compares
  std::unordered_set<std::string> loose;
};

NameFit name_fit(std::string_view name) {
  name = without_copy_counters(name);
  NameForms f = make_name_forms(name);
  std::vector<std::string> t = tokenize_name(name, false);
  return {f.core_or_loose(), {t.begin(), t.end()}};
}

int specificity(const std::unordered_set<std::string>& project, const std::unordered_set<std::string>& file) {
  int shared = 0, missing = 0;
  for (const auto& t : project) (file.count(t) ? shared : missing) += 1;
  return shared - missing;
}

// Every accepted (matched, not fixed) file of every project row, by file.
std::unordered_map<std::string, std::vector<Claim>> gather_claims(const RowList& rows) {
  std::unordered_map<std::string, std::vector<Claim>> claims;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].audio_only) continue;
    for (const auto* list : {&rows[i].exports, &rows[i].other_audio})
      for (const auto& e : *list)
        if (e.matched && !fixed_entry(e)) claims[file_key(e)].push_back({i, e.match_score});
  }
  return claims;
}

// The stem of a file as the tokenizer sees it.
std::string_view stem_of(const std::vector<Claim>& claims, const RowList& rows, const std::string& key) {
  for (const auto* list : {&rows[claims.front().row].exports, &rows[claims.front().row].other_audio})
    for (const auto& e : *list)
      if (file_key(e) == key) return split_stem(e.filename());
  return {};
}

// Row index -> keys of the files it loses.
std::unordered_map<size_t, std::unordered_set<std::string>> losers(const RowList& rows) {
  std::unordered_map<size_t, std::unordered_set<std::string>> lost;
  std::unordered_map<size_t, NameFit> row_names;
  for (auto& [key, claims] : gather_claims(rows)) {
    if (claims.size() < 2) continue;
    const NameFit file = name_fit(stem_of(claims, rows, key));
    for (auto& c : claims) {
      auto it = row_names.find(c.row);
      if (it == row_names.end()) it = row_names.emplace(c.row, name_fit(rows[c.row].name)).first;
      c.same_title = !file.title.empty() && it->second.title == file.title;
      c.specificity = specificity(it->second.loose, file.loose);
    }
    const Claim best = *std::max_element(claims.begin(), claims.end());
    for (const auto& c : claims)
      if (c < best) lost[c.row].insert(key);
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

void give_up(BeatRow& row, const std::unordered_set<std::string>& keys) {
  std::vector<Sorted> all;
  all.reserve(row.exports.size() + row.other_audio.size());
  for (auto* list : {&row.exports, &row.other_audio})
    for (auto& e : *list) {
      if (e.matched && !fixed_entry(e) && keys.count(file_key(e))) {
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

size_t settle_render_ownership(RowList& rows) {
  auto lost = losers(rows);
  for (auto& [index, keys] : lost) give_up(rows.edit(index), keys);
  return lost.size();
}

}  // namespace wrenly::scan
