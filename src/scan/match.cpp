/*
 * Scores how strongly one audio file's name and date point to one project, and builds the audio
 * records and export entries the scan lists. score_impl is the single scoring path. It gathers
 * ScoreParts (equal names, shared token ids, folder, days apart), decides name evidence from the
 * tokens through token_rules, computes the similarity ratio only when the score uses it, and
 * accumulate turns all of that into the score that picks a label. Bounded callers pass min_score
 * so score_impl can stop at cheap upper bounds. may_reach_score_within applies the same bounds to
 * a CompactName copy, without the text.
 */
#include "scan/match.h"

#include <mutex>
#include <set>

#include "scan/similarity.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <cmath>

namespace wrenly::scan {

namespace {

// Reasons a Verdict carries; score_impl uses the reason itself as the label when there is no
// evidence, so these must be static text that outlives every MatchResult.
constexpr std::string_view kNoSharedTokens = "no shared project tokens";
constexpr std::string_view kSameTitle = "same normalised title";
constexpr std::string_view kVerySimilar = "very similar title";
constexpr std::string_view kMultipleTokens = "multiple shared title tokens";
constexpr std::string_view kPrefixOnly = "shared artist/prefix only";
constexpr std::string_view kDistinctive = "shared distinctive title token";
constexpr std::string_view kSameFolderSingle = "same folder single-token project";
constexpr std::string_view kWeak = "weak name evidence";
constexpr std::string_view kSameLoose = "same loose title";

constexpr double kVerySimilarRatio = VERY_SIMILAR_RATIO;

// has says whether the names are enough to call them one song; reason points at one of the
// constants above.
struct Verdict {
  bool has = false;
  std::string_view reason;
};


// Rules that look at shared tokens only (the ones after "same title" and "very similar title").
// P and A are the ordered token ids, ps and as their sorted distinct ids; overlap is |ps ∩ as| > 0.
// One side of a comparison: the distinct sorted token ids, the first token of the ordered list and
// the ordered list's length.
struct TokenSide {
  // Points into a sorted, duplicate-free id array that the side does not own; the NameForms or
  // vector behind it must outlive the side.
  const TokenId* set;
  size_t n_set;
  TokenId first;
  size_t n_ordered;
};

// An empty ordered list gives first token 0 and n_ordered 0, so the "starts with the title token"
// test in token_rules needs n_ordered >= 2 before it means anything.
TokenSide side_of(const NameForms& f) {
  return {f.id_set.data(), f.id_set.size(), f.token_ids.empty() ? 0 : f.token_ids.front(), f.token_ids.size()};
}

// Merge walk over two ascending, duplicate-free arrays, counting equal ids; unsorted input gives a
// wrong count. Example: {2,5,9} and {5,7,9} give 2.
size_t overlap_count(const TokenSide& a, const TokenSide& b) {
  size_t n = 0;
  const TokenId *i = a.set, *ie = a.set + a.n_set, *j = b.set, *je = b.set + b.n_set;
  while (i != ie && j != je) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++n;
      ++i;
      ++j;
    }
  }
  return n;
}

