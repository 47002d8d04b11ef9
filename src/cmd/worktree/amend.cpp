// The amend verb: display overrides for an existing check-in, recorded as
// one control artifact of T cards aimed at it. The check-in itself is never
// rewritten.
#include <new>

#include "artifact/artifact.hpp"
#include "commit/compose.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "commit/capture.hpp"
#include "model/repository.hpp"

namespace yot::cmd::worktree {

// What "yot amend --help" and "yot help amend" print.
extern const std::string_view kAmendHelp = R"yot(yot amend NAME [--comment TEXT] [--user NAME] [--date ISO] [--branch NAME]

Attach display overrides to a check-in by minting one control artifact.
History is never rewritten; the original check-in is untouched.

  --comment TEXT   override the displayed comment
  --user NAME      override the displayed author
  --date ISO       override the displayed date (YYYY-MM-DDTHH:MM:SS)
  --branch NAME    move the check-in (and its descendants) to branch NAME
  -h, --help       show this help

At least one override flag is required.

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

// The scan runs to its end, and the outcome is chosen afterwards in a fixed order: help, then the
// first fault, then a missing override. A missing NAME is not reported here; the result comes back
// without one and runAmend turns it into a usage error.
AmendResult parseAmendArgs(cli::Args args) {
  using K = AmendResult::Kind;
  AmendResult res;
  AmendArgs& a = res.args;
  cli::FirstFault<K> fault;
  // Only the first operand becomes the name; a second is refused by returning false and leaves the
  // first in place.
  auto operand = [&](std::string_view w) {
    if (a.name) return false;
    a.name = w;
    return true;
  };
  // Each override takes the next word, whatever it is; a repetition keeps
  // the first value.
  std::optional<std::string_view>* slots[] = {&a.comment, &a.user, &a.date, &a.branch};
  // The number in each override row is its index in slots, so the two lists must stay in the same
  // order. The take callback also knows the date by its number, 2.
  const cli::FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--comment", std::nullopt, 0, cli::Takes::next},
      {"--user", std::nullopt, 1, cli::Takes::next},
      {"--date", std::nullopt, 2, cli::Takes::next},
      {"--branch", std::nullopt, 3, cli::Takes::next},
  };
  // The tests run in order, so "--user ann" followed by a second "--user" with an empty value is a
  // repetition, not an empty value. A refused value leaves its slot unset.
  auto take = [&](const cli::FlagSpec& spec, std::string_view w, std::optional<std::string_view> v) {
    std::optional<std::string_view>& slot = *slots[spec.id()];
    if (slot) fault(K::repeated_option, w);
    else if (v->empty()) fault(K::empty_value, w);
    else if (spec.id() == 2 && !artifact::isWriterTimestamp(*v)) fault(K::bad_date, *v);
    else slot = *v;
  };
  cli::scanOptions(args, table, {.fault = fault, .operand = operand, .take = take});
  // A fresh result drops whatever names, overrides and faults the scan gathered, so help is shown
  // even beside a mistake.
  if (a.help) {
    AmendResult help;
    help.args.help = true;
    return help;
  }
  if (fault) return AmendResult{*fault.kind, {}, fault.word};
  // Checked only when a name was given, so a bare "yot amend" is told about the missing name
  // rather than the missing override.
  if (a.name && !a.comment && !a.user && !a.date && !a.branch) return AmendResult{K::no_override, {}, {}};
  return res;
}

using namespace yot::commit;

namespace {

using cli::Exit;
constexpr std::string_view kVerb = "amend";
constexpr std::string_view kPre = "yot amend: ";

// The cause is phrased only for errors other than Corrupt, which has a fixed text of its own.
Exit amendLogFail(cli::Writer& err, logstore::Error e, const io::Error& cause) {
  if (e == logstore::Error::Corrupt) err << kPre << "the repository is corrupt\n";
  else err << kPre << "cannot write the amendment: " << io::phrase(cause) << "\n";
  return Exit::failure;
}

// The type word of the artifact NAME names in full, when it is stored,
// parses and is not a check-in.
std::optional<std::string_view> amendArtifactType(repository::Repository& repo, std::string_view name) {
  auto bytes = repo.blob(name);
  // There are two layers to unwrap, and either one being empty gives no type.
  if (!bytes || !*bytes) return std::nullopt;
  auto parsed = artifact::parse(**bytes);
  if (!parsed) return std::nullopt;
  using T = artifact::ArtifactType;
  switch (parsed->kind) {
    // A check-in gives no word, so the caller falls through to its "not found" message. The words
    // returned below are string literals and stay valid after the parsed artifact is gone.
    case T::manifest: return std::nullopt;
    case T::cluster: return "cluster";
    case T::control: return "tag";
    case T::wiki: return "wiki";
    case T::ticket: return "ticket";
    case T::attachment: return "attachment";
    case T::event: return "technote";
    case T::forum: return "forumpost";
    case T::submanifest: return "submanifest";
  }
  return std::nullopt;
}

}  // namespace

