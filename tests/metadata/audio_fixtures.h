// Small audio files and ID3v2 tag blocks built in memory for the metadata tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::metadata::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

inline void put_be32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void put_le32(Bytes& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
}
inline void put_le16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put_synchsafe(Bytes& b, uint32_t v) {
  for (int s = 21; s >= 0; s -= 7) b.push_back(uint8_t((v >> s) & 0x7F));
}

// UTF-8 to UTF-16 code units (BMP and surrogate pairs; the input is trusted).
inline std::vector<uint16_t> utf16_units(std::string_view s) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    uint32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if (c < 0xE0) { cp = c & 0x1F; extra = 1; }
    else if (c < 0xF0) { cp = c & 0x0F; extra = 2; }
    else { cp = c & 0x07; extra = 3; }
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (uint8_t(s[i]) & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(uint16_t(0xD800 + (cp >> 10)));
      out.push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(uint16_t(cp));
    }
  }
  return out;
}

inline void put_utf16(Bytes& b, std::string_view s, bool little_endian) {
  for (uint16_t u : utf16_units(s)) {
    if (little_endian) {
      b.push_back(uint8_t(u));
      b.push_back(uint8_t(u >> 8));
    } else {
      b.push_back(uint8_t(u >> 8));
      b.push_back(uint8_t(u));
    }
  }
}

// Text frame bodies by encoding. `text` is UTF-8; for Latin-1 give characters below U+0100.
enum class Enc { latin1, utf16_bom_le, utf16_bom_be, utf16_no_bom, utf16be, utf8 };

inline Bytes text_body(Enc enc, std::string_view text, bool terminate = true) {
  Bytes b;
  switch (enc) {
    case Enc::latin1: {
      b.push_back(0);
      // Latin-1: one byte per code point (inputs stay below U+0100).
      for (size_t i = 0; i < text.size();) {
        uint8_t c = uint8_t(text[i]);
        if (c < 0x80) { b.push_back(c); ++i; }
        else { b.push_back(uint8_t(((c & 0x1F) << 6) | (uint8_t(text[i + 1]) & 0x3F))); i += 2; }
      }
      if (terminate) b.push_back(0);
      break;
    }
    case Enc::utf16_bom_le:
      b = {1, 0xFF, 0xFE};
      put_utf16(b, text, true);
      if (terminate) b.insert(b.end(), {0, 0});
      break;
    case Enc::utf16_bom_be:
      b = {1, 0xFE, 0xFF};
      put_utf16(b, text, false);
      if (terminate) b.insert(b.end(), {0, 0});
      break;
    case Enc::utf16_no_bom:
      b = {1};
      put_utf16(b, text, true);
      if (terminate) b.insert(b.end(), {0, 0});
      break;
    case Enc::utf16be:
      b = {2};
      put_utf16(b, text, false);
      if (terminate) b.insert(b.end(), {0, 0});
      break;
    case Enc::utf8:
      b = {3};
      b.insert(b.end(), text.begin(), text.end());
      if (terminate) b.push_back(0);
      break;
  }
  return b;
}

// Unsynchronisation: a 0x00 after every 0xFF that is followed by 0x00 or a byte >= 0xE0 (and at the end).
inline Bytes unsync(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] == 0 || in[i + 1] >= 0xE0)) out.push_back(0);
  }
  return out;
}

// An ID3v2 tag: header, frames, padding.
class Id3Tag {
 public:
  explicit Id3Tag(int major, uint8_t flags = 0) : major_(major), flags_(flags) {}

  // A frame with the version's header; `plain_size` writes a v2.4 size as a plain number (a
  // common writer bug); `format` is the second flag byte.
  Id3Tag& frame(std::string_view id, const Bytes& body, uint8_t format = 0, bool plain_size = false) {
    frames_.insert(frames_.end(), id.begin(), id.end());
    if (major_ == 2) {
      for (int s = 16; s >= 0; s -= 8) frames_.push_back(uint8_t(body.size() >> s));
    } else {
      if (major_ == 4 && !plain_size) put_synchsafe(frames_, uint32_t(body.size()));
      else put_be32(frames_, uint32_t(body.size()));
      frames_.push_back(0);
      frames_.push_back(format);
    }
    frames_.insert(frames_.end(), body.begin(), body.end());
    return *this;
  }
  Id3Tag& raw(const Bytes& b) {
    frames_.insert(frames_.end(), b.begin(), b.end());
    return *this;
  }
  Id3Tag& padding(size_t n) {
    frames_.insert(frames_.end(), n, 0);
    return *this;
  }
  // The whole tag (frames unsynchronised when the header flag asks for it in v2.2/2.3).
  Bytes bytes() const {
    Bytes area = (major_ < 4 && (flags_ & 0x80)) ? unsync(frames_) : frames_;
    return with_size(area, uint32_t(area.size()));
  }
  // The tag with a declared size of choice (for truncation and limits).
  Bytes bytes_declaring(uint32_t size) const { return with_size(frames_, size); }

