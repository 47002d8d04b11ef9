// The options of the status verb.
#pragma once

#include <string_view>

#include "cli/cli.hpp"

namespace yot::cli {

struct StatusArgs {
  bool help = false, classify = false, verbose = false;
  bool added = false, edited = false, missing = false, conflict = false, extra = false;
  bool dotfiles = false;

  // Whether a row of the kind whose flag is `kind_flag` is shown: every row
  // when no kind flag is set, else only the kinds asked for.
  bool filtered(bool StatusArgs::*kind_flag) const {
    const bool any = added || edited || missing || conflict || extra;
    return !any || this->*kind_flag;
  }
};

struct StatusParse {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument } kind = Kind::ok;
  StatusArgs args;
  std::string_view word;  // the offending word
};

// Options only, before a bare "--"; "-h"/"--help" wins over any error.
StatusParse parseStatusArgs(Args args);

}  // namespace yot::cli
