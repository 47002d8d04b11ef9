// The attach verb: not built yet; its help is.
#include "cmd/records/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::records {

// What "yot attach --help" and "yot help attach" print.
extern const std::string_view kAttachHelp = R"yot(usage: yot attach add TARGET FILE [--name NAME] [--comment TEXT]
                      [--mimetype TYPE] [--user NAME] [-R repo]
       yot attach rm TARGET NAME [--user NAME] [-R repo]
       yot attach list [TARGET] [-R repo]

Attach files to a ticket, technote or forum post (TARGET is its hash,
full or abbreviated) or to a wiki page (TARGET is the page name).

  add    store FILE's content and an attachment record naming TARGET,
         NAME and the content; FILE may be "-" for standard input, which
         needs --name. NAME defaults to FILE's final path component (a
         directory prefix is always discarded). Prints the attachment's
         hash, then the content's hash, one per line.
  rm     record that NAME is no longer attached to TARGET (nothing
         leaves the store). Prints the record's hash.
  list   the attachments in force, of TARGET or of the whole repository;
         content kept outside the repository is shown as external.

The attachment-size-limit setting caps what add stores, in bytes
(0: unlimited; unset: 1 MiB).

options:
      --name NAME      add: the attachment's name (required with FILE -)
      --comment TEXT   add: a comment on the attachment
      --mimetype TYPE  add: the content's mimetype
      --user NAME      add, rm: the author (default: $USER, else $LOGNAME)
  -R, --repo <repo>    use this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  success; the result lines are on standard output
  1  user error (empty or unreadable content, content over the size
     limit, empty author, unwritable store)
  2  usage error
)yot";

cli::Exit runAttach(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::attach, kAttachHelp, args);
}

}  // namespace yot::cmd::records
