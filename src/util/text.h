// Text helpers. All text is UTF-8 in std::string; lengths and limits count code points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::util {

// Whitespace trimming (ASCII and the Unicode spaces Python's str.strip() knows).
std::string trim(std::string_view s);
std::string trim_left(std::string_view s);
std::string trim_right(std::string_view s);
// Trims the given characters only.
std::string strip_chars(std::string_view s, std::string_view chars);

std::string to_lower_ascii(std::string_view s);
std::string to_upper_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_icase(std::string_view s, std::string_view prefix);
bool ends_with_icase(std::string_view s, std::string_view suffix);

// Unicode-aware lower case (simple per-character mapping) and full case folding.
std::string to_lower(std::string_view s);
std::string casefold(std::string_view s);
// Compatibility decomposition (NFKD).
std::string nfkd(std::string_view s);
// NFKD with combining marks removed ("Beyoncé" -> "Beyonce").
std::string strip_accents(std::string_view s);

// UTF-8 validity and repair: invalid bytes become U+FFFD.
bool is_valid_utf8(std::string_view s);
std::string sanitize_utf8(std::string_view s);
// Number of code points (invalid bytes count one each).
size_t utf8_length(std::string_view s);
// The first max_chars code points, never cutting inside a character.
std::string utf8_truncate(std::string_view s, size_t max_chars);
// Decode into code points (invalid bytes become U+FFFD) and encode back.
std::u32string utf8_decode(std::string_view s);
std::string utf8_encode(std::u32string_view s);
void utf8_append(std::string& out, char32_t cp);
// UTF-16 little endian bytes to UTF-8 (unpaired surrogates become U+FFFD).
std::string utf16le_to_utf8(std::string_view bytes);

std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string s, std::string_view from, std::string_view to);

// Parses a whole string as a number (surrounding spaces allowed). False when it is not one.
bool parse_double(std::string_view s, double& out);
bool parse_int64(std::string_view s, int64_t& out);

// Shortest decimal text of a double that reads back to the same value ("69.42", "140.0" -> "140.0").
std::string format_double(double v);
// Rounds half-to-even on the binary value, to `digits` decimals (28.25 -> 28.2, 0.125 -> 0.12).
double round_half_even(double v, int digits);

std::string html_escape(std::string_view s);
std::string hex_encode(std::string_view bytes);

}  // namespace wrenly::util
