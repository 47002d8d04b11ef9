// The landing verb: the argument scan and the actions that read the
// landings or add one post to a landing thread (open, ls, show, comment,
// reject, retarget). accept and update live in landing_accept.cpp.
#include "cmd/landing.hpp"

#include <algorithm>
#include <new>

#include "base/textutil.hpp"
#include "cli/timefmt.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/records/common.hpp"
#include "cmd/history/verbs.hpp"
#include "cmd/landing_steps.hpp"
#include "cmd/report.hpp"
#include "cmd/worktree/verbs.hpp"
#include "model/forumindex.hpp"
#include "model/repository.hpp"
#include "records/landing.hpp"
#include "records/records.hpp"
#include "workspace/checkout.hpp"
#include "worktree/merge.hpp"

namespace yot::cmd::landing {

// What "yot landing --help" and "yot help landing" print.
extern const std::string_view kLandingHelp = R"yot(usage: yot landing open --branch NAME [--to TARGET] -m MESSAGE [--user NAME] [--mimetype TYPE]
       yot landing ls [--all]
       yot landing show ID
       yot landing comment ID -m MESSAGE [--reply-to POST] [--user NAME]
       yot landing accept ID [-m MESSAGE] [--user NAME] [--expect-tip HASH] [--to TARGET]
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
the branch has moved on, nothing is written and accept exits 6. A target
that someone other than the opener redirected must be confirmed with
--to TARGET; accept in a checkout refuses uncommitted work.

options:
      --branch NAME    open: the branch proposed
      --to TARGET      open: the target; retarget: the new target; accept:
                       the target confirmed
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
  5  update, or accept with -R: the merge would conflict (nothing written)
  6  accept: the branch is not at --expect-tip (nothing written)
)yot";

