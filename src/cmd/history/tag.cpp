// The tag verb: the symbolic names in use, the tags of one check-in, and
// one tag operation (add or cancel) written as a control artifact.
#include <new>

#include "base/textutil.hpp"
#include "commit/compose.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/history/args.hpp"
#include "cmd/history/verbs.hpp"
#include "model/repository.hpp"

namespace yot::cmd::history {

// What "yot tag --help" and "yot help tag" print.
extern const std::string_view kTagHelp = R"yot(usage: yot tag list [--raw] [CHECKIN] [--no-cache]
       yot tag add [--raw] [--propagate] NAME CHECKIN [VALUE]
       yot tag cancel [--raw] NAME CHECKIN

List tags, or record one tag operation as a control artifact.

A tag is one of two kinds. A symbolic name stays on one check-in and
resolves to it wherever a check-in name is accepted (it is stored as
"sym-NAME"). With --raw, NAME is a property written verbatim, with an
optional VALUE; it lives outside name resolution.

actions:
  list      the symbolic names in use across the repository, or, with
            CHECKIN, the tags of that check-in; --raw shows every tag
            with its stored name (alias: ls)
  add       attach NAME to CHECKIN; --propagate makes it propagate to
            the check-in's descendants
  cancel    retract NAME from CHECKIN; give the same --raw choice as the
            add it retracts

Names beginning "wiki-", "tkt-" or "event-" are refused: they belong to
fossil's own crosslinking.

options:
      --raw            NAME is a raw tag name
      --propagate      add only: the tag propagates to descendants
      --no-cache       bypass every derived sidecar and re-derive history
                       from the full log
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option, unexpected argument, unknown or
     missing subcommand, or a missing name or check-in)
)yot";

// ---- the options of tag ----------------------------------------------------------

namespace {

// The operand scanner: takes operands by their position.
struct TagScan {
  // Counts every operand met, faulted ones included, so it is also the position of the next one.
  // Zero after the scan means that no subcommand was given.
  unsigned npos = 0;
  std::optional<std::string_view> name, checkin, value;
  // Shared with the option scanner through Faults in parseTagArgs, so operand and option faults
  // compete for one slot.
  std::optional<cli::UsageFault> first_err;
  TagSub sub = TagSub::list;

  void positional(std::string_view word);
};

// The first operand picks the subcommand, which then decides what the later ones mean: "list
// trunk" stores trunk as the check-in, while "add v1 trunk" stores v1 as the name and trunk as the
// check-in.
void TagScan::positional(std::string_view word) {
  auto err = [&](cli::UsageKind k) { offend(first_err, k, word); };
  switch (npos) {
    case 0:
      // A word that matches nothing leaves sub at list. The recorded fault keeps that default from
      // being acted on.
      if (word == "list" || word == "ls") sub = TagSub::list;
      else if (word == "add") sub = TagSub::add;
      else if (word == "cancel") sub = TagSub::cancel;
      else err(cli::UsageKind::bad_subcommand);
      break;
    case 1:
      if (sub == TagSub::list) checkin = word;
      else name = word;
      break;
    case 2:
      if (sub == TagSub::list) err(cli::UsageKind::extra_argument);
      else checkin = word;
      break;
    // Only add has a fourth operand, the value; cancel ends after the check-in and list after at
    // most one.
    case 3:
      if (sub == TagSub::add) value = word;
      else err(cli::UsageKind::extra_argument);
      break;
    default: err(cli::UsageKind::extra_argument); break;
  }
  // Advances after a faulted operand too, so that the words behind it keep their positions.
  ++npos;
}

}  // namespace

// Scans all words first and checks the combination afterwards, since an option may stand before or
// after the operands it concerns. The result holds views, so the argument text must outlive it.
TagResult parseTagArgs(cli::Args args) {
  TagResult res;
  TagArgs& a = res.args;
  TagScan scan;
  const cli::FlagSpec table[] = {
      {"--raw", std::nullopt, &a.raw},
      {"--propagate", std::nullopt, &a.propagate},
      {"--no-cache", std::nullopt, &a.no_cache},
      {"--help", "-h", &a.help},
  };
  cli::scanOptions(args, table, {.fault = Faults{scan.first_err}, .operand = [&](std::string_view w) {
                                   scan.positional(w);
                                   return true;
                                 }});
  a.sub = scan.sub;
  a.name = scan.name;
  a.checkin = scan.checkin;
  a.value = scan.value;
  // The order decides which fault is reported: what the scan met comes first, then a missing
  // subcommand, a misplaced --propagate, a missing name and a missing check-in. "tag cancel
  // --propagate" thus names the option, and "tag add v1" the missing check-in.
  if (scan.first_err) res.fault = scan.first_err;
  else if (scan.npos == 0) res.fault = cli::UsageFault{cli::UsageKind::bad_subcommand, {}};
  else if (a.propagate && a.sub != TagSub::add)
    res.fault = cli::UsageFault{cli::UsageKind::option_not_for_subcommand, "--propagate"};
  else if (a.sub != TagSub::list && !a.name) res.fault = cli::UsageFault{cli::UsageKind::no_name, {}};
  else if (a.sub != TagSub::list && !a.checkin) res.fault = cli::UsageFault{cli::UsageKind::no_checkin, {}};
  return res;
}

