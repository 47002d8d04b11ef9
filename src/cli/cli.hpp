// The verb edge as one include: the vocabulary, verb names, the option
// scanner, usage errors, time stamps, locating the checkout and the shared
// verb arguments. Library code includes only the parts it uses.
#pragma once

#include "cli/locate.hpp"
#include "cli/scan.hpp"
#include "cli/timefmt.hpp"
#include "cli/usage.hpp"
#include "cli/verb_args.hpp"
#include "cli/verbs.hpp"
#include "cli/vocab.hpp"
