// The log verb: a check-in and everything reachable from it, optionally
// only the check-ins that change one path.
#include <new>

#include "model/storelog.hpp"
#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/history/args.hpp"
#include "cmd/history/verbs.hpp"
#include "history/logwalk.hpp"
#include "history/pathfilter.hpp"
#include "model/repository.hpp"
#include "workspace/checkout.hpp"

namespace yot::cmd::history {

// What "yot log --help" and "yot help log" print.
extern const std::string_view kLogHelp = R"yot(usage: yot log [--long] [-n N] [-R <path>] CHECKIN [PATH]

Print CHECKIN and every check-in reachable from it through parent links,
each once, depth-first: a check-in's first parent and its whole ancestry
come before its second parent. A parent the repository names but does not
hold is printed once as "phantom <id>". CHECKIN takes every form that
'yot help names' lists.

With PATH (an exact repository-relative path, never a pattern) only the
check-ins that change PATH against their primary parent are printed,
those that add or delete it included; phantoms are then not printed.

Each line is "checkin <id>". With --long it is

  checkin <id> <timestamp> <user> <comment>

a contract for programs that parse it positionally: <timestamp> and
<user> are "-" when absent, and the comment comes last. User and comment
are written with the card escapes ("\s" for a blank, "\n" for a line
feed, "\\" for a backslash), so every line is one record of five fields.

options:
      --long           add timestamp, user and comment to each line
  -n, --limit N        stop after N lines (0: all)
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a check-in
     not found) — the diagnostic on stderr names it
  2  usage error (an unknown option, unexpected argument, a bad -n value,
     or no check-in given)
)yot";

// ---- the options of log ----------------------------------------------------------

// The -n/--limit value: log's own, and shared with timeline and annotate.
bool isLimitFlag(std::string_view word) { return word == "-n" || word == "--limit"; }

// Keeps three outcomes apart in two layers: text that is not a number is an error, "0" succeeds
// with an empty optional meaning no limit, and "5" succeeds with 5. Callers must test the outer
// result before they read the inner one.
std::expected<std::optional<uint64_t>, LimitError> parseLimitValue(std::string_view text) {
  auto n = textutil::parseUnsigned(text, true);
  if (!n) return std::unexpected(LimitError::BadLimit);
  if (*n == 0) return std::optional<uint64_t>{};
  return std::optional<uint64_t>(*n);
}

// Collects flags and up to two positional words. A missing CHECKIN is not a fault at this stage;
// runLog tests for it once help has been ruled out.
LogResult parseLogArgs(cli::Args args) {
  using K = LogResult::Kind;
  LogResult res;
  LogArgs& a = res.args;
  cli::FirstFault<K> fault;
  unsigned operands = 0;
  auto operand = [&](std::string_view w) {
    if (operands == 0) a.checkin = w;
    else if (operands == 1) a.path = w;
    // The counter rises even for a refused word. The first two words get true; the third makes it
    // 3 and gets false, so it is not taken.
    return ++operands <= 2;
  };
  enum : int { kLimit };
  const cli::FlagSpec table[] = {
      {"--long", std::nullopt, &a.long_},
      {"--help", "-h", &a.help},
      {"--limit", "-n", kLimit, cli::Takes::next},
  };
  cli::scanOptions(args, table,
                   {.fault = fault,
                    .operand = operand,
                    .take = [&](const cli::FlagSpec&, std::string_view, std::optional<std::string_view> v) {
                      // The table has one entry that carries a value, so the flag itself need not
                      // be looked at. A later -n replaces an earlier one, and "-n 0" clears the
                      // limit again.
                      if (auto n = parseLimitValue(*v)) a.limit = *n;
                      else fault(K::bad_limit, *v);
                    }});
  // Help is tested before the fault, so a bad -n value next to --help still prints the help.
  if (a.help) return LogResult{K::ok, helpOnly<LogArgs>(), {}};
  if (fault) return LogResult{*fault.kind, {}, fault.word};
  return res;
}

using namespace yot::history;

namespace {

constexpr std::string_view kVerb = "log";

// Turns a walk error into one line on stderr and the failure status. The two root errors name the
// start, which runLog has by then replaced with the full hash if the user gave another form of
// name.
cli::Exit walkFailed(cli::Writer& err, WalkError e, std::string_view start) {
  switch (e) {
    case WalkError::Corrupt: err << "yot log: cannot read repository: repository is corrupt\n"; break;
    case WalkError::MissingRoot: err << "yot log: check-in '" << start << "' not found\n"; break;
    case WalkError::InvalidRoot: err << "yot log: check-in '" << start << "' is not a valid manifest\n"; break;
    case WalkError::InvalidTarget: err << "yot log: reachable check-in is not a valid manifest\n"; break;
    case WalkError::Storage: err << "yot log: cannot read repository: input/output error\n"; break;
  }
  return cli::Exit::failure;
}

// Shared end of each walk: success gives ok and prints nothing more, while an error goes through
// walkFailed. Lines that the walk wrote before it failed are not taken back.
cli::Exit finish(cli::Writer& err, const std::expected<void, WalkError>& r, std::string_view start) {
  return r ? cli::Exit::ok : walkFailed(err, r.error(), start);
}

// The log of one path: the filter from the per-path change index (beside
// the store, where the repository keeps it too), then the derived walk when
// the model knows the start as a check-in, else the store walk.
cli::Exit runLogPath(cli::Streams& s, repository::Repository& repo, std::string_view start,
                     std::string_view path, std::optional<uint64_t> limit, bool long_form) {
  auto log = repo.logStore();
  if (!log) return cmd::repoOpenFail(s.err, kVerb, log.error());
  PathChanges pc = loadPathChanges(repo.rootDir(), **log, repo, path, no_file_index);
  // The count of unknown entries is passed on only when a change set was obtained; otherwise
  // file_index_unknown keeps its earlier value.
  if (pc.changed) file_index_unknown = pc.unknown_count;
  // The filter takes over the change data but only points at the repository and views the path, so
  // both must outlive the walk. It is handed to the walks by address and lives until this function
  // returns.
  LogPathFilter filter{&repo, path, std::move(pc.changed), std::move(pc.unknown)};
  auto rid = repo.lookup(start);
  if (rid && repo.state().mtimeOf(*rid))
    return finish(s.err, walkLogDerived(repo, start, s.out, limit, &filter, long_form), start);
  return finish(s.err, walkLog(**log, start, s.out, &filter, limit, long_form), start);
}

}  // namespace

