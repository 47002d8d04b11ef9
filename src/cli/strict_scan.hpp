// The scan of the verbs that answer their first word that decides: a help
// request or the first fault each end the scan at once, and "--" is a word
// like any other (an unknown option unless the table names it).
#pragma once

#include <span>

#include "cli/cli.hpp"

namespace yot::cli {

// Scans `args` through the shared loop; `help` is the flag the table's help
// entry sets, and the first fault lands in `fault`.
inline void scanStrict(Args args, std::span<const FlagSpec> table, const bool& help, FirstFault<UsageKind>& fault,
                       FnRef<bool(std::string_view)> operand = {},
                       FnRef<void(const FlagSpec&, std::string_view, std::optional<std::string_view>)> take = {}) {
  scanOptions(args, table,
              {.fault = fault,
               .operand = operand,
               .take = take,
               .dashdash_ends_options = false,
               .stop = [&] { return help || bool(fault); }});
}

}  // namespace yot::cli
