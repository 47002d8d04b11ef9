// The clone verb: not built yet; its help is.
#include "cmd/sync/verbs.hpp"

#include "cli/cone_options.hpp"
#include "cli/pending.hpp"

namespace yot::cmd::sync {

// What "yot clone --help" and "yot help clone" print.
extern const std::string_view kCloneHelp = R"yot(usage: yot clone URL [DIR] [--user U [--password P]] [--no-open] [--once]
                 [--cone=PATH] [--cone-not=PATH] [--cone-file=FILE]
                 [-h|--help]

Copy the repository that a peer serves at URL (http:// or https://) into
the new directory DIR (default: a name derived from URL), then run
'yot open' there to give it a working tree. The peer's project code,
sub-manifest settings and shun list are adopted, and URL is saved as the
default remote.

With --cone members the result is a sparse store: only what the cone
needs is kept, the rest stays as phantoms fetched on demand when the
cone widens ('yot help sparse').

options:
      --user U         log in as U (default: the user named in URL, else
                       anonymous)
      --password P     U's password (default: $YOT_PASSWORD, else a prompt)
      --no-open        do not run 'yot open' afterwards
      --once           do not save URL as the default remote
      --cone=PATH      a cone member; repeatable, at most 255
      --cone-not=PATH  a cone exclusion; repeatable, at most 255
      --cone-file=FILE more members and exclusions, one per line
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (DIR already holds a repository, an unreachable
     peer, a failed session) — the diagnostic on stderr names it
  2  usage error (an unknown option, unexpected argument, no URL, or no
     DIR and none derivable from URL)
)yot";

// ---- the options of clone --------------------------------------------------------

namespace {

// The target directory a clone derives from its URL, or nothing.
std::optional<std::string_view> dirFromUrl(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url = url.substr(p + 3);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  auto slash = url.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto comp = url.substr(slash + 1);
  if (comp.size() >= 7 && comp.ends_with(".fossil")) comp.remove_suffix(7);
  if (comp.empty() || comp == "." || comp == ".." ||
      comp.find_first_of("?#") != std::string_view::npos)
    return std::nullopt;
  return comp;
}

}  // namespace

CloneResult parseCloneArgs(cli::Args args) {
  using K = CloneResult::Kind;
  CloneResult res;
  CloneArgs& a = res.args;
  cli::ConeScan<CloneResult> scan;
  bool help = false, no_open = false;
  unsigned n_operands = 0;
  auto operand = [&](std::string_view w) {
    if (n_operands == 0)
      a.url = w;
    else if (n_operands == 1)
      a.dir = w;
    ++n_operands;
    return n_operands <= 2;
  };
  const cli::FlagSpec table[] = {
      {"--help", "-h", &help},
      {"--once", std::nullopt, &a.once},
      {"--no-open", std::nullopt, &no_open},
      {"--user", std::nullopt, &a.user},
      {"--password", std::nullopt, &a.password},
      cli::kConeOptions[0],
      cli::kConeOptions[1],
      cli::kConeOptions[2],
  };
  cli::scanOptions(args, table,
                   {.fault = scan.fault,
                    .operand = operand,
                    .take = [&](const cli::FlagSpec& s, std::string_view, std::optional<std::string_view> v) {
                      scan.take(s.id(), *v, a);
                    }});
  if (no_open) a.open = false;
  if (auto d = scan.decided(help)) return *d;
  if (n_operands == 0) {
    CloneResult f;
    f.kind = K::no_url;
    return f;
  }
  if (n_operands == 1) {
    auto d = dirFromUrl(a.url);
    if (!d) {
      CloneResult f;
      f.kind = K::no_dir;
      return f;
    }
    a.dir = *d;
  }
  return res;
}

// ---- the verb --------------------------------------------------------------------

cli::Exit runClone(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::clone, kCloneHelp, args);
}

}  // namespace yot::cmd::sync
