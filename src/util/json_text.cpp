#include "util/json_text.h"

#include "util/text.h"

#include <charconv>
#include <cmath>

namespace wrenly::util {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Copy a run of plain characters (and well-formed multi-byte sequences) in one go.
    size_t j = i;
    // The fast loop takes printable ASCII other than quote and backslash (DEL included), plus
    // well-formed two-byte sequences. Anything else ends the run and goes to the slow path below.
    while (j < n) {
      const unsigned char c = static_cast<unsigned char>(s[j]);
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++j;
        continue;
      }
      if (c >= 0xC2 && c <= 0xDF && j + 1 < n && (static_cast<unsigned char>(s[j + 1]) & 0xC0) == 0x80) {
        j += 2;
        continue;
      }
      break;
    }
    if (j > i) {
      out.append(s.data() + i, j - i);
      i = j;
      if (i >= n) break;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: copy it when it is well formed, else write U+FFFD for the bad byte.
    size_t len = 0;
    char32_t cp = 0;
    // Only lead bytes C2–DF, E0–EF and F0–F4 set a length. C0, C1, F5–FF and stray continuation
    // bytes keep len 0 and are replaced.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // A sequence cut off by the end of the input fails here.
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // Rejects overlong three- and four-byte forms, surrogates and values past U+10FFFF. For
      // example, ED A0 80 decodes to 0xD800 and is replaced. Two-byte overlongs cannot occur
      // because the lowest accepted lead byte is C2.
      if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        ok = false;
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only the lead byte is consumed, so the bytes after it are examined again. A truncated E2
      // 82 therefore gives two U+FFFD.
      ++i;
    }
  }
  out += '"';
}

void append_json_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    // JSON has no NaN or infinity, so these are written as null.
    out += "null";
    return;
  }
  char buf[64];
  // to_chars with no format gives the shortest text that reads back to the same double.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<size_t>(p - buf));
  out.append(text);
  // 3.0 comes out as "3" and becomes "3.0". Text such as "1e+20" already reads as a float and
  // keeps its form.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void append_json_int(std::string& out, int64_t v) {
  // 24 bytes hold the 20 characters of the most negative int64.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

namespace {

void append_u_escape(std::string& out, uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  // Four hex digits, most significant first.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

}  // namespace

std::string json_ascii(std::string_view json) {
  std::string out;
  out.reserve(json.size() + json.size() / 16);
  size_t i = 0;
  while (i < json.size()) {
    // A run of ASCII as it is; then the run of bytes beyond it, which in UTF-8 is whole characters
    // (an invalid byte decodes as U+FFFD on its own, so the ASCII after it is never swallowed).
    size_t run = i;
    while (run < json.size() && static_cast<unsigned char>(json[run]) < 0x80) ++run;
    out.append(json.data() + i, run - i);
    i = run;
    while (run < json.size() && static_cast<unsigned char>(json[run]) >= 0x80) ++run;
    // Non-ASCII bytes occur only inside string literals of valid JSON, so the escapes land only
    // where JSON allows them.
    for (char32_t cp : utf8_decode(json.substr(i, run - i))) {
      if (cp >= 0x10000) {
        append_u_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
        append_u_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        append_u_escape(out, static_cast<uint32_t>(cp));
      }
    }
    i = run;
  }
  return out;
}

}  // namespace wrenly::util