// Rules that look at shared tokens only (the ones after "same title" and "very similar title").
// overlap is the number of shared distinct tokens (> 0).
Verdict token_rules(const TokenSide& P, const TokenSide& A, size_t overlap, bool folder_match) {
  // Walks the shared ids again; title keeps the last shared non-generic id of 3+ characters, which
  // is the only one when title_tokens is 1.
  size_t title_tokens = 0;  // shared, at least 3 characters, not generic
  TokenId title = 0;
  size_t anchors = 0;       // shared, at least 4 characters, not generic
  const TokenId *i = P.set, *ie = P.set + P.n_set, *j = A.set, *je = A.set + A.n_set;
  while (i != ie && j != je) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      const TokenId t = *i;
      if (!token_id_generic(t)) {
        if (token_id_length(t) >= 3) {
          ++title_tokens;
          title = t;
        }
        if (token_id_length(t) >= 4) ++anchors;
      }
      ++i;
      ++j;
    }
  }
  // Two shared non-generic tokens of 3+ characters always count as evidence, before any prefix or
  // length test.
  if (title_tokens >= 2) return {true, kMultipleTokens};
  if (title_tokens == 1) {
    // Both names have two or more tokens, both begin with the one shared title token, and nothing
    // else is shared: no evidence. This returns before the length test, so even a 5+ character
    // leading token gives none.
    if (P.n_ordered >= 2 && A.n_ordered >= 2 && P.first == title && A.first == title && overlap == 1)
      return {false, kPrefixOnly};
    // A lone shared title token of 3 or 4 characters falls through to the folder rule.
    if (token_id_length(title) >= 5) return {true, kDistinctive};
  }
  // The folder rule needs the same folder and a single-token name on either side.
  if (folder_match && (P.n_ordered == 1 || A.n_ordered == 1)) {
    // Distinct audio tokens outside the shared ones that are not generic.
    size_t extras = 0;
    // pi advances through the project's set while the audio set is walked, so each audio id is
    // classed as shared or not in one pass; ie is the project set's end.
    const TokenId* pi = P.set;
    for (const TokenId* t = A.set; t != A.set + A.n_set; ++t) {
      while (pi != ie && *pi < *t) ++pi;
      const bool shared = pi != ie && *pi == *t;
      if (!shared && !token_id_generic(*t)) ++extras;
    }
    // Example: project "halo", audio "halo final mix" in the same folder, where "final" and "mix"
    // are not generic: extras is 2, so the verdict is weak.
    if (anchors >= 1 && extras < 2) return {true, kSameFolderSingle};
  }
  return {false, kWeak};
}

// Everything the score needs except the similarity ratio and the evidence flag.
struct ScoreParts {
  bool cores_equal = false;  // both core names non-empty and equal
  bool loose_equal = false;  // both loose names non-empty and equal
  bool loose_prefix = false; // one loose name starts with the other
  bool both_cores = false;   // both core names non-empty (the ratio term applies)
  bool contains = false;     // one core name contains the other
  // Distinct counts; accumulate divides by ps and as only when overlap > 0, which makes both at
  // least 1.
  size_t overlap = 0, ps = 0, as = 0;
  bool same_folder = false;
  bool has_days = false;
  double days = 0;
};

// The three name branches exclude each other. Every term grows with ratio, evidence, contains,
// same_folder and fewer days, which is what makes the bounds in score_impl valid. Example: cores
// and loose names equal, same folder, evidence: 96 + 24 + 14 = 134.
double accumulate(const ScoreParts& p, double ratio, bool evidence) {
  double score = 0;
  if (p.cores_equal) {
    score += 96;
    if (p.loose_equal) {
      score += 24;
    } else if (p.loose_prefix) {
      score += 8;
    }
  } else if (p.loose_equal) {
    score += 108;
  } else {
    // Example of this branch with evidence: ratio 0.8, overlap 2 of ps 3 and as 4 gives 41.6 +
    // sqrt(0.667*0.5)*34 = 19.6 + (2/3)*18 = 12.0, total 73.2.
    if (p.both_cores) score += ratio * (evidence ? 52 : 22);
    if (evidence && p.contains) score += 18;
    if (p.overlap) {
      const double o = static_cast<double>(p.overlap);
      const double cov_p = o / static_cast<double>(p.ps);
      const double cov_a = o / static_cast<double>(p.as);
      const double joint = std::sqrt(cov_p * cov_a);
      const double density = o / static_cast<double>(std::min(p.ps, p.as));
      score += joint * (evidence ? 34 : 12) + density * (evidence ? 18 : 6);
    }
  }
  if (p.same_folder) score += evidence ? 14 : 4;
  // Date steps: within 2 days, 14 days, 60 days; beyond 60 nothing, and without evidence the
  // 60-day step adds nothing either.
  if (p.has_days) {
    if (p.days <= 2) {
      score += evidence ? 10 : 2;
    } else if (p.days <= 14) {
      score += evidence ? 6 : 1;
    } else if (p.days <= 60) {
      if (evidence) score += 2;
    }
  }
  return score;
}

// substr clamps to s, so a prefix longer than s only compares equal when it is s itself.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// One name contains the other (the shorter one can only be inside the longer one).
bool contains_either(const std::string& a, const std::string& b) {
  return a.size() >= b.size() ? a.find(b) != std::string::npos : b.find(a) != std::string::npos;
}

