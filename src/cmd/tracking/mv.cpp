// The mv verb (rename): renames tracked files and directories on disk and
// in the tracked set, recording each rename for the next commit. The whole
// request is checked before anything moves; a later failure moves back what
// moved.
#include <array>
#include <unordered_map>

#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/tracking/verbs.hpp"
#include "tracking/extras.hpp"
#include "tracking/workfiles.hpp"
#include "workspace/managed.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::tracking {

// What "yot mv --help" and "yot help mv" print.
extern const std::string_view kMvHelp = R"yot(usage: yot mv [-n|--dry-run] [--soft|--hard] OLD... NEW|DIR

Rename tracked files: move each working file on disk, swap the
tracked-name entries, and record every rename so your next `yot commit`
records the new name with the old one as its former name.

With two operands and NEW not a directory, OLD becomes NEW. When the last
operand is a directory (on disk, or a tracked prefix, or '.'), or there are
more than two operands, each OLD moves into it keeping its base name. An
OLD that is a tracked directory moves as a unit, every file beneath it
recorded as its own rename.

Every OLD must be tracked and present; no NEW may already be tracked or
exist on disk. The whole request is checked before anything moves, and
nothing overwrites. mv is not undone by `yot undo`; to reverse a rename,
run `yot mv NEW OLD`.

options:
  -n, --dry-run print 'would rename OLD -> NEW' per file; change nothing
      --soft    record the renames without touching the working tree (the
                files stay at OLD; status then shows NEW missing until
                you move them)
      --hard    move the files too (the default)
  -h, --help    show this help and exit

exit status:
  0  the files were renamed
  1  an OLD is not tracked or missing, a NEW is already tracked or on
     disk, or this is not a yot repository
  2  usage error (fewer than two operands, or an unknown option)

aliases: rename
)yot";


// An empty dir, the checkout root, is answered with no here. Callers that accept the root test for
// it themselves.
bool mvUnder(std::string_view path, std::string_view dir) {
  return !dir.empty() && pathUnderDir(path, dir);
}

// The paths must be sorted. Searching for "src/" with its slash skips names such as "src-old/a",
// which sort before it because '-' is less than '/', and lands on the first path beneath src if
// there is one.
bool mvTrackedUnder(const managed::ManagedSet& tracked, std::string_view dir) {
  if (dir.empty() || tracked.paths.empty()) return false;
  const std::string prefix = std::string(dir) + '/';
  auto it = std::lower_bound(tracked.paths.begin(), tracked.paths.end(), prefix);
  return it != tracked.paths.end() && mvUnder(*it, dir);
}

// "lib" and "a.c" give "lib/a.c". An empty dir gives just "a.c", since a leading slash would not
// be a valid tracked name.
std::string mvJoin(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  out.push_back('/');
  out.append(name);
  return out;
}

