/*
 * Builds the CF_HDROP byte block by hand from little-endian 32-bit header words, followed by the
 * UTF-8 paths re-encoded as UTF-16LE units.
 */
#include "platform/clipboard.h"

#include <cstdint>

#include "util/text.h"

namespace wrenly::platform {
namespace {

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_unit(std::string& out, uint32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>((unit >> 8) & 0xFF);
}

void put_utf16(std::string& out, const std::string& utf8) {
  for (char32_t cp : util::utf8_decode(utf8)) {
    // Example: U+1F600 minus 0x10000 is 0xF600, which gives the surrogate pair 0xD83D, 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_unit(out, 0xD800 + (cp >> 10));
      put_unit(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put_unit(out, cp);
    }
  }
}

}  // namespace

std::string drop_files_block(const std::vector<std::string>& paths) {
  std::string block;
  // Five 4-byte words make 20 bytes, so the names start right after the header.
  put_u32(block, 20);  // pFiles
  put_u32(block, 0);   // pt.x
  put_u32(block, 0);   // pt.y
  put_u32(block, 0);   // fNC
  put_u32(block, 1);   // fWide
  for (const std::string& p : paths) {
    put_utf16(block, p);
    put_unit(block, 0);
  }
  // An empty list gives the header followed by this one zero unit.
  put_unit(block, 0);
  return block;
}

}  // namespace wrenly::platform
