// The rm verb (delete, forget, remove): stops tracking files, and with
// --hard deletes them from the working tree.
#include <algorithm>
#include <array>

#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/tracking/verbs.hpp"
#include "tracking/extras.hpp"
#include "tracking/workfiles.hpp"
#include "workspace/managed.hpp"

namespace yot::cmd::tracking {

// What "yot rm --help" and "yot help rm" print.
extern const std::string_view kRmHelp = R"yot(usage: yot rm [-n|--dry-run] [--hard] [-q|--quiet] [--] <path>...

Stop tracking one or more files: remove their paths from the managed set,
so your next check-in records their deletion. yot has no staging area, so
this takes effect when you run `yot commit`, not now.

By default your working copy is left on disk untouched -- `rm` only forgets
the file. Pass --hard to also delete the file from disk. (git deletes by
default; yot keeps your file unless you ask for --hard.)

Removing a path that is not tracked is an error. Naming a directory forgets
every tracked file beneath it, whether or not the directory still exists.

options:
  -n, --dry-run   show what would be removed; change nothing
      --hard      also delete the working-tree file from disk
  -q, --quiet     do not print the removed files
  -h, --help      show this help and exit

exit status:
  0  all named files are no longer tracked (and, with --hard, deleted)
  1  a file could not be removed (not tracked, outside the repo, or --hard
     could not delete it), or this is not a yot repository
  2  usage error (no files given, or an unknown option)

aliases: delete, forget, remove
)yot";


// The base set is not edited by a removal, so a path is present only while base_ holds it and
// removed_ does not.
bool Removals::contains(std::string_view path) const {
  return base_.contains(path) && !removed_.contains(std::string(path));
}

// False covers two cases: base_ lacks the path, or an earlier call already removed it, since
// emplace reports no insertion for a duplicate. For "yot rm a a" the second "a" therefore ends as
// not tracked and the exit status is 1, though the first removal stands.
bool Removals::remove(std::string_view path) {
  if (!base_.contains(path)) return false;
  return removed_.emplace(path).second;
}

// Without a directory the prefix stays empty, every path starts with it, and the walk covers the
// whole set. Paths already removed are left out, so a second call for the same directory comes
// back empty once its files are gone.
std::vector<std::string_view> Removals::under(std::optional<std::string_view> dir) const {
  std::vector<std::string_view> out;
  const auto& paths = base_.paths;
  auto it = paths.begin();
  std::string prefix;
  if (dir) {
    // The trailing slash keeps "src" from matching "src.txt" or "src2/a".
    prefix = std::string(*dir) + '/';
    // This needs base_.paths in byte order. For "src/" the search passes "src.txt", because '.'
    // sorts before '/', and the walk ends at the first path without the prefix, such as "src0".
    it = std::lower_bound(paths.begin(), paths.end(), prefix);
  }
  // The paths that begin with "DIR/" sort together.
  for (; it != paths.end() && std::string_view(*it).starts_with(prefix); ++it)
    if (!removed_.contains(*it)) out.emplace_back(*it);
  return out;
}

// Reads removed_ and not base_, so the argument may be the very set this object was built from, as
// in runRm, or a copy, as in runAddremove. Erasing keeps the remaining paths in their order.
void Removals::applyTo(managed::ManagedSet& set) const {
  if (removed_.empty()) return;
  uint64_t dropped = 0;
  std::erase_if(set.paths, [&](const std::string& p) {
    if (!removed_.contains(p)) return false;
    // A path counts in set.bytes as its length plus two, so dropping "a.txt" takes off 7. The
    // total must stay in step with the paths, or later size accounting is off.
    dropped += 2 + p.size();
    return true;
  });
  set.bytes -= dropped;
}

namespace {

constexpr std::string_view kVerb = "rm";

struct RmArgs {
  std::vector<std::string_view> paths;
  bool dry_run = false, hard = false, quiet = false, help = false;
};
struct RmParse {
  RmArgs args;
  ParseFault fault;  // an unknown option only
};

// The specs point into p.args, so the flags are set while the words are scanned. An empty path
// list is no fault here; runRm tests for it after help and unknown options.
RmParse parseRmArgs(cli::Args args) {
  RmParse p;
  RmArgs& a = p.args;
  const std::array<cli::FlagSpec, 4> specs{{
      {"--dry-run", "-n", &a.dry_run},
      {"--hard", std::nullopt, &a.hard},
      {"--quiet", "-q", &a.quiet},
      {"--help", "-h", &a.help},
  }};
  cli::Collected c = cli::collectPositionals(args, specs);
  a.paths = std::move(c.paths);
  p.fault = unknownOf(c);
  return p;
}

// What became of one operand. With forgotten the removal is already recorded; with directory
// nothing is recorded yet, and the caller must remove the files beneath.
struct RmOutcome {
  enum class Kind : uint8_t { forgotten, not_tracked, directory, outside_root, control_file } kind;
  std::string path;  // the key; for not_tracked at the root, the operand as typed
  bool root = false;  // directory: the checkout root
};

// Not a pure query: an exact match is removed from `set` at once, which is how later operands see
// the effect of earlier ones.
RmOutcome classifyRmPath(std::string_view root_abs, std::string_view cwd, Removals& set,
                         std::string_view operand) {
  using K = RmOutcome::Kind;
  cli::Resolved r = cli::repoRelative(root_abs, cwd, operand);
  if (r.kind == cli::Resolved::Kind::root) {
    // The root has no key to show, so the message gets the operand as typed. This is also the
    // answer to the second dot in "yot rm . .".
    if (set.under(std::nullopt).empty()) return {K::not_tracked, std::string(operand)};
    return {K::directory, {}, true};
  }
  if (r.kind == cli::Resolved::Kind::outside) return {K::outside_root, {}};
  // Tested before the removal, so naming a control file is refused even if the tracked set happens
  // to hold it.
  if (extras::isControlName(r.key)) return {K::control_file, {}};
  if (set.remove(r.key)) return {K::forgotten, std::move(r.key)};
  // A directory is recognised by the tracked paths beneath it and not by a look at the disk, so
  // one that was already deleted can still be named.
  if (!set.under(r.key).empty()) return {K::directory, std::move(r.key)};
  return {K::not_tracked, std::move(r.key)};
}

}  // namespace

