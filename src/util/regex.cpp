// Wraps PCRE2: the constructor compiles the pattern once with UTF and Unicode properties and tries
// JIT. When a match limit is given, it attaches a match context that caps both match steps and
// depth. find, search, find_all and replace_all all run against that one compiled code, and each
// find or search creates its own match data. find and search record in a thread-local flag whether
// they stopped at a limit. A failed compile leaves code_ null, so searches report no match and
// replace_all returns the subject unchanged.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "util/regex.h"

#include <pcre2.h>

namespace wrenly::util {

struct Regex::Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* mctx = nullptr;
  ~Code() {
    if (mctx) pcre2_match_context_free(mctx);
    if (code) pcre2_code_free(code);
  }
};

namespace {
// Per thread, so concurrent searches on one Regex do not overwrite each other's flag. find and
// search reset it on entry; replace_all does not touch it.
thread_local bool t_last_hit_limit = false;

// Owns match data sized from the pattern's group count, freed when the single find or search that
// made it returns.
struct MatchData {
  pcre2_match_data* md;
  explicit MatchData(pcre2_code* c) : md(pcre2_match_data_create_from_pattern(c, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(md); }
};

std::string pcre_error_text(int code) {
  PCRE2_UCHAR buf[256];
  pcre2_get_error_message(code, buf, sizeof buf);
  return reinterpret_cast<char*>(buf);
}
}  // namespace

std::string RegexMatch::group(std::string_view subject, size_t k) const {
  // An index past the group count or a group that took no part both give an empty string.
  if (k >= groups.size() || groups[k].first < 0) return {};
  return std::string(subject.substr(static_cast<size_t>(groups[k].first),
                                    static_cast<size_t>(groups[k].second - groups[k].first)));
}

Regex::Regex(std::string_view pattern, uint32_t flags, uint32_t match_limit)
    : pattern_(pattern), match_limit_(match_limit) {
  uint32_t opts = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & kCaseless) opts |= PCRE2_CASELESS;
  std::string pat(pattern);
  // The non-capturing group keeps alternation whole, so with "ab|c" the \z applies to both
  // branches. Together with PCRE2_ANCHORED the match must cover the subject from the start offset
  // to its end.
  if (flags & kAnchoredWhole) pat = "(?:" + pat + ")\\z";
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pat.data()), pat.size(), opts | ((flags & kAnchoredWhole) ? PCRE2_ANCHORED : 0), &err, &off, nullptr);
  if (!c) {
    // The offset counts within the compiled text, which under kAnchoredWhole has three characters
    // of wrapping in front of the pattern.
    error_ = pcre_error_text(err) + " at position " + std::to_string(off);
    return;
  }
  code_ = new Code;
  code_->code = c;
  // The JIT result is ignored; when no JIT code exists, pcre2_match uses the interpreter.
  pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
  if (match_limit_) {
    code_->mctx = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(code_->mctx, match_limit_);
    // One value caps both the match-call count and the backtracking depth.
    pcre2_set_depth_limit(code_->mctx, match_limit_);
  }
}

Regex::Regex(Regex&& o) noexcept
    : code_(o.code_), pattern_(std::move(o.pattern_)), error_(std::move(o.error_)), match_limit_(o.match_limit_) {
  // The moved-from object holds no code, so its destructor deletes nothing and its ok() is false.
  o.code_ = nullptr;
}

Regex& Regex::operator=(Regex&& o) noexcept {
  if (this != &o) {
    delete code_;
    code_ = o.code_;
    o.code_ = nullptr;
    pattern_ = std::move(o.pattern_);
    error_ = std::move(o.error_);
    match_limit_ = o.match_limit_;
  }
  return *this;
}

Regex::~Regex() { delete code_; }

bool Regex::last_hit_limit() { return t_last_hit_limit; }

RegexMatch Regex::find(std::string_view subject, size_t start) const {
  RegexMatch m;
  t_last_hit_limit = false;
  // A start offset past the end gives no match without calling PCRE2.
  if (!code_ || start > subject.size()) return m;
  MatchData md(code_->code);
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, md.md,
                       code_->mctx);
  if (rc < 0) {
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
      t_last_hit_limit = true;
    return m;
  }
  m.matched = true;
  uint32_t n = pcre2_get_ovector_count(md.md);
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
  m.groups.resize(n);
  for (uint32_t k = 0; k < n; ++k) {
    // Groups that took no part are stored as {-1, -1}, which RegexMatch::group turns into an empty
    // string.
    if (ov[2 * k] == PCRE2_UNSET) {
      m.groups[k] = {-1, -1};
    } else {
      m.groups[k] = {static_cast<long>(ov[2 * k]), static_cast<long>(ov[2 * k + 1])};
    }
  }
  return m;
}

bool Regex::search(std::string_view subject, size_t start) const {
  t_last_hit_limit = false;
  if (!code_ || start > subject.size()) return false;
  MatchData md(code_->code);
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, md.md,
                       code_->mctx);
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
    t_last_hit_limit = true;
  return rc >= 0;
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  size_t pos = 0;
  while (pos <= subject.size()) {
    RegexMatch m = find(subject, pos);
    if (!m.matched) break;
    size_t end = static_cast<size_t>(m.groups[0].second);
    size_t begin = static_cast<size_t>(m.groups[0].first);
    out.push_back(std::move(m));
    // An empty match, for example "x*" where there is no x, would be found again at the same
    // offset forever. Instead the search resumes after the next whole UTF-8 character, skipping
    // continuation bytes (10xxxxxx) so the offset stays on a character boundary.
    if (end == begin) {
      // Empty match: step over one whole UTF-8 character.
      if (end >= subject.size()) break;
      pos = end + 1;
      while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
    } else {
      pos = end;
    }
  }
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  if (!code_) return std::string(subject);
  std::string out;
  // First size guess. With PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, a buffer that is too small gives
  // PCRE2_ERROR_NOMEMORY and sets outlen to the size needed, which the second pass then allocates.
  PCRE2_SIZE outlen = subject.size() * 2 + replacement.size() + 64;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(outlen);
    int rc = pcre2_substitute(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                              PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr, code_->mctx,
                              reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                              reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outlen);
    if (rc >= 0) {
      out.resize(outlen);
      return out;
    }
    // Any other failure, including reaching the match limit, returns the subject unchanged.
    if (rc != PCRE2_ERROR_NOMEMORY) return std::string(subject);
  }
  return std::string(subject);
}

// Compiles with default flags and no match limit, only to learn whether the text compiles.
std::optional<std::string> regex_error(std::string_view pattern) {
  Regex r(pattern);
  if (r.ok()) return std::nullopt;
  return r.error();
}

}  // namespace wrenly::util
