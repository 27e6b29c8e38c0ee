#pragma once
// RFC 3339 date-times with an offset ("2026-01-02T03:04:05.25+02:00", "...Z").

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ombrel::update {

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;  // 60 only for a leap second at 23:59 UTC
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC; "Z" is 0
  std::string text;        // as read

  // Seconds since 1970-01-01T00:00:00Z (a leap second counts as the next second's start).
  std::int64_t unix_seconds() const;
};

// The error names the part that could not be read ("month 13 is out of range 01-12").
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace ombrel::update
