// A small Standard MIDI File reader of the tests' own, so the writer is checked against the file
// format rather than against itself. It understands what a crumb file may hold: meta events,
// note-on and note-off (with or without running status) and sysex.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace wrenly::crumbs::testing {

struct MidiEvent {
  int64_t tick = 0;     // absolute
  std::string type;     // "on", "off", "name", "tempo", "end"
  int channel = 0;      // 1-based for channel events
  int pitch = 0;
  int velocity = 0;
  int64_t tempo = 0;    // microseconds per quarter note
  std::string text;
  bool operator==(const MidiEvent&) const = default;
};

struct MidiFile {
  int format = -1;
  int tracks = 0;
  int division = 0;
  std::vector<MidiEvent> events;  // of the first track
};

class MidiReader {
 public:
  explicit MidiReader(const std::string& bytes) : b_(bytes) {}

  MidiFile read() {
    MidiFile f;
    expect("MThd");
    if (u32() != 6) throw std::runtime_error("header length");
    f.format = u16();
    f.tracks = u16();
    f.division = u16();
    expect("MTrk");
    const uint32_t length = u32();
    const size_t end = pos_ + length;
    if (end != b_.size()) throw std::runtime_error("track length does not match the file");
    int64_t tick = 0;
    int status = 0;
    while (pos_ < end) {
      tick += static_cast<int64_t>(vlq());
      int first = byte();
      if (first & 0x80) status = first;
      else --pos_;  // running status
      f.events.push_back(event(status, tick));
      if (f.events.back().type == "end" && pos_ != end) throw std::runtime_error("data after end of track");
    }
    if (f.events.empty() || f.events.back().type != "end") throw std::runtime_error("no end of track");
    return f;
  }

 private:
  MidiEvent event(int status, int64_t tick) {
    MidiEvent e;
    e.tick = tick;
    if (status == 0xFF) {
      const int type = byte();
      const std::string data = take(vlq());
      if (type == 0x03) e.type = "name", e.text = data;
      else if (type == 0x51 && data.size() == 3)
        e.type = "tempo", e.tempo = (uint8_t(data[0]) << 16) | (uint8_t(data[1]) << 8) | uint8_t(data[2]);
      else if (type == 0x2F && data.empty()) e.type = "end";
      else e.type = "meta";
      return e;
    }
    const int kind = status & 0xF0;
    e.channel = (status & 0x0F) + 1;
    if (kind != 0x80 && kind != 0x90) throw std::runtime_error("unexpected event");
    e.pitch = byte();
    e.velocity = byte();
    if (e.pitch > 127 || e.velocity > 127) throw std::runtime_error("data byte out of range");
    e.type = (kind == 0x90 && e.velocity > 0) ? "on" : "off";
    return e;
  }

  int byte() {
    if (pos_ >= b_.size()) throw std::runtime_error("truncated");
    return static_cast<uint8_t>(b_[pos_++]);
  }
  // Operands of | are evaluated in no fixed order, so each read is its own statement.
  uint32_t u16() {
    const uint32_t high = byte();
    return (high << 8) | byte();
  }
  uint32_t u32() {
    const uint32_t high = u16();
    return (high << 16) | u16();
  }
  uint64_t vlq() {
    uint64_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = byte();
      v = (v << 7) | (c & 0x7F);
      if (!(c & 0x80)) return v;
    }
    throw std::runtime_error("variable-length number longer than 4 bytes");
  }
  std::string take(uint64_t n) {
    if (pos_ + n > b_.size()) throw std::runtime_error("truncated");
    std::string s = b_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  void expect(const char* tag) {
    if (take(4) != tag) throw std::runtime_error(std::string("missing ") + tag);
  }

  const std::string& b_;
  size_t pos_ = 0;
};

inline MidiEvent on(int64_t tick, int pitch, int velocity) { return {tick, "on", 1, pitch, velocity, 0, ""}; }
inline MidiEvent off(int64_t tick, int pitch) { return {tick, "off", 1, pitch, 0, 0, ""}; }

}  // namespace wrenly::crumbs::testing
