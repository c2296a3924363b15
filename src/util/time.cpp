/*
 * Formats epoch seconds as UTC or local calendar text and parses ISO 8601 back into epoch seconds.
 * Every formatter goes through to_tm, which picks the platform's reentrant gmtime or localtime,
 * and fmt, which runs strftime. days_from_civil turns a calendar date into a day count without any
 * time zone, which lets local_iso_offset measure the UTC offset and parse_iso_utc build epoch
 * values.
 */
#include "util/time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace wrenly::util {

namespace {
std::tm to_tm(double epoch, bool utc) {
  std::time_t t = static_cast<std::time_t>(epoch);
  // The cast truncates toward zero, so a negative fraction is floored by hand: -1.5 gives -2, the
  // second that contains it.
  if (epoch < 0 && static_cast<double>(t) != epoch) --t;
  std::tm tm{};
#ifdef _WIN32
  utc ? gmtime_s(&tm, &t) : localtime_s(&tm, &t);
#else
  utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm);
#endif
  return tm;
}

std::string fmt(const char* f, const std::tm& tm) {
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, f, &tm);
  return std::string(buf, n);
}

// Days from 1970-01-01 for a proleptic Gregorian date.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // Years are counted from March so the leap day falls last; 1970-01-01 gives era 4, yoe 369, doy
  // 306, doe 135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}
}  // namespace

double now_epoch() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string utc_iso(double epoch) { return fmt("%Y-%m-%dT%H:%M:%SZ", to_tm(epoch, true)); }
std::string utc_now_iso() { return utc_iso(now_epoch()); }
std::string local_datetime(double epoch) { return fmt("%Y-%m-%d %H:%M:%S", to_tm(epoch, false)); }
std::string local_iso_offset(double epoch) {
  const std::tm tm = to_tm(epoch, false);
  const long long local = days_from_civil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                                          static_cast<unsigned>(tm.tm_mday)) * 86400 +
                          tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  std::time_t t = static_cast<std::time_t>(epoch);
  if (epoch < 0 && static_cast<double>(t) != epoch) --t;
  // The local fields read as if they were UTC, minus the true epoch, give the zone offset: epoch 0
  // shown as 01:00:00 locally yields 3600 and "+01:00".
  const long long offset = local - static_cast<long long>(t);
  const long long mag = offset < 0 ? -offset : offset;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", offset < 0 ? '-' : '+', mag / 3600, (mag % 3600) / 60);
  return fmt("%Y-%m-%dT%H:%M:%S", tm) + buf;
}
std::string local_now_datetime() { return local_datetime(now_epoch()); }
std::string local_time_of_day(double epoch) { return fmt("%H:%M:%S", to_tm(epoch, false)); }
std::string local_stamp(double epoch) { return fmt("%Y%m%d-%H%M%S", to_tm(epoch, false)); }

bool parse_iso_utc(const std::string& text, double& out) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  int consumed = 0;
  // Accepts "T" or a space between date and time; %n stores how many characters the six fields
  // used and is not counted in sscanf's result.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6) {
    consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6) return false;
  }
  // A seconds value of 60 passes, for a leap second.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  double frac = 0;
  size_t i = static_cast<size_t>(consumed);
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      frac += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
  }
  double offset = 0;
  if (i < text.size()) {
    if (text[i] == 'Z' || text[i] == 'z') {
      ++i;
    } else if (text[i] == '+' || text[i] == '-') {
      int oh = 0, om = 0;
      if (std::sscanf(text.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) return false;
      // Local time minus offset is UTC: "12:00:00+02:00" gives 7200, subtracted below to reach
      // 10:00:00Z.
      offset = (text[i] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
      // Skips the sign and the five characters "HH:MM".
      i += 6;
    } else {
      return false;
    }
  }
  if (i != text.size()) return false;
  long long days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  out = static_cast<double>(days * 86400 + h * 3600 + mi * 60 + s) + frac - offset;
  return true;
}

}  // namespace wrenly::util
