// Date-time text: whatever parses has fields in range, keeps its text, and
// converts to the same instant as an independent day count.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "update/rfc3339.h"

using namespace ombrel::update;

namespace {

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01, counted year by year and month by month: slow and
// plain, so it shares nothing with the parser's arithmetic. The years are
// counted once.
std::int64_t days_since_epoch(int year, int month, int day) {
  static const std::vector<std::int64_t> year_start = [] {
    std::vector<std::int64_t> starts{0};
    for (int y = 0; y < 10000; ++y) starts.push_back(starts.back() + (leap_year(y) ? 366 : 365));
    return starts;
  }();
  std::int64_t days = year_start[year] - year_start[1970];
  for (int m = 1; m < month; ++m) days += days_in_month(year, m);
  return days + day - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = ombrel::fuzz::as_text(data, size);
  auto parsed = parse_rfc3339(text);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().empty(), text);
    return 0;
  }
  const DateTime& t = *parsed;
  const std::string seen(text);
  FUZZ_CHECK(t.text == text, t.text);
  FUZZ_CHECK(t.year >= 0 && t.year <= 9999, seen);
  FUZZ_CHECK(t.month >= 1 && t.month <= 12, seen);
  FUZZ_CHECK(t.day >= 1 && t.day <= days_in_month(t.year, t.month), seen);
  FUZZ_CHECK(t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59, seen);
  FUZZ_CHECK(t.second >= 0 && t.second <= 60, seen);
  FUZZ_CHECK(t.nanosecond < 1'000'000'000u, seen);
  FUZZ_CHECK(t.offset_minutes > -24 * 60 && t.offset_minutes < 24 * 60, seen);
  if (t.second == 60) {
    // A leap second is inserted at the end of a UTC day only.
    const int utc_minute = ((t.hour * 60 + t.minute - t.offset_minutes) % 1440 + 1440) % 1440;
    FUZZ_CHECK(utc_minute == 23 * 60 + 59, seen);
  }
  const std::int64_t expected = days_since_epoch(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
                                t.second - std::int64_t{t.offset_minutes} * 60;
  FUZZ_CHECK(t.unix_seconds() == expected,
             seen + " gives " + std::to_string(t.unix_seconds()) + ", expected " + std::to_string(expected));
  return 0;
}