namespace {

constexpr std::string_view kVerb = "tag";
constexpr std::string_view kSym = "sym-";

// The check-in CHECKIN names, or nothing after one line on standard error.
std::optional<repository::Repository::Rid> resolveTagCheckin(const repository::Repository& repo,
                                                             cli::Writer& err, std::string_view checkin) {
  auto rid = repo.resolve(checkin);
  if (rid) return *rid;
  // The name comes from the command line, so its control bytes are escaped before they reach the
  // terminal.
  err << "yot tag: check-in '" << textutil::escapeControls(checkin)
      << (rid.error() == repository::Error::Ambiguous ? "' is ambiguous\n" : "' not found\n");
  return std::nullopt;
}

// The cause is read only for a Storage error; any other error is reported as corruption.
cli::Exit tagLogFail(cli::Writer& err, logstore::Error e, const io::Error& cause) {
  if (e == logstore::Error::Storage) err << "yot tag: cannot write the tag: " << io::phrase(cause) << "\n";
  else err << "yot tag: the repository is corrupt\n";
  return cli::Exit::failure;
}

}  // namespace

// Without `raw` only the "sym-" names, without their prefix; with it every
// name as stored.
void renderTagNames(cli::Writer& out, std::span<const std::string_view> names, bool raw) {
  for (std::string_view n : names) {
    if (raw) out << n << "\n";
    else if (n.starts_with(kSym)) out << n.substr(kSym.size()) << "\n";
  }
}

cli::Exit runTagCheckin(const repository::Repository& repo, std::string_view checkin, bool raw, cli::Streams& s) {
  const auto rid = resolveTagCheckin(repo, s.err, checkin);
  if (!rid) return cli::Exit::failure;
  for (const auto& t : repo.state().tagsOf(*rid)) {
    if (raw) {
      s.out << t.name;
    } else {
      // Both conditions must hold: a "sym-" tag that propagates is not listed here, only with
      // --raw.
      if (t.tagtype != repostate::TagType::singleton || !t.name.starts_with(kSym)) continue;
      s.out << t.name.substr(kSym.size());
    }
    if (t.value) s.out << " " << *t.value;
    s.out << "\n";
  }
  return cli::Exit::ok;
}

namespace {

// Checks the words, resolves the check-in to its hash, and only then composes and writes the
// control artifact. Name and check-in are dereferenced unchecked: parseTagArgs must have accepted
// the arguments.
cli::Exit runTagWrite(cli::Streams& s, const cli::Ambient& ambient, std::optional<std::string_view> repo_override,
                      const TagArgs& a) {
  // An empty quoted argument still counts as given, so the parser lets it through and it is
  // refused here, with exit status 1 instead of 2.
  if (a.name->empty()) {
    s.err << "yot tag: NAME must not be empty\n";
    return cli::Exit::failure;
  }
  if (a.value && a.value->empty()) {
    s.err << "yot tag: VALUE must not be empty; omit it for a valueless tag\n";
    return cli::Exit::failure;
  }
  // The test is on NAME as typed, with or without --raw, so "wiki-x" is refused even where it
  // would be stored under "sym-".
  for (std::string_view reserved : {"wiki-", "tkt-", "event-"}) {
    if (a.name->starts_with(reserved)) {
      s.err << "yot tag: '" << reserved << "' is reserved for fossil's own crosslinking; pick a name outside it\n";
      return cli::Exit::failure;
    }
  }
  // These two outlive the block below: the hash is copied into a string of its own, and the root's
  // directory handle is needed for the write.
  std::string target;
  cli::Root root;
  {
    repository::Repository repo;
    if (cmd::openRepo(s, kVerb, repo_override, a.no_cache, true, repo, root) != cli::Exit::ok)
      return cli::Exit::failure;
    const auto rid = resolveTagCheckin(repo, s.err, *a.checkin);
    if (!rid) return cli::Exit::failure;
    target = std::string(repo.hashOf(*rid));
  }  // the model is released before the store lock is taken
  // Cancel is tested first; it cannot meet propagate here, because the parser accepts --propagate
  // for add alone.
  const artifact::TSign sign = a.sub == TagSub::cancel ? artifact::TSign::cancel
                               : a.propagate                ? artifact::TSign::propagate
                                                            : artifact::TSign::add;
  // Declared before the cards composed with it, so that it is destroyed after them.
  cli::Arena arena;
  const auto tags = compose::composeTagCards(arena, target, {*a.name, a.value, sign, a.raw});
  io::Error cause;
  auto minted = compose::mintControlArtifact(root.dir.get(), ambient, tags, &cause);
  if (!minted) return tagLogFail(s.err, minted.error(), cause);
  s.out << "tag " << *minted << "\n";
  return cli::Exit::ok;
}

}  // namespace

// Help is answered before the fault is looked at, so "tag add --help" prints the text and succeeds
// although name and check-in are missing.
cli::Exit runTag(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const TagResult parsed = parseTagArgs(args);
  const TagArgs& a = parsed.args;
  if (a.help) {
    s.out << kTagHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return cli::usageError(s.err, kVerb, parsed.fault->kind, parsed.fault->word);
  const std::optional<std::string_view> repo_override =
      ambient.repo_override ? std::optional<std::string_view>(*ambient.repo_override) : std::nullopt;
  // The writing subcommands leave before the repository below is opened, since runTagWrite opens
  // its own and must release it before it writes.
  if (a.sub != TagSub::list) return runTagWrite(s, ambient, repo_override, a);

  repository::Repository repo;
  cli::Root root;
  if (cmd::openRepo(s, kVerb, repo_override, a.no_cache, true, repo, root) != cli::Exit::ok)
    return cli::Exit::failure;
  if (a.checkin) return runTagCheckin(repo, *a.checkin, a.raw, s);
  // Without --raw the names pass two filters: the singleton type here and the "sym-" prefix in
  // renderTagNames. With --raw neither applies.
  const auto names = repo.state().tagNamesMatching(
      a.raw ? std::nullopt : std::optional<repostate::TagType>(repostate::TagType::singleton));
  renderTagNames(s.out, names, a.raw);
  return cli::Exit::ok;
}



}  // namespace yot::cmd::history
