/*
 * Provides UTF-8 text helpers built on one strict decoder, decode_one. It underlies validation,
 * sanitising, length, truncation, trimming and lowering. It maps each malformed byte to U+FFFD and
 * advances one byte, so every scan makes progress. Case folding and compatibility decomposition go
 * through utf8proc after the input is sanitised, and return the sanitised text if utf8proc fails.
 * The rest covers ASCII case helpers, splitting and joining, strict number parsing and formatting,
 * half-even rounding, and HTML and hex escaping.
 */
#include "util/text.h"

#include <utf8proc.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wrenly::util {

namespace {

// Decodes one code point at s[i]; advances i. Invalid sequences yield U+FFFD and advance one byte.
char32_t decode_one(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char c = p[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte fixes the length and carries the top payload bits: 0xC3 starts a two-byte
  // sequence with payload 0x03, so C3 A9 decodes to (0x03 << 6) | 0x29 = 0xE9.
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text is malformed at its lead byte only; the remaining
  // bytes are decoded on later calls.
  if (i + len > n) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = p[i + k];
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Rejects overlong forms (C0 80 gives 0, below the minimum 0x80), values past U+10FFFF and
  // UTF-16 surrogate halves.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

bool is_space_cp(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '\v': case '\f':
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string utf8proc_map_str(std::string_view s, int options) {
  // Sanitising first means utf8proc_map only sees valid UTF-8.
  std::string clean = sanitize_utf8(s);
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(clean.data()),
                                    static_cast<utf8proc_ssize_t>(clean.size()), &out,
                                    static_cast<utf8proc_option_t>(options));
  // The sanitised text is the fallback when mapping fails; out may be null, which free accepts.
  if (n < 0 || !out) {
    std::free(out);
    return clean;
  }
  std::string r(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  std::free(out);
  return r;
}

}  // namespace

void utf8_append(std::string& out, char32_t cp) {
  // Out-of-range values and surrogates are written as U+FFFD, so the output is valid UTF-8;
  // U+00E9, for example, becomes C3 A9.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) out += decode_one(s, i);
  return out;
}

std::string utf8_encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t c = decode_one(s, i);
    // U+FFFD counts as an error only when it did not come from its own three-byte encoding EF BF
    // BD, so text that really contains the replacement character is still valid.
    if (c == 0xFFFD && !(i - start == 3 && static_cast<unsigned char>(s[start]) == 0xEF)) return false;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  // Valid input is copied unchanged. Otherwise each bad byte becomes its own U+FFFD, so "a", FF,
  // FE, "b" becomes "a", two replacement characters, "b".
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t c = decode_one(s, i);
    if (c == 0xFFFD && !(i - start == 3 && static_cast<unsigned char>(s[start]) == 0xEF)) {
      utf8_append(out, 0xFFFD);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

// Counts code points, with each malformed byte counted as one.
size_t utf8_length(std::string_view s) {
  size_t i = 0, n = 0;
  while (i < s.size()) {
    decode_one(s, i);
    ++n;
  }
  return n;
}

std::string utf8_truncate(std::string_view s, size_t max_chars) {
  size_t i = 0, n = 0;
  while (i < s.size() && n < max_chars) {
    decode_one(s, i);
    ++n;
  }
  // The cut falls on a character boundary, so a multi-byte character is never split; malformed
  // bytes count as one character each.
  return std::string(s.substr(0, i));
}

// An odd trailing byte is ignored. A high surrogate followed by a low one combines: D83D DE00
// gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Any unpaired surrogate becomes U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size() / 2;
  for (size_t k = 0; k < n; ++k) {
    char32_t u = p[2 * k] | (p[2 * k + 1] << 8);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      char32_t lo = p[2 * k + 2] | (p[2 * k + 3] << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        utf8_append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++k;
        continue;
      }
    }
    utf8_append(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

std::string trim_left(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    if (!is_space_cp(decode_one(s, j))) break;
    i = j;
  }
  return std::string(s.substr(i));
}

std::string trim_right(std::string_view s) {
  // Walk forward remembering the end of the last non-space character.
  size_t i = 0, end = 0;
  while (i < s.size()) {
    char32_t c = decode_one(s, i);
    // end only moves past non-space characters, so text made only of spaces gives an empty string.
    if (!is_space_cp(c)) end = i;
  }
  return std::string(s.substr(0, end));
}

std::string trim(std::string_view s) { return trim_right(trim_left(s)); }

std::string strip_chars(std::string_view s, std::string_view chars) {
  // Compares single bytes, not code points.
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return std::string(s.substr(b, e - b + 1));
}

std::string to_lower_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string to_upper_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool starts_with_icase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

bool ends_with_icase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

// Pure ASCII takes the byte fast path. Otherwise each code point is lowered one to one with
// utf8proc_tolower, unlike casefold, and malformed bytes are copied through rather than replaced.
std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return to_lower_ascii(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t c = decode_one(s, i);
    if (c < 0x80) {
      out += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    } else if (c == 0xFFFD) {
      out.append(s.substr(start, i - start));
    } else {
      utf8_append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

std::string casefold(std::string_view s) {
  return utf8proc_map_str(s, UTF8PROC_STABLE | UTF8PROC_CASEFOLD);
}

std::string nfkd(std::string_view s) {
  return utf8proc_map_str(s, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
}

std::string strip_accents(std::string_view s) {
  std::string d = nfkd(s);
  std::string out;
  out.reserve(d.size());
  size_t i = 0;
  while (i < d.size()) {
    size_t start = i;
    char32_t c = decode_one(d, i);
    if (c >= 0x80) {
      auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
      // After NFKD, combining marks (category Mn) are dropped, so "é" becomes "e" and the ligature
      // "ﬁ" becomes "fi".
      if (cat == UTF8PROC_CATEGORY_MN) continue;
    }
    out.append(d.substr(start, i - start));
  }
  return out;
}

// Empty fields are kept, and n separators yield n+1 parts: "" gives one empty string and "a,,b"
// gives three.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      break;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Scanning resumes after the inserted text, so a replacement that contains from is not
    // replaced again.
    pos += to.size();
  }
  return s;
}

bool parse_double(std::string_view s, double& out) {
  std::string t = trim(s);
  if (t.empty()) return false;
  // strtod accepts "inf"/"nan" and hex; the caller decides about finiteness.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The whole trimmed text must be consumed, so "1.5x" fails.
  if (end != t.c_str() + t.size()) return false;
  if (errno == ERANGE && std::isfinite(v) && v != 0) return false;
  out = v;
  return true;
}

bool parse_int64(std::string_view s, int64_t& out) {
  std::string t = trim(s);
  if (t.empty()) return false;
  const char* b = t.data();
  // from_chars rejects a leading '+', so one is skipped here; out-of-range values fail through ec.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), out);
  return ec == std::errc() && p == t.data() + t.size();
}

std::string format_double(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string r(buf, p);
  // to_chars gives the shortest round-trip form; integral values gain ".0", so 3.0 prints "3.0",
  // while "1e+20" already has an exponent and is left alone.
  if (r.find_first_of(".eE") == std::string::npos) r += ".0";
  return r;
}

double round_half_even(double v, int digits) {
  if (!std::isfinite(v) || digits < 0 || digits > 15) return v;
  static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const double scale = kPow10[digits];
  // p + err is exactly v * scale; decide on the exact value, as decimal rounding of the binary number does.
  double p = v * scale;
  // 2^52: at or beyond this magnitude every double is an integer, so there is nothing to round.
  if (std::fabs(p) >= 4503599627370496.0) return v;  // already integral at this scale
  double err = std::fma(v, scale, -p);
  double f = std::floor(p);
  double d = p - f;
  double r;
  // Example: v = 0.125, digits 2: p = 12.5 exactly, f = 12, d = 0.5, err = 0, and f is even, so
  // the result is 0.12.
  if (d > 0.5) {
    r = f + 1;
  } else if (d < 0.5) {
    r = f;
  } else if (err > 0) {
    r = f + 1;
  } else if (err < 0) {
    r = f;
  } else {
    // fmod keeps the sign, so this also works for negatives: -2.5 gives f = -3, fmod is -1, and
    // the result is -2.
    r = (std::fmod(f, 2.0) == 0) ? f : f + 1;
  }
  return r / scale;
}

std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Quotes of both kinds are escaped, so the output can sit inside either kind of attribute
      // quote.
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first, lowercase: byte 0xAB becomes "ab".
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace wrenly::util
