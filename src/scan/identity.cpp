/*
 * Gives each scanned project record a uid and keeps its identity trail of paths seen, file
 * fingerprints and display names, so a beat id without a record can take over the record of the
 * same project found by normalised path or fingerprint. ensure_project_identity_with works out
 * every change first and writes the record only when something differs. It also keeps an
 * IdentityLookup that is built lazily: want_ready snapshots the document, set_entry queues
 * entries, and make_ready later builds from that snapshot and replays the queue.
 * merge_scan_identity_into then carries the scan copy's identity fields into freshly loaded data,
 * three-way when the starting document is given.
 */
#include "scan/identity.h"

#include "scan/beat_row.h"
#include "scan/path_keys.h"
#include "scan/tokens.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <cmath>

namespace wrenly::scan {

namespace {

using library::BeatMeta;
using library::Document;

// Non-finite times, and magnitudes past 9e18, give 0 so the cast stays inside the int64 range.
// Otherwise the value truncates toward zero, e.g. 1700000000.9 gives 1700000000 and -0.5 gives 0.
int64_t whole_seconds(double t) {
  if (!std::isfinite(t) || std::fabs(t) > 9e18) return 0;
  return static_cast<int64_t>(t);  // toward zero
}

// The comparison key of an alias as written (no disk access).
std::string alias_key(std::string_view alias) { return util::lexical_key(util::trim(alias)); }

// Drops from the front, so the n most recently appended entries remain; e.g. 7 entries with n 5
// loses the first two, and n 0 empties the vector.
template <class T>
void keep_last(std::vector<T>& v, size_t n) {
  if (v.size() > n) v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(n));
}

// Trimmed, empties dropped, case-normalised duplicates dropped (first kept).
std::vector<std::string> clean_aliases(const std::vector<std::string>& in) {
  // The duplicate key is lexical_key of the trimmed text, and the trimmed text is what gets
  // stored.
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& a : in) {
    std::string t = util::trim(a);
    if (t.empty()) continue;
    if (!seen.insert(util::lexical_key(t)).second) continue;
    out.push_back(std::move(t));
  }
  return out;
}

// Unlike clean_aliases, kept entries stay untrimmed; only whitespace-only ones drop, so the
// caller's comparison with the stored list sees a change only when a blank was removed.
std::vector<std::string> non_blank(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  out.reserve(in.size());
  for (const auto& f : in)
    if (!util::trim(f).empty()) out.push_back(f);
  return out;
}

// Names, blanks dropped, case-insensitive duplicates dropped (first kept), at most max.
std::vector<std::string> unique_names(const std::vector<std::string>& in, size_t max) {
  // The cap keeps the first max names, so a name appended at the end of the input survives only
  // when fewer than max names precede it.
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& n : in) {
    if (out.size() >= max) break;
    std::string t = util::trim(n);
    if (t.empty()) continue;
    if (!seen.insert(util::casefold(t)).second) continue;
    out.push_back(t);
  }
  return out;
}

// Fresh entries first, then the scan's entries the fresh list lacks (by key).
template <class KeyFn>
std::vector<std::string> union_lists(const std::vector<std::string>& fresh, const std::vector<std::string>& scan,
                                     KeyFn key) {
  // Fresh order is kept; scan entries follow in scan order, skipping any whose key matches a fresh
  // entry or an earlier scan entry. E.g. fresh [A, B] and scan [b, C] under a case-folding key
  // give [A, B, C].
  std::vector<std::string> out = fresh;
  std::unordered_set<std::string> seen;
  for (const auto& f : fresh) seen.insert(key(f));
  for (const auto& s : scan)
    if (seen.insert(key(s)).second) out.push_back(s);
  return out;
}

}  // namespace

