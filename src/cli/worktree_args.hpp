// The option scanners of revert, undo and redo, amend and bisect. Each is
// pure: the views point into the words given.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"

namespace yot::cli {

// ---- revert ------------------------------------------------------------------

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
RevertResult parseRevertArgs(Args args);

// ---- undo and redo -----------------------------------------------------------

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
UndoResult parseUndoArgs(Args args);

// ---- amend -------------------------------------------------------------------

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
AmendResult parseAmendArgs(Args args);

// ---- bisect ------------------------------------------------------------------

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

// The positional part of the bisect scan: the sub-command, then its NAME.
struct BisectScan {
  unsigned npos = 0;
  std::optional<std::string_view> name;
  std::optional<BisectResult> first_err;
  std::optional<BisectSub> sub;
  void positional(std::string_view word);
  void offend(BisectResult::Kind kind, std::string_view word);
};

BisectResult parseBisectArgs(Args args);

}  // namespace yot::cli