namespace detail {

namespace L = yot::landing;
using cli::Exit;
using textutil::escapeControls;

namespace {

// The author of the posts written, or none after the refusal was printed.
std::optional<std::string_view> authorOrSay(cli::Streams& s, const Options& o, const cli::Ambient& ambient) {
  return cmd::records::authorOrSay(s, kVerb, o.user, ambient);
}

// The fold of `log` when the note of the store directory `store_dir`
// (".yot-cache/forums") covers the whole log: the entries the derivation
// found to be no forum artifacts, or posts of no kind the fold wants, need
// not be rebuilt, and nothing else is needed. Nothing when the note does
// not cover the log.
std::optional<L::Folded> foldByNote(logstore::LogStore& log, int store_dir, const cli::Ambient& ambient,
                                    bool discussion, std::optional<std::string_view> discussion_of) {
  // The note counts only when its key equals the log's current key. A missing note, an unreadable
  // log key or any difference gives nothing, and the caller takes a slower path instead of folding
  // from a note that describes other content.
  auto posts = forumindex::load(store_dir, log);
  auto key = log.logKey();
  if (!posts || !key || posts->key != *key) return std::nullopt;
  std::vector<bool> skip;
  // The skip list is filled from the note for this one request, because what the fold wants
  // depends on whether the discussion is asked for and for which landing. The fold gets no place
  // for new notes, since the one just used is already current.
  forumindex::markNonPosts(*posts, log, skip, L::wantedBy(discussion, discussion_of));
  return L::foldStore(log, ambient.now_epoch, discussion, skip, nullptr, discussion_of);
}

// The fold of `log` past what the history `repo` (when open, else null)
// tells: the note up to the log, which its open carried, and the check-ins
// it knows are passed over. Without the history every entry is read. A fold
// that read every other entry notes which are posts, for the next one (a
// store whose derivation predates the note has none).
L::Folded foldByHistory(logstore::LogStore& log, repository::Repository* repo, const cli::Ambient& ambient,
                        bool discussion, std::optional<std::string_view> discussion_of) {
  // An empty skip list makes the fold read every entry, which is what happens when there is no
  // history to narrow it.
  std::vector<bool> skip;
  bool from_member = false;
  if (repo) skip = yot::records::nonPostEntries(*repo, log, &from_member, L::wantedBy(discussion, discussion_of));
  L::PostNotes notes;
  // Noting needs an open history, whose root directory is where the note is written, and a skip
  // list that did not come from the member, as from_member reports.
  const bool noting = repo && !from_member;
  L::Folded f =
      L::foldStore(log, ambient.now_epoch, discussion, skip, noting ? &notes : nullptr, discussion_of);
  // An incomplete set of notes must not be stored: the next run would pass over entries that
  // nobody had classified. The posts are moved out because the fold f does not need them, and f is
  // returned whatever becomes of the write.
  if (noting && notes.complete) forumindex::store(repo->rootDir(), log, std::move(notes.posts));
  return f;
}

// The fold of the store the open history `repo` reads: the note's when it
// covers the log, else past what the history tells. None when its content
// log cannot be read.
std::optional<L::Folded> foldThrough(repository::Repository& repo, const cli::Ambient& ambient, bool discussion,
                                     std::optional<std::string_view> discussion_of) {
  // Nothing is printed when the content log cannot be read. Callers take the empty result as a cue
  // to call foldOrSay, which opens the store by itself and prints its own reason.
  auto log = repo.logStore();
  if (!log) return std::nullopt;
  logstore::LogStore& content = **log;
  if (auto f = foldByNote(content, repo.rootDir(), ambient, discussion, discussion_of)) return f;
  return foldByHistory(content, &repo, ambient, discussion, discussion_of);
}

// Every landing of the store, or none after the reason was printed. With
// `discussion` the posts of every landing thread come along (with
// `discussion_of` those of the landings whose ids begin with it).
std::optional<L::Folded> foldOrSay(cli::Streams& s, const cli::Ambient& ambient, bool discussion,
                                   std::optional<std::string_view> discussion_of = std::nullopt) {
  auto root = cli::resolveRoot(ambient.repo());
  if (!root) {
    cmd::reportNoRoot(s.err, kVerb, ambient.repo());
    return std::nullopt;
  }
  // The content log is opened by itself first, so a landing can be listed even when the history
  // below does not open. An unreadable log is the failure that ends the fold here.
  auto opened = yot::records::openForRead(root->dir.get(), root->store_at);
  if (!opened) {
    s.err << kPre << "cannot read the repository\n";
    return std::nullopt;
  }
  // The history is opened only when the note does not cover the log.
  logstore::LogStore& log = *(*opened)->log;
  // The store may live in another directory than the root. An empty inner value means that the
  // root directory itself is the place to look for the note; an error skips the attempt and goes
  // on to the history.
  if (auto dir = checkout::storeDirOf(root->dir.get(), root->store_at)) {
    const int at = *dir ? (*dir)->get() : root->dir.get();
    if (auto f = foldByNote(log, at, ambient, discussion, discussion_of)) return f;
  }
  // A history that does not open is no error here: a null pointer is passed on and the fold reads
  // each entry of the log already opened above. The cost is time, not a different answer.
  repository::Repository repo;
  const bool history =
      repo.open(root->dir.get(), false, repocache::LoadMode::fast_read, root->store_at).has_value();
  return foldByHistory(log, history ? &repo : nullptr, ambient, discussion, discussion_of);
}

// The landing ID names, or none after "unknown landing" was printed.
const L::Landing* pickOrSay(cli::Streams& s, const L::Folded& f, std::string_view id) {
  // The pointer returned points into f.landings, so it is good only as long as that fold is
  // neither destroyed nor changed. Callers keep the fold in a local beside it.
  const L::Landing* l = L::pick(f.landings, id);
  if (!l) s.err << kPre << "unknown landing '" << escapeControls(id) << "'\n";
  return l;
}

// Writes one landing post and returns its name, or none after the reason
// was printed. An opener has a title and no root; a reply has a root and
// the post it answers.
std::optional<std::string> mintForum(cli::Streams& s, const cli::Ambient& ambient, std::string_view author,
                                     std::optional<std::string_view> title, std::optional<std::string_view> root,
                                     std::optional<std::string_view> replied, std::string_view body,
                                     std::optional<std::string_view> mimetype) {
  const std::string when = cmd::records::writerTimestamp(ambient);
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::forum;
  m.d = artifact::DCard{when};
  if (root) m.g = artifact::GCard{*root};
  if (title) m.h = artifact::HCard{*title};
  if (replied) m.i = artifact::ICard{*replied};
  // Without a value from nCard the post carries no N card at all, rather than an empty one.
  if (auto n = yot::records::nCard(mimetype, true)) m.n = artifact::NCard{*n};
  m.u = artifact::UCard{author};
  m.w = body;
  auto stored = cmd::records::storeRecord(s, ambient, kVerb, m, false, std::nullopt);
  if (!stored) return std::nullopt;
  return std::move(stored->record);
}

}  // namespace

// The common start of the actions that change an existing landing. The author is settled first, so
// a missing one is refused before the store is read. With an open history in `through` the fold
// uses its log, and falls back to opening the store when that yields nothing. Each failure has
// printed its reason, so callers just return.
std::optional<Picked> authorAndLanding(cli::Streams& s, const cli::Ambient& ambient, const Options& o,
                                       std::string_view id, repository::Repository* through) {
  const auto author = authorOrSay(s, o, ambient);
  if (!author) return std::nullopt;
  std::optional<L::Folded> folded;
  if (through) folded = foldThrough(*through, ambient, false, std::nullopt);
  if (!folded) folded = foldOrSay(s, ambient, false);
  if (!folded) return std::nullopt;
  const L::Landing* l = pickOrSay(s, *folded, id);
  if (!l) return std::nullopt;
  // The landing is kept as its index in the fold, worked out before the fold is moved into Picked.
  // That way the result does not rest on an address taken in the local object.
  const size_t at = static_cast<size_t>(l - folded->landings.data());
  return Picked{*author, std::move(*folded), at};
}

// True means that the landing is settled, the refusal has been printed and the caller must stop.
// False means that it is open and nothing was written.
bool settledSay(cli::Streams& s, const L::Landing& l) {
  if (l.state == L::State::open) return false;
  s.err << kPre << L::abbrev(l.id) << " is already " << L::label(l.state) << '\n';
  return true;
}

// Leaving out the title is what makes this a reply. `root` names the opener of the thread and
// `replied` the post answered; for a direct answer to the opener both are the same id.
std::optional<std::string> replyThread(cli::Streams& s, const cli::Ambient& ambient, std::string_view author,
                                       std::string_view root, std::string_view replied, std::string_view body,
                                       std::optional<std::string_view> mimetype) {
  return mintForum(s, ambient, author, std::nullopt, root, replied, body, mimetype);
}

}  // namespace detail

