/*
 * Cuts names into lower-case tokens and derives the per-name data the render scorer compares.
 * prepare lower-cases, strips producer tags, removes an extension and folds accents. split_tokens
 * then cuts the result into loose tokens, and the core list filters them with
 * is_core_dropped_token. make_name_forms does this once per name, reads tempo and version from the
 * loose tokens, and maps tokens to ids from a process-wide interner guarded by a shared mutex. The
 * compiled producer-tag patterns and the interner are the state shared between calls.
 */
#include "scan/tokens.h"

#include "util/regex.h"
#include "util/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace wrenly::scan {

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The patterns are compiled once, on first use; a function-local static is initialised once even
// when threads reach it together.
const std::array<util::Regex, 3>& producer_tag_res() {
  static const std::array<util::Regex, 3> res = {util::Regex(PRODUCER_TAG_PATTERNS[0]),
                                                 util::Regex(PRODUCER_TAG_PATTERNS[1]),
                                                 util::Regex(PRODUCER_TAG_PATTERNS[2])};
  return res;
}

// Everything from the last "." of the last path segment, when a character other than "."
// precedes it in that segment and no space follows it: "Track 1.5" loses ".5", but the rest of
// "Velvet feat. Ana v2" or "Mr. Blue" is part of the name, not an extension.
void remove_last_extension(std::string& s) {
  size_t seg = s.find_last_of("/\\");
  seg = (seg == std::string::npos) ? 0 : seg + 1;
  size_t dot = s.rfind('.');
  if (dot == std::string::npos || dot < seg) return;
  // A space after the dot marks a word, not an extension: "Mr. Blue" is kept, while "beat.v2.wav"
  // becomes "beat.v2".
  if (s.find(' ', dot) != std::string::npos) return;
  // A segment with only dots before the last one, such as ".wav", keeps its text.
  for (size_t i = seg; i < dot; ++i) {
    if (s[i] != '.') {
      s.resize(dot);
      return;
    }
  }
}

// Steps 5 to 9 on the folded text: "&" is the word "and", brackets, "_", "-", "." and every other
// character outside a-z, 0-9 and "#" separate, and a digit next to a letter starts a new token.
void split_tokens(std::string_view s, std::vector<std::string>& out) {
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from string has unspecified contents, so it is cleared before the next token
      // builds on it.
      cur.clear();
    }
  };
  for (unsigned char c : s) {
    const bool letter = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    if (letter || digit || c == '#') {
      if (!cur.empty()) {
        unsigned char last = static_cast<unsigned char>(cur.back());
        const bool last_letter = last >= 'a' && last <= 'z';
        const bool last_digit = last >= '0' && last <= '9';
        // Splitting at letter/digit boundaries turns "140bpm" into "140", "bpm" and "v2" into "v",
        // "2". "c#m" stays whole, since "#" is neither a letter nor a digit.
        if ((digit && last_letter) || (letter && last_digit)) flush();
      }
      cur.push_back(static_cast<char>(c));
    } else {
      // Bytes of 0x80 and above also land here, so characters that fold_accents could not reduce
      // to ASCII yield no token text. "r&b" gives "r", "and", "b".
      flush();
      if (c == '&') out.emplace_back("and");
    }
  }
  flush();
}

// The name after steps 1 to 4: lower-cased, producer tags removed, extension removed, accents folded.
std::string prepare(std::string_view value) {
  std::string s;
  if (is_ascii(value)) {
    s = util::to_lower_ascii(value);
  } else {
    s = lower_full(util::sanitize_utf8(value));
  }
  // Every producer pattern needs "prod" or "@", so names without either skip the regex pass.
  if (s.find("prod") != std::string::npos || s.find('@') != std::string::npos) s = strip_producer_tags(s);
  remove_last_extension(s);
  // Folding runs after tag removal, and only while non-ASCII text remains.
  if (!is_ascii(s)) s = fold_accents(s);
  return s;
}