// memo->contains is -1 until first asked, then 0 or 1 for every later file sharing this name.
bool contains_of(const std::string& pc, const std::string& ac, detail::NamePairMemo* memo) {
  if (!memo) return contains_either(pc, ac);
  if (memo->contains < 0) memo->contains = contains_either(pc, ac) ? 1 : 0;
  return memo->contains == 1;
}

// Upper bound of the ratio from character counts: 2*common/(la+lb). Example: "abc" against "abd"
// share 2 characters, giving 4/6 = 0.667. Two empty names give 1.0; without valid counts only the
// length bound is used.
double quick_ratio_bound(const NameForms& a, const NameForms& b) {
  const size_t la = a.core_or_loose().size(), lb = b.core_or_loose().size();
  if (la + lb == 0) return 1.0;
  if (!a.counts_valid || !b.counts_valid) return similarity_length_bound(la, lb);
  size_t common = 0;
  for (size_t k = 0; k < a.char_counts.size(); ++k) common += std::min(a.char_counts[k], b.char_counts[k]);
  return 2.0 * static_cast<double>(common) / static_cast<double>(la + lb);
}

// True when the score, rounded half-even to one decimal, is under min_score; the margins settle
// most cases without rounding. Example: min 58, bound 57.96 rounds to 58.0, so not below; 57.93 is
// below at once.
bool below(double score_bound, double min_score) {
  if (score_bound < min_score - 0.06) return true;  // clearly below, whatever the rounding
  if (score_bound >= min_score + 0.05) return false;  // clearly not
  return util::round_half_even(score_bound, 1) < min_score;
}

