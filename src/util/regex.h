// Perl-compatible patterns through PCRE2 (UTF and UCP on).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::util {

struct RegexMatch {
  bool matched = false;
  // Byte offsets of group k as [start, end); -1 when the group did not take part.
  std::vector<std::pair<long, long>> groups;
  std::string group(std::string_view subject, size_t k) const;
};

class Regex {
 public:
  enum Flags : uint32_t { kNone = 0, kCaseless = 1, kAnchoredWhole = 2 };

  // Compiles; on failure ok() is false and error() holds the reason.
  explicit Regex(std::string_view pattern, uint32_t flags = kNone, uint32_t match_limit = 0);
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  bool ok() const { return code_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::string& pattern() const { return pattern_; }

  // Finds the pattern anywhere in subject (from byte offset start). A match that hits the
  // match limit counts as no match. Thread-safe.
  bool search(std::string_view subject, size_t start = 0) const;
  RegexMatch find(std::string_view subject, size_t start = 0) const;
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // Replaces every match; "$1" style references are expanded by PCRE2.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  // True when the last search in this thread stopped at the match limit.
  static bool last_hit_limit();

 private:
  struct Code;
  Code* code_ = nullptr;
  std::string pattern_;
  std::string error_;
  uint32_t match_limit_ = 0;
};

// Whether text is a valid pattern; the reason when it is not.
std::optional<std::string> regex_error(std::string_view pattern);

}  // namespace wrenly::util
