// The import-fossil verb: not built yet; its help is.
#include "cmd/foreign/verbs.hpp"

#include "cli/pending.hpp"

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

cli::Exit runImportFossil(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::import_fossil, kImportFossilHelp, args);
}

}  // namespace yot::cmd::foreign
