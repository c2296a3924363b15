/*
 * Turns text payloads from FL projects into UTF-8. decode_text reads either code page 1252 bytes
 * or little-endian UTF-16 units up to the first NUL and hands each code point to append_utf8,
 * which writes it as one to four bytes. guess_encoding picks an encoding from the payload's shape,
 * and note_name builds key names from the twelve pitch classes.
 */
#include "flp/text.h"

#include <array>

namespace wrenly::flp {

namespace {

// Code page 1252, bytes 0x80..0x9F. The five bytes the code page leaves undefined map to
// the C1 control of the same number, as Windows itself does.
constexpr std::array<uint16_t, 32> CP1252_HIGH = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

constexpr const char* PITCH_CLASSES[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

}  // namespace

void append_utf8(std::string& out, uint32_t cp) {
  // Values above U+10FFFF and surrogate code points have no UTF-8 form, so they become U+FFFD
  // first; this is how a lone surrogate from decode_text ends up as U+FFFD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_text(std::span<const uint8_t> payload, TextEncoding encoding) {
  std::string out;
  if (encoding == TextEncoding::ansi) {
    out.reserve(payload.size());
    for (uint8_t b : payload) {
      if (b == 0) break;
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
      } else if (b < 0xA0) {
        append_utf8(out, CP1252_HIGH[b - 0x80]);
      } else {
        append_utf8(out, b);  // 0xA0..0xFF equal Latin-1
      }
    }
    return out;
  }
  out.reserve(payload.size() / 2);
  const size_t units = payload.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    // Low byte first, so the bytes 0x41 0x00 give U+0041.
    uint32_t u = payload[2 * i] | (uint32_t(payload[2 * i + 1]) << 8);
    if (u == 0) break;
    // A high surrogate pairs only when a whole unit follows it; the check i + 1 < units keeps the
    // reads at 2*i+2 and 2*i+3 inside the payload.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t lo = payload[2 * i + 2] | (uint32_t(payload[2 * i + 3]) << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Example: the units 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and
        // ++i skips the low unit.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, u);  // lone surrogates turn into U+FFFD there
  }
  return out;
}

TextEncoding guess_encoding(std::span<const uint8_t> payload) {
  const size_t n = payload.size();
  if (n >= 2 && n % 2 == 0 && payload[n - 1] == 0 && payload[n - 2] == 0) return TextEncoding::utf16le;
  return TextEncoding::ansi;
}

std::string note_name(int key) {
  if (key < 0 || key > 131) return {};
  std::string s = PITCH_CLASSES[key % 12];
  const int octave = key / 12;
  // Keys 120..131 reach octave 10, which is written as '1' and then '0'; key 127 gives "G10".
  if (octave >= 10) s.push_back('1');
  s.push_back(static_cast<char>('0' + octave % 10));
  return s;
}

}  // namespace wrenly::flp
