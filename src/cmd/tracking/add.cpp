// The add verb: marks working files as tracked.
#include <array>
#include <unordered_set>

#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/tracking/verbs.hpp"
#include "tracking/extras.hpp"
#include "tracking/loaders.hpp"
#include "workspace/managed.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::tracking {

// What "yot add --help" and "yot help add" print.
extern const std::string_view kAddHelp = R"yot(usage: yot add [-n|--dry-run] [-q|--quiet] [-f|--force] [--dotfiles]
           [--] <path>...

Mark one or more working-tree files as managed, so they are included in
your next check-in. yot has no staging area: `add` records only *which*
files to track — their contents are read from the working tree when you
run `yot commit`, not now. Re-adding an already-tracked file does nothing.

Files stay tracked until `yot rm` forgets them. You can add files before
the first check-in (the default branch 'trunk' is unborn until then).

Naming a directory adds every untracked file beneath it, recursively;
`yot add .` adds the whole tree. yot's control files are never added, and
names beginning with a dot are skipped unless --dotfiles is given (naming
one directly always adds it).

options:
  -n, --dry-run   show what would be added; change nothing
  -q, --quiet     do not print the added files
  -f, --force     add a file named directly even when ignore-glob
                  matches it (a directory expansion always skips those)
      --dotfiles  a directory expansion also takes names beginning with a
                  dot (also settable with `yot settings dotfiles on`)
  -h, --help      show this help and exit

exit status:
  0  all named files are now tracked (or already were)
  1  a file could not be added (missing, not a regular file, outside the
     repo), or this is not a yot repository
  2  usage error (no files given, or an unknown option)
)yot";

using namespace yot::tracking;

// Shared with rm and mv, whose parsers report the same fault.
ParseFault unknownOf(const cli::Collected& c) {
  // A default ParseFault stands for no fault; runAdd tests the result as a condition.
  if (!c.unknown_option) return {};
  return {ParseFault::Kind::unknown_option, *c.unknown_option};
}

// True for paths strictly beneath `dir`, and for every path when there is none. With "src",
// "src/a" passes (5 bytes > 4, and byte 3 is '/'), while "src" is too short and "srcx/a" has an
// 'x' at byte 3. The size test comes first because it makes the index valid.
bool pathUnderDir(std::string_view path, std::optional<std::string_view> dir) {
  if (!dir) return true;
  return path.size() > dir->size() + 1 && path[dir->size()] == '/' && path.starts_with(*dir);
}

// Tells whether `dir` itself has a component beginning with a dot, which an ordinary sweep would
// pass over. ".config" and "a/.b" need the exemption, "a.b" does not; nor does the whole checkout,
// or a sweep that shows dot names already.
bool needsDotExempt(bool show_dotfiles, std::optional<std::string_view> dir) {
  if (show_dotfiles || !dir) return false;
  return dir->starts_with('.') || dir->find("/.") != std::string_view::npos;
}

// Returns failure whatever the error, so callers can report and return in one step. `path` is
// printed for TooLong alone; callers without a path pass an empty one. Errors without a case of
// their own share the input/output text.
cli::Exit addFail(cli::Writer& err, std::string_view verb, std::string_view path, managed::Error e) {
  err << "yot " << verb;
  switch (e) {
    case managed::Error::Corrupt: err << ": cannot read tracked files: .yot-checkout is corrupt\n"; break;
    case managed::Error::TooLong: err << ": '" << path << "': path is too long to track\n"; break;
    case managed::Error::TooMany: err << ": too many tracked files\n"; break;
    default: err << ": cannot update tracked files: input/output error\n"; break;
  }
  return cli::Exit::failure;
}

// Opens the root anew for each sweep and holds the descriptor until the sweep returns. With
// no_follow a root replaced by a link is refused, and any failure to open is reported as Storage.
std::expected<extras::Extras, extras::Error> sweepRootNow(const std::string& root_abs,
                                                          const managed::ManagedSet& tracked,
                                                          const extras::Filter& filter) {
  auto listing = io::openAt(io::cwd, root_abs, io::read_only | io::directory | io::no_follow);
  if (!listing) return std::unexpected(extras::Error::Storage);
  return extras::sweepIgnoring(listing->get(), tracked, filter);
}

// The first success fills `cache` and later calls return it without looking at `tracked` or
// `filter`, so a cache must be used with the same two throughout. A failed sweep is not stored,
// and the next call tries again. The pointer refers into `cache` and is good only while that is
// left in place.
std::expected<const extras::Extras*, extras::Error> sweepRootOnce(const std::string& root_abs,
                                                                  const managed::ManagedSet& tracked,
                                                                  const extras::Filter& filter,
                                                                  std::optional<extras::Extras>& cache) {
  if (!cache) {
    auto swept = sweepRootNow(root_abs, tracked, filter);
    if (!swept) return std::unexpected(swept.error());
    cache = std::move(*swept);
  }
  return &*cache;
}