// With min_score null this never returns none, which score_audio_match relies on when it
// dereferences the result.
std::optional<MatchResult> score_impl(const NameForms& proj, const AudioMeta& audio, bool same_folder,
                                      std::optional<double> proj_mtime, const double* min_score,
                                      ScoreCounters* counters, detail::NamePairMemo* memo = nullptr) {
  if (counters) ++counters->scored;
  const NameForms& af = audio.forms;
  const std::string& pc = proj.core_or_loose();
  const std::string& ac = af.core_or_loose();
  const std::string& pn = proj.loose;
  const std::string& an = af.loose;

  ScoreParts parts;
  parts.both_cores = !pc.empty() && !ac.empty();
  parts.cores_equal = parts.both_cores && pc == ac;
  parts.loose_equal = !pn.empty() && pn == an;
  // The prefix bonus is looked at only when cores are equal and loose names differ, the one branch
  // of accumulate that reads it.
  if (parts.cores_equal && !parts.loose_equal) parts.loose_prefix = starts_with(pn, an) || starts_with(an, pn);
  parts.overlap = overlap_count(side_of(proj), side_of(af));
  parts.ps = proj.id_set.size();
  parts.as = af.id_set.size();
  parts.same_folder = same_folder;
  if (proj_mtime) {
    parts.has_days = true;
    // Absolute difference in seconds turned into days, so a file older or newer than the project
    // gets the same bonus.
    parts.days = std::fabs(audio.modified() - *proj_mtime) / 86400.0;
  }

  // Evidence from the tokens, before any ratio.
  Verdict ev;
  if (parts.overlap == 0) {
    ev = {false, kNoSharedTokens};
  } else if (parts.cores_equal) {
    ev = {true, kSameTitle};
  } else {
    ev = token_rules(side_of(proj), side_of(af), parts.overlap, parts.same_folder);
  }
  // Equal loose names give evidence even with no shared token ids, overriding "no shared project
  // tokens".
  if (!parts.cores_equal && parts.loose_equal) ev = {true, kSameLoose};

  // The ratio counts in the score, and decides the evidence when the tokens alone give none.
  const bool need_ratio = parts.both_cores && !parts.cores_equal && !parts.loose_equal;
  // Only a ratio of at least VERY_SIMILAR_RATIO can add evidence, and only when tokens overlap but
  // gave none.
  const bool ratio_decides_evidence = need_ratio && parts.overlap > 0 && !ev.has;
  double ratio = 0;
  if (need_ratio) {
    if (min_score) {
      // Upper bounds of the ratio, cheapest first (and the containment bonus taken as given).
      // Score and evidence only grow with the ratio, so a bound below the threshold settles it.
      // The first bound also takes the containment bonus as given; the later ones know it.
      ScoreParts upper = parts;
      upper.contains = true;
      // Bounds in order: 1.0 (a perfect ratio, free), the length bound, then the character-count
      // bound. A bound that cannot reach min_score prunes without the full ratio.
      const double bounds[] = {1.0, similarity_length_bound(pc.size(), ac.size()), quick_ratio_bound(proj, af)};
      for (size_t b = 0; b < 3; ++b) {
        const double ub = bounds[b];
        // At a bound of 0.9 with ratio_decides_evidence, evidence is assumed, since the real ratio
        // might reach 0.86.
        const bool ev_ub = ev.has || (ratio_decides_evidence && ub >= kVerySimilarRatio);
        if (below(accumulate(upper, ub, ev_ub), *min_score)) {
          if (counters) ++counters->pruned;
          return std::nullopt;
        }
        // After the free bound passes, the real containment replaces the assumed one in both upper
        // and parts; the unbounded branch below computes it directly.
        if (b == 0) upper.contains = parts.contains = contains_of(pc, ac, memo);
      }
    } else {
      parts.contains = contains_of(pc, ac, memo);
    }
    // A memo ratio is reused across files of one name; full_ratios counts only ratios actually
    // computed.
    if (memo && memo->ratio >= 0) {
      ratio = memo->ratio;
    } else {
      ratio = similarity_ratio(pc, ac);
      if (memo) memo->ratio = ratio;
      if (counters) ++counters->full_ratios;
    }
    if (ratio_decides_evidence && ratio >= kVerySimilarRatio) ev = {true, kVerySimilar};
  }

  const double score = accumulate(parts, ratio, ev.has);
  // The final check runs on the exact score, so a bounded call returns exactly what the unbounded
  // one would, or none.
  if (min_score && below(score, *min_score)) {
    if (counters) ++counters->pruned;
    return std::nullopt;
  }

  MatchResult r;
  // Example: 134 with evidence is exact; 73.2 with evidence is "no project match" and not matched.
  // Without evidence nothing is matched and the label is the tokens' reason.
  if (ev.has) {
    if (score >= 120) {
      r.matched = true;
      r.label = LABEL_EXACT;
    } else if (score >= 94) {
      r.matched = true;
      r.label = LABEL_STRONG;
    } else if (score >= 78) {
      r.matched = true;
      r.label = LABEL_POSSIBLE;
    } else if (score >= 58) {
      r.label = LABEL_NO_PROJECT_MATCH;
    } else {
      r.label = LABEL_OTHER;
    }
  } else {
    r.label = ev.reason.empty() ? kWeak : ev.reason;
  }
  // Two names that state different versions or different tempos are different takes or beats. A
  // version marker ("v2") outranks a trailing number, so "Halo v2 (3)" (the third copy of the v2
  // render) is still a render of "Halo v2".
  if (r.matched && proj.stated_version && af.stated_version && *proj.stated_version != *af.stated_version) {
    r.matched = false;
    r.label = LABEL_DIFFERENT_VERSION;
  }
  // Runs only while still matched, so a pair stating both different versions and different tempos
  // keeps the version label.
  if (r.matched && proj.stated_tempo && af.stated_tempo && *proj.stated_tempo != *af.stated_tempo) {
    r.matched = false;
    r.label = LABEL_DIFFERENT_TEMPO;
  }
  // The stored score is rounded the same way below rounds, so thresholds agree with it.
  r.score = util::round_half_even(score, 1);
  return r;
}

#ifdef _WIN32
// Windows paths are lower-cased and forward slashes turned into backslashes, so folder comparisons
// ignore case and slash form; elsewhere paths compare as given.
constexpr char kSep = '\\';
std::string case_normal(std::string_view p) {
  std::string s = util::to_lower(p);
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}
#else
constexpr char kSep = '/';
std::string case_normal(std::string_view p) { return std::string(p); }
#endif

}  // namespace

// A sorted copy of forms.tokens with duplicates removed; forms is left untouched.
std::vector<std::string> AudioMeta::tokens() const {
  std::vector<std::string> t = forms.tokens;
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  return t;
}

// Examples: "beat.final.wav" gives "beat.final"; ".wav" and "..wav" stay whole, since only dots
// precede the last dot; "a." gives "a".
std::string_view split_stem(std::string_view filename) {
  size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos) return filename;
  for (size_t i = 0; i < dot; ++i)
    if (filename[i] != '.') return filename.substr(0, dot);
  return filename;
}

