// The cone verb: lists, widens, narrows and queries a checkout's sparse cone.
#include <vector>

#include "base/textutil.hpp"
#include "cli/main.hpp"
#include "cli/strict_scan.hpp"
#include "cmd/checkout.hpp"
#include "cmd/worktree/cone.hpp"
#include "model/repocache.hpp"
#include "workspace/checkout.hpp"
#include "workspace/cone.hpp"
#include "workspace/control_paths.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::checkout {

namespace {

// 8 * 1024 * 1024, that is 8 MiB. It limits the bytes read, not the number of paths.
constexpr uint64_t kMaxStdinPaths = 8'388'608;

// Compares whole strings, so a member is matched only by the exact spelling it is stored under.
bool contains(cli::Args words, std::string_view p) {
  for (std::string_view w : words)
    if (w == p) return true;
  return false;
}

// add and remove: the new member list goes to the update verb, which moves
// the tree to the same check-in under the new cone.
cli::Exit coneEdit(cli::Streams& s, const cli::Ambient& amb, const cli::Root& root,
                   const std::optional<cone::Cone>& stored, bool add, cli::Args paths) {
  if (paths.empty()) return cli::usageError(s.err, "cone", cli::UsageKind::no_paths);
  if (!add && !stored) {
    s.err << "yot cone: this checkout is dense; there is no cone to remove from\n";
    return cli::Exit::failure;
  }
  // Views into `stored` and `paths`; both outlive them, and the words for the update verb are
  // built as copies.
  std::vector<std::string_view> members, exclusions;
  if (stored) {
    // An add keeps every stored entry. A remove drops the named paths from members and exclusions
    // alike, and a path found in neither changes nothing.
    for (const std::string& m : stored->members)
      if (add || !contains(paths, m)) members.push_back(m);
    for (const std::string& x : stored->not_members)
      if (add || !contains(paths, x)) exclusions.push_back(x);
  }
  // On a dense checkout nothing was stored, so the given paths become the whole cone and the
  // checkout turns sparse.
  if (add) members.insert(members.end(), paths.begin(), paths.end());
  // Remaining exclusions do not count here: without a member there is nothing for them to narrow.
  if (!add && members.empty()) {
    s.err << "yot cone: removing every member would leave an empty cone; use 'yot update --dense' to densify\n";
    return cli::Exit::failure;
  }
  // Members and exclusions share one limit, so 200 members leave room for 55 exclusions.
  if (members.size() + exclusions.size() > cli::kMaxCone) {
    s.err << "yot cone: the cone holds at most 255 members\n";
    return cli::Exit::failure;
  }
  const int rd = root.dir.get();
  auto rec = yot::checkout::read(rd);
  if (!rec) {
    s.err << "yot cone: cannot read the checkout state\n";
    return cli::Exit::failure;
  }
  // The open check-in is the update's target below, so without one there is nothing to move to.
  if (!rec->has_value() || (*rec)->version.empty()) {
    s.err << "yot cone: no check-in is open\n";
    return cli::Exit::failure;
  }
  std::vector<std::string> words;
  words.reserve(members.size() + exclusions.size() + 1);
  for (std::string_view m : members) words.push_back("--cone=" + std::string(m));
  for (std::string_view x : exclusions) words.push_back("--cone-not=" + std::string(x));
  words.push_back((*rec)->version);
  // The views are taken once `words` is complete; growing the vector afterwards could move the
  // strings and leave them dangling.
  const std::vector<std::string_view> update_args(words.begin(), words.end());
  return runUpdate(update_args, s, amb);
}

}  // namespace

// Writes nothing when the text already fills or exceeds the column.
void conePad(cli::Writer& w, size_t used, size_t width) {
  for (; used < width; ++used) w.put(' ');
}