bool Additions::contains(std::string_view path) const {
  return base_.contains(path) || added_.contains(std::string(path));
}

// Gives true for a new path, false for one already tracked or pending, and an error for one that
// cannot be taken. All tests run before added_ and bytes_ change, so a refused path leaves no
// trace.
managed::Result<bool> Additions::insert(std::string_view path) {
  if (path.size() > managed::kMaxPath) return std::unexpected(managed::Error::TooLong);
  if (path.find('\0') != std::string_view::npos) return std::unexpected(managed::Error::InvalidPath);
  // Tested before the limits, so naming a tracked path again succeeds even when the set is full.
  if (contains(path)) return false;
  // Both limits count the stored set and the pending paths together, so too many are refused here
  // and not first at the merge. A path costs its length plus 2: "a/b" adds 5 to bytes_, which must
  // match the sum tested here.
  if (base_.paths.size() + added_.size() >= managed::kMaxCount ||
      base_.bytes + bytes_ + 2 + path.size() > managed::kMaxBytes)
    return std::unexpected(managed::Error::TooMany);
  added_.emplace(path);
  bytes_ += 2 + path.size();
  return true;
}

// Passes all pending paths to `set` in one call. The views point into the strings of added_, which
// is left unchanged, so runAdd can still print its size afterwards.
managed::Result<size_t> Additions::mergeInto(managed::ManagedSet& set) const {
  std::vector<std::string_view> paths(added_.begin(), added_.end());
  return set.insertAll(std::span<const std::string_view>(paths));
}

namespace {

constexpr std::string_view kVerb = "add";

struct AddArgs {
  std::vector<std::string_view> paths;
  bool dry_run = false, quiet = false, force = false, dotfiles = false, help = false;
};
struct AddParse {
  AddArgs args;
  ParseFault fault;  // an unknown option only
};

AddParse parseAddArgs(cli::Args args) {
  AddParse p;
  AddArgs& a = p.args;
  // The specs hold pointers into `p`, and collectPositionals sets the flags through them, so `p`
  // has to stay where it is until that call is done.
  const std::array<cli::FlagSpec, 5> specs{{
      {"--dry-run", "-n", &a.dry_run},
      {"--quiet", "-q", &a.quiet},
      {"--force", "-f", &a.force},
      {"--dotfiles", std::nullopt, &a.dotfiles},
      {"--help", "-h", &a.help},
  }};
  cli::Collected c = cli::collectPositionals(args, specs);
  a.paths = std::move(c.paths);
  p.fault = unknownOf(c);
  return p;
}

// What classifyPath found out about one operand. It prints nothing itself; `one` turns the kind
// into a message and a success or failure.
struct Outcome {
  enum class Kind : uint8_t {
    added, already_tracked, no_such_file, through_symlink, directory, not_regular, symlink, outside_root,
    outside_cone, control_file, ignored, insert_error,
  } kind;
  std::string key;  // the repository-relative path, where the outcome has one
  managed::Error error = managed::Error::Storage;  // for insert_error
  bool root = false;  // directory: the checkout root itself
};

// The state shared by all operands of one run. It refers to locals of runAdd and must not outlive
// them. `tracked` stays as it was read while new paths gather in `additions`, which is why one
// cached sweep can serve several directories.
struct AddRun {
  const AddArgs& a;
  cli::Streams& s;
  const cli::Root& root;
  const std::string& cwd;
  const managed::ManagedSet& tracked;
  Additions& additions;
  const std::optional<cone::Cone>& cone;
  const SweepFilter& filter;
  const std::optional<ignore::Set>& ignores;
  std::optional<extras::Extras> cached;
  size_t skipped = 0;           // operands and swept files that failed
  bool skipped_swept = false;   // a directory's expansion passed one over

  bool hiddenRoot(std::string_view key) const {
    for (unsigned i = 0; i < filter.roots_len; ++i)
      if (filter.roots[i] == key) return true;
    return false;
  }

