// The landing verb: not built yet; its help is.
#include "cmd/landing.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::landing {

// What "yot landing --help" and "yot help landing" print.
extern const std::string_view kLandingHelp = R"yot(usage: yot landing open --branch NAME [--to TARGET] -m MESSAGE [--user NAME] [--mimetype TYPE]
       yot landing ls [--all]
       yot landing show ID
       yot landing comment ID -m MESSAGE [--reply-to POST] [--user NAME]
       yot landing accept ID [-m MESSAGE] [--user NAME] [--expect-tip HASH]
       yot landing reject ID [-m MESSAGE] [--user NAME]
       yot landing retarget ID --to TARGET [--user NAME]
       yot landing update ID [-m MESSAGE] [--user NAME]

Propose a branch to land on a target branch (by default the main branch)
as a reviewable record. A landing is an ordinary forum thread: the
opener names the branch and the target, every comment and state change
is a reply, and the outcome of an accept is also a raw 'landing' tag on
the check-in that landed, so a stock Fossil clone reads all of it. The
record names a branch, not a frozen range: the proposal is whatever the
branch holds when it lands.

actions:
  open      start a landing; the message splits like a commit message:
            its first line is the title, the rest the prose
  ls        the open landings, indented by their place in a stack;
            --all adds the settled ones (also: list)
  show      everything about one landing: its stack, whether it would
            merge cleanly (computed without writing anything), its
            check-ins and its thread, with bounded lists
  comment   reply to the opener, or with --reply-to to an earlier post
            of the same thread
  accept    merge the branch into the target and commit, tag the landed
            check-in, settle the thread, close the branch and retarget
            the landings stacked on it onto the target; a rejected or
            already landed target is refused
  reject    settle the landing as rejected
  retarget  make the landing land on another branch
  update    merge the target into the branch

ID is any unambiguous prefix of a landing id. A landing whose target is
the branch of another open landing is stacked on it; a stack lands
bottom-up. update always merges in a temporary working area beside the
repository, and so does accept with -R; neither ever commits conflict
markers. Inside a checkout accept merges and commits in the working tree.

--expect-tip HASH makes accept land only the tip the caller checked: when
the branch has moved on, nothing is written and accept exits 6.

options:
      --branch NAME    open: the branch proposed
      --to TARGET      open: the target; retarget: the new target
  -m, --message MESSAGE
                       open (required): title line and prose; comment
                       (required): the comment; accept, reject, update:
                       the text of the reply
      --user NAME      the author of every post written (default: $USER,
                       else $LOGNAME)
      --expect-tip HASH
                       accept only: the branch tip the caller checked
      --mimetype TYPE  the mimetype of the posts written
      --all            ls: include settled landings
      --reply-to POST  comment only: the post replied to
  -R, --repo <path>    use this repository
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure — the diagnostic on stderr names it
  2  usage error
)yot";

cli::Exit runLanding(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::landing, kLandingHelp, args);
}

}  // namespace yot::cmd::landing
