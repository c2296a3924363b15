/*
 * Finishing passes over the scan's rows. compute_export_health picks the latest render, and
 * duplicate_key_of and classify_version_kind_of derive keys and kinds from name tokens.
 * annotate_duplicate_groups groups rows by duplicate key. annotate_version_groups reads
 * duplicate_key and so runs after it. collect_audio_only_beats builds rows for audio files that no
 * row claims. Rows change only through set_field, and RowKeys copies keys up front so that views
 * stay valid while rows are edited.
 */
#include "scan/groups.h"

#include "scan/tokens.h"
#include "util/text.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace wrenly::scan {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Matches whole tokens exactly and case-sensitively.
bool has_token(const std::vector<std::string>& tokens, std::initializer_list<std::string_view> words) {
  for (const auto& t : tokens)
    for (std::string_view w : words)
      if (t == w) return true;
  return false;
}

// "(^|[^a-z])v\d{1,3}([^a-z]|$)" on a lower-cased name.
bool has_version_marker(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != 'v') continue;
    // A 'v' right after a lowercase letter, as in "rev2", is not a marker; a digit or separator
    // before it is allowed.
    if (i > 0 && is_ascii_lower(s[i - 1])) continue;
    size_t j = i + 1;
    while (j < s.size() && is_ascii_digit(s[j])) ++j;
    // Worked cases: "v1b" is not a marker (one digit, then a letter), while "v2_final" and "v1234"
    // are.
    const size_t run = j - (i + 1);
    if (run == 0) continue;
    // With two or more digits a shorter match is followed by a digit; with one, look past it.
    if (run >= 2 || j == s.size() || !is_ascii_lower(s[j])) return true;
  }
  return false;
}

// Orders the members newest first by key (descending), full ties in their current order.
template <class Key>
void rank_members(std::vector<size_t>& members, const RowList& rows, Key key) {
  // Comparing key(b) < key(a) sorts in descending order; stable_sort keeps full ties in their
  // incoming order.
  std::stable_sort(members.begin(), members.end(),
                   [&](size_t a, size_t b) { return key(rows[b]) < key(rows[a]); });
}

// Sets a field of a row of the list, copying a shared row only when the value changes.
template <class T, class V>
void set_field(RowList& rows, size_t i, T BeatRow::*member, V&& value) {
  // Compares first, so an unchanged value never calls edit and a shared row is not copied.
  if (rows[i].*member != value) rows.edit(i).*member = std::forward<V>(value);
}

}  // namespace

// When any export is matched, only matched ones compete; the latest modified wins, and the first
// one wins on ties. Example: project 1006 and render 1000 gives 6 > 5, so outdated; project 1005
// stays up to date. A zero time on either side counts as up to date.
ExportHealth compute_export_health(double project_mtime, const std::vector<ExportEntry>& exports) {
  ExportHealth h;
  // No exports leave the default state and empty latest fields.
  if (exports.empty()) return h;
  bool any_matched = std::any_of(exports.begin(), exports.end(), [](const ExportEntry& e) { return e.matched; });
  const ExportEntry* best = nullptr;
  for (const auto& e : exports) {
    if (any_matched && !e.matched) continue;
    if (!best || e.modified() > best->modified()) best = &e;
  }
  h.latest_modified = best->modified();
  h.latest_path = best->path();
  if (best->modified() != 0 && project_mtime != 0 && project_mtime - best->modified() > RENDER_OUTDATED_TOLERANCE_SEC)
    h.state = std::string(EXPORT_OUTDATED);
  else
    h.state = std::string(EXPORT_UP_TO_DATE);
  return h;
}

// Empty pieces from repeated spaces are dropped, so they don't count as words. Examples: "dark
// piano" keeps its core, "sunset" (six characters, not generic) keeps its core, and "beat" falls
// back to the loose form when that is non-empty. Length is counted in UTF-8 characters, not bytes.
std::string duplicate_key_of(std::string_view core, std::string_view loose) {
  std::vector<std::string> words;
  for (auto& w : util::split(core, ' '))
    if (!w.empty()) words.push_back(std::move(w));
  if (words.size() >= 2) return std::string(core);
  if (words.size() == 1 && util::utf8_length(words[0]) >= 4 &&
      std::find(GENERIC_STEM_WORDS.begin(), GENERIC_STEM_WORDS.end(), words[0]) == GENERIC_STEM_WORDS.end())
    return std::string(core);
  if (!loose.empty()) return std::string(loose);
  return std::string(core);
}

