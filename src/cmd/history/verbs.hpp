// Read-only inspection verbs over history and content.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"

namespace yot::repository {
class Repository;
}

namespace yot::cmd::history {

// ---- the verbs' options ------------------------------------------------------------
//
// Each verb's scanner sits in the verb's file beside its option table. Each
// keeps the first fault it meets and scans on, so that a later -h/--help
// still wins. Log, timeline and annotate share the -n/--limit value.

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

LogResult parseLogArgs(cli::Args args);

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

LeavesResult parseLeavesArgs(cli::Args args);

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

TimelineResult parseTimelineArgs(cli::Args args);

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

InfoResult parseInfoArgs(cli::Args args);

// ---- cat -----------------------------------------------------------------------

struct CatArgs {
  std::optional<std::string_view> file;
  std::optional<std::string_view> version;
  bool no_cache = false;
  bool help = false;
};

struct CatResult {
  CatArgs args;
  std::optional<cli::UsageFault> fault;  // unknown_option or extra_argument
};

CatResult parseCatArgs(cli::Args args);

// ---- artifact ------------------------------------------------------------------

struct ArtifactArgs {
  std::optional<std::string_view> hash;
  bool raw = false;
  bool help = false;
};

struct ArtifactResult {
  ArtifactArgs args;
  std::optional<cli::UsageFault> fault;
};

ArtifactResult parseArtifactArgs(cli::Args args);

// ---- annotate ------------------------------------------------------------------

struct AnnotateArgs {
  std::optional<std::string_view> path;
  std::optional<std::string_view> version;
  std::optional<uint64_t> limit;  // none: the whole ancestry (a limit of 0 too)
  bool full = false;
  bool help = false;
  bool log = false;
};

struct AnnotateResult {
  AnnotateArgs args;
  std::optional<cli::UsageFault> fault;
};

AnnotateResult parseAnnotateArgs(cli::Args args);

// ---- ls ------------------------------------------------------------------------

struct LsArgs {
  std::optional<std::string_view> version;
  std::optional<std::string_view> under;
  bool long_ = false;
  bool size = false;
  bool no_cache = false;
  bool help = false;
};

struct LsResult {
  LsArgs args;
  std::optional<cli::UsageFault> fault;
};

LsResult parseLsArgs(cli::Args args);

// ---- branch --------------------------------------------------------------------

enum class BranchAction : uint8_t { list = 0, new_ = 1, close = 2, reopen = 3, hide = 4, unhide = 5, current = 6, info = 7 };

struct BranchArgs {
  std::optional<std::string_view> name;
  std::optional<std::string_view> basis;
  bool no_cache = false;
  bool help = false;
  BranchAction action = BranchAction::list;
  bool closed_only = false;
  bool by_time = false;
  bool reverse = false;
  bool verbose = false;
};

struct BranchResult {
  BranchArgs args;
  std::optional<cli::UsageFault> fault;
};

BranchResult parseBranchArgs(cli::Args args);
// The word of an action ("new" for new_).
std::string_view branchActionWord(BranchAction a);

// ---- tag -----------------------------------------------------------------------

enum class TagSub : uint8_t { list = 0, add = 1, cancel = 2 };

struct TagArgs {
  std::optional<std::string_view> name;
  std::optional<std::string_view> checkin;
  std::optional<std::string_view> value;
  TagSub sub = TagSub::list;
  bool raw = false;
  bool propagate = false;
  bool no_cache = false;
  bool help = false;
};

struct TagResult {
  TagArgs args;
  // unknown_option, extra_argument, bad_subcommand (an empty word: none
  // given), option_not_for_subcommand, no_name, no_checkin.
  std::optional<cli::UsageFault> fault;
};

TagResult parseTagArgs(cli::Args args);

// ---- frames --------------------------------------------------------------------

struct FramesArgs {
  std::optional<std::string_view> since;   // the cursor, as given
  std::optional<std::string_view> verify;  // the token, as given
  bool structural = false;
  bool help = false;
};

struct FramesResult {
  FramesArgs args;
  // unknown_option (for an empty value, the option's name without "=") or
  // extra_argument; the first met.
  std::optional<cli::UsageFault> fault;
};

// The values exist only in the "=" form; the last of a repeated value
// wins. -h/--help before "--" wins over every fault.
FramesResult parseFramesArgs(cli::Args args);

// ---- the verbs -------------------------------------------------------------------

cli::Exit runStat(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runLog(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runLeaves(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runTimeline(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runInfo(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runLs(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runCat(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runArtifact(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runGrep(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runFrames(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runCrosslink(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runUsers(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runAnnotate(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
// "blame" and "praise".
cli::Exit runBlame(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
// Writes the timeline listing of an open repository; ok, or failure after
// one diagnostic.
cli::Exit renderTimeline(repository::Repository& repo, cli::Streams& s, const TimelineArgs& args);

cli::Exit runBranch(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runTag(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// The verbs' help texts.
extern const std::string_view kStatHelp;
extern const std::string_view kGrepHelp;
extern const std::string_view kFramesHelp;
extern const std::string_view kCrosslinkHelp;
extern const std::string_view kUsersHelp;
extern const std::string_view kLogHelp;
extern const std::string_view kLeavesHelp;
extern const std::string_view kTimelineHelp;
extern const std::string_view kBranchHelp;
extern const std::string_view kTagHelp;
extern const std::string_view kInfoHelp;
extern const std::string_view kLsHelp;
extern const std::string_view kCatHelp;
extern const std::string_view kArtifactHelp;
extern const std::string_view kAnnotateHelp;

}  // namespace yot::cmd::history
