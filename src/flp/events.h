// Low-level access to an FL Studio project file: the two chunk headers and the
// event stream. Everything that decides how many bytes an event occupies lives
// here, so the full reader and the tempo scanner can never disagree about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wrenly::flp {

// Well-known event ids (the ones this reader looks at).
namespace event_id {
inline constexpr uint8_t CHANNEL_TYPE = 21;       // u8
inline constexpr uint8_t NEW_CHANNEL = 64;        // u16 channel iid
inline constexpr uint8_t NEW_PATTERN = 65;        // u16 pattern iid
inline constexpr uint8_t TEMPO_COARSE = 66;       // u16 whole BPM (FL 9 and older)
inline constexpr uint8_t TEMPO_FINE = 93;         // u16 thousandths of BPM (FL 9 and older)
inline constexpr uint8_t NEW_ARRANGEMENT = 99;    // u16 (FL 20+), first event after the channels
inline constexpr uint8_t CUT_GROUP = 132;         // 2 x u16: cut, cut by
inline constexpr uint8_t ROOT_NOTE = 135;         // u32, written only when not 60
inline constexpr uint8_t TEMPO = 156;             // u32 BPM x 1000
inline constexpr uint8_t SHORT_172 = 172;         // 3-byte payload from FL 25.2 on
inline constexpr uint8_t CHANNEL_NAME = 192;      // text (FL 11 and older)
inline constexpr uint8_t PATTERN_NAME = 193;      // text
inline constexpr uint8_t SAMPLE_PATH = 196;       // text
inline constexpr uint8_t VERSION = 199;           // ASCII text, first event of the stream
inline constexpr uint8_t PLUGIN_NAME = 201;       // text: factory name of the plugin
inline constexpr uint8_t DISPLAY_NAME = 203;      // text: user name of the plugin / channel (FL 12+)
inline constexpr uint8_t INSERT_NAME = 204;       // text: mixer insert name (first mixer event in FL 8/9)
inline constexpr uint8_t PATTERN_NOTES = 224;     // blob of note records
inline constexpr uint8_t INSERT_DATA = 236;       // blob: mixer insert (first mixer event in FL 11/12)
}  // namespace event_id

// Length prefixes at or above this are treated as damage, never as a size to skip.
inline constexpr uint64_t MAX_EVENT_LENGTH = 0x10000000;  // 256 MiB

// "maj.min.patch.build" as written by event 199. Missing parts are 0.
struct FlVersion {
  bool known = false;
  int major = 0;
  int minor = 0;
  int patch = 0;
  int build = 0;

  bool at_least(int maj, int min) const {
    return known && (major > maj || (major == maj && minor >= min));
  }
};

// Reads the leading numbers of a version text; `known` is false when it does not start with a number.
FlVersion parse_version(std::string_view text);

struct FileHeader {
  int16_t format = 0;          // 0 for a project
  uint16_t channel_count = 0;  // channels in the rack
  uint16_t ppq = 0;            // ticks per quarter note
  size_t data_offset = 0;      // first byte of the event stream
  uint32_t data_length = 0;    // declared length of the event stream
};

// Checks "FLhd", the header length and "FLdt". On failure returns false and sets `error`.
bool read_header(std::span<const uint8_t> bytes, FileHeader& header, std::string& error);

struct Event {
  uint8_t id = 0;
  size_t offset = 0;                  // position of the id byte in the buffer
  std::span<const uint8_t> payload;  // always inside the buffer

  // Fixed-size payloads as an unsigned number (little-endian); 0 for text/blob events.
  uint32_t value() const;
  uint16_t low16() const { return static_cast<uint16_t>(value() & 0xFFFFu); }
  uint16_t high16() const { return static_cast<uint16_t>(value() >> 16); }
};

enum class WalkEnd {
  running,    // not finished yet
  complete,   // the last event ended exactly at the end of the range
  truncated,  // an event runs past the end of the range
  bad_length  // a length prefix is absurd (too many bytes or >= MAX_EVENT_LENGTH)
};

// Walks events over [begin, end) of a buffer. Tracks the version text (event 199)
// because the payload size of event 172 depends on it.
class EventWalker {
 public:
  EventWalker(std::span<const uint8_t> bytes, size_t begin, size_t end);

  // Next whole event; false once the walk ended (see end_state()).
  bool next(Event& ev);

  WalkEnd end_state() const { return end_state_; }
  // Where the walk stopped: the end of the range, or the id byte of the event that could not be read.
  size_t end_offset() const { return end_offset_; }
  // Bytes the unreadable event claimed (payload only), for messages.
  uint64_t wanted_length() const { return wanted_; }
  uint8_t failed_id() const { return failed_id_; }

  const FlVersion& version() const { return version_; }
  const std::string& version_text() const { return version_text_; }

  // Payload size of a fixed-size event under the current version; 0 for ids >= 192.
  size_t fixed_size(uint8_t id) const;

 private:
  bool stop(WalkEnd how, size_t at, uint8_t id, uint64_t wanted);

  const uint8_t* data_;
  size_t pos_;
  size_t end_;
  WalkEnd end_state_ = WalkEnd::running;
  size_t end_offset_ = 0;
  uint64_t wanted_ = 0;
  uint8_t failed_id_ = 0;
  bool short_172_ = false;
  FlVersion version_;
  std::string version_text_;
  bool have_version_ = false;
};

// Human-readable reason for a walk that did not complete.
std::string describe_walk_end(const EventWalker& walker);

}  // namespace wrenly::flp
