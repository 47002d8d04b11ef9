// The option scanners of log, leaves, timeline and info. Each keeps the
// first fault it meets and scans on, so that a later -h/--help still wins.
#include "cli/history_args.hpp"

#include "base/textutil.hpp"

namespace yot::cli {

namespace {
bool optionShaped(std::string_view w) { return w.size() >= 2 && w[0] == '-'; }
bool isHelp(std::string_view w) { return w == "-h" || w == "--help"; }
template <typename A>
A helpOnly() {
  A a;
  a.help = true;
  return a;
}
}  // namespace

bool isLimitFlag(std::string_view word) { return word == "-n" || word == "--limit"; }

std::expected<std::optional<uint64_t>, LimitError> parseLimitValue(std::string_view text) {
  auto n = textutil::parseUnsigned(text, true);
  if (!n) return std::unexpected(LimitError::BadLimit);
  if (*n == 0) return std::optional<uint64_t>{};
  return std::optional<uint64_t>(*n);
}

LogResult parseLogArgs(Args args) {
  using K = LogResult::Kind;
  LogResult res;
  LogArgs& a = res.args;
  std::optional<std::pair<K, std::string_view>> fault;
  auto offend = [&](K k, std::string_view w) {
    if (!fault) fault.emplace(k, w);
  };
  unsigned operands = 0;
  auto operand = [&](std::string_view w) {
    if (operands == 0) a.checkin = w;
    else if (operands == 1) a.path = w;
    else offend(K::extra_argument, w);
    ++operands;
  };
  bool only_operands = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (only_operands) {
      operand(w);
    } else if (w == "--") {
      only_operands = true;
    } else if (w == "--long") {
      a.long_ = true;
    } else if (isHelp(w)) {
      a.help = true;
    } else if (isLimitFlag(w)) {
      if (i + 1 >= args.size()) {
        offend(K::unknown_option, w);
        continue;
      }
      const std::string_view v = args[++i];
      if (auto n = parseLimitValue(v)) a.limit = *n;
      else offend(K::bad_limit, v);
    } else if (optionShaped(w)) {
      offend(K::unknown_option, w);
    } else {
      operand(w);
    }
  }
  if (a.help) return LogResult{K::ok, helpOnly<LogArgs>(), {}};
  if (fault) return LogResult{fault->first, {}, fault->second};
  return res;
}

LeavesResult parseLeavesArgs(Args args) {
  using K = LeavesResult::Kind;
  LeavesResult res;
  std::optional<std::pair<K, std::string_view>> fault;
  auto offend = [&](K k, std::string_view w) {
    if (!fault) fault.emplace(k, w);
  };
  bool only_operands = false;
  for (const std::string_view w : args) {
    if (only_operands) offend(K::extra_argument, w);
    else if (w == "--") only_operands = true;
    else if (w == "--all") res.args.all = true;
    else if (w == "--no-cache") res.args.no_cache = true;
    else if (isHelp(w)) res.args.help = true;
    else offend(optionShaped(w) ? K::unknown_option : K::extra_argument, w);
  }
  if (res.args.help) return LeavesResult{K::ok, helpOnly<LeavesArgs>(), {}};
  if (fault) return LeavesResult{fault->first, {}, fault->second};
  return res;
}

TimelineResult parseTimelineArgs(Args args) {
  using K = TimelineResult::Kind;
  TimelineResult res;
  TimelineArgs& a = res.args;
  std::optional<std::pair<K, std::string_view>> fault;
  auto offend = [&](K k, std::string_view w) {
    if (!fault) fault.emplace(k, w);
  };
  bool only_operands = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (only_operands) {
      offend(K::extra_argument, w);
      continue;
    }
    // A value option takes the next word, whatever it looks like.
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) {
        offend(K::unknown_option, w);
        return std::nullopt;
      }
      return args[++i];
    };
    auto count = [&](std::optional<uint64_t>& slot) {
      if (auto v = value()) {
        if (auto n = parseLimitValue(*v)) slot = *n;
        else offend(K::bad_limit, *v);
      }
    };
    if (w == "--") only_operands = true;
    else if (isHelp(w)) a.help = true;
    else if (isLimitFlag(w)) count(a.limit);
    else if (w == "--offset") count(a.offset);
    else if (w == "-b" || w == "--branch") { if (auto v = value()) a.branch = *v; }
    else if (w == "-c" || w == "--current-branch") a.current_branch = true;
    else if (w == "-p" || w == "--path") { if (auto v = value()) a.path = *v; }
    else if (w == "-u" || w == "--for-user") { if (auto v = value()) a.user = *v; }
    else if (w == "-r" || w == "--reverse") a.reverse = true;
    else if (w == "-v" || w == "--verbose") a.verbose = true;
    else if (w == "--weekday") a.weekday = true;
    else if (w == "--oneline") a.format = TimelineFormat::oneline;
    else if (w == "--medium") a.format = TimelineFormat::medium;
    else if (w == "--full") a.format = TimelineFormat::full;
    else if (w == "-F" || w == "--format") {
      if (auto v = value()) {
        if (*v == "oneline") a.format = TimelineFormat::oneline;
        else if (*v == "medium") a.format = TimelineFormat::medium;
        else if (*v == "full") a.format = TimelineFormat::full;
        else if (*v == "html") a.format = TimelineFormat::html;
        else offend(K::unknown_option, *v);
      }
    } else offend(optionShaped(w) ? K::unknown_option : K::extra_argument, w);
  }
  if (a.help) return TimelineResult{K::ok, helpOnly<TimelineArgs>(), {}};
  if (fault) return TimelineResult{fault->first, {}, fault->second};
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
  if (format) {
    if (*format == "text") a.format = InfoFormat::text;
    else if (*format == "json") a.format = InfoFormat::json;
    else return InfoResult{InfoResult::Kind::unknown_option, {}, *format};
  }
  a.names = std::move(c.paths);
  return res;
}

}  // namespace yot::cli
