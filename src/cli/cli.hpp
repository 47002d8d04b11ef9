// The verb edge as one include: the vocabulary, verb names, the option
// scanner, usage errors, time stamps, locating the checkout and the cone
// lists of the cone options. Library code includes only the parts it uses.
#pragma once

#include "cli/cone_file.hpp"
#include "cli/locate.hpp"
#include "cli/scan.hpp"
#include "cli/timefmt.hpp"
#include "cli/usage.hpp"
#include "cli/verbs.hpp"
#include "cli/vocab.hpp"