// On case-folding platforms the text is lower-cased and both separators end up as "/", e.g.
// "C:\Music\X.flp" becomes "c:/music/x.flp". Elsewhere a backslash inside a name is also turned
// into "/".
std::string norm_resolved_path(std::string_view resolved) {
  std::string s(resolved);
  if constexpr (util::kPathsFoldCase) {
    s = util::to_lower(s);
    for (char& c : s)
      if (c == '/') c = '\\';
  }
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string norm_project_path(std::string_view path) {
  // An empty path is resolved as ".", so it keys like the current folder.
  return norm_resolved_path(util::resolve_path(path.empty() ? std::string_view(".") : path));
}

// E.g. ".flp", "song", 1024 and 1700000000.7 give ".flp|song|1024|1700000000".
std::string stable_fingerprint_of(std::string_view lower_ext, std::string_view loose_stem, uint64_t size,
                                  double mtime) {
  std::string out;
  out.reserve(lower_ext.size() + loose_stem.size() + 32);
  out.append(lower_ext);
  out += '|';
  out.append(loose_stem);
  out += '|';
  out += std::to_string(size);
  out += '|';
  out += std::to_string(whole_seconds(mtime));
  return out;
}

std::string project_stable_fingerprint(const std::string& project_path, std::string_view name,
                                       const util::FileStat* st) {
  // A stat is taken only when the caller passed none; own outlives every use of st below.
  util::FileStat own;
  if (!st) {
    own = util::stat_path(project_path);
    st = &own;
  }
  std::string base = util::base_name(project_path);
  // A given name replaces the file's stem as the source; either one goes through normalized_name.
  std::string stem_source = name.empty() ? std::string(split_stem(base)) : std::string(name);
  // A file that cannot be stat-ed still yields a non-empty fingerprint with size and time 0, e.g.
  // ".flp|song|0|0".
  const bool ok = st->exists;
  return stable_fingerprint_of(lower_extension(base), normalized_name(stem_source), ok ? st->size : 0,
                               ok ? st->mtime : 0);
}

// Only the first 16 characters of uuid4_hex are kept.
std::string new_project_uid() { return "prj_" + util::uuid4_hex().substr(0, 16); }

// emplace leaves an existing key alone, so the first beat in stored order that lists a path or
// fingerprint owns it. Blank aliases are skipped, and fingerprints are stored trimmed so lookups
// must trim too.
IdentityLookup build_project_identity_lookup(const Document& data, PathKeys* keys) {
  IdentityLookup lookup;
  lookup.keys = keys;
  lookup.aliases.reserve(data.beats.size() * 2);
  lookup.fingerprints.reserve(data.beats.size() * 2);
  for (const auto item : data.beats) {
    for (const auto& alias : item.meta.path_aliases) {
      if (util::trim(alias).empty()) continue;
      lookup.aliases.emplace(keys ? keys->project(alias) : norm_project_path(alias), item.id);
    }
    for (const auto& fp : item.meta.stable_fingerprints) {
      std::string t = util::trim(fp);
      if (t.empty()) continue;
      lookup.fingerprints.emplace(std::move(t), item.id);
    }
  }
  lookup.ready = true;
  return lookup;
}

namespace {
// An entry of the lookup, set now or, while it is not built yet, once it is.
void set_entry(IdentityLookup& lookup, bool alias, std::string key, std::string id) {
  // A built lookup is overwritten, so the latest set wins, unlike the build's first-wins rule. An
  // unbuilt one queues the entry to be replayed in order by make_ready.
  if (lookup.ready)
    (alias ? lookup.aliases : lookup.fingerprints)[std::move(key)] = std::move(id);
  else
    lookup.set_since.emplace_back(alias, std::move(key), std::move(id));
}
}  // namespace

void make_ready(IdentityLookup& lookup, const Document& data) {
  if (lookup.ready) return;
  // Both the snapshot and the queue are moved out first, because assigning the freshly built
  // lookup replaces the whole struct. keys is handed back in so it survives the rebuild.
  std::shared_ptr<const Document> from = std::move(lookup.wanted_from);
  auto set_since = std::move(lookup.set_since);
  lookup = build_project_identity_lookup(from ? *from : data, lookup.keys);
  // The lookup is ready by now, so each replayed entry goes straight into the maps.
  for (auto& [alias, key, id] : set_since) set_entry(lookup, alias, std::move(key), std::move(id));
}

void want_ready(IdentityLookup& lookup, const Document& data) {
  // Only the first want takes a snapshot; later calls keep that earliest document.
  if (!lookup.ready && !lookup.wanted_from) lookup.wanted_from = std::make_shared<const Document>(data);
}

namespace {
// True when a path the record was seen under still holds a file other than norm_path's.
bool still_exists_elsewhere(const BeatMeta& rec, const std::string& norm_path) {
  // Touches the disk for each alias. A blank alias, or one whose path no longer exists, cannot
  // show another live project.
  for (const auto& alias : rec.path_aliases) {
    if (util::trim(alias).empty() || !util::path_exists(alias)) continue;
    if (norm_project_path(alias) != norm_path) return true;
  }
  return false;
}
}  // namespace

IdentityResult ensure_project_identity(Document& data, const std::string& beat_id, const std::string& project_path,
                                       std::string_view name, const util::FileStat* st, IdentityLookup* lookup) {
  // Without a lookup from the caller, a local one is built only if needed and dropped on return.
  ProjectIdentityKeys keys;
  keys.norm_path = norm_project_path(project_path);
  keys.fingerprint = project_stable_fingerprint(project_path, name, st);
  IdentityLookup own;
  if (!lookup) lookup = &own;
  return ensure_project_identity_with(data, beat_id, project_path, keys, *lookup);
}

IdentityResult ensure_project_identity_with(Document& data, const std::string& beat_id,
                                            const std::string& project_path, const ProjectIdentityKeys& keys,
                                            IdentityLookup& lookup) {
  IdentityResult result;
  const BeatMeta* existing = data.beats.find(beat_id);
  if (!existing) {
    // Searching for the same project needs the maps, so this is where a deferred lookup gets
    // built.
    make_ready(lookup, data);
    // The same project under another id: by path first, then by fingerprint.
    const BeatMeta* source = nullptr;
    auto a = lookup.aliases.find(keys.norm_path);
    if (a != lookup.aliases.end()) source = data.beats.find(a->second);
    if (!source && !keys.fingerprint.empty()) {
      // Stored fingerprints are trimmed, so the key is trimmed to match.
      auto f = lookup.fingerprints.find(util::trim(keys.fingerprint));
      if (f != lookup.fingerprints.end()) source = data.beats.find(f->second);
      // A copy (same name, size and second) beside a project that still exists is another project.
      if (source && still_exists_elsewhere(*source, keys.norm_path)) source = nullptr;
    }
    // The found record is copied under the new id, so uid, rating and tags carry over while the
    // old id keeps its record.
    data.beats.set(beat_id, source ? *source : BeatMeta{});
    result.changed = true;
    // Re-fetched so existing points at the record just stored.
    existing = data.beats.find(beat_id);
  }

  // Work out every change before touching the record, so an unchanged record stays shared with the
  // document the scan started from (which is how the write-back knows what the scan changed).
  const BeatMeta& cur = *existing;
  // A whitespace-only uid counts as missing.
  const bool need_uid = util::trim(cur.project_uid).empty();

  std::vector<std::string> aliases = clean_aliases(cur.path_aliases);
  bool aliases_changed = aliases != cur.path_aliases;
  bool has_alias = false;
  // First a match by the written text, with no disk access; only if that fails is every alias
  // resolved on the disk.
  const std::string found_key = alias_key(project_path);
  for (const auto& al : aliases)
    if (alias_key(al) == found_key) {
      has_alias = true;
      break;
    }
  if (!has_alias)
    for (const auto& al : aliases)
      if (norm_project_path(al) == keys.norm_path) {
        has_alias = true;
        break;
      }
  if (!has_alias) {
    // The path is appended as given, untrimmed. keep_last then drops the oldest aliases beyond the
    // cap.
    aliases.push_back(project_path);
    keep_last(aliases, library::PATH_ALIASES_MAX);
    aliases_changed = true;
  }

  std::vector<std::string> fingerprints = non_blank(cur.stable_fingerprints);
  bool fps_changed = fingerprints != cur.stable_fingerprints;
  bool add_fp = false;
  // Matched exactly against the blank-free list, without trimming.
  if (!keys.fingerprint.empty() &&
      std::find(fingerprints.begin(), fingerprints.end(), keys.fingerprint) == fingerprints.end()) {
    fingerprints.push_back(keys.fingerprint);
    keep_last(fingerprints, library::STABLE_FINGERPRINTS_MAX);
    fps_changed = true;
    add_fp = true;
  }

  std::vector<std::string> names;
  bool names_changed = false;
  const std::string display = util::trim(cur.display_name);
  // With a blank display name the history is left as it is, even when it holds duplicates.
  if (!display.empty()) {
    std::vector<std::string> all = cur.name_history;
    all.push_back(display);
    names = unique_names(all, library::NAME_HISTORY_MAX);
    names_changed = names != cur.name_history;
  }

  // Only taken when an entry will be set, so a pass that adds nothing to the lookup never
  // snapshots the document.
  if (!has_alias || add_fp) want_ready(lookup, data);  // as it stands before the record changes
  if (need_uid || aliases_changed || fps_changed || names_changed) {
    // The mutable record is fetched only when some field changes.
    BeatMeta* rec = data.beats.find_mut(beat_id);
    if (need_uid) rec->project_uid = new_project_uid();
    if (aliases_changed) rec->path_aliases = std::move(aliases);
    if (fps_changed) rec->stable_fingerprints = std::move(fingerprints);
    if (names_changed) rec->name_history = std::move(names);
    result.changed = true;
    existing = rec;
  }
  // The current path and fingerprint now point at this beat id, replacing an earlier owner once
  // the lookup is built.
  if (!has_alias) set_entry(lookup, true, keys.norm_path, beat_id);
  if (add_fp) set_entry(lookup, false, keys.fingerprint, beat_id);
  // A uid that is only whitespace is answered as empty.
  result.project_uid = util::trim(existing->project_uid).empty() ? std::string() : existing->project_uid;
  return result;
}

bool merge_scan_identity_into(Document& fresh, const Document& scan_data, const Document* base) {
  bool changed = false;
  for (const auto item : scan_data.beats) {
    const std::string& id = item.id;
    const BeatMeta& scan = item.meta;
    const BeatMeta* before = base ? base->beats.find(id) : nullptr;
    if (before) {
      // Untouched by the scan: the copy still shares the record with the base (or equals it).
      if (base->beats.shared(id) == scan_data.beats.shared(id)) continue;
      // Equal by value to the base also means the scan left the record alone.
      if (*before == scan) continue;
    }
    const BeatMeta* cur = fresh.beats.find(id);
    if (!cur) {
      if (before) continue;  // deleted while the scan ran: not brought back
      // A record new to both the base and the fresh data is copied with all its fields.
      fresh.beats.set(id, scan);
      changed = true;
      continue;
    }

    // New values, decided before the record is touched.
    std::string uid = cur->project_uid;
    bool uid_changed = false;
    // Fills a blank fresh uid only when the scan's uid differs from it and, when there is a base,
    // the scan actually changed the uid.
    if (util::trim(cur->project_uid).empty() && scan.project_uid != cur->project_uid &&
        (!before || scan.project_uid != before->project_uid)) {
      uid = scan.project_uid;
      uid_changed = true;
    }

    // Cases: equal lists change nothing; with no base, or a fresh side equal to the base, the
    // scan's list is taken whole; otherwise both changed, and the lists are united and capped.
    // E.g. base [A], fresh [A, B], scan [A, C] give [A, B, C]. Returns whether the result differs
    // from fresh.
    auto merge_list = [&](const std::vector<std::string>& fresh_v, const std::vector<std::string>& scan_v,
                          const std::vector<std::string>* base_v, auto key, size_t max, bool keep_first,
                          std::vector<std::string>& out) {
      if (scan_v == fresh_v) return false;
      if (!base_v || *base_v == fresh_v) {
        if (base_v && scan_v == *base_v) return false;
        out = scan_v;
        return true;
      }
      if (scan_v == *base_v) return false;  // only the fresh side changed
      out = union_lists(fresh_v, scan_v, key);
      if (keep_first) {
        if (out.size() > max) out.resize(max);
      } else {
        keep_last(out, max);
      }
      return out != fresh_v;
    };

    std::vector<std::string> aliases, fps, names;
    const bool al_c = merge_list(cur->path_aliases, scan.path_aliases, before ? &before->path_aliases : nullptr,
                                 alias_key, library::PATH_ALIASES_MAX, false, aliases);
    const bool fp_c = merge_list(cur->stable_fingerprints, scan.stable_fingerprints,
                                 before ? &before->stable_fingerprints : nullptr,
                                 [](const std::string& s) { return util::trim(s); },
                                 library::STABLE_FINGERPRINTS_MAX, false, fps);
    // Names keep the first max entries, matching unique_names; aliases and fingerprints keep the
    // last ones, matching keep_last.
    const bool nh_c = merge_list(cur->name_history, scan.name_history, before ? &before->name_history : nullptr,
                                 [](const std::string& s) { return util::casefold(util::trim(s)); },
                                 library::NAME_HISTORY_MAX, true, names);
    // A record with nothing to write is never fetched mutably.
    if (!(uid_changed || al_c || fp_c || nh_c)) continue;
    BeatMeta* rec = fresh.beats.find_mut(id);
    if (uid_changed) rec->project_uid = uid;
    if (al_c) rec->path_aliases = std::move(aliases);
    if (fp_c) rec->stable_fingerprints = std::move(fps);
    if (nh_c) rec->name_history = std::move(names);
    changed = true;
  }
  return changed;
}

}  // namespace wrenly::scan
