#include "metadata/id3.h"

#include "util/fs.h"
#include "util/text.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace wrenly::metadata {

namespace {

using Bytes = std::vector<uint8_t>;
using View = std::span<const uint8_t>;

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool synchsafe_bytes(const uint8_t* p) { return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0; }

uint32_t synchsafe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 21) | (uint32_t(p[1]) << 14) | (uint32_t(p[2]) << 7) | uint32_t(p[3]);
}

// Undoes unsynchronisation: every 0xFF 0x00 pair loses its 0x00.
Bytes resync(View in) {
  Bytes out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == 0xFF && i + 1 < in.size() && in[i + 1] == 0x00) ++i;
  }
  return out;
}

bool frame_id_char(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A position where a frame may start: the end of the area, padding, or a well-formed id.
bool plausible_frame_start(View area, size_t pos) {
  if (pos == area.size()) return true;
  if (pos > area.size()) return false;
  if (area[pos] == 0) return true;
  if (area.size() - pos < 10) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (!frame_id_char(area[pos + i])) return false;
  }
  return true;
}

// Size of an ID3v2.4 frame. The format says synchsafe, but some writers store a plain number:
// a size with high bits set is plain, and so is one whose synchsafe reading lands nowhere while
// the plain reading lands on the next frame.
uint32_t v24_frame_size(View area, size_t pos) {
  const uint8_t* p = area.data() + pos + 4;
  const uint32_t plain = be32(p);
  if (!synchsafe_bytes(p)) return plain;
  const uint32_t safe = synchsafe32(p);
  if (safe == plain) return safe;
  if (!plausible_frame_start(area, pos + 10 + size_t(safe)) && plausible_frame_start(area, pos + 10 + size_t(plain))) {
    return plain;
  }
  return safe;
}

std::string latin1_to_utf8(View s) {
  std::string out;
  out.reserve(s.size());
  for (uint8_t c : s) util::utf8_append(out, c);
  return out;
}

// Splits at NUL terminators of the given width (1 or 2 bytes, aligned) into the values.
std::vector<View> split_values(View data, size_t width) {
  std::vector<View> values;
  size_t start = 0;
  size_t i = 0;
  for (; i + width <= data.size(); i += width) {
    bool nul = data[i] == 0 && (width == 1 || data[i + 1] == 0);
    if (nul) {
      values.push_back(data.subspan(start, i - start));
      start = i + width;
    }
  }
  if (start < data.size()) values.push_back(data.subspan(start, (data.size() - start) / width * width));
  return values;
}

std::string utf16_to_utf8(View units, bool little_endian) {
  std::string le(reinterpret_cast<const char*>(units.data()), units.size() & ~size_t(1));
  if (!little_endian) {
    for (size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
  }
  return util::utf16le_to_utf8(le);
}

std::string clean_text(std::string_view s) {
  // NULs and spaces at both ends first, then any remaining surrounding white space.
  return util::trim(util::strip_chars(s, std::string_view("\0 ", 2)));
}

struct TagHeader {
  int major = 0;
  uint8_t flags = 0;
  uint32_t size = 0;
};

bool read_tag_header(View bytes, TagHeader& h) {
  if (bytes.size() < 10 || std::memcmp(bytes.data(), "ID3", 3) != 0) return false;
  h.major = bytes[3];
  h.flags = bytes[5];
  // The tag size is synchsafe in every version; a byte with its high bit set is not a tag.
  if (!synchsafe_bytes(bytes.data() + 6)) return false;
  h.size = synchsafe32(bytes.data() + 6);
  return h.size != 0 && h.size <= ID3_MAX_TAG_SIZE && h.major >= 2 && h.major <= 4;
}

// Applies one frame to the result; true once both are known.
bool take_frame(std::string_view id, View body, BpmKey& out) {
  const bool is_bpm = id == "TBPM" || id == "TBP";
  const bool is_key = id == "TKEY" || id == "TKE";
  if ((!is_bpm && !is_key) || body.size() < 2) return false;
  std::optional<std::string> text = decode_id3_text(body);
  if (text && !text->empty()) {
    if (is_bpm) out.bpm = std::move(*text);
    else out.key = std::move(*text);
  }
  return out.bpm && out.key;
}

}  // namespace

