// The options of the content and naming verbs: cat, artifact, annotate, ls,
// branch and tag. Each scanner keeps the first fault it meets and scans on,
// so that a later -h/--help still wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/cli.hpp"

namespace yot::cli {

// ---- cat -----------------------------------------------------------------------

struct CatArgs {
  std::optional<std::string_view> file;
  std::optional<std::string_view> version;
  bool no_cache = false;
  bool help = false;
};

struct CatResult {
  CatArgs args;
  std::optional<UsageFault> fault;  // unknown_option or extra_argument
};

CatResult parseCatArgs(Args args);

// ---- artifact ------------------------------------------------------------------

struct ArtifactArgs {
  std::optional<std::string_view> hash;
  bool raw = false;
  bool help = false;
};

struct ArtifactResult {
  ArtifactArgs args;
  std::optional<UsageFault> fault;
};

ArtifactResult parseArtifactArgs(Args args);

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
  std::optional<UsageFault> fault;
};

AnnotateResult parseAnnotateArgs(Args args);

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
  std::optional<UsageFault> fault;
};

LsResult parseLsArgs(Args args);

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
  std::optional<UsageFault> fault;
};

BranchResult parseBranchArgs(Args args);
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
  std::optional<UsageFault> fault;
};

// The operand scanner: takes operands by their position.
struct TagScan {
  unsigned npos = 0;
  std::optional<std::string_view> name, checkin, value;
  std::optional<UsageFault> first_err;
  TagSub sub = TagSub::list;

  void positional(std::string_view word);
};

TagResult parseTagArgs(Args args);

}  // namespace yot::cli
