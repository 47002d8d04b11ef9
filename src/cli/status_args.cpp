#include "cli/status_args.hpp"

namespace yot::cli {

StatusParse parseStatusArgs(Args args) {
  StatusParse out;
  StatusArgs& a = out.args;
  bool options = true;
  std::optional<StatusParse> offense;
  for (std::string_view w : args) {
    if (options && w == "--") {
      options = false;
      continue;
    }
    if (options) {
      if (w == "-h" || w == "--help") a.help = true;
      else if (w == "-v" || w == "--verbose") a.verbose = true;
      else if (w == "--classify") a.classify = true;
      else if (w == "--no-classify") a.classify = false;
      else if (w == "--added") a.added = true;
      else if (w == "--edited" || w == "--changed") a.edited = true;
      else if (w == "--missing") a.missing = true;
      else if (w == "--conflict") a.conflict = true;
      else if (w == "--extra") a.extra = true;
      else if (w == "--differ") a.edited = a.extra = true;
      else if (w == "--dotfiles") a.dotfiles = true;
      else if (!offense) {
        const bool opt = w.size() > 1 && w[0] == '-';
        offense = StatusParse{opt ? StatusParse::Kind::unknown_option : StatusParse::Kind::extra_argument, {}, w};
      }
      continue;
    }
    if (!offense) offense = StatusParse{StatusParse::Kind::extra_argument, {}, w};
  }
  if (offense && !a.help) {
    offense->args = a;
    return *offense;
  }
  return out;
}

}  // namespace yot::cli