  // Sorts an operand into an Outcome and, despite its name, also inserts it when it is a regular
  // file that passes every test. Tests on the path alone come first, then the file's type, then
  // cone and ignore rules; the insertion is last, so a refused operand never enters `additions`.
  Outcome classifyPath(std::string_view operand) {
    using K = Outcome::Kind;
    cli::Resolved r = cli::repoRelative(root.abs, cwd, operand);
    // The root has no relative key, so a flag marks it and `one` expands the whole checkout.
    if (r.kind == cli::Resolved::Kind::root) return {K::directory, {}, {}, true};
    if (r.kind == cli::Resolved::Kind::outside) return {K::outside_root, {}};
    std::string key = std::move(r.key);
    if (key.size() > managed::kMaxPath) return {K::insert_error, std::move(key), managed::Error::TooLong};
    // Decided before the disk is looked at, so a control name is refused whether or not it exists.
    if (extras::isControlName(key) || hiddenRoot(key)) return {K::control_file, std::move(key)};
    auto st = io::statBeneath(root.dir.get(), key);
    if (!st) {
      // A directory on the way that is a link is never followed.
      if (st.error().kind == io::ErrorKind::symlink) return {K::through_symlink, std::move(key)};
      return {K::no_such_file, std::move(key)};
    }
    if (st->isDirectory()) {
      // A directory is refused only when the cone does not reach into its subtree; it may lie
      // partly outside, and expand then tests each file with covers.
      if (cone && !cone->intersectsSubtree(key)) return {K::outside_cone, std::move(key)};
      return {K::directory, std::move(key)};
    }
    if (st->isSymlink()) return {K::symlink, std::move(key)};
    if (!st->isRegular()) return {K::not_regular, std::move(key)};
    if (cone && !cone->covers(key)) return {K::outside_cone, std::move(key)};
    // Comes before the insertion, so a file that is already tracked but matches is reported as
    // ignored too. With --force there is no set and the test is skipped.
    if (ignores && ignores->matches(key)) return {K::ignored, std::move(key)};
    auto ins = additions.insert(key);
    if (!ins) return {K::insert_error, std::move(key), ins.error()};
    if (!*ins) return {K::already_tracked, std::move(key)};
    return {K::added, std::move(key)};
  }

  // Rows are printed as paths are taken up, before runAdd writes the set, so an error from that
  // write follows rows already shown.
  void row(std::string_view key) {
    if (a.quiet) return;
    s.out << (a.dry_run ? "would add" : "ADDED ") << ' ' << key << '\n';
  }

  // Adds the swept files beneath `dir` (none: the whole checkout); false
  // when one of them failed.
  bool expand(std::optional<std::string_view> dir) {
    // Owns a sweep made for this call alone; `swept` points either here or into `cached`.
    std::optional<extras::Extras> fresh;
    const extras::Extras* swept = nullptr;
    // An exempting sweep depends on `dir`, so it is neither taken from the cache nor put there.
    // `yot add .config` goes this way, `yot add src` shares the cached sweep.
    if (needsDotExempt(filter.show_dotfiles, dir)) {
      extras::Filter f = filter.filter();
      f.dot_exempt = dir;
      auto r = sweepRootNow(root.abs, tracked, f);
      if (!r) {
        sweepFail(s.err, kVerb, r.error());
        return false;
      }
      fresh = std::move(*r);
      swept = &*fresh;
    } else {
      auto r = sweepRootOnce(root.abs, tracked, filter.filter(), cached);
      if (!r) {
        sweepFail(s.err, kVerb, r.error());
        return false;
      }
      swept = *r;
    }
    bool ok = true;
    for (const extras::Entry& e : swept->entries) {
      // The sweep covers the whole checkout, so entries elsewhere are dropped here; like those
      // outside the cone, they are passed over without a word.
      if (!pathUnderDir(e.path, dir)) continue;
      if (cone && !cone->covers(e.path)) continue;
      // A link met in an expansion is noted and leaves `ok` true, whereas one named directly makes
      // the command fail.
      if (e.is_symlink) {
        if (!a.quiet) s.err << "yot add: skipped '" << e.path << "': symlink (not versioned in 0.1.0)\n";
        continue;
      }
      // Overlapping operands meet here: after `yot add src src/lib` has taken src, the files of
      // src/lib give false and get no second row.
      auto ins = additions.insert(e.path);
      // One bad file does not end the expansion; it is reported and counted, and the rest are
      // still tried.
      if (!ins) {
        addFail(s.err, kVerb, e.path, ins.error());
        ++skipped;
        skipped_swept = true;
        ok = false;
      } else if (*ins) {
        row(e.path);
      }
    }
    return ok;
  }

