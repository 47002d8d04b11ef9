// The answer of a verb whose work is not built yet: its help text for -h or
// --help, else one diagnostic line and status 1.
#pragma once

#include "cli/cli.hpp"

namespace yot::cli {

// True when "-h" or "--help" stands before any bare "--".
bool wantsHelp(Args args);

Exit pendingVerb(Streams& s, Verb v, Args args);

}  // namespace yot::cli
