// The verbs that act on the untracked sweep as a whole: extras lists the
// untracked files, clean deletes them, addremove tracks them and forgets
// the tracked files that are gone.
#include <array>
#include <span>

#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/tracking/verbs.hpp"
#include "settings/resolve.hpp"
#include "settings/settings.hpp"
#include "tracking/extras.hpp"
#include "text/ignore.hpp"
#include "tracking/loaders.hpp"
#include "tracking/workfiles.hpp"
#include "workspace/managed.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::tracking {

// What "yot addremove --help" and "yot help addremove" print.
extern const std::string_view kAddremoveHelp = R"yot(usage: yot addremove [--dry-run] [--dotfiles]

Reconcile the tracked set with the working tree in one pass: mark every
untracked file to include in your next check-in, and stop tracking every
file you deleted from disk. This is the set `yot extras` lists, added, plus
the tracked files now missing, removed — fossil and hg spell it `addremove`;
git spells it `add -A`.

addremove changes only what yot tracks; it never edits, creates, or deletes
a working file, and the next `yot commit` records the result. Each action is
reported, sorted and relative to the checkout root:

  ADDED <path>     a newly tracked file
  REMOVED <path>   a tracked file no longer on disk

A tracked file that is merely modified is left alone (content does not affect
membership), and yot's control files are never tracked. Names beginning with
a dot are skipped unless --dotfiles is given. With nothing to do, the output
is empty.

options:
  --dry-run     report what would change, one action per line; change nothing
  --dotfiles    also track names beginning with a dot (also settable with
                `yot settings dotfiles on`)
  -h, --help    show this help and exit

exit status:
  0  the tracked set was reconciled (with or without changes), or a --dry-run preview
  1  a path could not be tracked, or this is not a yot repository
  2  usage error (an unknown option or an unexpected argument)
)yot";

// What "yot clean --help" and "yot help clean" print.
extern const std::string_view kCleanHelp = R"yot(usage: yot clean [-n|--dry-run] [-f|--force] [--emptydirs] [--dotfiles]

Delete every file in the checkout that yot is not tracking — the same set
`yot extras` lists. This is destructive and cannot be undone: `yot undo` does
not recover a clean.

By default clean refuses and deletes nothing: it reports how many untracked
files would be deleted and stops. Pass --force to delete them, or --dry-run to
preview the exact list first. clean never prompts.

Files matching the `clean-glob` setting are the exception: the setting has
already declared them disposable, so they are deleted without --force and the
run says how many went. `keep-glob` wins over `clean-glob`, and --dry-run
still deletes nothing.

Tracked files and yot's control files are never touched, and names beginning
with a dot are left alone unless --dotfiles is given. Only files are deleted;
directories left empty stay unless --emptydirs is given, and a directory the
`empty-dirs` setting names is never removed.

options:
  -n, --dry-run list what would be deleted, one path per line; delete nothing
  -f, --force   delete the untracked files
      --emptydirs
                also remove the directories the deletions leave empty
      --dotfiles
                also consider names beginning with a dot (also settable
                with `yot settings dotfiles on`)
  -h, --help    show this help and exit

If both --dry-run and --force are given, --dry-run wins and nothing is deleted.

exit status:
  0  nothing to delete, a --dry-run preview, or every file deleted
  1  refused (no --force), a file could not be deleted, or not a yot repository
  2  usage error (an unknown option or an unexpected argument)
)yot";

// What "yot extras --help" and "yot help extras" print.
extern const std::string_view kExtrasHelp = R"yot(usage: yot extras [--dotfiles] [-h|--help]

List every file in the checkout that yot is not tracking — each on-disk file
under the checkout root that is neither a tracked file nor a yot control file.
Paths are shown relative to the checkout root, one per line, sorted. Files in
subdirectories are included; directories themselves are not. Symlinks are
listed but never followed. With nothing untracked, the output is empty.

Names beginning with a dot are not listed unless --dotfiles is given.

options:
      --dotfiles
                also list names beginning with a dot (also settable with
                `yot settings dotfiles on`)
  -h, --help    show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

using namespace yot::tracking;