std::string normalized_duplicate_key(std::string_view name) {
  NameTokens t = tokenize_both(name);
  return duplicate_key_of(util::join(t.core, " "), util::join(t.loose, " "));
}

// Token groups are tried in this order and the first hit wins, so tokens "vocal" and "mix" give
// "Vocal". The version marker is checked on the whole lower-cased name only when no token matches.
std::string_view classify_version_kind_of(std::string_view lower_name, const std::vector<std::string>& tokens) {
  if (has_token(tokens, {"vox", "vocal", "vocals", "acapella"})) return "Vocal";
  if (has_token(tokens, {"inst", "instrumental"})) return "Instrumental";
  if (has_token(tokens, {"mix", "mixdown", "roughmix"})) return "Mix";
  if (has_token(tokens, {"master", "mastered", "premaster"})) return "Master";
  if (has_token(tokens, {"alt", "edit", "demo", "idea", "draft"})) return "Alt";
  if (has_token(tokens, {"final", "release"})) return "Final";
  if (has_version_marker(lower_name)) return "Version";
  return "Main";
}

std::string_view classify_version_kind(std::string_view name) {
  return classify_version_kind_of(util::to_lower(name), tokenize_name(name));
}

namespace {

// Rows by the key each has (an empty key: none), each group's rows in row order. Sorting views of
// the keys spares a table entry and copies of every key, most of which are a group of one.
std::vector<std::vector<size_t>> rows_by_key(const std::vector<std::string_view>& keys) {
  // Rows with an empty key are left out. A stable sort of indexes keeps row order within a key,
  // equal keys form consecutive runs, and groups come out in key order.
  std::vector<size_t> order;
  order.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    if (!keys[i].empty()) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<std::vector<size_t>> groups;
  for (size_t k = 0; k < order.size();) {
    size_t end = k + 1;
    while (end < order.size() && keys[order[end]] == keys[order[k]]) ++end;
    groups.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(k), order.begin() + static_cast<std::ptrdiff_t>(end));
    k = end;
  }
  return groups;
}

// Each row's key copied into one block, so that the keys outlive edits of the rows (an edit may
// replace a shared row) without a string of their own each.
class RowKeys {
 public:
  // Two passes: the sizes are summed so the block is allocated once, and views are taken only
  // after every append, so none points into a reallocated buffer. key_of is called twice per row
  // and must return the same text both times.
  template <class KeyOf>
  RowKeys(const RowList& rows, KeyOf key_of) {
    size_t total = 0;
    for (size_t i = 0; i < rows.size(); ++i) total += key_of(i).size();
    block_.reserve(total);
    std::vector<size_t> ends(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      block_.append(key_of(i));
      ends[i] = block_.size();
    }
    keys_.reserve(rows.size());
    // Each row's start is the previous row's end. For example, keys "ab", "", "c" give ends 2, 2,
    // 3 and views [0,2), [2,2), [2,3).
    for (size_t i = 0, begin = 0; i < rows.size(); begin = ends[i++])
      keys_.emplace_back(block_.data() + begin, ends[i] - begin);
  }
  const std::vector<std::string_view>& keys() const { return keys_; }
  std::string_view operator[](size_t i) const { return keys_[i]; }

 private:
  std::string block_;
  std::vector<std::string_view> keys_;
};

}  // namespace