// The extension keeps its dot: "beat.wav" gives ".wav", ".wav" gives "".
std::string_view split_ext(std::string_view filename) {
  std::string_view stem = split_stem(filename);
  return filename.substr(stem.size());
}

// size_mb example: 5,000,000 bytes / 1048576 = 4.77, rounded half-even to 4.8.
AudioMeta make_audio_meta(std::string path, std::string folder, std::string realpath, std::string folder_realpath,
                          std::string filename, uint64_t size_bytes, double mtime) {
  AudioMeta m;
  m.stem = std::string(split_stem(filename));
  m.forms = make_name_forms(m.stem.empty() ? filename : m.stem);
  m.folder = std::move(folder);
  m.folder_realpath = std::move(folder_realpath);
  m.size_bytes = size_bytes;
  m.file = make_audio_file(std::move(filename), std::move(path), std::move(realpath),
                           util::round_half_even(static_cast<double>(size_bytes) / 1048576.0, 1), mtime);
  return m;
}

// The file and its folder are resolved separately, and folder_realpath is what score_audio_match
// compares with the project's folder.
std::optional<AudioMeta> audio_meta_from_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  util::FileStat st = util::stat_path(path);
  if (!st.exists) return std::nullopt;
  std::string folder = util::dir_name(path);
  return make_audio_meta(path, folder, util::resolve_path(path), util::resolve_path(folder), util::base_name(path),
                         st.size, st.mtime);
}

// String form of the evidence rules. Empty tokens are dropped, the ratio is tried before
// token_rules and only when both cores are given, and equal loose names get no rule of their own
// here.
Evidence audio_match_evidence(const std::vector<std::string>& proj_tokens, const std::vector<std::string>& audio_tokens,
                              std::string_view proj_core, std::string_view audio_core, bool folder_match) {
  auto ids = [](const std::vector<std::string>& tokens) {
    std::vector<TokenId> out;
    for (const auto& t : tokens)
      if (!t.empty()) out.push_back(intern_token(t));
    return out;
  };
  auto sorted_set = [](std::vector<TokenId> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  };
  const std::vector<TokenId> P = ids(proj_tokens), A = ids(audio_tokens);
  const std::vector<TokenId> ps = sorted_set(P), as = sorted_set(A);
  // The first token comes from the ordered list, not the sorted set, as in side_of.
  const TokenSide pside{ps.data(), ps.size(), P.empty() ? 0 : P.front(), P.size()};
  const TokenSide aside{as.data(), as.size(), A.empty() ? 0 : A.front(), A.size()};
  const size_t overlap = overlap_count(pside, aside);
  if (overlap == 0) return {false, std::string(kNoSharedTokens)};
  if (!proj_core.empty() && !audio_core.empty()) {
    if (proj_core == audio_core) return {true, std::string(kSameTitle)};
    if (similarity_ratio(proj_core, audio_core) >= kVerySimilarRatio) return {true, std::string(kVerySimilar)};
  }
  Verdict v = token_rules(pside, aside, overlap, folder_match);
  return {v.has, std::string(v.reason)};
}

MatchResult score_audio_match(const NameForms& proj, const AudioMeta& audio, std::string_view proj_folder_realpath,
                              std::optional<double> proj_mtime, ScoreCounters* counters) {
  return *score_impl(proj, audio, audio.folder_realpath == proj_folder_realpath, proj_mtime, nullptr, counters);
}

std::optional<MatchResult> score_audio_match_at_least(const NameForms& proj, const AudioMeta& audio,
                                                      std::string_view proj_folder_realpath,
                                                      std::optional<double> proj_mtime, double min_score,
                                                      ScoreCounters* counters) {
  return score_impl(proj, audio, audio.folder_realpath == proj_folder_realpath, proj_mtime, &min_score, counters);
}

