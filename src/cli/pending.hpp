// The answer of a verb whose work is not built yet: its help text for -h or
// --help, else one diagnostic line and status 1.
#pragma once

#include <string_view>

#include "cli/verbs.hpp"
#include "cli/vocab.hpp"

namespace yot::cli {

// True when "-h" or "--help" stands before any bare "--".
bool wantsHelp(Args args);

Exit pendingVerb(Streams& s, Verb v, std::string_view help, Args args);

}  // namespace yot::cli
