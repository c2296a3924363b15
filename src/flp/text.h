// Text found in FL Studio projects, turned into UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace wrenly::flp {

enum class TextEncoding {
  ansi,    // one byte per character, Windows code page 1252 (FL before 11.5)
  utf16le  // FL 11.5 and later
};

// Decodes a NUL-terminated text payload; everything from the first NUL on is dropped.
// Invalid UTF-16 (lone surrogates) becomes U+FFFD; an odd trailing byte is ignored.
std::string decode_text(std::span<const uint8_t> payload, TextEncoding encoding);

// For payloads whose version is unknown: an even length ending in two NULs reads as UTF-16LE.
TextEncoding guess_encoding(std::span<const uint8_t> payload);

// FL note name of a key number: "C5" for 60, sharps only, octave = key / 12.
// Returns an empty string outside 0..131.
std::string note_name(int key);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, uint32_t cp);

}  // namespace wrenly::flp
