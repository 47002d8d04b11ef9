// The purge verb: not built yet; its help is.
#include "cmd/purge.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::purge {

// What "yot purge --help" and "yot help purge" print.
extern const std::string_view kPurgeHelp = R"yot(usage: yot purge checkins [--dry-run] [--explain] [--reason TEXT] [--force]
                          [--no-cache] CHECKIN...
       yot purge list
       yot purge undo ID
       yot purge obliterate [--force] ID...

Remove leaf check-ins, and the bytes only they introduced, from the local
store, recoverably: everything removed is first copied into the
graveyard, from which 'purge undo' restores it. A purge is local and is
not a takedown: a peer that holds the content keeps it, and a later sync
fetches it back ('yot shun' is for content that must never return).

Only leaves can be purged (a child named together with its parent is
accepted), never the check-in the working tree is on, and nothing while a
retained artifact still names something that would go. Without --force
purge prints what would go, removes nothing and exits 1. It never
prompts.

actions:
  checkins    remove the named check-ins, with the blobs no retained
              artifact references and the tags that name only them
  list        one line per graveyard event: ID WHEN COUNT BYTES REASON
              (alias: ls)
  undo        restore the artifacts of event ID
  obliterate  discard the named events for good (needs --force)

options:
      --dry-run        checkins: print the plan and exit 0; change nothing
      --explain        checkins: also list every artifact the plan removes
      --reason TEXT    checkins: a note recorded in the graveyard event
      --force          checkins: actually remove; obliterate: discard
      --no-cache       checkins: bypass every derived sidecar and
                       re-derive history from the full log
  -h, --help           show this help and exit

exit status:
  0  success (the plan shown with --dry-run, the graveyard listed, or a
     purge, undo or obliterate completed)
  1  refused (no --force, or a check-in that cannot be purged), another
     rewrite in progress, the repository changed, or not a repository
  2  usage error
)yot";

cli::Exit runPurge(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::purge, kPurgeHelp, args);
}

}  // namespace yot::cmd::purge