// ---- the calls of accept and update ------------------------------------------------

cli::Exit Calls::merge(cli::Args args, cli::Streams& s, const cli::Ambient& ambient,
                       const commit::NamedCheckout* named) {
  // The merge verb itself runs here with its own arguments and streams, and its exit status comes
  // back unchanged, so accept and update can tell a conflict from other failures by the status.
  return cmd::worktree::runMergeIn(args, s, ambient, named);
}

// These calls are members of an object handed to runLandingWith, so a caller can supply the object
// that accept and update work through. The other actions do not receive it.
cli::Exit Calls::commit(cli::Args args, cli::Streams& s, const cli::Ambient& ambient,
                        const commit::NamedCheckout* named) {
  return cmd::commit::runCommitIn(args, s, ambient, named);
}

cli::Exit Calls::tag(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  return cmd::history::runTag(args, s, ambient);
}

// Posts written through this call take the same path as those of comment, reject and retarget, so
// their cards are built alike.
std::optional<std::string> Calls::reply(cli::Streams& s, const cli::Ambient& ambient, std::string_view author,
                                        std::string_view root, std::string_view replied, std::string_view body,
                                        std::optional<std::string_view> mimetype) {
  return detail::replyThread(s, ambient, author, root, replied, body, mimetype);
}

namespace {

using namespace detail;
namespace L = yot::landing;
using cli::Exit;
using textutil::escapeControls;
using textutil::escapeControlsKeepingLines;

// Limits for show, so that a long branch or thread stays readable. What lies beyond is counted,
// not dropped without a word: with 63 proposed check-ins, 50 are printed, followed by "... 13 more
// check-in(s) not shown".
constexpr size_t kShownCheckins = 50;
constexpr size_t kShownReplies = 100;

enum class Action : uint8_t { open, ls, show, comment, accept, reject, retarget, update };

// The match is exact and case-sensitive, and "list" is a second spelling of "ls". The option scan
// calls this on the first word to reject unknown actions, and runLandingWith calls it again later
// to choose the action, relying on that earlier check.
std::optional<Action> actionOf(std::string_view w) {
  if (w == "open") return Action::open;
  if (w == "ls" || w == "list") return Action::ls;
  if (w == "show") return Action::show;
  if (w == "comment") return Action::comment;
  if (w == "accept") return Action::accept;
  if (w == "reject") return Action::reject;
  if (w == "retarget") return Action::retarget;
  if (w == "update") return Action::update;
  return std::nullopt;
}

// ---- shared steps ---------------------------------------------------------------

std::optional<std::string> postThread(cli::Streams& s, const cli::Ambient& ambient, std::string_view author,
                                      std::string_view title, std::string_view body,
                                      std::optional<std::string_view> mimetype) {
  // A title with neither a root nor an answered post makes this an opener, which starts a new
  // thread.
  return mintForum(s, ambient, author, title, std::nullopt, std::nullopt, body, mimetype);
}

// A name the header or a target reply cannot carry as it is: the reader
// trims blanks and carriage returns and stops at a line feed.
bool unrecordable(std::string_view name) {
  // The header holds one value to a line. A branch called "x\ntarget: y" would therefore add a
  // second target line, and " x" would be read back as "x", a different name from the one
  // proposed. An empty name would leave the line without a value.
  if (name.empty()) return true;
  return name.find_first_of("\n\r") != std::string_view::npos || name.front() == ' ' || name.back() == ' ';
}

// The name is escaped because the very characters that cause the refusal, such as a line feed,
// would otherwise break up the diagnostic.
Exit refuseUnrecordable(cli::Streams& s, std::string_view name) {
  s.err << kPre << "'" << escapeControls(name)
        << "' cannot be recorded in a landing (a line break, or a blank at either end)\n";
  return Exit::failure;
}

// ---- open -------------------------------------------------------------------------

struct Split {
  // Both are views into the message that was split, so they must not outlive it.
  std::string_view title, prose;
};

// A message splits like a commit message: the first line is the title,
// the rest the prose.
Split splitMessage(std::string_view message) {
  // For "Add cache\r\nWhy it helps" the line feed is at index 10, so the title is cut to "Add
  // cache\r" and trimmed to "Add cache", and the prose starts at index 11. Without a line feed the
  // whole message is the title and the prose stays empty. A message that starts with a line feed
  // has an empty title, which openLanding refuses.
  const size_t nl = message.find('\n');
  Split out;
  out.title = textutil::trimChars(message.substr(0, nl), " \t\r");
  if (nl != std::string_view::npos) out.prose = textutil::trimBlanks(message.substr(nl + 1));
  return out;
}

// Checks run from cheap to costly, and the post is written after the last of them, so a refusal
// leaves the store as it was. A missing option counts as a usage error, while an empty message or
// title is an operational failure with the other exit status.
Exit openLanding(cli::Streams& s, const cli::Ambient& ambient, const Options& o) {
  if (!o.branch) {
    s.err << kPre << "open needs --branch NAME\n";
    return Exit::usage;
  }
  if (!o.message) {
    s.err << kPre << "open needs -m MESSAGE\n";
    return Exit::usage;
  }
  if (o.message->empty()) {
    s.err << kPre << "the message must not be empty\n";
    return Exit::failure;
  }
  const Split split = splitMessage(*o.message);
  if (split.title.empty()) {
    s.err << kPre << "the message must open with a title line\n";
    return Exit::failure;
  }
  const auto author = authorOrSay(s, o, ambient);
  if (!author) return Exit::failure;

  // The target is an owned string declared outside the block, because it is needed after the
  // repository object is gone. The inner block closes the history before the landings are folded
  // and the new post is stored.
  std::string target;
  {
    repository::Repository repo;
    cli::Root root;
    if (cmd::openRepo(s, kVerb, ambient.repo(), false, true, repo, root) != Exit::ok) return Exit::failure;
    // The default target is the repository's main branch, which is known only once the history is
    // open. This is why the comparison of branch and target comes later.
    target = o.to ? std::string(*o.to) : repo.mainBranch();
    if (!repo.resolve(*o.branch)) {
      s.err << kPre << "branch '" << escapeControls(*o.branch) << "' not found\n";
      return Exit::failure;
    }
    if (!repo.resolve(target)) {
      s.err << kPre << "target '" << escapeControls(target) << "' not found\n";
      return Exit::failure;
    }
  }
  // Compared after the default has been filled in, so proposing the main branch without --to is
  // refused just as if it had been named twice.
  if (*o.branch == target) {
    s.err << kPre << "a branch cannot land on itself\n";
    return Exit::failure;
  }
  if (unrecordable(*o.branch)) return refuseUnrecordable(s, *o.branch);
  if (unrecordable(target)) return refuseUnrecordable(s, target);

  const auto folded = foldOrSay(s, ambient, false);
  if (!folded) return Exit::failure;
  // Only an open landing blocks its branch. After a rejection or a finished landing the same
  // branch may be proposed again, so several settled landings can share one branch name.
  for (const L::Landing& l : folded->landings) {
    if (l.state == L::State::open && l.branch == *o.branch) {
      s.err << kPre << "'" << escapeControls(*o.branch) << "' already has an open landing (" << L::abbrev(l.id)
            << ")\n";
      return Exit::failure;
    }
  }
  // For branch "feat", target "trunk" and prose "Why" the body is "yot-landing: 1", "branch:
  // feat", "target: trunk", a blank line and "Why", each ended by a line feed. The blank line
  // parts the header from the prose. The title is not in the body; it travels in the H card.
  std::string body = "yot-landing: 1\nbranch: ";
  body.append(*o.branch).append("\ntarget: ").append(target).append("\n\n").append(split.prose).append("\n");
  auto id = postThread(s, ambient, *author, split.title, body, o.mimetype);
  if (!id) return Exit::failure;
  // The full id stands alone on standard output, so a script can capture it and hand it to the
  // other actions.
  s.out << *id << '\n';
  return Exit::ok;
}

// ---- ls and show ------------------------------------------------------------------------

// The title up to its first line feed, trimmed; a one-line title as it is.
std::string_view titleLine(std::string_view title) {
  const size_t nl = title.find('\n');
  if (nl == std::string_view::npos) return title;
  return textutil::trimChars(title.substr(0, nl), " \t\r");
}

Exit listLandings(cli::Streams& s, const cli::Ambient& ambient, bool all) {
  const auto folded = foldOrSay(s, ambient, false);
  if (!folded) return Exit::failure;
  for (const L::Landing& l : folded->landings) {
    if (l.state != L::State::open && !all) continue;
    // The depth is worked out against the whole fold, not just the rows printed. Each level adds
    // two blanks, so a landing at depth 2 is indented by four.
    const unsigned depth = L::stackDepth(folded->landings, l);
    for (unsigned i = 0; i < depth; ++i) s.out << "  ";
    s.out << L::abbrev(l.id) << ' ' << L::label(l.state) << ' ' << escapeControls(l.branch) << " -> "
          << escapeControls(l.target) << ' ' << escapeControls(titleLine(l.title)) << '\n';
  }
  return Exit::ok;
}

// Prints the neighbours of a landing in its stack: the one it rests on, then those resting on its
// branch. The labels are padded to nine columns to line up with the other lines of show.
void reportStack(cli::Streams& s, std::span<const L::Landing> landings, const L::Landing& l) {
  if (const L::Landing* base = L::baseOf(landings, l))
    s.out << "on       " << escapeControls(base->branch) << " (" << L::abbrev(base->id) << ", not yet landed)\n";
  for (const L::Landing* up : L::stackedOn(landings, l.branch))
    s.out << "under    " << escapeControls(up->branch) << " (" << L::abbrev(up->id) << ")\n";
  // One warning for each rejected landing of the target branch, and there may be several, since a
  // rejected branch can be proposed anew.
  for (const L::Landing& m : landings)
    if (m.state == L::State::rejected && m.branch == l.target)
      s.out << "WARNING  '" << escapeControls(l.target) << "' was rejected (" << L::abbrev(m.id)
            << "); retarget before landing\n";
}

// The tips of the landing's branch and target, when both resolve.
struct Tips {
  // Record ids belong to the repository object that resolved them, so use them with that same
  // object.
  repository::Repository::Rid branch = 0, target = 0;
};
// Both names must resolve, as the merge probe and the check-in list each need the pair. A deleted
// or not yet received branch, or a missing history, gives none, and show goes on without these
// parts.
std::optional<Tips> tipsOf(const repository::Repository* repo, const L::Landing& l) {
  if (!repo) return std::nullopt;
  auto target = repo->resolve(l.target);
  if (!target) return std::nullopt;
  auto branch = repo->resolve(l.branch);
  if (!branch) return std::nullopt;
  return Tips{*branch, *target};
}

// The verdict is "unknown" in three cases: no history, a name that does not resolve, or a probe
// that fails. None of them makes show itself fail. The probe takes the target first and the
// proposed branch second, as in a merge of the branch into the target.
void reportMergeability(cli::Streams& s, repository::Repository* repo, const std::optional<Tips>& tips) {
  if (repo && tips) {
    if (auto p = merge::probeMergeability(*repo, tips->target, tips->branch)) {
      cmd::writeMergeVerdict(s.out, p->verdict);
      return;
    }
  }
  s.out << "merges   unknown\n";
}

void reportCheckins(cli::Streams& s, repository::Repository* repo, const std::optional<Tips>& tips) {
  if (!repo || !tips) return;
  // The ancestry lists parents before children and ends with the tip:
  // the oldest proposed check-in comes first.
  const auto proposed = repo->ancestryAbove(tips->branch, tips->target);
  // An empty list means that the branch holds nothing beyond the target. Returning before the
  // blank line is written keeps a stray gap out of the output.
  if (proposed.empty()) return;
  s.out << '\n';
  const auto& state = repo->state();
  for (size_t i = 0; i < proposed.size() && i < kShownCheckins; ++i) {
    const auto rid = proposed[i];
    // The text known to the state is taken first, and the manifest is loaded only when the state
    // has none; if both are missing the text stays empty. The string is declared outside the
    // branches because `comment` is a view that may refer to it until the line is printed.
    std::string fallback;
    if (auto c = state.commentOf(rid)) {
      fallback = *c;
    } else if (auto m = repo->manifest(rid); m && *m && (*m)->manifest.c) {
      fallback = (*m)->manifest.c->comment;
    }
    const std::string_view comment = repo->override(rid, repoimage::DisplayOverride::comment, fallback);
    // The row holds the first 12 characters of the hash, the time and the first line of the
    // comment. A check-in without a known time counts as time 0 instead of being left out.
    s.out << "checkin " << repo->hashOf(rid).substr(0, 12) << "  "
          << cli::formatWriterTimestamp(static_cast<int64_t>(state.mtimeOf(rid).value_or(0) / 1000)) << "  "
          << escapeControls(cmd::firstCommentLine(comment)) << '\n';
  }
  if (proposed.size() > kShownCheckins)
    s.out << "... " << static_cast<uint64_t>(proposed.size() - kShownCheckins) << " more check-in(s) not shown\n";
}

// Prints the replies of one thread. The limit is applied while collecting, in the order of the
// fold, and the replies kept are then sorted among themselves. Pointers are sorted instead of
// posts, so `posts` must stay unchanged meanwhile.
void reportThread(cli::Streams& s, std::span<const L::Post> posts, const L::Landing& l) {
  std::vector<const L::Post*> replies;
  uint64_t total = 0;
  for (const L::Post& p : posts) {
    // The opener has no root and is passed over here; showLanding prints its title and prose.
    // Posts of other threads drop out by the comparison of ids.
    if (!p.root || *p.root != l.id) continue;
    if (replies.size() < kShownReplies) replies.push_back(&p);
    ++total;
  }
  // std::string compares as unsigned bytes.
  std::sort(replies.begin(), replies.end(), [](const L::Post* a, const L::Post* b) {
    // Stamps are compared as text. Replies with equal stamps fall back to their hashes, so the
    // order is the same on each run.
    if (a->stamp != b->stamp) return a->stamp < b->stamp;
    return a->hash < b->hash;
  });
  for (const L::Post* p : replies) {
    s.out << '\n' << escapeControls(p->author) << "  " << escapeControls(p->stamp);
    const auto state = L::parseTransition(p->body);
    if (state) s.out << "  " << L::label(*state) << " this";
    s.out << '\n';
    // A state reply's text follows its header line and the blank line.
    const std::string text = state ? L::prose(p->body) : std::string(textutil::trimBlanks(p->body));
    if (!text.empty()) s.out << "    " << escapeControlsKeepingLines(text) << '\n';
  }
  // With 130 replies, total is 130 and 100 are kept, so the line reports 30 more.
  if (total > replies.size()) s.out << "\n... " << (total - replies.size()) << " more remark(s) not shown\n";
}

// Only a missing id or a failed fold or lookup ends this with an error. Everything that depends on
// the history is optional, and its absence shows as "unknown" or as a missing list while the exit
// status stays ok.
Exit showLanding(cli::Streams& s, const cli::Ambient& ambient, std::optional<std::string_view> id) {
  if (!id) {
    s.err << kPre << "show needs a landing id\n";
    return Exit::usage;
  }
  // One open serves the fold, the probe and the check-in list: the fold
  // reads the history's content log. A repository that cannot be opened
  // is folded as ls folds it, and its diagnostic comes where the probe
  // would have been; the probe and the list are then unknown.
  repository::Repository repo;
  cli::Root root;
  std::string open_diagnostic;
  bool opened = false;
  {
    // Just the error stream is redirected into the string; standard output is still the real one.
    // The writer ends with this block, before the string is read.
    cli::Writer held(&open_diagnostic);
    cli::Streams quiet{s.out, held};
    opened = cmd::openRepo(quiet, kVerb, ambient.repo(), false, true, repo, root) == Exit::ok;
  }
  std::optional<L::Folded> folded;
  // The id as typed limits the posts brought along to landings it could mean, so other discussions
  // need not be loaded. The second call is reached both when the history did not open and when its
  // content log could not be read.
  if (opened) folded = foldThrough(repo, ambient, true, *id);
  if (!folded) folded = foldOrSay(s, ambient, true, *id);
  if (!folded) return Exit::failure;
  const L::Landing* l = pickOrSay(s, *folded, *id);
  if (!l) return Exit::failure;
  s.out << "landing  " << l->id << '\n'
        << "branch   " << escapeControls(l->branch) << " -> " << escapeControls(l->target) << '\n';
  // Who changed the landing: replies are unauthenticated, so the reader
  // is shown who redirected or settled it, and when.
  if (!l->retarget_stamp.empty() || !l->retarget_author.empty())
    s.out << "retarget " << escapeControls(l->retarget_author) << "  " << escapeControls(l->retarget_stamp) << '\n';
  s.out << "state    " << L::label(l->state) << '\n';
  if (!l->settled_by.empty())
    s.out << "settled  " << escapeControls(l->settled_author) << "  " << escapeControls(l->settled_stamp) << '\n';
  s.out << "author   " << escapeControls(l->author) << '\n' << "opened   " << escapeControls(l->opened) << '\n';
  reportStack(s, folded->landings, *l);

  // Held back until now so that it follows the landing's own facts and stands where the merge
  // verdict is missing. If the fold had failed as well, foldOrSay would have printed its own
  // reason and this text would not appear.
  if (!opened) s.err << open_diagnostic;
  repository::Repository* history = opened ? &repo : nullptr;
  // Resolved once and used for both the merge verdict and the check-in list, so the two describe
  // the same pair of tips.
  const auto tips = tipsOf(history, *l);
  reportMergeability(s, history, tips);
  s.out << '\n' << escapeControls(titleLine(l->title)) << '\n';
  if (!l->prose.empty()) s.out << '\n' << escapeControlsKeepingLines(l->prose) << '\n';
  reportCheckins(s, history, tips);
  reportThread(s, folded->posts, *l);
  return Exit::ok;
}

// ---- comment, reject, retarget ------------------------------------------------------------

Exit transition(cli::Streams& s, const cli::Ambient& ambient, const Options& o, std::optional<L::State> state) {
  // Serves both comment and reject. An empty `state` means a plain comment; a given state turns
  // the reply into a state change, whose message is optional.
  const auto id = o.id();
  if (!id) {
    s.err << kPre << "needs a landing id\n";
    return Exit::usage;
  }
  const auto picked = authorAndLanding(s, ambient, o, *id);
  if (!picked) return Exit::failure;
  const std::string_view* author = &picked->author;
  const L::Landing* l = &picked->landing();
  // Only a state change is refused on a settled landing. Comments may still be added after it has
  // landed or been rejected.
  if (state && settledSay(s, *l)) return Exit::failure;
  std::string body;
  if (state) {
    // The header line comes first and a blank line parts it from the text, the form that
    // reportThread reads back when it shows the reply. With the message "no tests" the body is the
    // header, a blank line and "no tests"; without one nothing follows the blank line but the
    // final line feed.
    body.append("yot-landing-state: ").append(L::label(*state)).append("\n\n").append(o.message.value_or(""));
  } else {
    if (!o.message || o.message->empty()) {
      s.err << kPre << "comment needs -m MESSAGE\n";
      return Exit::failure;
    }
    body.append(*o.message);
  }
  body.push_back('\n');
  // Without --reply-to the reply answers the opener.
  std::string replied = l->id;
  if (o.reply_to) {
    yot::records::Opened seen;
    auto root = cmd::records::resolveThreadRoot(s, ambient, kVerb, *o.reply_to, seen);
    if (!root) return Exit::failure;
    if (*root != l->id) {
      s.err << kPre << "'" << escapeControls(*o.reply_to) << "' is not a post in " << L::abbrev(l->id)
            << "'s thread\n";
      return Exit::failure;
    }
    // Written in lower case, as every reader compares post names.
    replied = yot::records::lowered(*o.reply_to);
  }
  auto name = replyThread(s, ambient, *author, l->id, replied, body, o.mimetype);
  if (!name) return Exit::failure;
  s.out << *name << '\n';
  return Exit::ok;
}

// Checks the new target against the landing and its stack before opening the history, so the
// simpler refusals come without that cost. The change itself is one more reply in the thread; the
// opener is never rewritten, and readers derive the current target from the posts.
Exit retargetLanding(cli::Streams& s, const cli::Ambient& ambient, const Options& o) {
  const auto id = o.id();
  if (!id) {
    s.err << kPre << "retarget needs a landing id\n";
    return Exit::usage;
  }
  if (!o.to) {
    s.err << kPre << "retarget needs --to TARGET\n";
    return Exit::usage;
  }
  const std::string_view target = *o.to;
  const auto picked = authorAndLanding(s, ambient, o, *id);
  if (!picked) return Exit::failure;
  const std::string_view* author = &picked->author;
  const L::Folded* folded = &picked->folded;
  const L::Landing* l = &picked->landing();
  if (settledSay(s, *l)) return Exit::failure;
  // Escaped once for the messages below. Comparisons and the stored body use the raw `target`,
  // since the escaped text may differ from the real name.
  const std::string shown = escapeControls(target);
  if (target == l->target) {
    s.err << kPre << L::abbrev(l->id) << " already lands on '" << shown << "'\n";
    return Exit::failure;
  }
  if (target == l->branch) {
    s.err << kPre << "'" << shown << "' cannot land on itself\n";
    return Exit::failure;
  }
  // Suppose branch "b" lands on "trunk" and branch "a" lands on "b". Retargeting "b" onto "a"
  // would leave each waiting for the other, so neither could be the bottom of the stack, from
  // which landing has to start.
  if (L::cycleThrough(folded->landings, l->branch, target)) {
    s.err << kPre << "landing '" << escapeControls(l->branch) << "' on '" << shown << "' would make a cycle \u2014 '"
          << shown << "' already lands on it, directly or through the stack\n";
    return Exit::failure;
  }
  {
    // Opened just to make sure that the target exists, and closed at the end of the block before
    // the reply is stored.
    repository::Repository repo;
    cli::Root root;
    if (cmd::openRepo(s, kVerb, ambient.repo(), false, true, repo, root) != Exit::ok) return Exit::failure;
    if (!repo.resolve(target)) {
      s.err << kPre << "target '" << shown << "' not found\n";
      return Exit::failure;
    }
  }
  if (unrecordable(target)) return refuseUnrecordable(s, target);
  // The body is this single header line without prose. It answers the opener directly, so the same
  // id is passed as root and as the post replied to.
  std::string body = "yot-landing-target: ";
  body.append(target).append("\n");
  auto name = replyThread(s, ambient, *author, l->id, l->id, body, o.mimetype);
  if (!name) return Exit::failure;
  s.out << L::abbrev(l->id) << " now lands on '" << shown << "'\n" << *name << '\n';
  return Exit::ok;
}

}  // namespace

