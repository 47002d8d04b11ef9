// The time stamps written into artifacts and shown to users.
#pragma once

#include <cstdint>
#include <string>


namespace yot::cli {

// ---- time stamps -------------------------------------------------------------------

// "YYYY-MM-DDTHH:MM:SS" (UTC), the seconds clamped to years 1970 to 9999.
std::string formatWriterTimestamp(int64_t secs);
// The same followed by "." and exactly three digits of milliseconds.
std::string formatWriterTimestampMs(int64_t secs, uint16_t ms);
// "Thu 1970-01-01 00:00:00 UTC": weekday, date, time, UTC (27 characters).
std::string humanTime(uint64_t ms);

}  // namespace yot::cli