// Gathers the paths from words and standard input, checks them all, then prints a verdict line for
// each. With --quiet the exit status is the whole answer.
cli::Exit coneTest(cli::Streams& s, cli::Args args, int root_dir, const std::optional<cone::Cone>& worktree_cone) {
  constexpr std::string_view kTestVerb = "cone test";
  std::vector<std::string_view> paths;
  bool use_store = false, quiet = false, read_stdin = false, help = false;
  // Help and a bad option each end the scan where they stand; "-" asks for
  // standard input, and "--" ends nothing.
  cli::FirstFault<cli::UsageKind> fault;
  const cli::FlagSpec table[] = {
      {"--help", "-h", &help}, {"--store", std::nullopt, &use_store}, {"--quiet", std::nullopt, &quiet}};
  cli::scanStrict(args, table, help, fault, [&](std::string_view w) {
    if (w == "-")
      read_stdin = true;
    else
      paths.push_back(w);
    return true;
  });
  // Help is answered ahead of any scanning fault.
  if (help) {
    s.out << cli::verbHelp(cli::Verb::cone);
    return cli::Exit::ok;
  }
  if (fault) return cli::usageError(s.err, kTestVerb, *fault.kind, fault.word);
  std::string input;
  if (read_stdin) {
    // Asking for one byte past the limit tells the cases apart: input of exactly 8388608 bytes
    // passes, and 8388609 is seen as too much.
    auto bytes = io::readToEnd(0, kMaxStdinPaths + 1);
    if (!bytes || bytes->size() > kMaxStdinPaths) {
      s.err << "yot cone test: cannot read paths from stdin, or more than 8388608 bytes were given\n";
      return cli::Exit::failure;
    }
    // `input` lives outside this block because `paths` keeps views into it until the function
    // ends. It must not be changed once the lines are split.
    input = std::move(*bytes);
    for (textutil::Lines lines(input); auto raw = lines.next();) {
      const std::string_view line = textutil::withoutTrailingCr(*raw);
      if (!line.empty()) paths.push_back(line);
    }
  }
  if (paths.empty()) return cli::usageError(s.err, kTestVerb, cli::UsageKind::no_paths);
  // All paths are checked before the first verdict, so a bad one never follows partial output.
  for (std::string_view p : paths) {
    if (!control_paths::validateWorktreePath(p)) {
      s.err << "yot cone test: not a repository-relative path: " << p << "\n";
      return cli::Exit::usage;
    }
  }
  std::optional<cone::Cone> store_cone;
  if (use_store) {
    io::Fd held;
    // When storeDirOfRoot yields no value, the root directory itself is read for the store's cone.
    store_cone = repocache::readStoreCone(cli::storeDirOfRoot(root_dir, held).value_or(root_dir));
  }
  const std::optional<cone::Cone>& in_use = use_store ? store_cone : worktree_cone;
  size_t width = 0;
  for (std::string_view p : paths) width = std::max(width, p.size());
  // Two blanks follow the longest path: if that has 10 characters, the labels start 12 columns
  // after the paths do.
  width += 2;
  bool any_elided = false;
  for (std::string_view p : paths) {
    std::string_view label = "(dense)";
    bool covered = true;
    // With no cone the defaults stand: every path is covered and labelled dense.
    if (in_use) {
      const cone::Decision d = in_use->decide(p);
      covered = d.covered;
      label = d.entry ? d.entry->path : std::string_view("(no member covers)");
    }
    // Recorded before the quiet test, so that silence does not alter the exit status.
    any_elided = any_elided || !covered;
    if (quiet) continue;
    const std::string_view verdict = covered ? "covered" : "elided";
    s.out << verdict;
    // Eight columns fit the longer verdict, `covered` with 7 letters, plus one blank; `elided`
    // gets two.
    conePad(s.out, verdict.size(), 8);
    s.out << p;
    conePad(s.out, p.size(), width);
    s.out << label << "\n";
  }
  return any_elided ? cli::Exit::failure : cli::Exit::ok;
}

cli::Exit runCone(cli::Args args, cli::Streams& s, const cli::Ambient& amb) {
  // Answered before the root is looked for, so help works outside a checkout.
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    s.out << cli::verbHelp(cli::Verb::cone);
    return cli::Exit::ok;
  }
  auto root = cli::discoverRoot();
  if (!root) return main::reportNoCheckout(s.err);
  // Two levels of result: the outer one fails when the state cannot be read, the inner one is
  // empty for a dense checkout.
  auto stored = update::readStoredCone(root->dir.get());
  if (!stored) {
    s.err << "yot cone: cannot read the checkout state\n";
    return cli::Exit::failure;
  }
  if (args.empty()) {
    if (!*stored) {
      s.out << "dense\n";
      return cli::Exit::ok;
    }
    for (const std::string& m : (*stored)->members) s.out << m << "\n";
    // The `!` prefix tells exclusions from members in the listing.
    for (const std::string& x : (*stored)->not_members) s.out << "!" << x << "\n";
    return cli::Exit::ok;
  }
  const std::string_view action = args[0];
  if (action == "test") return coneTest(s, args.subspan(1), root->dir.get(), *stored);
  if (action == "add" || action == "remove") return coneEdit(s, amb, *root, *stored, action == "add", args.subspan(1));
  return cli::usageError(s.err, "cone", cli::UsageKind::bad_subcommand, action);
}

}  // namespace yot::cmd::checkout
