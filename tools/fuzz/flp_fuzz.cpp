// libFuzzer entry: the project reader and the tempo scanner over arbitrary bytes.
// Besides crashes and hangs (caught by the sanitizers and libFuzzer itself) it
// checks the promises the reader makes about its output.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "flp/reader.h"
#include "flp/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wrenly::flp;
  const std::span<const uint8_t> bytes(data, size);

  const ParseResult r = parse_bytes(bytes);
  check(r.ok() == r.error.empty());
  check(r.usable() || (r.project.channels.empty() && r.project.patterns.empty()));
  check(valid_utf8(r.project.version));
  for (const Channel& c : r.project.channels) {
    check(c.iid.has_value());
    check(c.keyboard.root_note >= 0 && c.keyboard.root_note <= 131);
    check(!c.name || valid_utf8(*c.name));
    check(!c.display_name || (!c.display_name->empty() && valid_utf8(*c.display_name)));
    check(valid_utf8(c.sample_path));
  }
  size_t notes = 0;
  for (const Pattern& p : r.project.patterns) {
    check(!p.name || valid_utf8(*p.name));
    for (const Note& n : p.notes) {
      check(n.midi_key >= 0 && n.midi_key <= 131);
      check(n.key == note_name(n.midi_key));
      check(n.velocity >= 0 && n.velocity <= 255);
    }
    notes += p.notes.size();
  }
  // Notes take at least 20 bytes each in the file.
  check(notes * 20 <= size);

  const std::optional<double> t = scan_tempo(bytes);
  if (t) {
    check(*t >= MIN_SCAN_TEMPO && *t <= MAX_SCAN_TEMPO);
    check(r.usable());
  }
  // The scanner must cope with any head of the file, as the metadata reader gives it one.
  if (size > 1) (void)scan_tempo(bytes.first(size / 2));
  return 0;
}
