// The options of the tracking verbs that change the tracked set or the
// working tree: add, rm, mv, and the three sweep verbs extras, clean and
// addremove, which take no operands.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"

namespace yot::cli {

// The outcome shared by the parsers: ok, or the first offending word.
struct ParseFault {
  enum class Kind : uint8_t { none, unknown_option, extra_argument } kind = Kind::none;
  std::string_view word;
  explicit operator bool() const { return kind != Kind::none; }
};

struct AddArgs {
  std::vector<std::string_view> paths;
  bool dry_run = false, quiet = false, force = false, dotfiles = false, help = false;
};
struct AddParse {
  AddArgs args;
  ParseFault fault;  // an unknown option only
};
AddParse parseAddArgs(Args args);

struct RmArgs {
  std::vector<std::string_view> paths;
  bool dry_run = false, hard = false, quiet = false, help = false;
};
struct RmParse {
  RmArgs args;
  ParseFault fault;
};
RmParse parseRmArgs(Args args);

// "--hard" wins over "--soft" in either order.
struct MvArgs {
  std::vector<std::string_view> operands;
  bool soft = false, dry_run = false, help = false;
};
struct MvParse {
  MvArgs args;
  ParseFault fault;
};
MvParse parseMvArgs(Args args);

struct ExtrasArgs {
  bool help = false, dotfiles = false;
};
struct CleanArgs {
  bool dry_run = false, force = false, emptydirs = false, dotfiles = false, help = false;
};
struct AddremoveArgs {
  bool dry_run = false, dotfiles = false, help = false;
};

// For verbs without operands: every word before "--" is matched against
// `specs` (an option may repeat); the first other word is the fault, an
// unknown option when it starts with "-" and has two bytes or more, else an
// unexpected argument; every word after "--" is an unexpected argument.
// Options after the fault still take effect, so that a help request
// anywhere before "--" is seen.
ParseFault parseSwitches(Args args, std::span<const FlagSpec> specs);

struct ExtrasParse {
  ExtrasArgs args;
  ParseFault fault;
};
struct CleanParse {
  CleanArgs args;
  ParseFault fault;
};
struct AddremoveParse {
  AddremoveArgs args;
  ParseFault fault;
};
ExtrasParse parseExtrasArgs(Args args);
CleanParse parseCleanArgs(Args args);
AddremoveParse parseAddremoveArgs(Args args);

}  // namespace yot::cli