namespace detail {

// When ids exceed kMaxIds or a length exceeds 0xFFFF, the copies are truncated and complete is
// false, which makes may_reach_score_within answer true.
CompactName compact_name(const AudioMeta& audio) {
  CompactName c;
  const NameForms& f = audio.forms;
  const std::string& name = f.core_or_loose();
  c.complete = f.id_set.size() <= CompactName::kMaxIds && name.size() <= 0xFFFF && f.loose.size() <= 0xFFFF &&
               f.token_ids.size() <= 0xFFFF;
  c.n_ids = static_cast<uint8_t>(std::min(f.id_set.size(), CompactName::kMaxIds));
  std::copy(f.id_set.begin(), f.id_set.begin() + c.n_ids, c.ids);
  c.n_tokens = static_cast<uint16_t>(std::min<size_t>(f.token_ids.size(), 0xFFFF));
  c.first_token = f.token_ids.empty() ? 0 : f.token_ids.front();
  c.name_len = static_cast<uint16_t>(std::min<size_t>(name.size(), 0xFFFF));
  c.loose_len = static_cast<uint16_t>(std::min<size_t>(f.loose.size(), 0xFFFF));
  c.counts_valid = f.counts_valid;
  c.char_counts = f.char_counts;
  c.name_hash = std::hash<std::string_view>{}(name);
  c.loose_hash = std::hash<std::string_view>{}(f.loose);
  c.modified = audio.modified();
  return c;
}

bool may_reach_score(const NameForms& proj, const CompactName& audio, bool same_folder,
                     std::optional<double> proj_mtime, double min_score) {
  std::optional<double> days;
  if (proj_mtime) days = std::fabs(audio.modified - *proj_mtime) / 86400.0;
  return may_reach_score_within(proj, audio, same_folder, days, min_score);
}

bool may_reach_score_within(const NameForms& proj, const CompactName& audio, bool same_folder,
                            std::optional<double> days, double min_score) {
  // Truncated data gives no bound, so the record goes to the full scorer.
  if (!audio.complete) return true;
  const std::string& pc = proj.core_or_loose();
  const std::string& pn = proj.loose;
  // Equal names score without any ratio and high: leave them to the full scorer.
  if (!pc.empty() && pc.size() == audio.name_len && std::hash<std::string_view>{}(pc) == audio.name_hash) return true;
  if (!pn.empty() && pn.size() == audio.loose_len && std::hash<std::string_view>{}(pn) == audio.loose_hash) return true;

  const TokenSide ps = side_of(proj);
  const TokenSide as{audio.ids, audio.n_ids, audio.first_token, audio.n_tokens};
  ScoreParts parts;
  parts.both_cores = !pc.empty() && audio.name_len > 0;
  parts.overlap = overlap_count(ps, as);
  parts.ps = ps.n_set;
  parts.as = as.n_set;
  parts.same_folder = same_folder;
  if (days) {
    parts.has_days = true;
    parts.days = *days;
  }
  Verdict ev;
  if (parts.overlap > 0) ev = token_rules(ps, as, parts.overlap, same_folder);
  // Without both cores there is no ratio term, and contains stays false as in score_impl, so this
  // is the exact token, folder and date score.
  if (!parts.both_cores) return !below(accumulate(parts, 0, ev.has), min_score);
  const bool ratio_decides_evidence = parts.overlap > 0 && !ev.has;
  parts.contains = true;  // as the bounds of the full scorer, without the text at hand
  // The tighter of the length bound and the character-count bound, the same bounds score_impl
  // tries after its first.
  double quick = similarity_length_bound(pc.size(), audio.name_len);
  if (proj.counts_valid && audio.counts_valid) {
    size_t common = 0;
    for (size_t k = 0; k < audio.char_counts.size(); ++k)
      common += std::min(proj.char_counts[k], audio.char_counts[k]);
    quick = std::min(quick, 2.0 * static_cast<double>(common) / static_cast<double>(pc.size() + audio.name_len));
  }
  const bool ev_ub = ev.has || (ratio_decides_evidence && quick >= kVerySimilarRatio);
  return !below(accumulate(parts, quick, ev_ub), min_score);
}

std::optional<MatchResult> score_audio_match_at_least(const NameForms& proj, const AudioMeta& audio, bool same_folder,
                                                      std::optional<double> proj_mtime, double min_score,
                                                      ScoreCounters* counters, NamePairMemo* memo) {
  return score_impl(proj, audio, same_folder, proj_mtime, &min_score, counters, memo);
}
}  // namespace detail