// A bad operand is reported and the rest still go ahead. The tracked set is written once, after
// all operands, and files are deleted from disk after that.
cli::Exit runRm(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  const RmParse parsed = parseRmArgs(args);
  const RmArgs& a = parsed.args;
  if (a.help) {
    s.out << kRmHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) {
    // These two words are not in the specs, so they arrive as unknown options. They get a message
    // that points to --hard, with the same usage exit status.
    if (parsed.fault.word == "-f" || parsed.fault.word == "--force") {
      s.err << "yot rm: never needs forcing: files are kept on disk by default; pass --hard to delete from disk\n";
      return cli::Exit::usage;
    }
    return cli::usageError(s.err, kVerb, cli::UsageKind::unknown_option, parsed.fault.word);
  }
  if (a.paths.empty()) return cli::usageError(s.err, kVerb, cli::UsageKind::no_paths);

  auto root = cli::discoverRoot();
  if (!root) return cmd::reportNoCheckout(s.err);
  const int rd = root->dir.get();
  auto cwd = cli::currentPathAlloc();
  if (!cwd) return addFail(s.err, kVerb, {}, managed::Error::Storage);
  auto tracked = managed::ManagedSet::read(rd);
  if (!tracked) return addFail(s.err, kVerb, {}, tracked.error());

  Removals removals(*tracked);
  // Owned copies, because the names are still needed for printing and deleting after applyTo has
  // edited the tracked set.
  std::vector<std::string> removed;
  bool ok = true;
  for (std::string_view operand : a.paths) {
    RmOutcome o = classifyRmPath(root->abs, *cwd, removals, operand);
    using K = RmOutcome::Kind;
    switch (o.kind) {
      case K::forgotten: removed.push_back(std::move(o.path)); break;
      case K::not_tracked:
        s.err << "yot rm: '" << o.path << "' is not tracked\n";
        ok = false;
        break;
      case K::outside_root:
        s.err << "yot rm: '" << operand << "' is outside the repository\n";
        ok = false;
        break;
      case K::control_file:
        s.err << "yot rm: '" << operand << "' is a yot control file and cannot be tracked\n";
        ok = false;
        break;
      case K::directory:
        // under() returns a finished list, so removing inside the loop does not disturb it. The
        // root needs its own flag: its path is empty, and an empty directory name would search for
        // the prefix "/" instead of taking every path.
        for (std::string_view p : removals.under(o.root ? std::nullopt : std::optional<std::string_view>(o.path))) {
          if (extras::isControlName(p)) {
            s.err << "yot rm: '" << p << "' is a yot control file and cannot be tracked\n";
            ok = false;
            continue;
          }
          removals.remove(p);
          removed.emplace_back(p);
        }
        break;
    }
  }

  // A partly failed run still saves what it could: "yot rm a nosuch" forgets a and exits 1. If the
  // write fails, the return comes before any file is deleted from disk.
  if (!removed.empty() && !a.dry_run) {
    removals.applyTo(*tracked);
    if (auto w = tracked->write(rd); !w) return addFail(s.err, kVerb, {}, w.error());
  }

  const std::string_view suffix = a.hard ? " (deleted from disk)" : "";
  // Without a deletion to wait for, the rows can be printed straight away. The other branch prints
  // each row after its file is gone, so a failed deletion gets an error line and no row.
  if (!a.hard || a.dry_run) {
    if (!a.quiet)
      for (const std::string& p : removed)
        s.out << (a.dry_run ? "would remove" : "DELETED ") << ' ' << p << suffix << '\n';
  } else {
    for (const std::string& p : removed) {
      // Tracking is already saved at this point. A failure leaves the file on disk but untracked,
      // turns the exit status to 1, and the loop goes on with the next file.
      if (auto d = workfiles::deleteFile(rd, p); !d) {
        s.err << "yot rm: '" << p << "': removed from tracking but could not delete from disk: "
              << cmd::reasonOf(d.error()) << '\n';
        ok = false;
        continue;
      }
      if (!a.quiet) s.out << "DELETED  " << p << suffix << '\n';
    }
  }
  return ok ? cli::Exit::ok : cli::Exit::failure;
}

}  // namespace yot::cmd::tracking
