// The working-tree verbs: update, merge, revert, undo, redo, amend, bisect,
// cone and worktrees.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/vocab.hpp"
#include "cmd/commit/verbs.hpp"

namespace yot::cmd::worktree {

using cmd::commit::NamedCheckout;

cli::Exit runUpdate(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runMerge(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runMergeIn(cli::Args args, cli::Streams& s, const cli::Ambient& ambient, const NamedCheckout* preset);
cli::Exit runRevert(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runUndo(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runRedo(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runAmend(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runBisect(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runCone(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runWorktrees(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// The verbs' help texts.
extern const std::string_view kUpdateHelp;
extern const std::string_view kMergeHelp;
extern const std::string_view kRevertHelp;
extern const std::string_view kUndoHelp;
extern const std::string_view kRedoHelp;
extern const std::string_view kAmendHelp;
extern const std::string_view kBisectHelp;
extern const std::string_view kConeHelp;
extern const std::string_view kWorktreesHelp;
extern const std::string_view kStashHelp;

// ---- option scanners -----------------------------------------------------------
//
// Each is pure: the views point into the words given. Every one lives in the
// file of the verb it scans for (undo's serves redo too); update's options
// are in cmd/worktree/update_verb.hpp.

// ---- merge ---------------------------------------------------------------------

enum class SpecialMerge : uint8_t { cherrypick = 0, backout = 1 };

struct MergeArgs {
  static constexpr size_t kMaxChain = 64;
  std::optional<std::string_view> checkin;   // the first NAME operand
  std::optional<std::string_view> into;      // --into TARGET (the probe's target)
  std::array<std::string_view, kMaxChain> chain{};  // every NAME operand, in order
  size_t chain_len = 0;
  std::optional<std::string_view> strategy;  // the last valid -X value: "ours" or "theirs"
  std::optional<std::string_view> baseline;  // --baseline B
  bool probe = false;                        // --probe, -n, --dry-run
  std::optional<SpecialMerge> special;
  bool help = false, no_sync = false, no_precedent = false, integrate = false;
};

struct MergeResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument, conflicting_flags, bad_strategy };
  Kind kind = Kind::ok;
  MergeArgs args;         // for ok
  std::string_view word;  // the offending word or value (possibly empty for bad_strategy)
};

// Scans the words after the verb. Pure; the views point into `args`.
// Flags win over a pending --into or -X value; a --baseline value is taken
// whatever it looks like; "-h"/"--help" wins over every error.
MergeResult parseMergeArgs(cli::Args args);

// ---- revert --------------------------------------------------------------------

struct RevertArgs {
  std::vector<std::string_view> paths;  // the PATH operands, in the order given
  std::optional<std::string_view> version;
  bool help = false, dry_run = false;
};

struct RevertResult {
  enum class Kind : uint8_t { ok, unknown_option } kind = Kind::ok;
  RevertArgs args;        // for ok (and `help` set whatever the kind)
  std::string_view word;  // the unknown option
};

// -h/--help, -r/--revision VERSION and -n/--dry-run; every other word that
// is not option-shaped is a PATH. Help wins over an unknown option.
RevertResult parseRevertArgs(cli::Args args);

// ---- undo and redo -------------------------------------------------------------

struct UndoArgs {
  bool help = false, dry_run = false;
};

struct UndoResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument } kind = Kind::ok;
  UndoArgs args;
  std::string_view word;
};

// -h/--help and -n/--dry-run; "--" makes every later word an unexpected
// argument. The first fault is kept; help wins over it.
UndoResult parseUndoArgs(cli::Args args);

// ---- amend ---------------------------------------------------------------------

struct AmendArgs {
  std::optional<std::string_view> name;
  std::optional<std::string_view> comment, user, date, branch;
  bool help = false;
};

struct AmendResult {
  enum class Kind : uint8_t {
    ok, unknown_option, extra_argument, repeated_option, empty_value, bad_date, no_override
  } kind = Kind::ok;
  AmendArgs args;
  std::string_view word;  // the word, option or value the fault names
};

// NAME and the four overrides, each taking the next word as its value
// whatever it is. The first fault is kept; help wins, then that fault, then
// a NAME without any override.
AmendResult parseAmendArgs(cli::Args args);

// ---- bisect --------------------------------------------------------------------

enum class BisectSub : uint8_t { bad = 0, good = 1, next = 2, status = 3, reset = 4 };

struct BisectArgs {
  std::optional<std::string_view> name;  // NAME of bad and good
  BisectSub sub = BisectSub::bad;
  bool help = false;
};

struct BisectResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument, bad_subcommand, missing_name } kind = Kind::ok;
  BisectArgs args;
  std::string_view word;  // empty for bad_subcommand when no sub-command was given
};

BisectResult parseBisectArgs(cli::Args args);

}  // namespace yot::cmd::worktree
