#include "formats.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace wrenly::synthlib {

namespace {

// Keeps only the low byte. Every wider helper is built on this one, so bits beyond a field's width
// are dropped.
void put8(std::string& b, uint32_t v) { b.push_back(static_cast<char>(v & 0xFF)); }
void put16le(std::string& b, uint32_t v) {
  put8(b, v);
  put8(b, v >> 8);
}
void put32le(std::string& b, uint32_t v) {
  put16le(b, v & 0xFFFF);
  put16le(b, v >> 16);
}
void put32be(std::string& b, uint32_t v) {
  put8(b, v >> 24);
  put8(b, v >> 16);
  put8(b, v >> 8);
  put8(b, v);
}
// Writes 7 bits per byte, lowest group first, with the high bit set while more groups follow: 200
// becomes C8 01. Zero still writes one 00 byte, because this is a do-while.
void put_varint(std::string& b, uint64_t v) {
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v) byte |= 0x80;
    b.push_back(static_cast<char>(byte));
  } while (v);
}
// ID3v2 "syncsafe" integer: 7 bits per byte.
void put_syncsafe(std::string& b, uint32_t v) {
  // Only the low 28 bits survive: 300 becomes 00 00 02 2C.
  put8(b, (v >> 21) & 0x7F);
  put8(b, (v >> 14) & 0x7F);
  put8(b, (v >> 7) & 0x7F);
  put8(b, v & 0x7F);
}

const std::array<uint32_t, 256>& crc_table() {
  // The table is built once, on first use. A function-local static is initialized once even when
  // several writer threads reach it together.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// Deflate stored blocks (no compression), at most 65,535 bytes each.
std::string deflate_stored(std::string_view data) {
  std::string out;
  size_t pos = 0;
  // The do-while makes empty input still produce one final empty block, which a deflate stream
  // needs. 70,000 bytes give two blocks: 65,535 bytes, then 4,465 bytes carrying the final flag.
  do {
    size_t len = std::min<size_t>(65535, data.size() - pos);
    bool last = pos + len == data.size();
    // A header byte whose bit 0 marks the last block and whose type bits are 00 (stored). The
    // block starts byte-aligned, so its header fills a whole byte.
    put8(out, last ? 1 : 0);
    put16le(out, static_cast<uint32_t>(len));
    // LEN followed by its ones' complement, NLEN.
    put16le(out, static_cast<uint32_t>(~len & 0xFFFF));
    out.append(data.substr(pos, len));
    pos += len;
  } while (pos < data.size());
  return out;
}

std::string format_bpm(double bpm) {
  char buf[32];
  // Whole tempos print without decimals (140 gives "140"); any other tempo gets three (142.5 gives
  // "142.500").
  if (std::fabs(bpm - std::round(bpm)) < 1e-9) std::snprintf(buf, sizeof buf, "%d", static_cast<int>(std::lround(bpm)));
  else std::snprintf(buf, sizeof buf, "%.3f", bpm);
  return buf;
}

}  // namespace