// Runs the verb with the ordinary merge, commit, tag and reply calls.
cli::Exit runLanding(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  Calls calls;
  return runLandingWith(args, s, ambient, calls);
}

// Scans all arguments before acting on any of them, then checks options tied to a single action
// and hands over to it. Faults are recorded during the scan rather than reported at once, so that
// a help request further along can still take effect.
cli::Exit runLandingWith(cli::Args args, cli::Streams& s, const cli::Ambient& ambient, Calls& calls) {
  Options o;
  cli::FirstFault<cli::UsageKind> fault;
  // The entries with Takes::next use the following word as their value and leave it in an
  // optional, so "not given" stays distinct from an empty value. The last two are plain switches.
  const cli::FlagSpec table[] = {
      {"--branch", std::nullopt, &o.branch, cli::Takes::next},
      {"--to", std::nullopt, &o.to, cli::Takes::next},
      {"--message", "-m", &o.message, cli::Takes::next},
      {"--user", std::nullopt, &o.user, cli::Takes::next},
      {"--expect-tip", std::nullopt, &o.expect_tip, cli::Takes::next},
      {"--mimetype", std::nullopt, &o.mimetype, cli::Takes::next},
      {"--reply-to", std::nullopt, &o.reply_to, cli::Takes::next},
      {"--all", std::nullopt, &o.all},
      {"--help", "-h", &o.help},
  };
  auto on_fault = [&](cli::ScanFault f, std::string_view w) { fault(f, w); };
  // At most two words are taken, the action and the landing id; false refuses a third. The first
  // word must name an action, and an unknown one is recorded as a fault but still stored, so the
  // next word is not mistaken for the action.
  auto operand = [&](std::string_view w) {
    if (o.words.size() >= 2) return false;
    if (o.words.empty() && !actionOf(w)) fault(cli::UsageKind::unknown_option, w);
    o.words.push_back(w);
    return true;
  };
  cli::scanOptions(args, table, {.fault = on_fault, .operand = operand, .dashdash_ends_options = false});
  // A help request wins wherever it stands.
  if (o.help) {
    s.out << kLandingHelp;
    return Exit::ok;
  }
  if (fault) return cli::usageError(s.err, kVerb, *fault.kind, fault.word);
  if (o.words.empty()) {
    s.err << kPre << "usage: yot landing open|ls|show|comment|accept|reject|retarget|update\n";
    return Exit::usage;
  }
  // The value is present at this point: a first word that names no action has raised a fault, and
  // that returned above.
  const Action action = *actionOf(o.words[0]);
  // Refused instead of ignored: a caller who passes --expect-tip counts on the tip being checked,
  // and no other action does that.
  if (o.expect_tip && action != Action::accept) {
    s.err << kPre << "--expect-tip is only valid with accept\n";
    return Exit::usage;
  }
  if (o.reply_to && action != Action::comment) {
    s.err << kPre << "--reply-to is only valid with comment\n";
    return Exit::usage;
  }
  // Each action has its own case and there is no default, so a compiler that warns about unhandled
  // enumerators can point here when an action is added. The return after the switch is reached by
  // none of the present ones.
  switch (action) {
    case Action::open: return openLanding(s, ambient, o);
    case Action::ls: return listLandings(s, ambient, o.all);
    case Action::show:
      return showLanding(s, ambient, o.id());
    case Action::comment: return transition(s, ambient, o, std::nullopt);
    case Action::reject: return transition(s, ambient, o, L::State::rejected);
    case Action::retarget: return retargetLanding(s, ambient, o);
    case Action::accept: return acceptLanding(s, ambient, o, calls);
    case Action::update: return updateLanding(s, ambient, o, calls);
  }
  return Exit::failure;
}

}  // namespace yot::cmd::landing