namespace {

std::string_view noun(uint64_t n) { return n == 1 ? "file" : "files"; }

// For a fault that is set: any kind other than unknown_option is reported as an extra argument, so
// callers test the fault first.
cli::Exit usageOf(cli::Streams& s, std::string_view verb, const ParseFault& f) {
  return cli::usageError(s.err, verb,
                         f.kind == ParseFault::Kind::unknown_option ? cli::UsageKind::unknown_option
                                                                     : cli::UsageKind::extra_argument,
                         f.word);
}

// For verbs without operands: every word before "--" is matched against
// `specs` (an option may repeat); the first other word is the fault, an
// unknown option when it starts with "-" and has two bytes or more, else an
// unexpected argument; every word after "--" is an unexpected argument.
// Options after the fault still take effect, so that a help request
// anywhere before "--" is seen.
ParseFault parseSwitches(cli::Args args, std::span<const cli::FlagSpec> specs) {
  cli::FirstFault<ParseFault::Kind> fault;
  cli::scanOptions(args, specs, {.fault = fault});
  if (!fault) return {};
  return {*fault.kind, fault.word};
}

// What the three verbs hold once the common start succeeded.
struct Swept {
  // The fields are filled by position at the end of sweepCheckout, so their order there and here
  // must match.
  cli::Root root;
  // The set as read from disk. runAddremove keeps views into its paths and therefore edits a copy.
  managed::ManagedSet tracked;
  RepoConfig config;
  // The verbs build lists of views into these entries, so the Swept object must outlive every such
  // list.
  extras::Extras extras;
  std::optional<cone::Cone> cone;
  // Without a stored cone every path is covered.
  bool covered(std::string_view path) const { return !cone || cone->covers(path); }
};

// Locates the checkout, reads the tracked set, sweeps and reads the cone;
// a failure is written and gives the exit status.
std::expected<Swept, cli::Exit> sweepCheckout(cli::Streams& s, std::string_view verb, const cli::Ambient& ambient,
                                              bool dotfiles, bool with_clean) {
  // All the reading happens in this function, before a verb deletes or writes anything, so a
  // failure here leaves the checkout as it was.
  auto root = cli::discoverRoot();
  if (!root) return std::unexpected(cmd::reportNoCheckout(s.err));
  const int rd = root->dir.get();
  auto tracked = managed::ManagedSet::read(rd);
  if (!tracked) return std::unexpected(cmd::managedFail(s.err, verb, tracked.error()));
  auto listing = io::openAt(io::cwd, root->abs, io::read_only | io::directory | io::no_follow);
  if (!listing) return std::unexpected(sweepFail(s.err, verb, extras::Error::Storage));
  RepoConfig config = RepoConfig::load(rd);
  const SweepFilter sf = loadFilter(rd, ambient, config.ptr(), dotfiles, with_clean);
  // The tracked set goes in so that the sweep can tell untracked files from tracked ones. The cone
  // is not applied here; each verb drops the entries outside it.
  auto swept = extras::sweepIgnoring(listing->get(), *tracked, sf.filter());
  if (!swept) return std::unexpected(sweepFail(s.err, verb, swept.error()));
  auto cone = update::readStoredCone(rd);
  // A failed read must not pass for the absence of a cone, which would let a verb act on files
  // outside it.
  if (!cone) {
    s.err << "yot " << verb << ": cannot read tracked files: input/output error\n";
    return std::unexpected(cli::Exit::failure);
  }
  return Swept{std::move(*root), std::move(*tracked), std::move(config), std::move(*swept), std::move(*cone)};
}

}  // namespace

// ---- extras -------------------------------------------------------------------

namespace {

struct ExtrasArgs {
  bool help = false, dotfiles = false;
};
struct ExtrasParse {
  ExtrasArgs args;
  ParseFault fault;
};

// The specs point into p.args, and parseSwitches fills the flags even for words after a fault.
ExtrasParse parseExtrasArgs(cli::Args args) {
  ExtrasParse p;
  const std::array<cli::FlagSpec, 2> specs{{
      {"--dotfiles", std::nullopt, &p.args.dotfiles},
      {"--help", "-h", &p.args.help},
  }};
  p.fault = parseSwitches(args, specs);
  return p;
}

}  // namespace