MatchResult score_audio_match(std::string_view proj_name, const std::string& proj_path, const std::string& folder,
                              const AudioMeta& audio, const std::optional<std::string>& folder_realpath,
                              const NameForms* proj_forms, std::optional<double> proj_mtime) {
  NameForms own;
  if (!proj_forms) {
    own = make_name_forms(proj_name);
    proj_forms = &own;
  }
  // folder_realpath saves the resolution, and a given proj_mtime saves the stat; a failed stat
  // leaves no date bonus.
  std::string folder_rp = folder_realpath ? *folder_realpath : util::resolve_path(folder);
  if (!proj_mtime && !proj_path.empty()) {
    util::FileStat st = util::stat_path(proj_path);
    if (st.exists) proj_mtime = st.mtime;
  }
  return score_audio_match(*proj_forms, audio, folder_rp, proj_mtime);
}

ExportEntry make_export_entry(const AudioMeta& audio, bool matched, std::string_view label, double score,
                              std::string_view source) {
  ExportEntry e;
  e.file = audio.file;
  e.matched = matched;
  e.match_label = intern_text(label);
  e.match_score = score;
  e.source_type = intern_text(source);
  return e;
}

AudioFileRef make_audio_file(std::string filename, std::string path, std::string realpath, double size_mb,
                             double modified) {
  auto f = std::make_shared<AudioFile>();
  f->filename = std::move(filename);
  // real is set only when the resolved path differs from path.
  if (realpath != path) f->real = std::move(realpath);
  f->path = std::move(path);
  f->size_mb = size_mb;
  f->modified = modified;
  return f;
}

ExportEntry make_entry(std::string path, std::string_view label, bool matched, double score, std::string_view source,
                       double size_mb, double modified) {
  ExportEntry e;
  // The name is what follows the last slash or backslash, or the whole path when there is none.
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // path is passed as its own realpath, so real stays unset.
  e.file = make_audio_file(std::move(name), path, path, size_mb, modified);
  e.match_label = intern_text(label);
  e.matched = matched;
  e.match_score = score;
  e.source_type = intern_text(source);
  return e;
}

std::string ExportEntry::ext() const { return util::to_lower(split_ext(filename())); }

// Returns a view that stays valid for the process: known texts map to static constants without
// locking. Others go into a set that is never deleted, guarded by the mutex, and set elements do
// not move on insertion.
std::string_view intern_text(std::string_view text) {
  static constexpr std::string_view kKnown[] = {
      LABEL_EXACT, LABEL_STRONG, LABEL_POSSIBLE, LABEL_NO_PROJECT_MATCH, LABEL_OTHER, LABEL_DIFFERENT_VERSION,
      LABEL_DIFFERENT_TEMPO, LABEL_LINKED, LABEL_RENDREL, LABEL_AUDIO_ONLY, "manual", "local", "export_folder",
      "audio_only", "rendrel", "scan", "weak name evidence", "no shared project tokens", "shared artist/prefix only"};
  for (std::string_view k : kKnown)
    if (k == text) return k;
  // Texts read from files: kept once for the life of the process.
  static std::mutex mu;
  static auto* texts = new std::set<std::string, std::less<>>;
  std::lock_guard<std::mutex> lock(mu);
  auto it = texts->find(text);
  if (it == texts->end()) it = texts->emplace(text).first;
  return *it;
}

std::optional<ExportEntry> make_rendrel_export_entry(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::optional<AudioMeta> meta = audio_meta_from_path(path);
  if (!meta) return std::nullopt;
  // Score 999.0 is far above every threshold used here, so the entry ranks above any scored match.
  ExportEntry e = make_export_entry(*meta, true, LABEL_RENDREL, 999.0, "rendrel");
  e.is_version_render = false;
  return e;
}

// True only when the trimmed core (the loose name when the core is empty) equals the trimmed
// project core and the folder is the project folder or lies below it.
bool is_same_song_render(const AudioMeta& audio, std::string_view proj_core, std::string_view project_folder_realpath) {
  std::string audio_core = util::trim(audio.name_core().empty() ? audio.name_norm() : audio.name_core());
  if (audio_core.empty() || audio_core != util::trim(proj_core)) return false;
  std::string af = case_normal(audio.folder_realpath);
  std::string pf = case_normal(project_folder_realpath);
  if (af.empty() || pf.empty()) return false;
  if (af == pf) return true;
  // Below the project folder: the folder and a separator are a prefix (a root already ends in one).
  if (pf.back() != kSep) pf += kSep;
  return af.size() > pf.size() && af.compare(0, pf.size(), pf) == 0;
}

}  // namespace wrenly::scan
