// The option scanners of log, leaves, timeline and info. Each keeps the
// first fault it meets and scans on, so that a later -h/--help still wins.
#include "cli/history_args.hpp"

#include "base/textutil.hpp"

namespace yot::cli {

namespace {
// The four parsers here return this once help was asked for, so no value or fault gathered from
// the other words reaches the caller. A needs a help member and usable defaults.
template <typename A>
A helpOnly() {
  A a;
  a.help = true;
  return a;
}
}  // namespace

bool isLimitFlag(std::string_view word) { return word == "-n" || word == "--limit"; }

// The result has two layers: a failed parse is an error, while a parsed 0 is a success that holds
// an empty optional. Callers test only the outer layer, so "-n 0" stores "no limit" rather than
// raising a fault, and "-n 25" stores 25.
std::expected<std::optional<uint64_t>, LimitError> parseLimitValue(std::string_view text) {
  auto n = textutil::parseUnsigned(text, true);
  if (!n) return std::unexpected(LimitError::BadLimit);
  if (*n == 0) return std::optional<uint64_t>{};
  return std::optional<uint64_t>(*n);
}

// Scans once, then settles the outcome in a fixed order: help, the kept fault, the filled result.
// The table points into res.args, so res must stay in place until the scan is over.
LogResult parseLogArgs(Args args) {
  using K = LogResult::Kind;
  LogResult res;
  LogArgs& a = res.args;
  FirstFault<K> fault;
  unsigned operands = 0;
  auto operand = [&](std::string_view w) {
    if (operands == 0) a.checkin = w;
    else if (operands == 1) a.path = w;
    // The count goes on rising past two, so the third word and each later one is answered with
    // false and leaves checkin and path as they were.
    return ++operands <= 2;
  };
  enum : int { kLimit };
  const FlagSpec table[] = {
      {"--long", std::nullopt, &a.long_},
      {"--help", "-h", &a.help},
      {"--limit", "-n", kLimit, Takes::next},
  };
  scanOptions(args, table,
              {.fault = fault,
               .operand = operand,
               .take = [&](const FlagSpec&, std::string_view, std::optional<std::string_view> v) {
                 // The fault carries the value and not the flag: for "-n abc" the word is "abc".
                 if (auto n = parseLimitValue(*v)) a.limit = *n;
                 else fault(K::bad_limit, *v);
               }});
  if (a.help) return LogResult{K::ok, helpOnly<LogArgs>(), {}};
  if (fault) return LogResult{*fault.kind, {}, fault.word};
  return res;
}

LeavesResult parseLeavesArgs(Args args) {
  using K = LeavesResult::Kind;
  LeavesResult res;
  FirstFault<K> fault;
  const FlagSpec table[] = {
      {"--all", std::nullopt, &res.args.all},
      {"--no-cache", std::nullopt, &res.args.no_cache},
      {"--help", "-h", &res.args.help},
  };
  scanOptions(args, table, {.fault = fault});
  // Help is tested before the fault, so "--bogus --help" comes out as ok, with all and no_cache
  // back at their defaults.
  if (res.args.help) return LeavesResult{K::ok, helpOnly<LeavesArgs>(), {}};
  if (fault) return LeavesResult{*fault.kind, {}, fault.word};
  return res;
}

TimelineResult parseTimelineArgs(Args args) {
  using K = TimelineResult::Kind;
  TimelineResult res;
  TimelineArgs& a = res.args;
  FirstFault<K> fault;
  enum : int { kLimit, kOffset, kOneline, kMedium, kFull, kFormat };
  const FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--limit", "-n", kLimit, Takes::next},
      {"--offset", std::nullopt, kOffset, Takes::next},
      {"--branch", "-b", &a.branch},
      {"--current-branch", "-c", &a.current_branch},
      {"--path", "-p", &a.path},
      {"--for-user", "-u", &a.user},
      {"--reverse", "-r", &a.reverse},
      {"--verbose", "-v", &a.verbose},
      {"--weekday", std::nullopt, &a.weekday},
      {"--oneline", std::nullopt, kOneline},
      {"--medium", std::nullopt, kMedium},
      {"--full", std::nullopt, kFull},
      {"--format", "-F", kFormat, Takes::next},
  };
  auto take = [&](const FlagSpec& s, std::string_view, std::optional<std::string_view> v) {
    switch (s.id()) {
      case kLimit:
      case kOffset:
        // Both flags follow one rule: 0 leaves the optional empty, and a bad offset is reported as
        // bad_limit as well.
        if (auto n = parseLimitValue(*v)) (s.id() == kLimit ? a.limit : a.offset) = *n;
        else fault(K::bad_limit, *v);
        break;
      // The three shorthand flags and --format write the same field, so the one handled last
      // decides. html can be chosen through --format only.
      case kOneline: a.format = TimelineFormat::oneline; break;
      case kMedium: a.format = TimelineFormat::medium; break;
      case kFull: a.format = TimelineFormat::full; break;
      case kFormat:
        if (*v == "oneline") a.format = TimelineFormat::oneline;
        else if (*v == "medium") a.format = TimelineFormat::medium;
        else if (*v == "full") a.format = TimelineFormat::full;
        else if (*v == "html") a.format = TimelineFormat::html;
        else fault(K::unknown_option, *v);
        break;
    }
  };
  scanOptions(args, table, {.fault = fault, .take = take});
  if (a.help) return TimelineResult{K::ok, helpOnly<TimelineArgs>(), {}};
  if (fault) return TimelineResult{*fault.kind, {}, fault.word};
  return res;
}

InfoResult parseInfoArgs(Args args) {
  InfoResult res;
  InfoArgs& a = res.args;
  std::optional<std::string_view> format;
  const FlagSpec specs[] = {
      {"--help", "-h", &a.help},
      {"--no-cache", std::nullopt, &a.no_cache},
      {"--format", "-F", &format},
  };
  Collected c = collectPositionals(args, specs);
  if (a.help) return InfoResult{InfoResult::Kind::ok, helpOnly<InfoArgs>(), {}};
  if (c.unknown_option) return InfoResult{InfoResult::Kind::unknown_option, {}, *c.unknown_option};
  // The format name is checked after help and unknown options, so "--format xml --help" still
  // yields help, while "--format xml" alone gives unknown_option with the word "xml".
  if (format) {
    if (*format == "text") a.format = InfoFormat::text;
    else if (*format == "json") a.format = InfoFormat::json;
    else return InfoResult{InfoResult::Kind::unknown_option, {}, *format};
  }
  a.names = std::move(c.paths);
  return res;
}

}  // namespace yot::cli
