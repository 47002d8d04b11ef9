// Card time stamps of new artifacts and the human-readable time of listings.
#include <algorithm>

#include "cli/cli.hpp"

namespace yot::cli {

namespace {

struct Civil {
  int64_t year;
  // Month runs from 1 to 12 and day from 1 to 31.
  unsigned month, day;
};

// Proleptic Gregorian date of a day count since 1970-01-01; eras of 146097
// days start on 0000-03-01.
Civil civilFromDays(int64_t z) {
  // Shifts the origin from 1970-01-01 to 0000-03-01, so that a leap day is the last day of its
  // counted year.
  z += 719468;
  // Division truncates toward zero, so negative counts are lowered first to get a floor: -1 gives
  // era -1, not 0.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing by 365; the era's last day, 146096, gives
  // 145999 / 365 = 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, five of them spanning 153 days. Day 0 of 1970 has doy 306, so mp
  // is 10, d is 1 and m is 1.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, hence the added one: 1969
  // becomes 1970.
  return {y + (m <= 2), m, d};
}

void put2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

std::string formatWriterTimestamp(int64_t secs) {
  if (secs < 0) secs = 0;
  // The last second of year 9999; a larger year would not fit the four digits written below.
  if (secs > 253402300799) secs = 253402300799;
  int64_t days = secs / 86400;
  auto sod = static_cast<unsigned>(secs % 86400);
  Civil c = civilFromDays(days);
  std::string out(19, '0');
  auto y = static_cast<unsigned>(c.year);
  put2(&out[0], y / 100);
  put2(&out[2], y % 100);
  out[4] = '-';
  put2(&out[5], c.month);
  out[7] = '-';
  put2(&out[8], c.day);
  out[10] = 'T';
  put2(&out[11], sod / 3600);
  out[13] = ':';
  put2(&out[14], sod / 60 % 60);
  out[16] = ':';
  put2(&out[17], sod % 60);
  return out;
}

std::string formatWriterTimestampMs(int64_t secs, uint16_t ms) {
  std::string out = formatWriterTimestamp(secs);
  out.push_back('.');
  // Only the last three digits are written, so the width stays fixed.
  out.push_back(static_cast<char>('0' + ms / 100 % 10));
  out.push_back(static_cast<char>('0' + ms / 10 % 10));
  out.push_back(static_cast<char>('0' + ms % 10));
  return out;
}

std::string humanTime(uint64_t ms) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // Day 0 was a Thursday, which is index 4.
  std::string out(kDays[(ms / 86400000 + 4) % 7]);
  // Milliseconds beyond the signed range clamp like any time past year 9999.
  auto secs = static_cast<int64_t>(std::min<uint64_t>(ms / 1000, 253402300799));
  std::string ts = formatWriterTimestamp(secs);
  out += ' ';
  out += std::string_view(ts).substr(0, 10);
  out += ' ';
  out += std::string_view(ts).substr(11, 8);
  out += " UTC";
  return out;
}

}  // namespace yot::cli
