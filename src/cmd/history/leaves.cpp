// The leaves verb: the open leaves of the check-in graph, newest first.
#include <algorithm>
#include <new>

#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/history/args.hpp"
#include "cmd/history/verbs.hpp"
#include "model/repository.hpp"

namespace yot::cmd::history {

// What "yot leaves --help" and "yot help leaves" print.
extern const std::string_view kLeavesHelp = R"yot(usage: yot leaves [--all] [--no-cache] [-h|--help]

List the open leaves of the check-in graph: check-ins with no child on
their branch and no active "closed" tag. One line each:

  (N) Www YYYY-MM-DD HH:MM:SS UTC [hash12] comment (user: U tags: BRANCH)

The comment is its first line, preceded by "*CURRENT* " for the leaf the
working tree is on. Newest first; equal times in ascending hash order.
With -R (no working tree needed) no leaf is marked current.

options:
      --all            also list closed leaves, each marked ", closed"
      --no-cache       bypass every derived sidecar and re-derive history
                       from the full log
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success (also when there are no leaves)
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

// The options of leaves.
LeavesResult parseLeavesArgs(cli::Args args) {
  using K = LeavesResult::Kind;
  LeavesResult res;
  cli::FirstFault<K> fault;
  const cli::FlagSpec table[] = {
      {"--all", std::nullopt, &res.args.all},
      {"--no-cache", std::nullopt, &res.args.no_cache},
      {"--help", "-h", &res.args.help},
  };
  cli::scanOptions(args, table, {.fault = fault});
  // Help wins over a recorded fault, and the result carries arguments that hold the help request
  // alone, so "--all --help" leaves no trace of --all.
  if (res.args.help) return LeavesResult{K::ok, helpOnly<LeavesArgs>(), {}};
  // On a fault the arguments go back empty; only the kind and the offending word mean anything to
  // the caller.
  if (fault) return LeavesResult{*fault.kind, {}, fault.word};
  return res;
}

namespace {

constexpr std::string_view kVerb = "leaves";

// One line of the listing before it is formatted. The hash is a view, not a copy, so a row must
// not outlive the repository it was read from.
struct LeafRow {
  repostate::Rid rid = 0;
  uint64_t mtime = 0;
  std::string_view hash;
  bool open = false;
};

// Compares as unsigned bytes because plain char may be signed: byte 0xC3 is 195 here, after 'a'
// (97), but as a signed char it would be -61 and sort before it.
bool byteLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// Newest first; equal times by ascending hash text.
bool leafRowLess(const LeafRow& a, const LeafRow& b) {
  // The comparison is turned round to put the larger time first: a leaf of time 200 comes before
  // one of time 100, and the hash is looked at only when both times match.
  if (a.mtime != b.mtime) return a.mtime > b.mtime;
  return byteLess(a.hash, b.hash);
}

}  // namespace

cli::Exit runLeaves(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const std::optional<std::string_view> repo_override = ambient.repo();
  const LeavesResult parsed = parseLeavesArgs(args);
  using K = LeavesResult::Kind;
  if (parsed.kind == K::unknown_option)
    return cli::usageError(s.err, kVerb, cli::UsageKind::unknown_option, parsed.word);
  if (parsed.kind == K::extra_argument)
    return cli::usageError(s.err, kVerb, cli::UsageKind::extra_argument, parsed.word);
  const LeavesArgs& a = parsed.args;
  if (a.help) {
    s.out << kLeavesHelp;
    return cli::Exit::ok;
  }
  repository::Repository repo;
  cli::Root root;
  // No message is added here, since openRepo is handed the streams and the verb name for its own
  // diagnostic.
  if (cmd::openRepo(s, kVerb, repo_override, a.no_cache, true, repo, root) != cli::Exit::ok)
    return cli::Exit::failure;
  const auto& state = repo.state();
  // Empty when there is no current check-in; comparing an empty optional with a row's id is then
  // false for every row, so nothing is marked.
  const std::optional<repostate::Rid> current = repo.currentCheckoutRid();
  std::vector<LeafRow> rows;
  for (auto it = state.leaves(); auto rid = it.next();) {
    // A leaf without a recorded time gets 0, the smallest value of the unsigned field, and so
    // sorts to the end.
    LeafRow row{*rid, state.mtimeOf(*rid).value_or(0), repo.hashOf(*rid), state.isOpenLeaf(*rid)};
    // Closed leaves are dropped before the sort and the numbering, so the printed numbers run 1,
    // 2, 3 without gaps.
    if (!row.open && !a.all) continue;
    rows.push_back(row);
  }
  std::stable_sort(rows.begin(), rows.end(), leafRowLess);
  uint64_t n = 0;
  for (const LeafRow& row : rows) {
    std::string comment, user;
    auto c = state.commentOf(row.rid);
    auto u = state.userOf(row.rid);
    // The derived state is used only when it has both comment and user. If either is missing, both
    // are taken from the manifest, and whatever the manifest lacks as well is printed empty.
    if (c && u) {
      comment = cmd::firstCommentLine(*c);
      user = *u;
    } else if (auto m = repo.manifest(row.rid); m && *m) {
      const artifact::Manifest& man = (*m)->manifest;
      if (man.c) comment = cmd::firstCommentLine(man.c->comment);
      if (man.u) user = man.u->login;
    }
    // The count goes up before it is printed, so the first line is (1). Comment, user and branch
    // are escaped because a control byte in them could break the one-line form. A hash shorter
    // than 12 characters would be shown whole.
    s.out << "(" << ++n << ") " << cli::humanTime(row.mtime) << " [" << row.hash.substr(0, 12) << "] "
          << (current == row.rid ? "*CURRENT* " : "") << textutil::escapeControls(comment)
          << " (user: " << textutil::escapeControls(user)
          << " tags: " << textutil::escapeControls(repo.branchOf(row.rid))
          << (a.all && !row.open ? ", closed" : "") << ")\n";
  }
  return cli::Exit::ok;
}



}  // namespace yot::cmd::history