// Slots 0-25 are a-z, 26-35 the digits, 36 is '#' and 37 is the space, matching the 38 counts of
// NameForms.
int char_slot(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '0' && c <= '9') return 26 + (c - '0');
  if (c == '#') return 36;
  if (c == ' ') return 37;
  return -1;
}

// ---- interner ----
struct InternHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Interner {
  std::shared_mutex mu;
  std::unordered_map<std::string, TokenId, InternHash, std::equal_to<>> ids;
  // Indices start at 1, so every id is at least 256 and 0 is never a valid id.
  uint32_t next = 1;
};

Interner& interner() {
  static Interner* in = new Interner;  // outlives every thread that might still tokenize at exit
  return *in;
}

// Bits 0-6 hold the length capped at 127, bit 7 the generic flag and the higher bits the index.
// "beat" with index 5 gives (5 << 8) | 0x80 | 4 = 1412.
TokenId make_id(uint32_t index, std::string_view token) {
  size_t len = util::utf8_length(token);
  uint32_t len_bits = static_cast<uint32_t>(std::min<size_t>(len, 127));
  uint32_t generic = is_generic_match_token(token) ? 0x80u : 0u;
  return (index << 8) | generic | len_bits;
}

}  // namespace

std::string lower_full(std::string_view value) {
  if (is_ascii(value)) return util::to_lower_ascii(value);
  std::string out;
  out.reserve(value.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(value.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(value.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // A non-positive length from utf8proc_iterate marks an invalid sequence; copying one byte and
    // stepping past it keeps the loop advancing.
    if (n <= 0) {  // invalid byte: keep it as it is
      out.push_back(static_cast<char>(*p));
      ++p;
      --left;
      continue;
    }
    p += n;
    left -= n;
    if (cp < 0x80) {
      out.push_back(static_cast<char>((cp >= 'A' && cp <= 'Z') ? cp + 32 : cp));
    } else if (cp == 0x0130) {
      // The one unconditional full lower-case mapping longer than one character: "i" + combining dot.
      out += "i\xCC\x87";
    } else {
      util::utf8_append(out, static_cast<char32_t>(utf8proc_tolower(cp)));
    }
  }
  return out;
}

std::string strip_producer_tags(std::string_view value) {
  std::string s(value);
  for (const auto& re : producer_tag_res()) s = re.replace_all(s, " ");
  return s;
}

std::string fold_accents(std::string_view value) {
  if (is_ascii(value)) return std::string(value);
  std::string d = util::nfkd(util::sanitize_utf8(value));
  std::string out;
  out.reserve(d.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(d.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(d.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Unlike lower_full, bytes that cannot be decoded are dropped here rather than kept.
    if (n <= 0) {
      ++p;
      --left;
      continue;
    }
    // ASCII and base characters (class 0) are copied as encoded. Marks split off by NFKD, such as
    // the accent from "é", are dropped.
    if (cp < 0x80 || utf8proc_get_property(cp)->combining_class == 0)
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    p += n;
    left -= n;
  }
  return out;
}

bool is_audio_noise_word(std::string_view token) {
  return std::find(AUDIO_NOISE_WORDS.begin(), AUDIO_NOISE_WORDS.end(), token) != AUDIO_NOISE_WORDS.end();
}

bool is_key_notation(std::string_view token) {
  // Case-insensitive: the tokenizer hands in lower case, other callers may not.
  std::string t = util::to_lower_ascii(token);
  // "ebm" fails the plain suffix check on "bm"; the flat "b" is then taken and "m" passes. A lone
  // letter a-g is also key notation.
  if (t.empty() || t[0] < 'a' || t[0] > 'g') return false;
  auto suffix_ok = [](std::string_view rest) {
    return rest.empty() || rest == "m" || rest == "min" || rest == "maj" || rest == "minor" || rest == "major";
  };
  std::string_view rest = std::string_view(t).substr(1);
  if (suffix_ok(rest)) return true;
  if (!rest.empty() && (rest[0] == '#' || rest[0] == 'b')) return suffix_ok(rest.substr(1));
  static constexpr std::string_view kFlat = "\u266D";
  if (rest.substr(0, kFlat.size()) == kFlat) return suffix_ok(rest.substr(kFlat.size()));
  return false;
}

bool is_generic_match_token(std::string_view token) {
  if (std::find(AUDIO_WEAK_IDENTITY_TOKENS.begin(), AUDIO_WEAK_IDENTITY_TOKENS.end(), token) !=
      AUDIO_WEAK_IDENTITY_TOKENS.end())
    return true;
  // Any all-digit token counts, such as "2024" or "7".
  if (all_digits(token)) return true;
  return is_key_notation(token);
}

bool is_core_dropped_token(std::string_view token) {
  if (is_audio_noise_word(token)) return true;
  if (token == "ver" || token == "version" || token == "mix") return true;
  // (?:0?\d{1,2}) over the whole token
  if (!all_digits(token)) return false;
  // "7", "07" and "007" are dropped, while "120" and "0120" stay.
  return token.size() <= 2 || (token.size() == 3 && token[0] == '0');
}

std::string join_tokens(const std::vector<std::string>& tokens) {
  size_t n = 0;
  for (const auto& t : tokens) n += t.size() + 1;
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i) out += ' ';
    out += tokens[i];
  }
  return out;
}

NameTokens tokenize_both(std::string_view value) {
  NameTokens out;
  split_tokens(prepare(value), out.loose);
  out.core.reserve(out.loose.size());
  for (const auto& t : out.loose)
    if (!is_core_dropped_token(t)) out.core.push_back(t);
  return out;
}

std::vector<std::string> tokenize_name(std::string_view value, bool strip_noise) {
  std::vector<std::string> loose;
  split_tokens(prepare(value), loose);
  if (!strip_noise) return loose;
  std::vector<std::string> core;
  core.reserve(loose.size());
  for (auto& t : loose)
    if (!is_core_dropped_token(t)) core.push_back(std::move(t));
  return core;
}

std::string normalized_name(std::string_view value, bool strip_noise) {
  return join_tokens(tokenize_name(value, strip_noise));
}

std::optional<int> trailing_version_number_of_tokens(const std::vector<std::string>& loose) {
  size_t end = loose.size();
  while (end > 0 && is_audio_noise_word(loose[end - 1])) --end;
  // "Glow 4 Master" trims "master" and leaves "4" as the last token. "88" alone leaves a single
  // token and gives none.
  if (end <= 1) return std::nullopt;  // nothing left, or the last one is the name's first token
  const std::string& t = loose[end - 1];
  // Three or more digits, as in tempos like 120, give none; stoi below cannot overflow on two
  // digits.
  if (t.size() > 2 || !all_digits(t)) return std::nullopt;
  return std::stoi(t);
}

namespace {
std::optional<int> small_number(const std::string& t, size_t max_digits) {
  if (t.empty() || t.size() > max_digits || !all_digits(t)) return std::nullopt;
  return std::stoi(t);
}
}  // namespace

std::optional<int> stated_tempo_of_tokens(const std::vector<std::string>& loose) {
  std::optional<int> tempo;
  auto take = [&](size_t i) {
    // Each accepted number overwrites tempo, so the last "bpm" in the name wins.
    if (auto n = small_number(loose[i], 3); n && *n >= 40 && *n <= 300) tempo = n;
  };
  for (size_t i = 0; i < loose.size(); ++i) {
    if (loose[i] != "bpm") continue;
    if (i > 0) take(i - 1);
    // The number after "bpm" is read only when no number stands before it, whether or not that
    // number was in range: "140 bpm 2" gives 140.
    if (i + 1 < loose.size() && !(i > 0 && small_number(loose[i - 1], 3))) take(i + 1);
  }
  return tempo;
}

std::optional<int> stated_version_of_tokens(const std::vector<std::string>& loose) {
  std::optional<int> version;
  // A marker needs a following token. A later marker overrides an earlier one, and a marker
  // followed by a non-number is ignored.
  for (size_t i = 0; i + 1 < loose.size(); ++i) {
    const std::string& t = loose[i];
    if (t != "v" && t != "ver" && t != "version") continue;
    if (auto n = small_number(loose[i + 1], 3)) version = n;
  }
  if (version) return version;
  // The trailing number, unless it is the tempo ("Horizon 88 bpm").
  std::optional<int> trailing = trailing_version_number_of_tokens(loose);
  if (!trailing) return std::nullopt;
  size_t end = loose.size();
  while (end > 0 && is_audio_noise_word(loose[end - 1])) --end;
  // The trailing number is a tempo when "bpm" is the first noise word after it. Loose tokens
  // horizon, 88, bpm trim to end 2, and loose[2] is "bpm".
  if (end < loose.size() && loose[end] == "bpm") return std::nullopt;
  return trailing;
}

std::string_view without_copy_counters(std::string_view name) {
  for (;;) {
    size_t end = name.size();
    while (end > 0 && name[end - 1] == ' ') --end;
    // Fewer than three characters cannot hold "(N)" after a name. Trailing spaces are trimmed from
    // the returned view either way.
    if (end < 3 || name[end - 1] != ')') return name.substr(0, end);
    size_t open = end - 2;
    while (open > 0 && std::isdigit(static_cast<unsigned char>(name[open]))) --open;
    const size_t digits = end - 2 - open;
    // A counter needs one or two digits and some text before "(". "(3)" alone is kept, while "Halo
    // (2) (3)" loses both counters over two passes.
    if (name[open] != '(' || digits == 0 || digits > 2 || open == 0) return name.substr(0, end);
    name = name.substr(0, open);
  }
}

std::optional<int> trailing_version_number(std::string_view value) {
  return trailing_version_number_of_tokens(tokenize_name(value, false));
}

TokenId intern_token(std::string_view token) {
  Interner& in = interner();
  {
    std::shared_lock<std::shared_mutex> lock(in.mu);
    auto it = in.ids.find(token);
    if (it != in.ids.end()) return it->second;
  }
  std::unique_lock<std::shared_mutex> lock(in.mu);
  // Another thread may have inserted the token between the two locks; try_emplace and the inserted
  // check keep one id per text.
  auto [it, inserted] = in.ids.try_emplace(std::string(token), 0);
  if (inserted) it->second = make_id(in.next++, token);
  return it->second;
}

std::optional<TokenId> find_token(std::string_view token) {
  Interner& in = interner();
  std::shared_lock<std::shared_mutex> lock(in.mu);
  auto it = in.ids.find(token);
  if (it == in.ids.end()) return std::nullopt;
  return it->second;
}

NameForms make_name_forms(std::string_view name) {
  NameForms f;
  NameTokens t = tokenize_both(name);
  f.loose = join_tokens(t.loose);
  f.core = join_tokens(t.core);
  f.trailing_version = trailing_version_number_of_tokens(t.loose);
  f.stated_tempo = stated_tempo_of_tokens(t.loose);
  const std::string_view uncounted = without_copy_counters(name);
  // When no counter was cut, the loose tokens already computed are reused.
  f.stated_version = stated_version_of_tokens(uncounted.size() == name.size() ? t.loose
                                                                               : tokenize_name(uncounted, false));
  f.tokens = t.core.empty() ? std::move(t.loose) : std::move(t.core);
  f.token_ids.reserve(f.tokens.size());
  for (const auto& tok : f.tokens) f.token_ids.push_back(intern_token(tok));
  f.id_set = f.token_ids;
  std::sort(f.id_set.begin(), f.id_set.end());
  f.id_set.erase(std::unique(f.id_set.begin(), f.id_set.end()), f.id_set.end());
  const std::string& key = f.core_or_loose();
  // The counts are uint16_t, so keys under 60000 bytes keep every count below its 65535 limit.
  // Longer keys leave counts_valid false and all counts zero.
  if (key.size() < 60000) {
    f.counts_valid = true;
    for (unsigned char c : key) {
      int slot = char_slot(c);
      if (slot >= 0) ++f.char_counts[static_cast<size_t>(slot)];
    }
  }
  return f;
}

}  // namespace wrenly::scan