  // Acts on one operand; false when it failed.
  bool one(std::string_view operand) {
    using K = Outcome::Kind;
    Outcome o = classifyPath(operand);
    cli::Writer& err = s.err;
    // An ignored or already tracked file counts as success, so it does not change the exit status.
    // Messages use the operand as typed where the key may be empty.
    switch (o.kind) {
      case K::added: row(o.key); return true;
      case K::already_tracked:
        if (!a.quiet) err << "yot add: '" << o.key << "' is already tracked\n";
        return true;
      case K::ignored:
        if (!a.quiet) err << "yot add: '" << o.key << "' matches ignore-glob; use --force to add it\n";
        return true;
      case K::no_such_file: err << "yot add: '" << operand << "': no such file\n"; return false;
      case K::through_symlink:
        err << "yot add: '" << operand << "': the path leads through a symbolic link\n";
        return false;
      case K::not_regular: err << "yot add: '" << operand << "' is not a regular file\n"; return false;
      case K::symlink: err << "yot add: '" << operand << "': symlink (not versioned in 0.1.0)\n"; return false;
      case K::outside_root: err << "yot add: '" << operand << "' is outside the repository\n"; return false;
      case K::outside_cone:
        err << "yot add: '" << o.key << "' is outside this checkout's sparse cone\n"
            << "widen it with 'yot update --cone=" << o.key << "' or return to dense with 'yot update --dense'\n";
        return false;
      case K::control_file:
        err << "yot add: '" << operand << "' is a yot control file and cannot be tracked\n";
        return false;
      case K::insert_error: addFail(err, kVerb, operand, o.error); return false;
      case K::directory:
        // The view refers to o.key, and `o` lives until expand returns.
        return expand(o.root ? std::nullopt : std::optional<std::string_view>(o.key));
    }
    return false;
  }
};

}  // namespace

// Works in two stages: operands gather in `additions` while the stored set stays untouched, then
// one merge and one write save them. Help is answered first, ahead of any fault in the words and
// outside a checkout too.
cli::Exit runAdd(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const AddParse parsed = parseAddArgs(args);
  const AddArgs& a = parsed.args;
  if (a.help) {
    s.out << kAddHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return cli::usageError(s.err, kVerb, cli::UsageKind::unknown_option, parsed.fault.word);
  if (a.paths.empty()) return cli::usageError(s.err, kVerb, cli::UsageKind::no_paths);

  auto root = cli::discoverRoot();
  if (!root) return cmd::reportNoCheckout(s.err);
  const int rd = root->dir.get();
  auto cwd = cli::currentPathAlloc();
  if (!cwd) return addFail(s.err, kVerb, {}, managed::Error::Storage);
  auto tracked = managed::ManagedSet::read(rd);
  if (!tracked) return addFail(s.err, kVerb, {}, tracked.error());
  auto cone = update::readStoredCone(rd);
  if (!cone) return addFail(s.err, kVerb, {}, managed::Error::Storage);

  RepoConfig config = RepoConfig::load(rd);
  const SweepFilter filter = loadFilter(rd, ambient, config.ptr(), a.dotfiles, true);
  std::optional<ignore::Set> ignores;
  // --force leaves the set empty, which affects files named directly; the sweep filter above is
  // loaded either way, so directory expansions do not change.
  if (!a.force) ignores = loadIgnores(rd, ambient, config.ptr(), false);

  Additions additions(*tracked);
  AddRun run{a, s, *root, *cwd, *tracked, additions, *cone, filter, ignores, std::nullopt};
  bool ok = true;
  for (std::string_view operand : a.paths) {
    // expand counts its failed files itself, so an operand adds one only when nothing was counted.
    // A directory with two failed files raises `skipped` by 2, a missing file by 1.
    const size_t before = run.skipped;
    if (!run.one(operand)) {
      ok = false;
      if (run.skipped == before) ++run.skipped;
    }
  }
  // Cleared when the merge or the write fails, so that the summary below does not claim files as
  // added that were not saved.
  bool written = true;

  // A failed operand does not hold back the good ones, which are still saved. A dry run has made
  // the same insertions, so duplicates and limits show as they would in earnest, but stops short
  // of the merge. With nothing new the file is left alone.
  if (additions.size() > 0 && !a.dry_run) {
    if (auto m = additions.mergeInto(*tracked); !m) {
      addFail(s.err, kVerb, {}, m.error());
      ok = written = false;
    } else if (auto w = tracked->write(rd); !w) {
      addFail(s.err, kVerb, {}, w.error());
      ok = written = false;
    }
  }
  // A directory whose files were added but for some is summed up, so that
  // the failure is not lost among the rows.
  if (run.skipped_swept && written)
    s.err << "yot add: " << (a.dry_run ? "would add " : "added ") << additions.size() << ", skipped " << run.skipped
          << "\n";
  // A failure of any operand gives the failure status, even when other files were added.
  return ok ? cli::Exit::ok : cli::Exit::failure;
}

}  // namespace yot::cmd::tracking
