/*
 * Supplies the current time as the system clock plus a shared offset, and converts times to and
 * from ISO text. now_text() is built on now(), so stored times move with the offset.
 * parse_timestamp() reads what format_timestamp() writes, and also takes a space for the T, other
 * fraction lengths, and Z or no zone, both read as UTC.
 */
#include "util/clock.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace pinwhirl::server {

namespace {
std::atomic<std::int64_t> offset_seconds{0};
}  // namespace

void set_clock_offset(std::chrono::seconds offset) { offset_seconds = offset.count(); }

Timestamp now() { return std::chrono::system_clock::now() + std::chrono::seconds(offset_seconds.load()); }

std::string format_timestamp(Timestamp t) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(t.time_since_epoch()).count();
  std::int64_t secs = micros / 1000000;
  std::int64_t frac = micros % 1000000;
  // Division truncates towards zero, so times before 1970 need a borrow: -1 microsecond becomes
  // second -1 with fraction 999999.
  if (frac < 0) {
    frac += 1000000;
    secs -= 1;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(frac));
  return buf;
}

std::string now_text() { return format_timestamp(now()); }

std::int64_t to_unix_seconds(Timestamp t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::optional<Timestamp> parse_timestamp(const std::string& text) {
  int y, mo, d, h, mi, s;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6 &&
      std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6)
    return std::nullopt;
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::size_t i = static_cast<std::size_t>(consumed);
  long long micros = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Digits past the sixth are read but dropped.
      if (digits < 6) micros = micros * 10 + (text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return std::nullopt;
    // Pads a short fraction to microseconds: ".5" gives 5, then 500000.
    for (int k = digits; k < 6; ++k) micros *= 10;
  }
  long offset_seconds = 0;
  if (i < text.size()) {
    if (text[i] == 'Z' || text[i] == 'z') {
      ++i;
    } else if (text[i] == '+' || text[i] == '-') {
      const int sign = text[i] == '-' ? -1 : 1;
      int oh = 0, om = 0;
      if (std::sscanf(text.c_str() + i + 1, "%2d:%2d", &oh, &om) == 2)
        i += 6;
      else if (std::sscanf(text.c_str() + i + 1, "%2d", &oh) == 1)
        i += 3;
      else
        return std::nullopt;
      offset_seconds = sign * (oh * 3600L + om * 60L);
    } else {
      return std::nullopt;
    }
  }
  // Refuses leftovers such as the last 00 of "+0200", and a short "+2:00", where i has gone past
  // the end.
  if (i != text.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // The fields are local to the stated zone, so its offset is subtracted: 12:00+02:00 is 10:00
  // UTC.
  const std::time_t secs = timegm(&tm) - offset_seconds;
  return Timestamp(std::chrono::seconds(secs)) + std::chrono::microseconds(micros);
}

}  // namespace pinwhirl::server