// Picks the cheapest source that can answer. The derived model serves plain output, while the
// store itself serves --long without a path and any start the model does not know. The name must
// be resolved before either walk, because both begin from a hash.
cli::Exit runLog(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const std::optional<std::string_view> repo_override = ambient.repo();
  const LogResult parsed = parseLogArgs(args);
  using K = LogResult::Kind;
  switch (parsed.kind) {
    case K::ok: break;
    case K::unknown_option: return cli::usageError(s.err, kVerb, cli::UsageKind::unknown_option, parsed.word);
    case K::extra_argument: return cli::usageError(s.err, kVerb, cli::UsageKind::extra_argument, parsed.word);
    case K::bad_limit: return cli::usageError(s.err, kVerb, cli::UsageKind::bad_limit, parsed.word);
  }
  const LogArgs& a = parsed.args;
  if (a.help) {
    s.out << kLogHelp;
    return cli::Exit::ok;
  }
  // Checked after help, so "yot log --help" works without a check-in.
  if (!a.checkin) return cli::usageError(s.err, kVerb, cli::UsageKind::no_checkin);
  const std::string_view checkin = *a.checkin;

  std::optional<cli::Root> root = cli::resolveRoot(repo_override);
  if (!root) return cmd::reportNoCheckout(s.err);

  // A name that already has the form of a full artifact name needs no resolving, which lets the
  // log be read even if the model cannot be opened.
  const bool literal = artifact::validateName(checkin);
  repository::Repository repo;
  bool model = false;
  // The model is skipped in one case: a full name with --long and no path. Nothing has to be
  // resolved or filtered there, and the long form is read from the store below.
  if (!(literal && !a.path && a.long_)) {
    auto opened = repo.open(root->dir.get(), false, repocache::LoadMode::fast_read, root->store_at);
    if (opened) {
      model = true;
      // The hint matters when names are resolved relative to the working tree. It is optional: a
      // checkout that cannot be read, is missing or has an empty version leaves it unset without a
      // diagnostic.
      if (root->store_at == checkout::StoreAt::location) {
        auto ck = checkout::read(root->dir.get());
        if (ck && *ck && !(*ck)->version.empty()) repo.setCurrentHint((*ck)->version);
      }
    } else if (!literal || a.path) {
      if (repo.fault) return cmd::repoDeriveFault(s.err, kVerb, *repo.fault);
      return cmd::repoOpenFail(s.err, kVerb, opened.error());
    }
  }

  std::string start(checkin);
  if (!literal) {
    // The repository is open at this point: a name that is not literal made the open above run,
    // and a failure there has already returned.
    auto rid = repo.resolve(checkin);
    if (!rid) {
      if (rid.error() == repository::Error::Ambiguous)
        s.err << "yot log: name '" << checkin << "' is ambiguous\n";
      else
        s.err << "yot log: check-in '" << checkin << "' not found\n";
      return cli::Exit::failure;
    }
    // Copied into an owned string, so the start no longer depends on the storage behind the hash.
    start = std::string(repo.hashOf(*rid));
  }

  // A path also forces the model open above, so runLogPath gets a usable repository.
  if (a.path) return runLogPath(s, repo, start, *a.path, a.limit, a.long_);

  // The short form needs ids alone, which the model can give. A start that the model does not know
  // falls through to the store walk, which then reports it if it is missing.
  if (!a.long_ && model && repo.lookup(start))
    return finish(s.err, walkLogDerived(repo, start, s.out, a.limit, nullptr, false), start);

  // The file must stay alive for as long as the log, which reads through its storage; the order of
  // the two locals sees to that, since the log is destroyed first.
  auto file = storelog::openStoreRead(root->dir.get(), root->store_at);
  if (!file) {
    s.err << "yot log: cannot read repository: input/output error\n";
    return cli::Exit::failure;
  }
  auto log = logstore::LogStore::openReadOnly(file->storage);
  if (!log) {
    s.err << "yot log: cannot read repository: " << cmd::reasonOf(log.error()) << "\n";
    return cli::Exit::failure;
  }
  return finish(s.err, walkLog(*log, start, s.out, nullptr, a.limit, a.long_), start);
}



}  // namespace yot::cmd::history
