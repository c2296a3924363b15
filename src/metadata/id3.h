// The program's own small ID3v2 reader: tempo ("TBPM") and key ("TKEY") only. It is the
// fallback behind the tag library and reads ID3v2.2, 2.3 and 2.4 tags at the start of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace wrenly::metadata {

// A tag larger than this is not read at all; of a smaller one at most ID3_MAX_FRAME_AREA bytes.
inline constexpr uint32_t ID3_MAX_TAG_SIZE = 8388608;
inline constexpr size_t ID3_MAX_FRAME_AREA = 1048576;

struct BpmKey {
  std::optional<std::string> bpm;
  std::optional<std::string> key;
  bool operator==(const BpmKey&) const = default;
};

// Tempo and key from the ID3v2 tag that starts `bytes` (the 10-byte header and whatever of the
// tag follows; a tag cut short is read as far as it goes). Never reads outside `bytes`.
// Text is decoded by each frame's encoding byte; a later frame of the same id replaces an
// earlier one; frames that are compressed or encrypted are skipped.
BpmKey id3_bpm_key(std::span<const uint8_t> bytes);

// The same for a file: reads the header and at most ID3_MAX_FRAME_AREA bytes of the tag.
BpmKey detect_id3_bpm_key_legacy(const std::string& path);

// The text of an ID3v2 text frame body (encoding byte first): 0 Latin-1, 1 UTF-16 with a byte
// order mark (little-endian without one), 2 UTF-16BE, 3 UTF-8. Only the first non-empty value
// of a multi-value frame counts; NULs, spaces and white space around it are removed. None for an
// empty body or an unknown encoding byte; an empty text when the frame holds none.
std::optional<std::string> decode_id3_text(std::span<const uint8_t> body);

}  // namespace wrenly::metadata
