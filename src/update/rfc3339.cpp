/*
 * Parses RFC 3339 date-times that carry an offset into DateTime, and converts them to Unix
 * seconds. parse_rfc3339 walks the text once through a Reader cursor. It reads fixed-width digit
 * fields and separators in order and range-checks each field as soon as it is read. Then come the
 * optional fraction, the offset and finally the leap-second rule, which needs the offset. The
 * first problem found ends the parse, and its message names the part and what stood there.
 * unix_seconds turns the civil date into days since 1970 and subtracts the offset.
 */
#include "update/rfc3339.h"

namespace ombrel::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12, and parse_rfc3339 checks the month before calling this. February has 29 days
  // in leap years: 2024 and 2000 are leap years, 1900 is not.
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

// Zero-pads to two digits for messages: 7 becomes "07", 13 stays "13".
std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Years are counted from March so the leap day falls at the end of a year, which puts January
  // and February in the previous year. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306,
  // doe 134685 + 92 - 3 + 306 = 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Floors the division for negative years, so year 0 in January (y = -1) falls in era -1 rather
  // than era 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // Returns '\0' past the end, and no caller compares against '\0', so running out of text reads
  // as a mismatch.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void skip() { ++pos_; }

  // Names the current position for error messages; control bytes and bytes from 0x7F up are shown
  // in hex so the message stays printable.
  std::string describe_here() const {
    if (at_end()) return "the end of the text";
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c < 0x20 || c >= 0x7F) {
      static constexpr char hex[] = "0123456789ABCDEF";
      return std::string("byte 0x") + hex[c >> 4] + hex[c & 0xF];
    }
    return std::string("'") + text_[pos_] + "'";
  }

  // Exactly `n` digits for `part`.
  std::expected<int, std::string> digits(int n, const char* part) {
    int value = 0;
    for (int i = 0; i < n; ++i) {
      if (!is_digit(peek())) {
        return std::unexpected(std::string(part) + ": expected " + std::to_string(n) + " digits, found " +
                               describe_here());
      }
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    return value;
  }

  std::expected<void, std::string> literal(char c, const char* where) {
    if (peek() != c) {
      return std::unexpected(std::string("expected '") + c + "' " + where + ", found " + describe_here());
    }
    ++pos_;
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Binds the expected result to `var` and returns its error from the enclosing function on failure;
// later code reads the value as *var.
#define OMBREL_TRY(var, expr) \
  auto var = (expr);          \
  if (!var) return std::unexpected(std::move(var).error())

#define OMBREL_TRY_VOID(expr) \
  if (auto r_ = (expr); !r_) return std::unexpected(std::move(r_).error())

}  // namespace

// The offset is minutes east of UTC, so subtracting it gives UTC: 1970-01-02T00:30+02:00 is 86400
// + 1800 - 7200 = 81000. Nanoseconds are not included.
std::int64_t DateTime::unix_seconds() const {
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
         std::int64_t{offset_minutes} * 60;
}

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
  Reader r(text);
  DateTime dt;
  OMBREL_TRY(year, r.digits(4, "year"));
  OMBREL_TRY_VOID(r.literal('-', "after the year"));
  OMBREL_TRY(month, r.digits(2, "month"));
  if (*month < 1 || *month > 12) return std::unexpected("month " + two(*month) + " is out of range 01-12");
  OMBREL_TRY_VOID(r.literal('-', "after the month"));
  OMBREL_TRY(day, r.digits(2, "day"));
  // The day is checked against the real month length, so 2023-02-29 fails while 2024-02-29 passes.
  if (*day < 1 || *day > days_in_month(*year, *month)) {
    return std::unexpected("day " + two(*day) + " is out of range for " + std::to_string(*year) + "-" + two(*month));
  }
  if (r.peek() != 'T' && r.peek() != 't') {
    return std::unexpected("expected 'T' between the date and the time, found " + r.describe_here());
  }
  r.skip();
  OMBREL_TRY(hour, r.digits(2, "hour"));
  if (*hour > 23) return std::unexpected("hour " + two(*hour) + " is out of range 00-23");
  OMBREL_TRY_VOID(r.literal(':', "after the hour"));
  OMBREL_TRY(minute, r.digits(2, "minute"));
  if (*minute > 59) return std::unexpected("minute " + two(*minute) + " is out of range 00-59");
  OMBREL_TRY_VOID(r.literal(':', "after the minute"));
  OMBREL_TRY(second, r.digits(2, "second"));
  // Second 60 passes here; whether it is allowed is decided once the offset is known.
  if (*second > 60) return std::unexpected("second " + two(*second) + " is out of range 00-60");

  std::uint32_t nanos = 0;
  if (r.peek() == '.') {
    r.skip();
    if (!is_digit(r.peek())) {
      return std::unexpected("fraction of a second: expected a digit after '.', found " + r.describe_here());
    }
    int count = 0;
    while (is_digit(r.peek())) {
      // Digits beyond nanoseconds are read and dropped.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
      ++count;
      r.skip();
    }
    // Scales the fraction to nanoseconds: ".25" reads 25 with count 2, then seven multiplications
    // by 10 give 250000000.
    for (; count < 9; ++count) nanos *= 10;
  }

  int offset = 0;
  if (r.peek() == 'Z' || r.peek() == 'z') {
    r.skip();
  } else if (r.peek() == '+' || r.peek() == '-') {
    const int sign = r.peek() == '-' ? -1 : 1;
    r.skip();
    OMBREL_TRY(oh, r.digits(2, "offset hour"));
    if (*oh > 23) return std::unexpected("offset hour " + two(*oh) + " is out of range 00-23");
    OMBREL_TRY_VOID(r.literal(':', "in the offset"));
    OMBREL_TRY(om, r.digits(2, "offset minute"));
    if (*om > 59) return std::unexpected("offset minute " + two(*om) + " is out of range 00-59");
    offset = sign * (*oh * 60 + *om);
  } else {
    return std::unexpected("offset: expected 'Z' or a numeric offset such as +02:00, found " + r.describe_here());
  }
  // Any trailing text, whitespace included, is refused.
  if (!r.at_end()) return std::unexpected("unexpected " + r.describe_here() + " after the offset");

  if (*second == 60) {
    // A leap second is inserted at the end of a UTC day only.
    const int utc_minutes = ((*hour * 60 + *minute - offset) % 1440 + 1440) % 1440;
    if (utc_minutes != 23 * 60 + 59)
      return std::unexpected(std::string("second 60 is a leap second only at 23:59 UTC"));
  }

  // Fields are filled only after every check has passed, so a failed parse returns no partial
  // value.
  dt.year = *year;
  dt.month = *month;
  dt.day = *day;
  dt.hour = *hour;
  dt.minute = *minute;
  dt.second = *second;
  dt.nanosecond = nanos;
  dt.offset_minutes = offset;
  dt.text = std::string(text);
  return dt;
}

}  // namespace ombrel::update
