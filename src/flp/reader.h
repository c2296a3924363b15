// Reading FL Studio projects (.flp) from FL 8 to FL 25 and later.
//
//   auto r = wrenly::flp::parse_file(path);
//   if (r.usable()) use(r.project);   // r.error tells why when !r.ok()
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "flp/project.h"

namespace wrenly::flp {

// Tempo bounds of the fast scanner, inclusive.
inline constexpr double MIN_SCAN_TEMPO = 40.0;
inline constexpr double MAX_SCAN_TEMPO = 300.0;

// Reads a whole project from memory. Never throws for any input (only std::bad_alloc).
ParseResult parse_bytes(std::span<const uint8_t> bytes);

// Reads the file anew on every call. `path` is UTF-8.
ParseResult parse_file(const std::string& path);
inline ParseResult parse(const std::string& path) { return parse_file(path); }

// Fast tempo-only scan for when the full reader gives no tempo: walks the events
// with the same rules as the reader and returns the first tempo between
// MIN_SCAN_TEMPO and MAX_SCAN_TEMPO, rounded to 2 decimals. `bytes` may be only
// the start of a file; an event cut off by its end ends the scan.
std::optional<double> scan_tempo(std::span<const uint8_t> bytes);

}  // namespace wrenly::flp
