// The program's own argument vector, for the one thing a verb may do to it:
// overwrite a secret given on the command line as soon as it is copied, so
// that the process list shows it only while the program starts.
#pragma once

#include <string_view>

namespace yot::cli {

// Records the vector `main` received; only its words can be overwritten.
void registerArgv(int argc, char** argv);

// Overwrites the bytes of `word` with spaces when they lie inside one of the
// recorded arguments; any other text is left alone. Views of the word see
// the spaces afterwards: copy it first.
void scrubArgument(std::string_view word);

}  // namespace yot::cli
