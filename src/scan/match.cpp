#include "scan/match.h"

#include "scan/similarity.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <cmath>

namespace wrenly::scan {

namespace {

constexpr std::string_view kNoSharedTokens = "no shared project tokens";
constexpr std::string_view kSameTitle = "same normalised title";
constexpr std::string_view kVerySimilar = "very similar title";
constexpr std::string_view kMultipleTokens = "multiple shared title tokens";
constexpr std::string_view kPrefixOnly = "shared artist/prefix only";
constexpr std::string_view kDistinctive = "shared distinctive title token";
constexpr std::string_view kSameFolderSingle = "same folder single-token project";
constexpr std::string_view kWeak = "weak name evidence";
constexpr std::string_view kSameLoose = "same loose title";

constexpr double kVerySimilarRatio = 0.86;

struct Verdict {
  bool has = false;
  std::string_view reason;
};

size_t overlap_count(const std::vector<TokenId>& a, const std::vector<TokenId>& b) {
  size_t n = 0;
  auto i = a.begin(), j = b.begin();
  while (i != a.end() && j != b.end()) {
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
// P and A are the ordered token ids, ps and as their sorted distinct ids; overlap is |ps ∩ as| > 0.
Verdict token_rules(const std::vector<TokenId>& P, const std::vector<TokenId>& ps, const std::vector<TokenId>& A,
                    const std::vector<TokenId>& as, size_t overlap, bool folder_match) {
  size_t title_tokens = 0;  // shared, at least 3 characters, not generic
  TokenId title = 0;
  size_t anchors = 0;       // shared, at least 4 characters, not generic
  auto i = ps.begin(), j = as.begin();
  while (i != ps.end() && j != as.end()) {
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
  if (title_tokens >= 2) return {true, kMultipleTokens};
  if (title_tokens == 1) {
    if (P.size() >= 2 && A.size() >= 2 && P.front() == title && A.front() == title && overlap == 1)
      return {false, kPrefixOnly};
    if (token_id_length(title) >= 5) return {true, kDistinctive};
  }
  if (folder_match && (P.size() == 1 || A.size() == 1)) {
    // Distinct audio tokens outside the shared ones that are not generic.
    size_t extras = 0;
    auto pi = ps.begin();
    for (TokenId t : as) {
      while (pi != ps.end() && *pi < t) ++pi;
      const bool shared = pi != ps.end() && *pi == t;
      if (!shared && !token_id_generic(t)) ++extras;
    }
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
  size_t overlap = 0, ps = 0, as = 0;
  bool same_folder = false;
  bool has_days = false;
  double days = 0;
};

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

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

double quick_ratio_bound(const NameForms& a, const NameForms& b) {
  const size_t la = a.core_or_loose().size(), lb = b.core_or_loose().size();
  if (la + lb == 0) return 1.0;
  if (!a.counts_valid || !b.counts_valid) return similarity_length_bound(la, lb);
  size_t common = 0;
  for (size_t k = 0; k < a.char_counts.size(); ++k) common += std::min(a.char_counts[k], b.char_counts[k]);
  return 2.0 * static_cast<double>(common) / static_cast<double>(la + lb);
}

bool below(double score_bound, double min_score) {
  return util::round_half_even(score_bound, 1) < min_score;
}

std::optional<MatchResult> score_impl(const NameForms& proj, const AudioMeta& audio,
                                      std::string_view proj_folder_realpath, std::optional<double> proj_mtime,
                                      const double* min_score, ScoreCounters* counters) {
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
  parts.loose_prefix = starts_with(pn, an) || starts_with(an, pn);
  parts.contains = parts.both_cores && (pc.find(ac) != std::string::npos || ac.find(pc) != std::string::npos);
  parts.overlap = overlap_count(proj.id_set, af.id_set);
  parts.ps = proj.id_set.size();
  parts.as = af.id_set.size();
  parts.same_folder = audio.folder_realpath == proj_folder_realpath;
  if (proj_mtime) {
    parts.has_days = true;
    parts.days = std::fabs(audio.modified - *proj_mtime) / 86400.0;
  }

  // Evidence from the tokens, before any ratio.
  Verdict ev;
  if (parts.overlap == 0) {
    ev = {false, kNoSharedTokens};
  } else if (parts.cores_equal) {
    ev = {true, kSameTitle};
  } else {
    ev = token_rules(proj.token_ids, proj.id_set, af.token_ids, af.id_set, parts.overlap, parts.same_folder);
  }
  if (!parts.cores_equal && parts.loose_equal) ev = {true, kSameLoose};

  // The ratio counts in the score, and decides the evidence when the tokens alone give none.
  const bool need_ratio = parts.both_cores && !parts.cores_equal && !parts.loose_equal;
  const bool ratio_decides_evidence = need_ratio && parts.overlap > 0 && !ev.has;
  double ratio = 0;
  if (need_ratio) {
    if (min_score) {
      // Upper bounds of the ratio, cheapest first. Score and evidence only grow with the ratio, so
      // a bound that stays below the threshold settles it.
      const double bounds[] = {1.0, similarity_length_bound(pc.size(), ac.size()), quick_ratio_bound(proj, af)};
      for (double ub : bounds) {
        const bool ev_ub = ev.has || (ratio_decides_evidence && ub >= kVerySimilarRatio);
        if (below(accumulate(parts, ub, ev_ub), *min_score)) {
          if (counters) ++counters->pruned;
          return std::nullopt;
        }
      }
    }
    ratio = similarity_ratio(pc, ac);
    if (counters) ++counters->full_ratios;
    if (ratio_decides_evidence && ratio >= kVerySimilarRatio) ev = {true, kVerySimilar};
  }

  const double score = accumulate(parts, ratio, ev.has);
  if (min_score && below(score, *min_score)) {
    if (counters) ++counters->pruned;
    return std::nullopt;
  }

  MatchResult r;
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
  if (r.matched && proj.trailing_version && af.trailing_version && *proj.trailing_version != *af.trailing_version) {
    r.matched = false;
    r.label = LABEL_DIFFERENT_VERSION;
  }
  r.score = util::round_half_even(score, 1);
  return r;
}

#ifdef _WIN32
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

std::vector<std::string> AudioMeta::tokens() const {
  std::vector<std::string> t = forms.tokens;
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  return t;
}

std::string_view split_stem(std::string_view filename) {
  size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos) return filename;
  for (size_t i = 0; i < dot; ++i)
    if (filename[i] != '.') return filename.substr(0, dot);
  return filename;
}

std::string_view split_ext(std::string_view filename) {
  std::string_view stem = split_stem(filename);
  return filename.substr(stem.size());
}

AudioMeta make_audio_meta(std::string path, std::string folder, std::string realpath, std::string folder_realpath,
                          std::string filename, uint64_t size_bytes, double mtime) {
  AudioMeta m;
  m.stem = std::string(split_stem(filename));
  m.forms = make_name_forms(m.stem.empty() ? filename : m.stem);
  m.filename = std::move(filename);
  m.path = std::move(path);
  m.folder = std::move(folder);
  m.realpath = std::move(realpath);
  m.folder_realpath = std::move(folder_realpath);
  m.modified = mtime;
  m.size_bytes = size_bytes;
  m.size_mb = util::round_half_even(static_cast<double>(size_bytes) / 1048576.0, 1);
  return m;
}

std::optional<AudioMeta> audio_meta_from_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  util::FileStat st = util::stat_path(path);
  if (!st.exists) return std::nullopt;
  std::string folder = util::dir_name(path);
  return make_audio_meta(path, folder, util::resolve_path(path), util::resolve_path(folder), util::base_name(path),
                         st.size, st.mtime);
}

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
  const size_t overlap = overlap_count(ps, as);
  if (overlap == 0) return {false, std::string(kNoSharedTokens)};
  if (!proj_core.empty() && !audio_core.empty()) {
    if (proj_core == audio_core) return {true, std::string(kSameTitle)};
    if (similarity_ratio(proj_core, audio_core) >= kVerySimilarRatio) return {true, std::string(kVerySimilar)};
  }
  Verdict v = token_rules(P, ps, A, as, overlap, folder_match);
  return {v.has, std::string(v.reason)};
}

MatchResult score_audio_match(const NameForms& proj, const AudioMeta& audio, std::string_view proj_folder_realpath,
                              std::optional<double> proj_mtime, ScoreCounters* counters) {
  return *score_impl(proj, audio, proj_folder_realpath, proj_mtime, nullptr, counters);
}

std::optional<MatchResult> score_audio_match_at_least(const NameForms& proj, const AudioMeta& audio,
                                                      std::string_view proj_folder_realpath,
                                                      std::optional<double> proj_mtime, double min_score,
                                                      ScoreCounters* counters) {
  return score_impl(proj, audio, proj_folder_realpath, proj_mtime, &min_score, counters);
}

MatchResult score_audio_match(std::string_view proj_name, const std::string& proj_path, const std::string& folder,
                              const AudioMeta& audio, const std::optional<std::string>& folder_realpath,
                              const NameForms* proj_forms, std::optional<double> proj_mtime) {
  NameForms own;
  if (!proj_forms) {
    own = make_name_forms(proj_name);
    proj_forms = &own;
  }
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
  e.filename = audio.filename;
  e.path = audio.path;
  e.realpath = audio.realpath.empty() ? audio.path : audio.realpath;
  e.size_mb = audio.size_mb;
  e.modified = audio.modified;
  e.ext = util::to_lower(split_ext(audio.filename));
  e.matched = matched;
  e.match_label = std::string(label);
  e.match_score = score;
  e.source_type = std::string(source);
  return e;
}

std::optional<ExportEntry> make_rendrel_export_entry(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::optional<AudioMeta> meta = audio_meta_from_path(path);
  if (!meta) return std::nullopt;
  ExportEntry e = make_export_entry(*meta, true, LABEL_RENDREL, 999.0, "rendrel");
  e.is_version_render = false;
  return e;
}

util::OrderedJson export_entry_to_json(const ExportEntry& e) {
  util::OrderedJson j = util::OrderedJson::object();
  j["filename"] = e.filename;
  j["path"] = e.path;
  j["realpath"] = e.realpath;
  j["size_mb"] = e.size_mb;
  j["modified"] = e.modified;
  j["ext"] = e.ext;
  j["matched"] = e.matched;
  j["match_label"] = e.match_label;
  j["match_score"] = e.match_score;
  j["source_type"] = e.source_type;
  j["is_version_render"] = e.is_version_render;
  return j;
}

ExportEntry export_entry_from_json(const util::Json& j) {
  ExportEntry e;
  if (!j.is_object()) return e;
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) out = it->get<std::string>();
  };
  auto number = [&](const char* key, double& out) {
    auto it = j.find(key);
    if (it != j.end() && it->is_number()) out = it->get<double>();
  };
  auto flag = [&](const char* key, bool& out) {
    auto it = j.find(key);
    if (it != j.end()) out = util::truthy(*it);
  };
  text("filename", e.filename);
  text("path", e.path);
  text("realpath", e.realpath);
  number("size_mb", e.size_mb);
  number("modified", e.modified);
  text("ext", e.ext);
  flag("matched", e.matched);
  text("match_label", e.match_label);
  number("match_score", e.match_score);
  text("source_type", e.source_type);
  flag("is_version_render", e.is_version_render);
  return e;
}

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
