// The options of the history listings: log, leaves, timeline and info, and
// the -n/--limit value they share.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"

namespace yot::cli {

// True exactly for "-n" and "--limit".
bool isLimitFlag(std::string_view word);

enum class LimitError : uint8_t { BadLimit };
// An unsigned decimal whole number that fits in 64 bits (one leading "+"
// and single underscores between digits accepted). 0 gives no count (no
// limit); any other value is returned as it is.
std::expected<std::optional<uint64_t>, LimitError> parseLimitValue(std::string_view text);

// ---- log -----------------------------------------------------------------------

struct LogArgs {
  std::optional<std::string_view> checkin;
  std::optional<std::string_view> path;
  std::optional<uint64_t> limit;
  bool help = false;
  bool long_ = false;
};

struct LogResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument, bad_limit } kind = Kind::ok;
  LogArgs args;
  std::string_view word;  // the offending word
};

LogResult parseLogArgs(Args args);

// ---- leaves ----------------------------------------------------------------------

struct LeavesArgs {
  bool all = false;
  bool no_cache = false;
  bool help = false;
};

struct LeavesResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument } kind = Kind::ok;
  LeavesArgs args;
  std::string_view word;
};

LeavesResult parseLeavesArgs(Args args);

// ---- timeline --------------------------------------------------------------------

enum class TimelineFormat : uint8_t { oneline = 0, medium = 1, full = 2, html = 3 };

struct TimelineArgs {
  std::optional<uint64_t> limit;
  std::optional<std::string_view> branch;
  std::optional<std::string_view> path;
  std::optional<std::string_view> user;
  std::optional<uint64_t> offset;
  bool weekday = false;
  bool current_branch = false;
  bool reverse = false;
  bool verbose = false;
  TimelineFormat format = TimelineFormat::medium;
  bool help = false;
};

struct TimelineResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument, bad_limit } kind = Kind::ok;
  TimelineArgs args;
  std::string_view word;
};

TimelineResult parseTimelineArgs(Args args);

// ---- info ------------------------------------------------------------------------

enum class InfoFormat : uint8_t { text = 0, json = 1 };

struct InfoArgs {
  std::vector<std::string_view> names;
  InfoFormat format = InfoFormat::text;
  bool no_cache = false;
  bool help = false;
};

struct InfoResult {
  enum class Kind : uint8_t { ok, unknown_option } kind = Kind::ok;
  InfoArgs args;
  std::string_view word;
};

InfoResult parseInfoArgs(Args args);

}  // namespace yot::cli
