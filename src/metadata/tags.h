// Tempo and key from audio file tags and from file names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/id3.h"

namespace wrenly::metadata {

// The tag library (TagLib) is available in this build. Decided on the first call and remembered;
// nullopt from tag_reader_state() until then.
bool ensure_tag_reader();
std::optional<bool> tag_reader_state();

// One named tag value as the formats spell names:
//   ID3v2 (MP3, WAV "id3 " chunk, AIFF): the frame id ("TBPM", "TKEY"), "TXXX:<description>" for
//     user text frames, "COMM:<description>:<language>" for comments;
//   MP4: the atom name ("tmpo", "----:com.apple.iTunes:initialkey");
//   Xiph comments (FLAC, Ogg): the field name in capitals ("BPM", "INITIALKEY");
//   RIFF INFO chunk of WAV: the chunk id ("INAM");
//   anything else the tag library opens: its property names.
// `value` is the first value of the field.
struct TagField {
  std::string name;
  std::string value;
};
using TagFields = std::vector<TagField>;

// The fields of a file in the format's order (ID3 frames before RIFF INFO in WAV files; MP4
// atoms and Xiph fields in name order). None when the tag library is missing or cannot open the
// file; an empty list for a file without tags.
std::optional<TagFields> read_tag_fields(const std::string& path);

// Tempo and key from the fields: "TBPM" and "TKEY" first; then, in order, the first field whose
// lower-cased name contains "bpm" (or is the MP4 tempo atom "tmpo" with a value above 0) gives
// the tempo, and the first whose name contains "initialkey", ends in ":key" or is "key" gives the
// key. Values are taken as written, only trimmed; empty values are skipped.
BpmKey bpm_key_from_fields(const TagFields& fields);

// Tags of one audio file (never fails): the tag library first, then the program's own ID3v2
// reader for whichever of tempo and key is still missing.
BpmKey read_audio_tags(const std::string& path);

// Tag text as the program compares it: NUL, space, tab, CR and LF removed from both ends, then
// any remaining surrounding white space.
std::string coerce_tag_text(std::string_view value);

// Tempo written in a file name ("Beat_140bpm", "loop 92 BPM", "track-128_bpm"): the first
// whole number of two or three digits before "bpm", not glued to a letter or digit on either
// side, within MIN_BPM..MAX_BPM. Only the last path component is looked at.
std::optional<int> detect_bpm_from_filename(std::string_view name);

}  // namespace wrenly::metadata
