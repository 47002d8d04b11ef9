/*
 * Answers a verb with its help text on the output stream, or with a failure line on the error
 * stream when wantsHelp meets "--" first or finds no request.
 */
#include "cli/pending.hpp"

namespace yot::cli {

bool wantsHelp(Args args) {
  for (auto w : args) {
    if (w == "--") return false;
    if (w == "-h" || w == "--help") return true;
  }
  return false;
}

Exit pendingVerb(Streams& s, Verb v, std::string_view help, Args args) {
  if (wantsHelp(args)) {
    s.out << help;
    return Exit::ok;
  }
  s.err << "yot " << verbName(v) << ": not available yet\n";
  return Exit::failure;
}

}  // namespace yot::cli