std::optional<std::string> decode_id3_text(View body) {
  if (body.empty()) return std::nullopt;
  const uint8_t enc = body[0];
  View data = body.subspan(1);
  std::vector<std::string> texts;
  switch (enc) {
    case 0:
      for (View v : split_values(data, 1)) texts.push_back(latin1_to_utf8(v));
      break;
    case 3:
      for (View v : split_values(data, 1)) {
        std::string s(reinterpret_cast<const char*>(v.data()), v.size());
        if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
        texts.push_back(util::sanitize_utf8(s));
      }
      break;
    case 1:
    case 2: {
      // Every value of an encoding-1 frame carries its own byte order mark.
      const bool default_le = enc == 1;
      for (View v : split_values(data, 2)) {
        bool le = default_le;
        if (v.size() >= 2 && v[0] == 0xFF && v[1] == 0xFE) {
          le = true;
          v = v.subspan(2);
        } else if (v.size() >= 2 && v[0] == 0xFE && v[1] == 0xFF) {
          le = false;
          v = v.subspan(2);
        }
        texts.push_back(utf16_to_utf8(v, le));
      }
      break;
    }
    default:
      return std::nullopt;
  }
  for (const std::string& t : texts) {
    std::string c = clean_text(t);
    if (!c.empty()) return c;
  }
  return std::string();
}

BpmKey id3_bpm_key(View bytes) {
  BpmKey out;
  TagHeader h;
  if (!read_tag_header(bytes, h)) return out;
  // Version 2.2 defined compression without a scheme: such a tag cannot be read.
  if (h.major == 2 && (h.flags & 0x40)) return out;
  const size_t area_size = std::min({size_t(h.size), ID3_MAX_FRAME_AREA, bytes.size() - 10});
  View area = bytes.subspan(10, area_size);
  Bytes resynced;
  // Before 2.4 unsynchronisation covers the whole tag and frame sizes count the plain bytes.
  if (h.major < 4 && (h.flags & 0x80)) {
    resynced = resync(area);
    area = View(resynced);
  }
  size_t pos = 0;
  if (h.major >= 3 && (h.flags & 0x40)) {
    // Extended header: in 2.3 its size excludes the 4 size bytes, in 2.4 it is synchsafe and whole.
    if (area.size() < 4) return out;
    uint64_t ext = h.major == 3 ? uint64_t(be32(area.data())) + 4 : uint64_t(synchsafe32(area.data()));
    if (ext < 4 || ext > area.size()) return out;
    pos = size_t(ext);
  }

  if (h.major == 2) {
    while (area.size() - pos >= 6) {
      const uint8_t* p = area.data() + pos;
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) break;  // padding
      const size_t size = (size_t(p[3]) << 16) | (size_t(p[4]) << 8) | size_t(p[5]);
      if (size == 0 || size > area.size() - pos - 6) break;
      std::string_view id(reinterpret_cast<const char*>(p), 3);
      if (take_frame(id, area.subspan(pos + 6, size), out)) break;
      pos += 6 + size;
    }
    return out;
  }

  while (area.size() - pos >= 10) {
    const uint8_t* p = area.data() + pos;
    if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) break;  // padding
    const size_t size = h.major == 4 ? v24_frame_size(area, pos) : be32(p + 4);
    if (size == 0 || size > area.size() - pos - 10) break;
    std::string_view id(reinterpret_cast<const char*>(p), 4);
    const uint8_t format = p[9];
    View body = area.subspan(pos + 10, size);
    pos += 10 + size;
    if (id != "TBPM" && id != "TKEY") continue;
    Bytes plain;
    if (h.major == 3) {
      if (format & 0xC0) continue;  // compressed or encrypted
      if (format & 0x20) body = body.subspan(std::min<size_t>(1, body.size()));  // group id
    } else {
      if (format & 0x0C) continue;  // compressed or encrypted
      if (format & 0x40) body = body.subspan(std::min<size_t>(1, body.size()));  // group id
      if (format & 0x01) body = body.subspan(std::min<size_t>(4, body.size()));  // data length indicator
      if ((format & 0x02) || (h.flags & 0x80)) {
        plain = resync(body);
        body = View(plain);
      }
    }
    if (take_frame(id, body, out)) break;
  }
  return out;
}

BpmKey detect_id3_bpm_key_legacy(const std::string& path) {
  std::ifstream in(util::to_path(path), std::ios::binary);
  if (!in) return {};
  Bytes buf(10);
  in.read(reinterpret_cast<char*>(buf.data()), 10);
  if (in.gcount() != 10) return {};
  TagHeader h;
  if (!read_tag_header(View(buf), h)) return {};
  const size_t want = std::min(size_t(h.size), ID3_MAX_FRAME_AREA);
  buf.resize(10 + want);
  in.read(reinterpret_cast<char*>(buf.data() + 10), static_cast<std::streamsize>(want));
  buf.resize(10 + static_cast<size_t>(in.gcount()));
  return id3_bpm_key(View(buf));
}

}  // namespace wrenly::metadata
