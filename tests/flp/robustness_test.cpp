// Damaged input: every single-byte change of small projects must still give a sane
// result. A deterministic cousin of tools/fuzz (which needs clang); inputs the fuzzer
// ever finds crashing belong here as byte arrays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flp/reader.h"
#include "flp/text.h"
#include "flp_writer.h"

using namespace wrenly::flp;
using wrenly::flp::testing::Bytes;
using wrenly::flp::testing::FlpWriter;

namespace {

// Checks only the lead-byte pattern and that enough continuation bytes follow; overlong forms and
// surrogate code points still pass.
bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    // 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three and 11110xxx four; a continuation byte or
    // 0xF8 and above as a lead byte gives 0 and fails.
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// What must hold for any input; returns the first broken promise, empty when all hold.
std::string broken_promise(const Bytes& input) {
  const ParseResult r = parse_bytes(input);
  // ok() must be true exactly when there is no error text.
  if (r.ok() != r.error.empty()) return "error text does not match the status";
  // A result that is not usable must not carry partial channels or patterns.
  if (!r.usable() && (!r.project.channels.empty() || !r.project.patterns.empty())) return "failed parse with content";
  if (!valid_utf8(r.project.version)) return "version is not UTF-8";
  for (const Channel& c : r.project.channels) {
    if (!c.iid) return "channel without id";
    if (c.keyboard.root_note < 0 || c.keyboard.root_note > 131) return "root note out of range";
    if (c.name && !valid_utf8(*c.name)) return "channel name is not UTF-8";
    if (c.display_name && c.display_name->empty()) return "empty display name";
    if (!valid_utf8(c.sample_path)) return "sample path is not UTF-8";
  }
  for (const Pattern& p : r.project.patterns) {
    if (p.name && !valid_utf8(*p.name)) return "pattern name is not UTF-8";
    for (const Note& n : p.notes) {
      // A note's key string must be note_name of its numeric key, and that key must be within
      // 0..131.
      if (n.midi_key < 0 || n.midi_key > 131 || n.key != note_name(n.midi_key)) return "bad note key";
    }
  }
  // The tempo scanner reads the raw bytes apart from the parser, so its result is range-checked
  // separately.
  const auto tempo = scan_tempo(input);
  if (tempo && (*tempo < MIN_SCAN_TEMPO || *tempo > MAX_SCAN_TEMPO)) return "scanned tempo out of range";
  return {};
}

// The FlpWriter rules give each version a different layout: 8.0.0 writes 20-byte notes and 8-bit
// text, 11.1.0 writes 24-byte notes and 8-bit text, and later versions write UTF-16 text. Channel
// names use event 192 before major 12 and event 203 from 12 on. For 25.2 only, event 172 with a
// three-byte payload and a 192 text come before any channel.
Bytes project(const char* version) {
  FlpWriter w(version);
  if (std::string(version).rfind("25.2", 0) == 0) w.fixed(172, {1, 1, 0}).text(192, "FL Studio");
  w.dword(156, 128000).word(65, 1).notes({{.key = 60}, {.position = 96, .rack = 1, .key = 67}});
  w.channel(0, 0, "Kick").text(196, "C:\\kick.wav").dword(132, 0x00010001);
  w.channel(1, 2, "Keys").text(201, "FL Keys").dword(135, 48);
  w.word(65, 1).text(193, "Verse").word(99, 0).text(203, "slot");
  return w.bytes();
}

TEST(FlpRobustness, EverySingleByteChangeGivesASaneResult) {
  const uint8_t values[] = {0x00, 0x01, 0x3F, 0x40, 0x7F, 0x80, 0xAC, 0xBF, 0xC0, 0xC7, 0xE0, 0xFF};
  for (const char* version : {"8.0.0", "11.1.0", "20.8.4.2576", "25.2.2.4864"}) {
    const Bytes base = project(version);
    // The undamaged project must parse, or the damaged variants would prove nothing.
    ASSERT_TRUE(parse_bytes(base).ok()) << version;
    for (size_t at = 0; at < base.size(); ++at) {
      for (uint8_t v : values) {
        // A fresh copy for each value, so exactly one byte differs from the base.
        Bytes b = base;
        b[at] = v;
        const std::string broken = broken_promise(b);
        ASSERT_TRUE(broken.empty()) << version << ": byte " << at << " = " << int(v) << ": " << broken;
      }
      // And the file cut right there.
      const Bytes head(base.begin(), base.begin() + std::ptrdiff_t(at));
      const std::string broken = broken_promise(head);
      ASSERT_TRUE(broken.empty()) << version << ": cut at " << at << ": " << broken;
    }
  }
}

}  // namespace