// The work has two stages: the repository is opened to resolve NAME and gather what the tags need,
// then it is released and the control artifact is minted from the copies that were kept.
Exit runAmend(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const AmendResult parsed = parseAmendArgs(args);
  const AmendArgs& a = parsed.args;
  using K = AmendResult::Kind;
  using U = cli::UsageKind;
  switch (parsed.kind) {
    case K::ok: break;
    case K::unknown_option: return cli::usageError(s.err, kVerb, U::unknown_option, parsed.word);
    case K::extra_argument: return cli::usageError(s.err, kVerb, U::extra_argument, parsed.word);
    case K::repeated_option: return cli::usageError(s.err, kVerb, U::repeated_option, parsed.word);
    case K::empty_value: return cli::usageError(s.err, kVerb, U::empty_value, parsed.word);
    case K::bad_date: return cli::usageError(s.err, kVerb, U::bad_date, parsed.word);
    case K::no_override: return cli::usageError(s.err, kVerb, U::no_override);
  }
  if (a.help) {
    s.out << kAmendHelp;
    return Exit::ok;
  }
  // Tested after help, which needs no name.
  if (!a.name) return cli::usageError(s.err, kVerb, U::no_name);
  const std::string_view name = *a.name;

  // Declared outside the block below because the tags composed after the repository is gone are
  // built with it.
  cli::Arena arena;
  compose::AmendOverrides overrides;
  std::string checkin;
  cli::Root root;
  {
    repository::Repository repo;
    if (Exit e = cmd::openRepo(s, kVerb, std::nullopt, false, false, repo, root); e != Exit::ok) return e;
    auto rid = repo.resolve(name);
    if (!rid) {
      // An ambiguous name is reported at once. Otherwise the name is tried as an artifact of
      // another type, so that a wiki page, say, is called a wiki and not a missing check-in.
      if (rid.error() == repository::Error::Ambiguous) {
        s.err << kPre << "name '" << name << "' is ambiguous\n";
      } else if (auto type = amendArtifactType(repo, name)) {
        s.err << kPre << "'" << name << "' is a " << *type << ", not a check-in\n";
      } else {
        s.err << kPre << "check-in '" << name << "' not found\n";
      }
      return Exit::failure;
    }
    // Copied into a string of its own, since it is needed after repo has been destroyed.
    checkin = std::string(repo.hashOf(*rid));
    if (a.branch) {
      // Only a branch move needs the symbols already on the check-in. For "--branch fix" own is
      // "sym-fix", and it goes to the selection together with the check-in's tags, which can be
      // read only while repo is open.
      const std::string own = "sym-" + std::string(*a.branch);
      for (std::string_view sym : selectInheritedSyms(arena, repo.state().tagsOf(*rid), own))
        overrides.parent_syms.emplace_back(sym);
    }
  }  // the model is released before the store lock is taken
  // An override that was not given stays empty rather than becoming an empty string, so the two
  // remain distinct for composeAmendTags. Empty values were already refused by the parser.
  auto keep = [](std::optional<std::string_view> v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
  };
  overrides.comment = keep(a.comment);
  overrides.user = keep(a.user);
  overrides.date = keep(a.date);
  overrides.branch = keep(a.branch);
  const auto tags = compose::composeAmendTags(arena, checkin, overrides);
  // Passed to the minting call so that a failure can be explained by amendLogFail.
  io::Error cause;
  auto minted = compose::mintControlArtifact(root.dir.get(), ambient, tags, &cause);
  if (!minted) return amendLogFail(s.err, minted.error(), cause);
  s.out << "amend " << *minted << "\n";
  return Exit::ok;
}



}  // namespace yot::cmd::worktree