RowGroups annotate_duplicate_groups(RowList& rows, bool keys_ready) {
  if (!keys_ready)
    for (size_t i = 0; i < rows.size(); ++i)
      set_field(rows, i, &BeatRow::duplicate_key, normalized_duplicate_key(rows[i].name));
  // Keys are copied before any group edits, because set_field may replace a shared row and
  // invalidate views into its duplicate_key.
  const RowKeys keys(rows, [&](size_t i) -> std::string_view { return rows[i].duplicate_key; });

  std::vector<bool> grouped(rows.size(), false);
  RowGroups groups;
  for (std::vector<size_t>& members : rows_by_key(keys.keys())) {
    // Singletons are skipped here and reset in the loop below.
    if (members.size() < 2) continue;
    // The key is copied before members is moved into groups.
    const std::string key(keys[members.front()]);
    rank_members(members, rows, [](const BeatRow& r) { return std::tie(r.modified, r.flp_path); });
    for (size_t k = 0; k < members.size(); ++k) {
      const size_t i = members[k];
      grouped[i] = true;
      set_field(rows, i, &BeatRow::duplicate_group, key);
      set_field(rows, i, &BeatRow::duplicate_count, static_cast<int64_t>(members.size()));
      // Ranks are 1-based, with the newest row at rank 1.
      set_field(rows, i, &BeatRow::duplicate_rank, static_cast<int64_t>(k + 1));
      set_field(rows, i, &BeatRow::is_duplicate, true);
    }
    groups.emplace(key, std::move(members));
  }
  // Rows outside every group of two or more are cleared, so values left by an earlier run do not
  // survive.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (grouped[i]) continue;
    set_field(rows, i, &BeatRow::duplicate_group, std::string());
    set_field(rows, i, &BeatRow::duplicate_count, int64_t{0});
    set_field(rows, i, &BeatRow::duplicate_rank, int64_t{0});
    set_field(rows, i, &BeatRow::is_duplicate, false);
  }
  return groups;
}

RowGroups annotate_version_groups(RowList& rows, bool kinds_ready) {
  // A row's family is its duplicate key, else its loose name; kinds are classified here unless ready.
  std::vector<std::string> computed(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    // A row that has a key and a ready kind needs no tokenizing; computed stays empty for it.
    if (!rows[i].duplicate_key.empty() && kinds_ready) continue;
    NameTokens t = tokenize_both(rows[i].name);
    if (rows[i].duplicate_key.empty()) computed[i] = util::join(t.loose, " ");
    if (!kinds_ready)
      set_field(rows, i, &BeatRow::version_kind, std::string(classify_version_kind_of(util::to_lower(rows[i].name), t.loose)));
  }
  const RowKeys families(rows, [&](size_t i) -> std::string_view {
    return rows[i].duplicate_key.empty() ? std::string_view(computed[i]) : std::string_view(rows[i].duplicate_key);
  });
  for (size_t i = 0; i < rows.size(); ++i) {
    set_field(rows, i, &BeatRow::version_group, families[i]);
    // An empty family gets count 1 and rank 1 here, because rows_by_key leaves empty keys out.
    if (families[i].empty()) {
      set_field(rows, i, &BeatRow::version_count, int64_t{1});
      set_field(rows, i, &BeatRow::version_rank, int64_t{1});
    }
  }
  RowGroups groups;
  // Unlike duplicates, single-member families also get count 1 and rank 1 through this loop; only
  // families with more than one member are returned.
  for (std::vector<size_t>& members : rows_by_key(families.keys())) {
    rank_members(members, rows, [](const BeatRow& r) {
      // The render time leads and the project time is the fallback when it is zero. Example: row A
      // (render 200, project 100) ranks above row B (no render, project 150).
      const double lead = r.latest_export_modified != 0 ? r.latest_export_modified : r.modified;
      return std::tuple<double, double, const std::string&>(lead, r.modified, r.flp_path);
    });
    for (size_t k = 0; k < members.size(); ++k) {
      set_field(rows, members[k], &BeatRow::version_count, static_cast<int64_t>(members.size()));
      set_field(rows, members[k], &BeatRow::version_rank, static_cast<int64_t>(k + 1));
    }
    if (members.size() > 1) groups.emplace(std::string(families[members.front()]), std::move(members));
  }
  return groups;
}

std::string claim_key(std::string_view path) { return beat_id_for_path(path); }

bool is_rd_staging_artifact(std::string_view name) {
  // "[rd-" then "master-" or "render-", 8 hexadecimal digits, "]"; case-insensitive.
  for (size_t i = name.find('['); i != std::string_view::npos; i = name.find('[', i + 1)) {
    std::string_view rest = name.substr(i + 1);
    // The minimum is 3 + 7 + 8 + 1 = 19 characters ("master-" and "render-" are both 7), which
    // keeps rest[8] in range after both prefixes are removed. A '[' that fails the test moves the
    // search on to the next '['.
    if (rest.size() < 3 + 7 + 8 + 1 || !util::starts_with_icase(rest, "rd-")) continue;
    rest.remove_prefix(3);
    if (!util::starts_with_icase(rest, "master-") && !util::starts_with_icase(rest, "render-")) continue;
    rest.remove_prefix(7);
    bool ok = true;
    for (size_t k = 0; k < 8 && ok; ++k) ok = is_hex(rest[k]);
    if (ok && rest[8] == ']') return true;
  }
  return false;
}