cli::Exit runExtras(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const auto parsed = parseExtrasArgs(args);
  // Help is answered before the fault is looked at, so a line with both prints the help and exits
  // with 0.
  if (parsed.args.help) {
    s.out << kExtrasHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return usageOf(s, "extras", parsed.fault);
  auto w = sweepCheckout(s, "extras", ambient, parsed.args.dotfiles, false);
  if (!w) return w.error();
  for (const extras::Entry& e : w->extras.entries)
    if (w->covered(e.path)) s.out << e.path << '\n';
  return cli::Exit::ok;
}

// ---- clean --------------------------------------------------------------------

Selection selectClean(std::span<const extras::Entry> entries, const std::optional<cone::Cone>& cone,
                      const std::optional<ignore::Set>& keeps, const std::optional<ignore::Set>& cleans,
                      bool take_all) {
  // Each entry meets the cone, then the keep patterns, then the clean patterns. Take a.o, b.txt
  // and keep.o, with "*.o" to clean and "keep.o" to keep. Without take_all, a.o is selected,
  // by_glob is 1, refuse is 1 and kept is 1. With take_all, b.txt is selected too and refuse is 0.
  Selection sel;
  for (const extras::Entry& e : entries) {
    // A file outside the cone is left out of all the counts, so no message mentions it.
    if (cone && !cone->covers(e.path)) continue;
    // This test comes before take_all and the clean patterns, which is why even --force leaves a
    // kept file in place.
    if (keeps && keeps->matches(e.path)) {
      ++sel.kept;
      continue;
    }
    const bool by_glob = cleans && cleans->matches(e.path);
    if (take_all || by_glob) {
      sel.delete_.push_back(e.path);
      // Counted under take_all as well, so by_glob is a subset of the selection and not a separate
      // group.
      if (by_glob) ++sel.by_glob;
    } else {
      ++sel.refuse;
    }
  }
  return sel;
}

// The result is true when something failed, not when all went well. A failure is reported and the
// remaining paths are still tried.
bool cleanDelete(cli::Writer& err, int root, std::span<const std::string_view> paths) {
  bool failed = false;
  for (std::string_view p : paths) {
    if (auto r = workfiles::deleteFile(root, p); !r) {
      err << "yot clean: '" << p << "': could not delete: " << cmd::reasonOf(r.error()) << '\n';
      failed = true;
    }
  }
  return failed;
}

// Works upwards from each deleted file, so a directory that was empty before the run is not
// considered unless it lies on such a path. Call it after all the deletions, or files still to be
// deleted would keep their directory from being empty.
void pruneEmptied(int root, std::span<const std::string_view> deleted, std::string_view empty_dirs,
                  bool enabled) {
  if (!enabled) return;
  // The comparison is for the exact directory name: listing "build" protects "build" but not
  // "build/tmp".
  auto kept = [&](std::string_view dir) {
    ignore::PatternIter it{empty_dirs};
    while (auto token = it.next())
      if (*token == dir) return true;
    return false;
  };
  for (std::string_view p : deleted) {
    // For "a/b/c.txt" the slashes at 3 and 1 give "a/b" and then "a", and the next search finds
    // none. Stopping at slash 0 avoids an empty directory name and keeps slash - 1 from wrapping.
    for (size_t slash = p.rfind('/'); slash != std::string_view::npos && slash > 0; slash = p.rfind('/', slash - 1)) {
      const std::string_view dir = p.substr(0, slash);
      // A directory that stays keeps its parents from being empty, so there is no point in
      // climbing further.
      if (kept(dir) || !workfiles::removeEmptyDir(root, dir)) break;
    }
  }
}

void noteCleaned(cli::Writer& err, uint64_t n) {
  if (n > 0) err << "note: " << n << " untracked " << noun(n) << " deleted by clean-glob\n";
}

void noteKept(cli::Writer& err, uint64_t n) {
  if (n > 0) err << "note: " << n << " untracked " << noun(n) << " kept by keep-glob and not deleted\n";
}

// Returns the failure status so that the caller can end with this call. The number is that of the
// files left alone, not those that a clean pattern already selected.
cli::Exit cleanRefuse(cli::Writer& err, uint64_t n) {
  err << "yot clean: " << n << " untracked " << noun(n) << " would be deleted; refusing without --force\n"
      << "run 'yot clean --dry-run' to preview, or 'yot clean --force' to delete\n";
  return cli::Exit::failure;
}

namespace {

struct CleanArgs {
  bool dry_run = false, force = false, emptydirs = false, dotfiles = false, help = false;
};
struct CleanParse {
  CleanArgs args;
  ParseFault fault;
};

CleanParse parseCleanArgs(cli::Args args) {
  CleanParse p;
  CleanArgs& a = p.args;
  const std::array<cli::FlagSpec, 5> specs{{
      {"--dry-run", "-n", &a.dry_run},
      {"--force", "-f", &a.force},
      {"--emptydirs", std::nullopt, &a.emptydirs},
      {"--dotfiles", std::nullopt, &a.dotfiles},
      {"--help", "-h", &a.help},
  }};
  p.fault = parseSwitches(args, specs);
  return p;
}

}  // namespace

// There are three outcomes after the selection: a preview that deletes nothing, a refusal that
// still deletes the clean-glob files, and a full deletion.
cli::Exit runClean(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const auto parsed = parseCleanArgs(args);
  const CleanArgs& a = parsed.args;
  if (a.help) {
    s.out << kCleanHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return usageOf(s, "clean", parsed.fault);
  // The last argument is false, unlike in runAddremove, because the clean patterns are applied in
  // selectClean, which also has to count their matches.
  auto w = sweepCheckout(s, "clean", ambient, a.dotfiles, false);
  if (!w) return w.error();
  const int rd = w->root.dir.get();
  const logstore::Config* config = w->config.ptr();
  const auto keeps = loadKeeps(rd, ambient, config);
  const auto cleans = loadCleans(rd, ambient, config);
  // Held in a string of its own, since pruneEmptied takes a view of it.
  const std::string empty_dirs = yot::settings::localSetting(rd, ambient, config, yot::settings::Setting::empty_dirs).value;

  // A dry run selects as --force does, so the preview lists the same files that --force would
  // delete.
  const Selection sel = selectClean(w->extras.entries, w->cone, keeps, cleans, a.dry_run || a.force);
  // Handled before any deletion, which is what makes --dry-run win over --force. Kept files are
  // noted on the error stream, so the list on standard output holds nothing but paths.
  if (a.dry_run) {
    for (std::string_view p : sel.delete_) s.out << p << '\n';
    noteKept(s.err, sel.kept);
    return cli::Exit::ok;
  }
  // Reached without --force when some file matches no clean pattern. With two files matched by
  // clean-glob and three others, the two are deleted and noted, the three are refused, and the
  // exit status is 1 even if both deletions worked.
  if (sel.refuse > 0) {
    const bool failed = cleanDelete(s.err, rd, sel.delete_);
    noteCleaned(s.err, sel.by_glob);
    noteKept(s.err, sel.kept);
    // Directories are pruned only if every deletion succeeded.
    pruneEmptied(rd, sel.delete_, empty_dirs, a.emptydirs && !failed);
    return cleanRefuse(s.err, sel.refuse);
  }
  // Stands before the test for an empty selection, so the user hears about kept files even when
  // there is nothing to delete.
  noteKept(s.err, sel.kept);
  if (sel.delete_.empty()) return cli::Exit::ok;
  // Here nothing was refused: either --force was given or every file in the selection matched a
  // clean pattern.
  const bool failed = cleanDelete(s.err, rd, sel.delete_);
  noteCleaned(s.err, sel.by_glob);
  pruneEmptied(rd, sel.delete_, empty_dirs, a.emptydirs && !failed);
  return failed ? cli::Exit::failure : cli::Exit::ok;
}

// ---- addremove ----------------------------------------------------------------

cli::Exit addremoveFail(cli::Writer& err, std::string_view path, managed::Error e) {
  err << "yot addremove: ";
  switch (e) {
    case managed::Error::TooLong: err << "'" << path << "': path is too long to track\n"; break;
    case managed::Error::Corrupt: err << "cannot update tracked files: .yot-checkout is corrupt\n"; break;
    case managed::Error::Storage: err << "cannot update tracked files: input/output error\n"; break;
    default: err << "too many tracked files\n"; break;
  }
  return cli::Exit::failure;
}

namespace {

struct AddremoveArgs {
  bool dry_run = false, dotfiles = false, help = false;
};
struct AddremoveParse {
  AddremoveArgs args;
  ParseFault fault;
};

AddremoveParse parseAddremoveArgs(cli::Args args) {
  AddremoveParse p;
  AddremoveArgs& a = p.args;
  const std::array<cli::FlagSpec, 3> specs{{
      {"--dry-run", std::nullopt, &a.dry_run},
      {"--dotfiles", std::nullopt, &a.dotfiles},
      {"--help", "-h", &a.help},
  }};
  p.fault = parseSwitches(args, specs);
  return p;
}

}  // namespace

// Both lists are complete before the set is written, and the rows are printed after that. A dry
// run skips only the write, so its rows are those of a real run.
cli::Exit runAddremove(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const auto parsed = parseAddremoveArgs(args);
  const AddremoveArgs& a = parsed.args;
  if (a.help) {
    s.out << kAddremoveHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return usageOf(s, "addremove", parsed.fault);
  auto w = sweepCheckout(s, "addremove", ambient, a.dotfiles, true);
  if (!w) return w.error();
  const int rd = w->root.dir.get();

  // Missing: nothing at the path, something on the way that is no
  // directory, or a directory in the file's place (whose files the sweep
  // offers as additions). Any other failure says nothing about the file,
  // and taking it for missing would have the next commit record a deletion.
  Removals removals(w->tracked);
  // Views into w->tracked.paths, which must stay unchanged until the rows are printed.
  std::vector<std::string_view> missing;
  for (const std::string& p : w->tracked.paths) {
    auto st = io::statBeneath(rd, p);
    // If the tracked file "a" is now a directory holding "a/b", then "a" is listed as missing
    // here, and the sweep offers "a/b" as an addition.
    if (st && st->isDirectory()) {
      missing.push_back(p);
      continue;
    }
    // Anything else that exists counts as present; whether its content changed does not matter for
    // membership.
    if (st) continue;
    // This return comes before anything is written, so one unreadable path leaves the tracked set
    // as it was.
    if (!workfiles::absent(st.error())) {
      s.err << "yot addremove: cannot read the checkout: input/output error\n";
      return cli::Exit::failure;
    }
    missing.push_back(p);
  }

  Additions additions(w->tracked);
  std::vector<std::string_view> added;
  bool ok = true;
  for (const extras::Entry& e : w->extras.entries) {
    // Files outside the cone are passed over without a message.
    if (!w->covered(e.path)) continue;
    // A skipped symlink is reported but does not affect the exit status.
    if (e.is_symlink) {
      s.err << "yot addremove: skipped '" << e.path << "': symlink (not versioned in 0.1.0)\n";
      continue;
    }
    auto ins = additions.insert(e.path);
    if (!ins) {
      // One refused path does not stop the others: they are still added and saved, and the verb
      // exits with 1 at the end.
      addremoveFail(s.err, e.path, ins.error());
      ok = false;
    } else if (*ins) {
      added.push_back(e.path);
    }
  }
  // Every path here came from the tracked set, so the result of remove needs no check.
  for (std::string_view p : missing) removals.remove(p);

  // With nothing to add or remove the stored set is not rewritten.
  if ((!added.empty() || !missing.empty()) && !a.dry_run) {
    // The rows are views into the sweep and the set read at the start: the
    // set written is a copy.
    managed::ManagedSet next = w->tracked;
    // The removals go first, so the additions are merged into a set that no longer holds the
    // missing paths, such as a file "a" replaced by "a/b".
    removals.applyTo(next);
    auto merged = additions.mergeInto(next);
    if (!merged) return addremoveFail(s.err, {}, merged.error());
    // A failed merge or write returns before any row is printed, so outside a dry run the ADDED
    // and REMOVED rows describe a set that was written.
    if (auto wr = next.write(rd); !wr) return addremoveFail(s.err, {}, wr.error());
  }
  for (std::string_view p : added) s.out << "ADDED " << p << '\n';
  for (std::string_view p : missing) s.out << "REMOVED " << p << '\n';
  return ok ? cli::Exit::ok : cli::Exit::failure;
}

}  // namespace yot::cmd::tracking