namespace {

constexpr std::string_view kVerb = "mv";

// "--hard" wins over "--soft" in either order.
struct MvArgs {
  std::vector<std::string_view> operands;
  bool soft = false, dry_run = false, help = false;
};
// The fault's word is read after parsing, while help is tested first, so "--help" beside an
// unknown option still prints the help.
struct MvParse {
  MvArgs args;
  ParseFault fault;  // an unknown option only
};

MvParse parseMvArgs(cli::Args args) {
  MvParse p;
  MvArgs& a = p.args;
  bool hard = false;
  const std::array<cli::FlagSpec, 4> specs{{
      {"--dry-run", "-n", &a.dry_run},
      {"--soft", std::nullopt, &a.soft},
      {"--hard", std::nullopt, &hard},
      {"--help", "-h", &a.help},
  }};
  cli::Collected c = cli::collectPositionals(args, specs);
  // Applied after the whole scan, which is why the order of the two flags does not matter.
  if (hard) a.soft = false;
  a.operands = std::move(c.paths);
  p.fault = unknownOf(c);
  return p;
}

// One rename, both names relative to the checkout root. It serves for single files and for whole
// directories.
struct MvPair {
  std::string old, new_;
};

struct MvResolved {
  std::optional<std::string> key;  // empty for the checkout root
  std::string_view refuse;         // the reason, when no key
};

// Turns an operand as typed into a root-relative key. Exactly one of key and refuse is meaningful:
// a present but empty key is the root, and no key means the reason is set.
MvResolved mvResolveKey(std::string_view root, std::string_view cwd, std::string_view operand,
                        bool root_allowed) {
  cli::Resolved r = cli::repoRelative(root, cwd, operand);
  switch (r.kind) {
    case cli::Resolved::Kind::outside: return {std::nullopt, "is outside the repository"};
    case cli::Resolved::Kind::root:
      if (root_allowed) return {std::string(), {}};
      return {std::nullopt, "is the repository root"};
    case cli::Resolved::Kind::key: break;
  }
  if (extras::isControlName(r.key)) return {std::nullopt, "is a yot control file and cannot be tracked"};
  return {std::move(r.key), {}};
}

std::string_view mvReason(const io::Error& e) {
  switch (e.kind) {
    case io::ErrorKind::permission_denied: return "permission denied";
    case io::ErrorKind::no_space: return "no space left on device";
    case io::ErrorKind::not_found: return "no such file or directory";
    case io::ErrorKind::read_only: return "read-only file system";
    default: return "input/output error";
  }
}

cli::Exit mvRefuse(cli::Writer& err, std::string_view operand, std::string_view reason) {
  err << "yot mv: '" << operand << "' " << reason << '\n';
  return cli::Exit::failure;
}

// A name that is already taken gets the same wording as in mvCheckDisk, so the user sees one
// message whichever step notices it.
void mvRenameFail(cli::Writer& err, const MvPair& p, const io::Error& e) {
  if (e.kind == io::ErrorKind::exists) {
    // Something appeared at the new name after the checks.
    err << "yot mv: '" << p.new_ << "' already exists on disk\n";
    return;
  }
  err << "yot mv: cannot move '" << p.old << "' to '" << p.new_ << "': " << mvReason(e) << '\n';
}

// Refused or not; the refusal is written.
bool mvCheckDisk(int root, const MvPair& p, cli::Writer& err) {
  // True means refused. The new name is tested before the old one, so when both are wrong the
  // message is about the new name.
  if (io::statBeneath(root, p.new_)) {
    err << "yot mv: '" << p.new_ << "' already exists on disk\n";
    return true;
  }
  if (!io::statBeneath(root, p.old)) {
    err << "yot mv: '" << p.old << "' is tracked but missing from the working tree\n";
    return true;
  }
  // Directories are not created on the way: the parent of the new name must already exist.
  if (!workfiles::parentExists(root, p.new_)) {
    err << "yot mv: cannot move into '" << p.new_.substr(0, p.new_.rfind('/')) << "': no such directory\n";
    return true;
  }
  return false;
}

// Moves back what moved, last first.
void mvUndoMoves(int root, const std::vector<const MvPair*>& moved, cli::Writer& err) {
  // Reverse order matters when a later move depended on an earlier one. A move that cannot be
  // undone is reported with the command to repair it, and the loop goes on with the rest.
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    const MvPair& p = **it;
    if (auto r = workfiles::renameNoReplace(root, p.new_, p.old); !r) {
      err << "yot mv: recorded nothing, but '" << p.old << "' is now at '" << p.new_
          << "' and could not be moved back: " << mvReason(r.error()) << '\n'
          << "move it back by hand: mv '" << p.new_ << "' '" << p.old << "'\n";
    }
  }
}

