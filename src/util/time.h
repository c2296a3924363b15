// Time formatting.
#pragma once

#include <string>

namespace wrenly::util {

// Current UTC time as ISO 8601 with whole seconds and "Z" (2026-09-03T12:34:56Z).
std::string utc_now_iso();
std::string utc_iso(double epoch_seconds);
// Parses the forms utc_iso writes (also with fractions or a +00:00 offset); false when unreadable.
bool parse_iso_utc(const std::string& text, double& epoch_seconds);
// Local time "YYYY-MM-DD HH:MM:SS".
std::string local_datetime(double epoch_seconds);
std::string local_now_datetime();
// Local time as ISO 8601 with its UTC offset, to the second (2025-03-01T14:05:09+01:00).
std::string local_iso_offset(double epoch_seconds);
// Local time "HH:MM:SS".
std::string local_time_of_day(double epoch_seconds);
// Compact local stamp "YYYYMMDD-HHMMSS" for file names.
std::string local_stamp(double epoch_seconds);
// Seconds since the epoch (wall clock).
double now_epoch();

}  // namespace wrenly::util
