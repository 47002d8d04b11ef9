// The import-fossil verb: a verbatim import through the clone verb, or the
// re-mint of the history as sub-manifest trees under a new project code.
#include "cmd/foreign/verbs.hpp"

#include "cli/import_fossil_args.hpp"
#include "cli/usage.hpp"
#include "cmd/sync/texts.hpp"
#include "cmd/sync/verbs.hpp"
#include "foreign/fossil/fossil_import_cli.hpp"

namespace yot::cmd::foreign {

// What "yot import-fossil --help" and "yot help import-fossil" print.
extern const std::string_view kImportFossilHelp = R"yot(usage: yot import-fossil SOURCE DIR (--compatible | --submanifest)
                         [--k N] [-h|--help]

Bring the history of a Fossil repository into yot. SOURCE is a sync URL
or a flat local store; DIR is the directory to create. There are two
modes and no default, because the choice is permanent:

  --compatible   keep the artifact corpus verbatim (same names, same
                 project code, flat manifests): the result stays a
                 member of the origin's sync world. This is 'yot clone
                 SOURCE DIR'.
  --submanifest  re-mint the history as sub-manifest trees under a new
                 project code: the result can never sync with the origin
                 again. k is chosen by pricing every candidate with the
                 sub-manifest cost model, or pinned with --k. A source
                 whose store still holds phantoms is refused. Nothing
                 exists at DIR until the conversion has fully succeeded.

options:
      --compatible     verbatim import through the clone verb
      --submanifest    re-mint as sub-manifest trees
      --k N            pin the partition parameter (1 to 12); only with
                       --submanifest
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument, both or
     neither mode, a bad --k)
)yot";

// Passes the clone verb and the URL display function to the import driver as callables, so the
// driver can use both without calling cmd::sync by name.
fossil::fossil_import_cli::SyncVerbs fossilSyncVerbs() {
  return {cmd::sync::runClone, [](std::string_view url) { return cmd::sync::shownUrl(url); }};
}

// Settles the command line in a fixed order, help, parse faults, missing operands, missing mode,
// and then hands over to one of two importers. Nothing is created before that point, and the exit
// code of the chosen importer becomes that of this verb.
cli::Exit runImportFossil(cli::Args args, cli::Streams& s, const cli::Ambient& amb) {
  using Kind = cli::ImportFossilResult::Kind;
  const auto r = cli::parseImportFossilArgs(args);
  // Tested before the kind of result, so a fault found along with help is not reported.
  if (r.args.help) {
    s.out << kImportFossilHelp;
    return cli::Exit::ok;
  }
  // Each kind but ok returns from here. A new kind without a case would drop out of the switch and
  // be treated as a good parse.
  switch (r.kind) {
    case Kind::unknown_option:
      return cli::usageError(s.err, "import-fossil", cli::UsageKind::unknown_option, r.word);
    case Kind::extra_argument:
      return cli::usageError(s.err, "import-fossil", cli::UsageKind::extra_argument, r.word);
    case Kind::bad_k:
      s.err << "yot import-fossil: --k wants an integer 1..12 (got '" << r.word << "')\n";
      return cli::Exit::usage;
    case Kind::both_modes:
      s.err << "yot import-fossil: --compatible and --submanifest are exclusive; the choice is the point\n";
      return cli::Exit::usage;
    case Kind::ok: break;
  }
  // One missing operand is enough. This comes before the mode check, so a bare 'import-fossil'
  // complains about the operands first; the dereferences below rely on it.
  if (!r.args.source || !r.args.dir) return cli::usageError(s.err, "import-fossil", cli::UsageKind::no_file);
  // Having no mode is an error and not a default, because the result cannot be converted to the
  // other kind of membership later.
  if (!r.args.mode) {
    s.err << "yot import-fossil: choose --compatible or --submanifest. The difference is\n"
             "permanent: --compatible keeps the corpus verbatim and stays in sync with the\n"
             "origin; --submanifest re-mints history as sub-manifest trees under a new\n"
             "project code and can never sync with the origin again.\n";
    return cli::Exit::usage;
  }
  // k is passed on as parsed, present or not; when it is absent the driver has to choose one.
  if (*r.args.mode == cli::ImportFossilMode::submanifest)
    return fossil::fossil_import_cli::runSubmanifestImport(*r.args.source, *r.args.dir, r.args.k, "import-fossil",
                                                           s, amb, fossilSyncVerbs());
  // Only compatible mode gets this far, since the other mode has returned. '--compatible --k 4' is
  // therefore a usage error, raised before the notice is printed and before cloning starts.
  if (r.args.k) {
    s.err << "yot import-fossil: --k belongs to --submanifest\n";
    return cli::Exit::usage;
  }
  s.out << "compatible import: preserving the corpus verbatim via the sync protocol\n";
  // Rebuilds a command line of exactly two words, so no option of this verb reaches the clone
  // verb. The array lives on the stack and is valid for the length of the call.
  const std::string_view clone_args[] = {*r.args.source, *r.args.dir};
  return cmd::sync::runClone(clone_args, s, amb);
}

}  // namespace yot::cmd::foreign
