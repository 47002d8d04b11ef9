// The verbs that act on the untracked sweep as a whole: extras lists the
// untracked files, clean deletes them, addremove tracks them and forgets
// the tracked files that are gone.
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cli/tracking_args.hpp"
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

using namespace yot::tracking;

namespace {

std::string_view noun(uint64_t n) { return n == 1 ? "file" : "files"; }

cli::Exit usageOf(cli::Streams& s, std::string_view verb, const cli::ParseFault& f) {
  return cli::usageError(s.err, verb,
                         f.kind == cli::ParseFault::Kind::unknown_option ? cli::UsageKind::unknown_option
                                                                         : cli::UsageKind::extra_argument,
                         f.word);
}

// What the three verbs hold once the common start succeeded.
struct Swept {
  cli::Root root;
  managed::ManagedSet tracked;
  RepoConfig config;
  extras::Extras extras;
  std::optional<cone::Cone> cone;
  bool covered(std::string_view path) const { return !cone || cone->covers(path); }
};

// Locates the checkout, reads the tracked set, sweeps and reads the cone;
// a failure is written and gives the exit status.
std::expected<Swept, cli::Exit> sweepCheckout(cli::Streams& s, std::string_view verb, const cli::Ambient& ambient,
                                              bool dotfiles, bool with_clean) {
  auto root = cli::discoverRoot();
  if (!root) return std::unexpected(cmd::reportNoCheckout(s.err));
  const int rd = root->dir.get();
  auto tracked = managed::ManagedSet::read(rd);
  if (!tracked) return std::unexpected(cmd::managedFail(s.err, verb, tracked.error()));
  auto listing = io::openAt(io::cwd, root->abs, io::read_only | io::directory | io::no_follow);
  if (!listing) return std::unexpected(sweepFail(s.err, verb, extras::Error::Storage));
  RepoConfig config = RepoConfig::load(rd);
  const SweepFilter sf = loadFilter(rd, ambient, config.ptr(), dotfiles, with_clean);
  auto swept = extras::sweepIgnoring(listing->get(), *tracked, sf.filter());
  if (!swept) return std::unexpected(sweepFail(s.err, verb, swept.error()));
  auto cone = update::readStoredCone(rd);
  if (!cone) {
    s.err << "yot " << verb << ": cannot read tracked files: input/output error\n";
    return std::unexpected(cli::Exit::failure);
  }
  return Swept{std::move(*root), std::move(*tracked), std::move(config), std::move(*swept), std::move(*cone)};
}

}  // namespace

// ---- extras -------------------------------------------------------------------

cli::Exit runExtras(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const auto parsed = cli::parseExtrasArgs(args);
  if (parsed.args.help) {
    s.out << cli::verbHelp(cli::Verb::extras);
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
  Selection sel;
  for (const extras::Entry& e : entries) {
    if (cone && !cone->covers(e.path)) continue;
    if (keeps && keeps->matches(e.path)) {
      ++sel.kept;
      continue;
    }
    const bool by_glob = cleans && cleans->matches(e.path);
    if (take_all || by_glob) {
      sel.delete_.push_back(e.path);
      if (by_glob) ++sel.by_glob;
    } else {
      ++sel.refuse;
    }
  }
  return sel;
}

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

void pruneEmptied(int root, std::span<const std::string_view> deleted, std::string_view empty_dirs,
                  bool enabled) {
  if (!enabled) return;
  auto kept = [&](std::string_view dir) {
    ignore::PatternIter it{empty_dirs};
    while (auto token = it.next())
      if (*token == dir) return true;
    return false;
  };
  for (std::string_view p : deleted) {
    for (size_t slash = p.rfind('/'); slash != std::string_view::npos && slash > 0; slash = p.rfind('/', slash - 1)) {
      const std::string_view dir = p.substr(0, slash);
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

cli::Exit cleanRefuse(cli::Writer& err, uint64_t n) {
  err << "yot clean: " << n << " untracked " << noun(n) << " would be deleted; refusing without --force\n"
      << "run 'yot clean --dry-run' to preview, or 'yot clean --force' to delete\n";
  return cli::Exit::failure;
}

cli::Exit runClean(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const auto parsed = cli::parseCleanArgs(args);
  const cli::CleanArgs& a = parsed.args;
  if (a.help) {
    s.out << cli::verbHelp(cli::Verb::clean);
    return cli::Exit::ok;
  }
  if (parsed.fault) return usageOf(s, "clean", parsed.fault);
  auto w = sweepCheckout(s, "clean", ambient, a.dotfiles, false);
  if (!w) return w.error();
  const int rd = w->root.dir.get();
  const logstore::Config* config = w->config.ptr();
  const auto keeps = loadKeeps(rd, ambient, config);
  const auto cleans = loadCleans(rd, ambient, config);
  const std::string empty_dirs = yot::settings::localSetting(rd, ambient, config, yot::settings::Setting::empty_dirs).value;

  const Selection sel = selectClean(w->extras.entries, w->cone, keeps, cleans, a.dry_run || a.force);
  if (a.dry_run) {
    for (std::string_view p : sel.delete_) s.out << p << '\n';
    noteKept(s.err, sel.kept);
    return cli::Exit::ok;
  }
  if (sel.refuse > 0) {
    const bool failed = cleanDelete(s.err, rd, sel.delete_);
    noteCleaned(s.err, sel.by_glob);
    noteKept(s.err, sel.kept);
    pruneEmptied(rd, sel.delete_, empty_dirs, a.emptydirs && !failed);
    return cleanRefuse(s.err, sel.refuse);
  }
  noteKept(s.err, sel.kept);
  if (sel.delete_.empty()) return cli::Exit::ok;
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

cli::Exit runAddremove(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const auto parsed = cli::parseAddremoveArgs(args);
  const cli::AddremoveArgs& a = parsed.args;
  if (a.help) {
    s.out << cli::verbHelp(cli::Verb::addremove);
    return cli::Exit::ok;
  }
  if (parsed.fault) return usageOf(s, "addremove", parsed.fault);
  auto w = sweepCheckout(s, "addremove", ambient, a.dotfiles, true);
  if (!w) return w.error();
  const int rd = w->root.dir.get();

  // Missing: nothing at the path, or something on the way that is no
  // directory. Any other failure says nothing about the file, and taking
  // it for missing would have the next commit record a deletion.
  Removals removals(w->tracked);
  std::vector<std::string_view> missing;
  for (const std::string& p : w->tracked.paths) {
    auto st = io::statBeneath(rd, p);
    if (st) continue;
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
    if (e.is_symlink || !w->covered(e.path)) continue;
    auto ins = additions.insert(e.path);
    if (!ins) {
      addremoveFail(s.err, e.path, ins.error());
      ok = false;
    } else if (*ins) {
      added.push_back(e.path);
    }
  }
  for (std::string_view p : missing) removals.remove(p);

  if ((!added.empty() || !missing.empty()) && !a.dry_run) {
    // The rows are views into the sweep and the set read at the start: the
    // set written is a copy.
    managed::ManagedSet next = w->tracked;
    removals.applyTo(next);
    auto merged = additions.mergeInto(next);
    if (!merged) return addremoveFail(s.err, {}, merged.error());
    if (auto wr = next.write(rd); !wr) return addremoveFail(s.err, {}, wr.error());
  }
  for (std::string_view p : added) s.out << "ADDED " << p << '\n';
  for (std::string_view p : missing) s.out << "REMOVED " << p << '\n';
  return ok ? cli::Exit::ok : cli::Exit::failure;
}

}  // namespace yot::cmd::tracking