// Builds a row whose only export is the file itself: matched, score 100, up to date, with latest
// fields taken from the file. duplicate_key and version_kind are filled from the precomputed
// forms, so the annotate passes can take them as ready.
BeatRow make_audio_only_row(const AudioMeta& a) {
  BeatRow r;
  const std::string& resolved = a.realpath().empty() ? a.path() : a.realpath();
  r.id = audio_only_beat_id(resolved);
  r.name = a.stem;
  r.folder = a.folder;
  r.modified = a.modified();
  r.modified_str = audio_only_date_text(a.modified());
  r.year = local_year(a.modified());
  r.daw_type = std::string(AUDIO_ONLY_DAW_LABEL);
  r.has_export = true;
  ExportEntry e = make_export_entry(a, true, LABEL_AUDIO_ONLY, 100.0, "audio_only");
  r.exports.push_back(std::move(e));
  r.export_state = std::string(EXPORT_UP_TO_DATE);
  r.latest_export_modified = a.modified();
  r.latest_export_path = a.path();
  r.audio_only = true;
  r.duplicate_key = duplicate_key_of(a.forms.core, a.forms.loose);
  r.version_kind = std::string(classify_version_kind_of(util::to_lower(a.stem), util::split(a.forms.loose, ' ')));
  return r;
}

BeatRows collect_audio_only_beats(const std::vector<const BeatRow*>& beats, const AudioItems& audio_index,
                                  const std::unordered_set<std::string>* extra_claimed,
                                  const std::unordered_set<std::string>* claimed_dirs) {
  BeatRows out;
  // An empty index yields no rows.
  if (audio_index.empty()) return out;
  // A listed file that is a record of this index is claimed by its record (no text key needed:
  // projects claim thousands of weak candidates); any other file by its resolved path.
  std::unordered_set<const AudioFile*> indexed, claimed_files;
  indexed.reserve(audio_index.size());
  for (const auto& rec : audio_index)
    if (rec && rec->file) indexed.insert(rec->file.get());
  std::unordered_set<std::string> claimed;
  claimed.reserve(beats.size() * 4);
  // A file that is a record of the index is claimed by pointer, and any other file by the key of
  // its resolved path.
  auto claim_file = [&](const AudioFileRef& f) {
    if (!f) return;
    if (indexed.count(f.get())) claimed_files.insert(f.get());
    else claimed.insert(claim_key(f->realpath()));
  };
  for (const auto& b : beats) {
    for (const auto& e : b->exports) claim_file(e.file);
    for (const auto& e : b->other_audio) claim_file(e.file);
    for (const auto& f : b->claimed_audio) claim_file(f);
    // The latest export path is claimed by key even when no entry lists it.
    if (!b->latest_export_path.empty()) claimed.insert(claim_key(b->latest_export_path));
  }
  // Another record of a claimed file (reached through another path) is claimed with it.
  for (const auto& rec : audio_index)
    if (rec && rec->file && claimed_files.count(rec->file.get())) claimed.insert(claim_key(rec->realpath()));
  std::unordered_set<std::string> done;
  for (const auto& rec : audio_index) {
    if (!rec || rec->path().empty()) continue;
    if (claimed_files.count(rec->file.get())) continue;
    if (is_rd_staging_artifact(rec->filename())) continue;
    // The key uses the resolved path when present, otherwise the path as found.
    std::string key = claim_key(rec->realpath().empty() ? rec->path() : rec->realpath());
    if (claimed.count(key) || (extra_claimed && extra_claimed->count(key))) continue;
    // The folder test runs only when claimed folders are given, and it uses the folder's resolved
    // path when known.
    if (claimed_dirs && !claimed_dirs->empty()) {
      const std::string& folder = rec->folder_realpath.empty() ? rec->folder : rec->folder_realpath;
      if (claimed_dirs->count(claim_key(folder))) continue;
    }
    // Records that resolve to the same key make a single row, and the first record in index order
    // wins.
    if (!done.insert(key).second) continue;
    out.push_back(std::make_shared<const BeatRow>(make_audio_only_row(*rec)));
  }
  return out;
}

}  // namespace wrenly::scan
