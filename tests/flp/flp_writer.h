// Builds small FL Studio project files in memory for tests and benchmarks.
// Only what the reader needs: header, fixed-size events, length-prefixed events,
// text in either encoding and note records of either size.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::flp::testing {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline void put_varint(Bytes& b, uint64_t v) {
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v) byte |= 0x80;
    b.push_back(byte);
  } while (v);
}

// UTF-8 in, UTF-16LE out (with surrogate pairs); the input is trusted to be valid.
inline Bytes utf16le(std::string_view s) {
  Bytes out;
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
      put16(out, 0xD800 + (cp >> 10));
      put16(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put16(out, cp);
    }
  }
  return out;
}

struct NoteRecord {
  uint32_t position = 0;
  uint16_t rack = 0;
  uint32_t length = 96;
  uint16_t key = 60;
  uint8_t velocity = 100;
  uint8_t pan = 64;
  uint16_t flags = 0x4000;
};

class FlpWriter {
 public:
  // Starts the stream with the version event unless `version` is empty.
  // Text is written as UTF-16LE for 11.5 and later, as single bytes before.
  explicit FlpWriter(std::string version = "20.8.4.2576") : version_(std::move(version)) {
    utf16_ = version_.empty() || version_at_least(11, 5);
    note_size_ = (!version_.empty() && major() < 9) ? 20 : 24;
    if (!version_.empty()) {
      Bytes v(version_.begin(), version_.end());
      v.push_back(0);
      blob(199, v);
    }
  }

  FlpWriter& byte_event(uint8_t id, uint8_t v) {
    events_.push_back(id);
    events_.push_back(v);
    return *this;
  }
  FlpWriter& word(uint8_t id, uint16_t v) {
    if (id == 64) ++channels_;
    events_.push_back(id);
    put16(events_, v);
    return *this;
  }
  FlpWriter& dword(uint8_t id, uint32_t v) {
    events_.push_back(id);
    put32(events_, v);
    return *this;
  }
  // An id followed by exactly these payload bytes (for fixed-size events of unusual width).
  FlpWriter& fixed(uint8_t id, std::initializer_list<uint8_t> payload) {
    events_.push_back(id);
    events_.insert(events_.end(), payload.begin(), payload.end());
    return *this;
  }
  FlpWriter& blob(uint8_t id, const Bytes& payload) {
    events_.push_back(id);
    put_varint(events_, payload.size());
    events_.insert(events_.end(), payload.begin(), payload.end());
    return *this;
  }
  // `s` is UTF-8; in 8-bit mode its bytes are written unchanged (give code page 1252 bytes).
  FlpWriter& text(uint8_t id, std::string_view s) {
    Bytes p;
    if (utf16_) {
      p = utf16le(s);
      p.push_back(0);
      p.push_back(0);
    } else {
      p.assign(s.begin(), s.end());
      p.push_back(0);
    }
    return blob(id, p);
  }
  FlpWriter& notes(const std::vector<NoteRecord>& notes, int record_size = 0) {
    const int size = record_size ? record_size : note_size_;
    Bytes p;
    for (const NoteRecord& n : notes) {
      put32(p, n.position);
      put16(p, n.flags);
      put16(p, n.rack);
      put32(p, n.length);
      if (size == 24) {
        put16(p, n.key);
        put16(p, 0);   // group
        p.push_back(120);  // fine pitch
        p.push_back(0);
        p.push_back(64);   // release
        p.push_back(0);    // MIDI channel
        p.push_back(n.pan);
        p.push_back(n.velocity);
        p.push_back(128);
        p.push_back(128);
      } else {
        p.push_back(uint8_t(n.key));
        p.push_back(120);
        p.push_back(64);
        p.push_back(0);
        p.push_back(n.pan);
        p.push_back(n.velocity);
        p.push_back(128);
        p.push_back(128);
      }
    }
    return blob(224, p);
  }
  // Arbitrary bytes appended to the event stream (for damaged streams).
  FlpWriter& raw(std::initializer_list<uint8_t> bytes) {
    events_.insert(events_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  FlpWriter& raw(const Bytes& bytes) {
    events_.insert(events_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  // Convenience: a channel with a type and a name in the version's naming style.
  FlpWriter& channel(uint16_t iid, uint8_t type, std::string_view name) {
    word(64, iid);
    byte_event(21, type);
    text(major_or(20) < 12 ? 192 : 203, name);
    return *this;
  }

  size_t stream_size() const { return events_.size(); }

  Bytes bytes(uint16_t ppq = 96) const { return bytes_with(ppq, uint32_t(events_.size())); }

  // The file with a chosen data-length field (to fake truncation or trailing junk).
  Bytes bytes_with(uint16_t ppq, uint32_t data_length) const {
    Bytes b = {'F', 'L', 'h', 'd'};
    put32(b, 6);
    put16(b, 0);
    put16(b, channels_);
    put16(b, ppq);
    b.insert(b.end(), {'F', 'L', 'd', 't'});
    put32(b, data_length);
    b.insert(b.end(), events_.begin(), events_.end());
    return b;
  }

 private:
  int major() const { return std::atoi(version_.c_str()); }
  int major_or(int fallback) const { return version_.empty() ? fallback : major(); }
  bool version_at_least(int maj, int min) const {
    const int mj = major();
    const size_t dot = version_.find('.');
    const int mn = dot == std::string::npos ? 0 : std::atoi(version_.c_str() + dot + 1);
    return mj > maj || (mj == maj && mn >= min);
  }

  std::string version_;
  bool utf16_ = true;
  int note_size_ = 24;
  uint16_t channels_ = 0;
  Bytes events_;
};

}  // namespace wrenly::flp::testing
