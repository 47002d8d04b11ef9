// The import-git verb: its command line and the destination's parent; the
// driver does the rest.
#include "base/io.hpp"
#include "cli/import_git_args.hpp"
#include "cmd/foreign/verbs.hpp"
#include "foreign/git/git_import_cli.hpp"
#include "foreign/git/git_import_transaction.hpp"

namespace yot::cmd::foreign {

// What "yot import-git --help" and "yot help import-git" print.
extern const std::string_view kImportGitHelp = R"yot(usage: yot import-git SOURCE DEST [--submanifest-k K | --no-submanifests] [--attribution committer|author] [--default-branch NAME] [--refuse-signed] [--provenance] [--max-export-payload-bytes BYTES] [--quiet]

Turn the Git repository whose work tree is SOURCE into a new yot
repository at DEST, which must not exist yet. The import is
transactional: DEST appears only after the Git export, the creation of
the artifacts and the publication of the Git refs have all succeeded;
on any failure nothing is left at DEST. It then holds the store and a
checkout record on the main branch with no working files ('yot open'
fills them in).

Branches are reconstructed from the commit graph. The main branch claims
its tip and the first-parent chain below it first; then every other
branch head, shallowest tip first (equal depths by name), claims its tip
and walks down its first parents until it meets a commit already
claimed. History below a fork therefore stays with the branch that
claimed it first.

The history is read by running git (2.39 or later) in SOURCE; a
shallow or partial clone is refused before any object is read. From
git 2.45 on git is also told never to fetch a missing object, and
--refuse-signed needs git 2.50 or later. Without it, signatures are
stripped from signed commits and tags.

options:
  --submanifest-k K   pin the sub-manifest parameter k (1 to 12) instead
                      of the value analysed from the source (else 5)
  --no-submanifests   import with flat manifests; sub-manifests stay off
  --attribution committer|author
                      which Git identity becomes each check-in's user
                      (default committer)
  --default-branch NAME
                      the source branch that becomes the main branch
                      (default: the branch HEAD names)
  --refuse-signed     refuse a source with signed commits or tags
                      instead of stripping the signatures (needs git
                      2.50 or later)
  --provenance        keep .yot-import-map.jsonl and refs in DEST
                      instead of discarding them after verification
  --max-export-payload-bytes BYTES
                      the most blob and message bytes the import may read
                      from the export stream (default 1 TiB)
  --quiet             no progress, statistics or final note
  -h, --help    show this help and exit
)yot";

// Turns the parsed options into a request, a configured git and a set of limits, then leaves the
// import to the driver. The one file system step taken here is opening the parent of DEST; DEST
// itself is not created or tested in this function.
cli::Exit runImportGit(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  namespace ic = git::git_import_cli;
  const cli::ImportGitParse parsed = cli::parseImportGitArgs(args);
  if (parsed.args.help) {
    s.out << kImportGitHelp;
    return cli::Exit::ok;
  }
  // Tested before the general error so that this pair gets a message explaining the conflict, not
  // just an error name.
  if (parsed.submanifest_conflict) {
    s.err << "yot import-git: --no-submanifests and --submanifest-k cannot be combined; --submanifest-k tunes "
             "which k a tree import uses, it does not turn trees off\n";
    return cli::Exit::usage;
  }
  if (parsed.error) {
    s.err << "yot import-git: invalid arguments (" << cli::errorName(*parsed.error)
          << "); see 'yot import-git --help'\n";
    return cli::Exit::usage;
  }
  // The driver receives the destination as an open parent directory plus a name, not as one path.
  // The parent must therefore exist already, and a missing one fails here before git is set up.
  const ic::DestinationSplit dest = ic::splitDestination(parsed.args.destination);
  auto parent = io::openAt(io::cwd, dest.parent, io::directory);
  if (!parent) {
    s.err << "yot import-git: cannot open destination parent '" << dest.parent
          << "': " << ic::ioErrorName(parent.error()) << "\n";
    return cli::Exit::failure;
  }
  const cli::ImportGitArgs& a = parsed.args;
  // Runs with the child environment derived from ambient. It is declared in this frame and so
  // lives until the driver returns.
  ic::ProductionGit git(cli::childEnvironment(ambient));
  // The branch name goes both to git here and to the request below. The two must agree, so a
  // change to one has to be made to the other; without the option neither is set.
  if (a.default_branch) git.setDefaultBranch(std::string(*a.default_branch));
  // Passed to git alone; the request has no counterpart set here.
  git.setRefuseSigned(a.refuse_signed);
  ic::Request request;
  request.source = std::string(a.source);
  request.destination_name = dest.name;
  if (a.default_branch) request.default_branch = std::string(*a.default_branch);
  // A raw descriptor borrowed from parent, which must stay open until ic::run returns.
  request.destination_parent = parent->get();
  // Trees are the default: only --no-submanifests selects flat manifests. '--submanifest-k 4'
  // gives a tree choice with k 4. The conflict check above ensures that the flat branch does not
  // silently drop a k the user asked for.
  request.submanifest = a.no_submanifests ? git::git_import_impl::SubmanifestChoice::flat()
                                          : git::git_import_impl::SubmanifestChoice::tree(a.submanifest_k);
  // Anything but author maps to committer, which is the default the help text promises. A third
  // attribution would need its own branch, or it would be treated as committer.
  request.attribution = a.attribution == cli::ImportGitAttribution::author ? git::git_import_impl::Attribution::author
                                                                          : git::git_import_impl::Attribution::committer;
  request.quiet = a.quiet;
  request.provenance = a.provenance;
  // Starts from the defaults of ImportLimits and replaces one only when the option was given. The
  // default quoted in the help text has to be kept equal to the one in that type.
  ic::ImportLimits limits;
  if (a.max_export_payload_bytes) limits.max_export_payload_bytes = *a.max_export_payload_bytes;
  // The middle member is left at its default with empty braces; the order of the three values
  // follows the declaration of Dependencies.
  ic::Dependencies deps{git, {}, limits};
  // The driver does its own reporting on the streams, and its exit code is returned unchanged.
  return ic::run(request, deps, s);
}

}  // namespace yot::cmd::foreign
