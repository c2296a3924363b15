/*
 * Checks the FLhd and FLdt chunk headers and steps through the event stream one event at a time.
 * The id byte fixes an event's size: ids below 64 carry one byte, below 128 two, below 192 four
 * (three for event 172 from version 25.2 on), and higher ids carry a LEB128 length. EventWalker
 * reads the first version event as it passes, so any event 172 before it is sized as four bytes.
 * Any failure stops the walk for good and records where and why, which describe_walk_end turns
 * into a message.
 */
#include "flp/events.h"

#include <algorithm>
#include <cstring>

#include "flp/text.h"

namespace wrenly::flp {

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Reads up to four dot-separated numbers. Example: "20.8.4" gives 20, 8, 4 and build 0; "21.x"
// stops at the x because it has no digits, leaving minor 0, yet known is true since the major part
// was read.
FlVersion parse_version(std::string_view text) {
  FlVersion v;
  int* parts[4] = {&v.major, &v.minor, &v.patch, &v.build};
  size_t i = 0;
  for (int k = 0; k < 4; ++k) {
    size_t start = i;
    long long n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = std::min<long long>(n * 10 + (text[i] - '0'), 1000000000);  // absurd numbers saturate
      ++i;
    }
    if (i == start) break;  // no digits: this part and the rest are missing
    *parts[k] = static_cast<int>(n);
    if (k == 0) v.known = true;
    if (i >= text.size() || text[i] != '.') break;
    ++i;
  }
  return v;
}

bool read_header(std::span<const uint8_t> bytes, FileHeader& header, std::string& error) {
  if (bytes.empty()) {
    error = "empty file";
    return false;
  }
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "FLhd", 4) != 0) {
    error = "not an FL Studio project (no FLhd header)";
    return false;
  }
  if (bytes.size() < 14) {
    error = "file ends inside the FLhd header";
    return false;
  }
  const uint32_t header_length = le32(bytes.data() + 4);
  // Every file seen has 6; a longer header is tolerated, a shorter one cannot hold the fields.
  if (header_length < 6 || header_length > bytes.size() - 8) {
    error = "bad FLhd header length " + std::to_string(header_length);
    return false;
  }
  // Because header_length is at most bytes.size() - 8, chunk stays within the buffer and the
  // subtraction below cannot wrap. Example: a 6-byte header puts FLdt at offset 14 and the events
  // at 22.
  const size_t chunk = 8 + size_t(header_length);
  if (bytes.size() - chunk < 8) {
    error = "file ends before the FLdt chunk";
    return false;
  }
  if (std::memcmp(bytes.data() + chunk, "FLdt", 4) != 0) {
    error = "not an FL Studio project (no FLdt chunk)";
    return false;
  }
  header.format = static_cast<int16_t>(le16(bytes.data() + 8));
  header.channel_count = le16(bytes.data() + 10);
  header.ppq = le16(bytes.data() + 12);
  // data_length is the declared value and is not checked here against the file size; callers cut
  // it to the bytes present.
  header.data_length = le32(bytes.data() + chunk + 4);
  header.data_offset = chunk + 8;
  return true;
}

uint32_t Event::value() const {
  if (id >= 192) return 0;
  const uint8_t* p = payload.data();
  switch (payload.size()) {
    case 1: return p[0];
    case 2: return le16(p);
    case 3: return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    case 4: return le32(p);
    default: return 0;
  }
}

EventWalker::EventWalker(std::span<const uint8_t> bytes, size_t begin, size_t end)
    : data_(bytes.data()), pos_(begin), end_(end) {
  // Clamps the range to the buffer so next never reads past it, even when a caller passes a
  // declared length larger than the file.
  if (end_ > bytes.size()) end_ = bytes.size();
  if (pos_ > end_) pos_ = end_;
}

size_t EventWalker::fixed_size(uint8_t id) const {
  if (id < 64) return 1;
  if (id < 128) return 2;
  // Event 172 takes three bytes once a version of 25.2 or later has been seen earlier in this
  // walk, four otherwise.
  if (id < 192) return (id == event_id::SHORT_172 && short_172_) ? 3 : 4;
  return 0;
}

bool EventWalker::stop(WalkEnd how, size_t at, uint8_t id, uint64_t wanted) {
  end_state_ = how;
  end_offset_ = at;
  failed_id_ = id;
  wanted_ = wanted;
  pos_ = end_;
  return false;
}

bool EventWalker::next(Event& ev) {
  if (end_state_ != WalkEnd::running) return false;
  if (pos_ >= end_) return stop(WalkEnd::complete, end_, 0, 0);
  const size_t at = pos_;
  const uint8_t id = data_[pos_];
  size_t p = pos_ + 1;
  uint64_t size;
  if (id < 192) {
    size = fixed_size(id);
  } else {
    // Unsigned LEB128, at most five bytes.
    size = 0;
    int shift = 0;
    for (int k = 0;; ++k) {
      if (p >= end_) return stop(WalkEnd::truncated, at, id, 0);
      const uint8_t b = data_[p++];
      size |= uint64_t(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) break;
      // A fifth length byte that still has its continuation bit set is rejected instead of
      // shifting past 35 bits.
      if (k == 4) return stop(WalkEnd::bad_length, at, id, 0);
    }
    if (size >= MAX_EVENT_LENGTH) return stop(WalkEnd::bad_length, at, id, size);
  }
  // Comparing against end_ - p cannot overflow, since p is at most end_ on both paths that reach
  // here.
  if (size > end_ - p) return stop(WalkEnd::truncated, at, id, size);
  ev.id = id;
  ev.offset = at;
  ev.payload = std::span<const uint8_t>(data_ + p, static_cast<size_t>(size));
  pos_ = p + static_cast<size_t>(size);
  // Only the first version event counts; later ones are returned but do not change how event 172
  // is sized.
  if (id == event_id::VERSION && !have_version_) {
    have_version_ = true;
    version_text_ = decode_text(ev.payload, TextEncoding::ansi);
    version_ = parse_version(version_text_);
    short_172_ = version_.at_least(25, 2);
  }
  return true;
}

std::string describe_walk_end(const EventWalker& walker) {
  const std::string where = " at offset " + std::to_string(walker.end_offset());
  const std::string id = "event " + std::to_string(walker.failed_id());
  switch (walker.end_state()) {
    case WalkEnd::truncated:
      if (walker.wanted_length() > 0) {
        return id + where + " needs " + std::to_string(walker.wanted_length()) +
               " bytes but the data ends first";
      }
      return id + where + " is cut off by the end of the data";
    case WalkEnd::bad_length:
      return id + where + " has an impossible length" +
             (walker.wanted_length() ? " (" + std::to_string(walker.wanted_length()) + " bytes)" : std::string());
    case WalkEnd::running:
    case WalkEnd::complete:
      break;
  }
  return {};
}

}  // namespace wrenly::flp
