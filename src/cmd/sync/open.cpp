// The open verb: not built yet; its help is.
#include "cmd/sync/verbs.hpp"

#include "cli/cone_options.hpp"
#include "cli/pending.hpp"
#include "text/truth.hpp"

namespace yot::cmd::sync {

// What "yot open --help" and "yot help open" print.
extern const std::string_view kOpenHelp = R"yot(usage: yot open [CHECKIN | URL] [--store=PATH] [--manifest[=LETTERS]]
                [--cone=PATH] [--cone-not=PATH] [--cone-file=FILE]
                [-h|--help]

Fill the working tree of a checkout that has no check-in yet (a fresh
clone or init) with the files of CHECKIN, by default the tip of the
repository's main branch. Run it inside the checkout directory. A
checkout already open at a check-in is refused: use 'yot update'.

Given a URL (http:// or https://), open is 'yot clone' with the same
arguments. With --store=PATH it first makes this directory a detached
working tree of the repository at PATH (the directory holding '.yot',
or the '.yot' file itself), or re-points an open tree at a store that
has moved. On a sparse store, content left out by the store's cone is
fetched from the saved remote and the open retried once.

options:
      --store=PATH     make this directory a working tree of that store
      --manifest       write 'manifest' and 'manifest.uuid'
      --manifest=LETTERS
                       any of r (manifest), u (manifest.uuid) and
                       t (manifest.tags), or on/off; default: the
                       manifest setting
      --cone=PATH      a cone member; repeatable, at most 255
      --cone-not=PATH  a cone exclusion; repeatable, at most 255
      --cone-file=FILE more members and exclusions, one per line
  -h, --help           show this help and exit

exit status:
  0  the working tree was filled (or the branch has no check-in yet)
  1  operational failure (not a repository, already open, content the
     store does not hold) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

// ---- the options of open ---------------------------------------------------------

OpenResult parseOpenArgs(cli::Args args) {
  using K = OpenResult::Kind;
  OpenResult res;
  OpenArgs& a = res.args;
  cli::ConeScan<OpenResult> scan;
  auto& fault = scan.fault;
  bool help = false;
  unsigned n_operands = 0;
  auto operand = [&](std::string_view w) {
    if (n_operands++ != 0) return false;
    a.checkin = w;
    return true;
  };
  enum : int { kManifest, kStore };
  const cli::FlagSpec table[] = {
      {"--help", "-h", &help},
      {.long_ = "--manifest", .target = kManifest, .takes = cli::Takes::bare_or_joined, .once = true},
      {.long_ = "--store", .target = kStore, .takes = cli::Takes::joined, .once = true},
      cli::kConeOptions[0],
      cli::kConeOptions[1],
      cli::kConeOptions[2],
  };
  auto take = [&](const cli::FlagSpec& s, std::string_view, std::optional<std::string_view> v) {
    switch (s.id()) {
      case kManifest:
        if (!v)
          a.manifest = "ru";
        else if (v->empty())
          fault(K::empty_value, "--manifest");
        else if (truth::isFalse(*v))
          a.manifest = "-";
        else if (truth::isTruth(*v))
          a.manifest = "ru";
        else if (auto c = truth::canonicalManifest(*v))
          a.manifest = *c;
        else
          fault(K::bad_manifest, *v);
        break;
      case kStore:
        if (v->empty())
          fault(K::empty_value, "--store");
        else
          a.store = *v;
        break;
      default: scan.take(s.id(), *v, a);
    }
  };
  cli::scanOptions(args, table, {.fault = fault, .operand = operand, .take = take});
  if (auto d = scan.decided(help)) return *d;
  return res;
}

// ---- the verb --------------------------------------------------------------------

cli::Exit runOpen(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::open, kOpenHelp, args);
}

}  // namespace yot::cmd::sync
