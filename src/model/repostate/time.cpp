// Time stamps of the history model: the grammar shared by D cards and name
// resolution, and the day of the week.
#include "model/repostate.hpp"

namespace yot::repostate {

namespace {

// Reads exactly `n` decimal digits at `at`; signs and blanks fail, and `out` is written only on
// success. Callers ask for at most four digits, so `v` cannot overflow.
bool digits(std::string_view s, size_t at, size_t n, unsigned& out) {
  if (at + n > s.size()) return false;
  unsigned v = 0;
  for (size_t i = at; i < at + n; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  out = v;
  return true;
}

// `month` must be 1 to 12, since it indexes the table. 1900 has a 28-day February, 2000 a 29-day
// one.
unsigned monthLength(unsigned year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Rounds down for negative years too, keeping `yoe` within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // March becomes month 0. For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306, so doe is 135080
  // and the result 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

}  // namespace

// The length alone selects the form, so 17, 18 and 20 characters are refused; it also guarantees
// that the separators indexed below exist.
std::optional<uint64_t> expandTimestamp(std::string_view text, TimestampMode mode) {
  const size_t n = text.size();
  DatePrecision precision;
  if (n == 10) {
    precision = DatePrecision::date_only;
  } else if (n == 16) {
    precision = DatePrecision::minute;
  } else if (n == 19) {
    precision = DatePrecision::second;
  } else if (n >= 21 && n <= 23) {
    precision = DatePrecision::fraction;
  } else {
    return std::nullopt;
  }
  unsigned year, month, day, hour = 0, minute = 0, second = 0, ms = 0;
  if (!digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day))
    return std::nullopt;
  // The month is checked first because `monthLength` relies on it.
  if (month < 1 || month > 12 || day < 1 || day > monthLength(year, month)) return std::nullopt;
  if (precision != DatePrecision::date_only) {
    if (text[10] != ' ' || !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute))
      return std::nullopt;
    if (hour > 23 || minute > 59) return std::nullopt;
  }
  if (precision == DatePrecision::second || precision == DatePrecision::fraction) {
    if (text[16] != ':' || !digits(text, 17, 2, second) || second > 59) return std::nullopt;
  }
  if (precision == DatePrecision::fraction) {
    if (text[19] != '.') return std::nullopt;
    const size_t nfrac = n - 20;
    unsigned frac;
    if (!digits(text, 20, nfrac, frac)) return std::nullopt;
    // Scales to milliseconds: ".5" gives 500 and ".25" gives 250.
    unsigned scale = nfrac == 1 ? 100 : nfrac == 2 ? 10 : 1;
    if (mode == TimestampMode::direct) {
      ms = frac * scale;
    } else {
      // Padded with 9s, then raised by one unless already 999: ".5" covers up
      // to 599 and so reads as 600.
      ms = frac * scale + (scale - 1);
      // Three digits are raised too, so ".123" reads as 124. ".99" pads to 999 and stays there,
      // which keeps the result within its second.
      if (ms != 999) ms += 1;
    }
  } else if (mode == TimestampMode::upper_bound) {
    // Fills the fields the text left out with their largest values: "2024-05-01" becomes
    // 23:59:59.999 of that day.
    switch (precision) {
      case DatePrecision::date_only:
        hour = 23, minute = 59, second = 59, ms = 999;
        break;
      case DatePrecision::minute:
        second = 59, ms = 999;
        break;
      case DatePrecision::second:
        ms = 999;
        break;
      case DatePrecision::fraction:
        break;
    }
  }
  const int64_t days = daysFromCivil(year, month, day);
  // The result is unsigned, so dates before 1970 give nothing rather than wrapping.
  if (days < 0) return std::nullopt;
  return uint64_t(days) * 86400000u + uint64_t(hour) * 3600000u + uint64_t(minute) * 60000u +
         uint64_t(second) * 1000u + ms;
}

// Accepts 'T' in place of the blank, but only with seconds present: "2024-05-01T10:30" is refused
// although the blank form is taken. A length of 20 passes here and fails in `expandTimestamp`.
std::optional<uint64_t> parseMtime(std::string_view text) {
  if (text.size() > 10 && text[10] == 'T') {
    if (text.size() < 19 || text.size() > 23) return std::nullopt;
    std::string copy(text);
    copy[10] = ' ';
    return expandTimestamp(copy, TimestampMode::direct);
  }
  return expandTimestamp(text, TimestampMode::direct);
}

// Day 0, 1970-01-01, was a Thursday, hence the 4; day 3 gives 0, Sunday.
unsigned weekdayOf(uint64_t mtime) { return unsigned((mtime / 86400000u + 4) % 7); }

// The remainder keeps the index inside the table for any argument.
std::string_view weekdayName(unsigned weekday) {
  static constexpr std::string_view kNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return kNames[weekday % 7];
}

}  // namespace yot::repostate