// "src/a.c" gives "a.c". Without a slash, rfind returns npos and adding 1 wraps to 0, so the whole
// path is returned.
std::string_view baseName(std::string_view path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

cli::Exit runMv(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  const MvParse parsed = parseMvArgs(args);
  const MvArgs& a = parsed.args;
  if (a.help) {
    s.out << kMvHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return cli::usageError(s.err, kVerb, cli::UsageKind::unknown_option, parsed.fault.word);
  if (a.operands.size() < 2) {
    s.err << "yot mv: at least two operands required: OLD... NEW|DIR\ntry 'yot mv --help'\n";
    return cli::Exit::usage;
  }

  auto root = cli::discoverRoot();
  if (!root) return cmd::reportNoCheckout(s.err);
  const int rd = root->dir.get();
  cli::Writer& err = s.err;
  auto cwd = cli::currentPathAlloc();
  // Operands are resolved against the current directory, so the command cannot go on without it.
  if (!cwd) return addFail(err, kVerb, {}, managed::Error::Storage);
  auto tracked = managed::ManagedSet::read(rd);
  if (!tracked) return addFail(err, kVerb, {}, tracked.error());

  std::vector<std::string> keys;
  for (size_t i = 0; i < a.operands.size(); ++i) {
    // Only the last operand may be the checkout root, as a destination; renaming the root itself
    // is refused.
    MvResolved r = mvResolveKey(root->abs, *cwd, a.operands[i], i + 1 == a.operands.size());
    if (!r.key) return mvRefuse(err, a.operands[i], r.refuse);
    keys.push_back(std::move(*r.key));
  }
  // A reference into keys, so nothing may be added to keys from here on.
  const std::string& dest = keys.back();
  // Moving into a directory is settled by the root, by more than two operands or by a tracked
  // prefix. The disk is asked only if none of these holds, so a directory known just to the
  // tracked set counts too.
  bool into = dest.empty() || keys.size() > 2 || mvTrackedUnder(*tracked, dest);
  if (!into)
    if (auto st = io::statBeneath(rd, dest); st && st->isDirectory()) into = true;
  // A destination typed with a trailing "/" names a directory, which must
  // exist: it never becomes a file of that name.
  if (!into && a.operands.back().ends_with('/')) return mvRefuse(err, a.operands.back(), "is not a directory");

  // files gets one pair for each tracked file to be recorded. dirs gets one pair for each
  // directory operand, so that the disk needs a single rename for the whole tree.
  std::vector<MvPair> files, dirs;
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    const std::string& old = keys[i];
    // Moving "src" into "lib" gives "lib/src"; with two operands and no such directory, the
    // destination is taken as the new name itself.
    std::string new_ = into ? mvJoin(dest, baseName(old)) : dest;
    if (tracked->contains(old)) {
      files.push_back({old, std::move(new_)});
    } else if (mvTrackedUnder(*tracked, old)) {
      // Walks the sorted run of paths beneath the directory and puts the new prefix in place of
      // the old one. With "src" going to "lib/src", "src/a.c" becomes "lib/src/a.c".
      const std::string prefix = old + '/';
      auto it = std::lower_bound(tracked->paths.begin(), tracked->paths.end(), prefix);
      for (; it != tracked->paths.end() && mvUnder(*it, old); ++it)
        files.push_back({*it, mvJoin(new_, std::string_view(*it).substr(prefix.size()))});
      dirs.push_back({old, std::move(new_)});
    } else {
      return mvRefuse(err, old, "is not tracked");
    }
  }

  // A checkout with a stored cone may not receive names outside it, even for --soft. Without a
  // cone this check is skipped.
  auto cone = update::readStoredCone(rd);
  if (!cone) return addFail(err, kVerb, {}, managed::Error::Storage);
  if (*cone)
    for (const MvPair& p : files)
      if (!(*cone)->covers(p.new_)) {
        err << "yot mv: '" << p.new_ << "' is outside this checkout's sparse cone\n"
            << "widen it with 'yot update --cone=" << p.new_ << "' or return to dense with 'yot update --dense'\n";
        return cli::Exit::failure;
      }
  for (const MvPair& p : files)
    if (tracked->contains(p.new_)) return mvRefuse(err, p.new_, "is already tracked");
  // A new name that only a join produced can still be a control name.
  for (const MvPair& p : files)
    if (extras::isControlName(p.new_)) return mvRefuse(err, p.new_, "is a yot control file and cannot be tracked");
  // Two pairs that arrive at one name would have the later move replace the
  // earlier one's file (or its record).
  {
    // Keys and values are views into the strings of files, which must not change while this map
    // lives. "mv a/x b/x dir" is caught here, as both arrive at "dir/x".
    std::unordered_map<std::string_view, std::string_view> seen;
    for (const MvPair& p : files) {
      auto [it, fresh] = seen.emplace(p.new_, p.old);
      if (!fresh) {
        err << "yot mv: '" << it->second << "' and '" << p.old << "' would both move to '" << p.new_ << "'\n";
        return cli::Exit::failure;
      }
    }
  }

  // True for a file that its directory's own rename carries along. Such files are still recorded
  // one by one, but must not be checked or moved again: once the directory has moved, their old
  // paths are gone.
  auto underMovedDir = [&](const MvPair& p) {
    for (const MvPair& d : dirs)
      if (mvUnder(p.old, d.old)) return true;
    return false;
  };
  // --soft leaves the disk alone, so whether the files are present is not checked either.
  if (!a.soft) {
    for (const MvPair& d : dirs)
      if (mvCheckDisk(rd, d, err)) return cli::Exit::failure;
    for (const MvPair& p : files)
      if (!underMovedDir(p) && mvCheckDisk(rd, p, err)) return cli::Exit::failure;
  }

  // Placed after the checks, so a dry run refuses what a real run with the same options would
  // refuse at this point.
  if (a.dry_run) {
    for (const MvPair& p : files) s.out << "would rename " << p.old << " -> " << p.new_ << '\n';
    return cli::Exit::ok;
  }

  // Holds pointers into files and dirs, neither of which grows after this. It stays empty for
  // --soft, and the undo calls below then do nothing.
  std::vector<const MvPair*> moved;
  if (!a.soft) {
    auto move = [&](const MvPair& p) {
      // A pair joins moved only once its rename has succeeded, so an undo touches just what was
      // really moved. The rename refuses to replace a file that appeared since the checks.
      if (auto r = workfiles::renameNoReplace(rd, p.old, p.new_); !r) {
        mvUndoMoves(rd, moved, err);
        mvRenameFail(err, p, r.error());
        return false;
      }
      moved.push_back(&p);
      return true;
    };
    for (const MvPair& d : dirs)
      if (!move(d)) return cli::Exit::failure;
    for (const MvPair& p : files)
      if (!underMovedDir(p) && !move(p)) return cli::Exit::failure;
  }

  Removals removals(*tracked);
  Additions additions(*tracked);
  // Renames do not touch the paths that the two batches judge by, so they
  // go straight into the set.
  managed::ManagedSet& next = *tracked;
  for (const MvPair& p : files) {
    // For each file the old name leaves the tracked set, the new one enters it, and the link
    // between them is recorded. If the insert fails, its error is passed on and recordRename is
    // not called.
    removals.remove(p.old);
    auto ins = additions.insert(p.new_);
    auto rec = ins ? next.recordRename(p.old, p.new_) : managed::Result<void>(std::unexpected(ins.error()));
    if (!rec) {
      mvUndoMoves(rd, moved, err);
      return addFail(err, kVerb, p.new_, rec.error());
    }
  }
  // Both batches go into the set before write is called. If the merge or the write fails, the
  // files on disk go back to their old names to match the record.
  removals.applyTo(next);
  auto merged = additions.mergeInto(next);
  auto written = merged ? next.write(rd) : managed::Result<void>(std::unexpected(merged.error()));
  if (!written) {
    mvUndoMoves(rd, moved, err);
    return addFail(err, kVerb, {}, written.error());
  }
  // Printed only after the set has been written, so a RENAME line stands for a rename that is on
  // record.
  for (const MvPair& p : files) s.out << "RENAME " << p.old << ' ' << p.new_ << '\n';
  return cli::Exit::ok;
}

}  // namespace yot::cmd::tracking