 private:
  Bytes with_size(const Bytes& area, uint32_t size) const {
    Bytes b = {'I', 'D', '3', uint8_t(major_), 0, flags_};
    put_synchsafe(b, size);
    b.insert(b.end(), area.begin(), area.end());
    return b;
  }
  int major_;
  uint8_t flags_;
  Bytes frames_;
};

// Ten MPEG-1 Layer III frames of silence (128 kbit/s, 44.1 kHz): enough for the tag library.
inline Bytes mp3_audio() {
  Bytes b;
  for (int i = 0; i < 10; ++i) {
    Bytes frame(417, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x00;
    b.insert(b.end(), frame.begin(), frame.end());
  }
  return b;
}

// A mono 16-bit PCM WAV file with a few samples.
inline Bytes wav_audio() {
  Bytes data(200, 0);
  Bytes b = bytes_of("RIFF");
  put_le32(b, uint32_t(4 + 8 + 16 + 8 + data.size()));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le32(b, 16);
  put_le16(b, 1);        // PCM
  put_le16(b, 1);        // mono
  put_le32(b, 44100);
  put_le32(b, 88200);
  put_le16(b, 2);
  put_le16(b, 16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put_le32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A stereo 16-bit AIFF file with a few sample frames.
inline Bytes aiff_audio() {
  Bytes comm = bytes_of("COMM");
  put_be32(comm, 18);
  comm.insert(comm.end(), {0, 2});           // channels
  put_be32(comm, 4);                        // sample frames
  comm.insert(comm.end(), {0, 16});          // bits
  comm.insert(comm.end(), {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});  // 44100 as 80-bit float
  Bytes ssnd = bytes_of("SSND");
  put_be32(ssnd, 8 + 16);
  ssnd.insert(ssnd.end(), 8 + 16, 0);
  Bytes b = bytes_of("FORM");
  put_be32(b, uint32_t(4 + comm.size() + ssnd.size()));
  b.insert(b.end(), {'A', 'I', 'F', 'F'});
  b.insert(b.end(), comm.begin(), comm.end());
  b.insert(b.end(), ssnd.begin(), ssnd.end());
  return b;
}

// A FLAC stream with only its STREAMINFO block (44.1 kHz, stereo, 16 bits).
inline Bytes flac_audio() {
  Bytes b = bytes_of("fLaC");
  b.insert(b.end(), {0x80, 0, 0, 34});  // last block, STREAMINFO, 34 bytes
  b.insert(b.end(), {0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0});
  const uint64_t packed = (uint64_t(44100) << 44) | (uint64_t(1) << 41) | (uint64_t(15) << 36);
  for (int s = 56; s >= 0; s -= 8) b.push_back(uint8_t(packed >> s));
  b.insert(b.end(), 16, 0);  // MD5
  return b;
}

// An MP4 file with a movie header and nothing else (the tag library adds the item list).
inline Bytes m4a_audio() {
  Bytes ftyp = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ', 0, 0, 0, 0, 'M', '4', 'A', ' '};
  Bytes mvhd;
  put_be32(mvhd, 108);
  mvhd.insert(mvhd.end(), {'m', 'v', 'h', 'd'});
  mvhd.insert(mvhd.end(), 4 + 4 + 4, 0);  // version/flags, creation, modification
  put_be32(mvhd, 1000);                   // time scale
  put_be32(mvhd, 0);                      // duration
  put_be32(mvhd, 0x00010000);             // rate
  mvhd.insert(mvhd.end(), {0x01, 0x00});  // volume
  mvhd.insert(mvhd.end(), 10, 0);
  const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t m : matrix) put_be32(mvhd, m);
  mvhd.insert(mvhd.end(), 24, 0);
  put_be32(mvhd, 2);  // next track id
  Bytes b = ftyp;
  put_be32(b, uint32_t(8 + mvhd.size()));
  b.insert(b.end(), {'m', 'o', 'o', 'v'});
  b.insert(b.end(), mvhd.begin(), mvhd.end());
  b.insert(b.end(), {0, 0, 0, 8, 'm', 'd', 'a', 't'});
  return b;
}

}  // namespace wrenly::metadata::testing