uint32_t crc32(std::string_view data, uint32_t crc) {
  const auto& t = crc_table();
  // Inverting on entry and on exit lets a caller chain calls by passing the earlier result as crc;
  // the default 0 starts a fresh checksum.
  crc = ~crc;
  for (unsigned char ch : data) crc = t[(crc ^ ch) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t adler32(std::string_view data) {
  uint32_t a = 1, b = 0;
  for (unsigned char ch : data) {
    // Reducing modulo 65521 on every byte keeps a and b below 2^16, so they fit in the packed
    // result.
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

std::string gzip_stored(std::string_view data) {
  std::string out("\x1f\x8b\x08\x00", 4);
  put32le(out, 0);  // no modification time: identical bytes for identical input
  put8(out, 0);     // extra flags
  put8(out, 255);   // operating system unknown
  out += deflate_stored(data);
  put32le(out, crc32(data));
  // The size trailer is the input length modulo 2^32.
  put32le(out, static_cast<uint32_t>(data.size()));
  return out;
}

std::string zlib_stored(std::string_view data) {
  std::string out("\x78\x01", 2);  // deflate, 32K window, check bits valid
  out += deflate_stored(data);
  put32be(out, adler32(data));
  return out;
}

std::string flp_file(std::string_view fl_version, double bpm, uint16_t ppq) {
  int major = 0, minor = 0;
  unsigned long long build = 0;
  {
    // Reads up to four dot-separated numbers and skips non-digits. "20.8.4.2576" gives major 20,
    // minor 8, build 2576; "9.1.0" leaves build at 0. The third part is parsed but not used.
    int parts[4] = {0, 0, 0, 0};
    int idx = 0;
    for (char c : fl_version) {
      if (c == '.') {
        // Stops at a fourth dot, so a fifth part never indexes past parts.
        if (++idx == 4) break;
      } else if (c >= '0' && c <= '9') {
        parts[idx] = parts[idx] * 10 + (c - '0');
      }
    }
    major = parts[0];
    minor = parts[1];
    build = static_cast<unsigned long long>(parts[3]);
  }
  std::string events;
  // 199: version text, always single-byte and NUL-terminated.
  put8(events, 199);
  // The length counts the terminating NUL.
  put_varint(events, fl_version.size() + 1);
  events.append(fl_version);
  events.push_back('\0');
  // The tempo is rounded to thousandths once and used by both encodings: 142.5 gives 142500, which
  // the older pair writes as 142 and 500.
  const uint32_t milli = static_cast<uint32_t>(std::llround(bpm * 1000.0));
  // Version 11.1 and later use the single tempo event; 11.0 and earlier use the split pair.
  if (major > 11 || (major == 11 && minor >= 1)) {
    if (major >= 20) {
      put8(events, 159);  // build number
      put32le(events, static_cast<uint32_t>(build));
    }
    put8(events, 156);  // tempo, BPM x 1000
    put32le(events, milli);
  } else {
    put8(events, 66);  // whole BPM
    put16le(events, milli / 1000);
    put8(events, 93);  // thousandths
    put16le(events, milli % 1000);
  }
  std::string file("FLhd", 4);
  // Header chunk length: the three 16-bit fields that follow.
  put32le(file, 6);
  put16le(file, 0);    // format: project
  put16le(file, 0);    // channels in the rack
  put16le(file, ppq);
  file.append("FLdt", 4);
  // The data chunk length is the size of the event bytes, which are built first so their size is
  // known here.
  put32le(file, static_cast<uint32_t>(events.size()));
  file += events;
  return file;
}

std::string als_file(double bpm, std::string_view creator) {
  std::string xml;
  xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_433\" SchemaChangeCount=\"3\" Creator=\"";
  xml += creator;
  xml += "\" Revision=\"\">\n";
  xml += "\t<LiveSet>\n\t\t<Tracks />\n\t\t<MasterTrack>\n\t\t\t<DeviceChain>\n\t\t\t\t<Mixer>\n";
  xml += "\t\t\t\t\t<Tempo>\n\t\t\t\t\t\t<Manual Value=\"" + format_bpm(bpm) + "\" />\n\t\t\t\t\t</Tempo>\n";
  xml += "\t\t\t\t</Mixer>\n\t\t\t</DeviceChain>\n\t\t</MasterTrack>\n\t</LiveSet>\n</Ableton>\n";
  return gzip_stored(xml);
}

// saved_at goes straight into the header line. content_of passes the file's planned time, so the
// text agrees with the modification time.
std::string rpp_file(double bpm, int64_t saved_at) {
  std::string s = "<REAPER_PROJECT 0.1 \"6.83/win64\" " + std::to_string(saved_at) + "\n";
  s += "  RIPPLE 0\n  SAMPLERATE 44100 0 0\n";
  s += "  TEMPO " + format_bpm(bpm) + " 4 4\n";
  s += "  <MASTERPLAYSPEEDENV\n    EGUARD 0\n  >\n>\n";
  return s;
}

std::string placeholder_project(std::string_view ext, std::string_view name, double bpm) {
  std::string s = "synthlib stand-in for a ";
  s += ext;
  s += " project\nname: ";
  s += name;
  s += "\ntempo: " + format_bpm(bpm) + "\n";
  return s;
}

std::string wav_file(uint32_t frames) {
  const uint32_t channels = 2, rate = 44100, bits = 16;
  const uint32_t block = channels * bits / 8;
  // Each frame is 4 bytes: 100 frames give 400 data bytes and a RIFF size of 436.
  const uint32_t data_len = frames * block;
  std::string b("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: it covers 4 bytes of WAVE, 24 bytes of fmt
  // chunk, 8 bytes of data header, and the data.
  put32le(b, 36 + data_len);
  b.append("WAVEfmt ", 8);
  put32le(b, 16);
  put16le(b, 1);  // PCM
  put16le(b, channels);
  put32le(b, rate);
  put32le(b, rate * block);
  put16le(b, block);
  put16le(b, bits);
  b.append("data", 4);
  put32le(b, data_len);
  b.append(data_len, '\0');
  return b;
}

std::string mp3_file(uint32_t frames, std::string_view title, int bpm) {
  std::string b;
  // An empty title writes no tag at all, so the BPM is dropped along with it.
  if (!title.empty()) {
    std::string tag_frames;
    auto text_frame = [&](const char* id, std::string_view text) {
      tag_frames.append(id, 4);
      // The frame size counts the encoding byte plus the text; no terminator is written.
      put_syncsafe(tag_frames, static_cast<uint32_t>(text.size() + 1));
      put16le(tag_frames, 0);  // flags
      put8(tag_frames, 3);     // UTF-8
      tag_frames.append(text);
    };
    text_frame("TIT2", title);
    if (bpm > 0) text_frame("TBPM", std::to_string(bpm));
    b.append("ID3\x04\x00\x00", 6);
    // The tag size covers the frames only, not the 10-byte header written just before it.
    put_syncsafe(b, static_cast<uint32_t>(tag_frames.size()));
    b += tag_frames;
  }
  // 128 kbit/s at 44.1 kHz without padding: 144 * 128000 / 44100 = 417 bytes per frame.
  // An all-zero side info and main data decode as silence.
  const size_t frame_len = 417;
  // Each frame is written whole, so frames = 3 adds 1,251 bytes after the tag.
  for (uint32_t i = 0; i < frames; ++i) {
    b.append("\xFF\xFB\x90\x00", 4);  // MPEG-1, Layer III, no CRC, 128k, 44.1k, stereo
    b.append(frame_len - 4, '\0');
  }
  return b;
}

std::string png_file(uint8_t r, uint8_t g, uint8_t bl) {
  // Each chunk is length, type, data, then a CRC over the type and data but not the length.
  auto chunk = [](std::string& out, const char* type, const std::string& data) {
    put32be(out, static_cast<uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    put32be(out, crc32(body));
  };
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put32be(ihdr, 1);  // width
  put32be(ihdr, 1);  // height
  put8(ihdr, 8);     // bit depth
  put8(ihdr, 2);     // RGB
  // Compression, filter and interlace methods, all 0.
  put8(ihdr, 0);
  put8(ihdr, 0);
  put8(ihdr, 0);
  chunk(png, "IHDR", ihdr);
  std::string row;
  // Each scanline starts with its filter byte, so the single row is 4 bytes before zlib.
  put8(row, 0);  // filter: none
  put8(row, r);
  put8(row, g);
  put8(row, bl);
  chunk(png, "IDAT", zlib_stored(row));
  // IEND has no data, so its CRC covers just the type.
  chunk(png, "IEND", "");
  return png;
}

}  // namespace wrenly::synthlib
