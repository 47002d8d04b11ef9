// Tracking verbs: add, rm, mv, status, diff, extras, clean, addremove.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <unordered_set>

#include "artifact/artifact.hpp"
#include "cli/cli.hpp"
#include "tracking/extras.hpp"
#include "text/ignore.hpp"
#include "workspace/cone.hpp"
#include "workspace/managed.hpp"

namespace yot::cmd::tracking {

cli::Exit runAdd(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runRm(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runMv(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runStatus(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
// "changes": status without its header block.
cli::Exit runChanges(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runDiff(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runExtras(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runClean(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runAddremove(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// The outcome shared by the option parsers of add, rm, mv and the sweep
// verbs: ok, or the first offending word.
struct ParseFault {
  enum class Kind : uint8_t { none, unknown_option, extra_argument } kind = Kind::none;
  std::string_view word;
  explicit operator bool() const { return kind != Kind::none; }
};
// The fault of a positional scan: its unknown option, when it met one.
ParseFault unknownOf(const cli::Collected& c);

// Files above this size count as carrying no conflict marker.
inline constexpr uint64_t kConflictScanLimit = uint64_t(64) << 20;

// "yot VERB: cannot read checkout state: .yot-checkout is missing"; failure.
cli::Exit checkoutMissing(cli::Writer& err, std::string_view verb);
// The path of the store the checkout uses: the ".yot" of the store
// directory it names, else the one in the root.
std::string storePathOf(int root, std::string_view root_abs);
// Appends the checkout block of a checkout whose current check-in is
// `current`: repository, local-root, checkout, parent, tags, comment. A
// failure ends the block where it stands (the repository opener prints its
// own diagnostic on `err`). `current_manifest`, when given, is the check-in
// already parsed by the caller, so that it is not read and parsed again.
void statusHeader(cli::Writer& err, int root, std::string_view root_abs, std::string_view current,
                  std::string& report, const artifact::Manifest* current_manifest = nullptr);

// Whether `path` lies strictly beneath the directory `dir`; every path lies
// beneath none (the checkout root).
bool pathUnderDir(std::string_view path, std::optional<std::string_view> dir);
// Whether a directory expansion of `dir` needs a sweep of its own that lets
// dot names on the way to it through: dot names are hidden and `dir` (not
// the root) has a component that begins with ".".
bool needsDotExempt(bool show_dotfiles, std::optional<std::string_view> dir);
// The failure line of a tracked-set error for VERB ("add", "mv", "rm");
// returns failure.
cli::Exit addFail(cli::Writer& err, std::string_view verb, std::string_view path, managed::Error e);

// The untracked files of the whole checkout, swept now. The root is opened
// by its absolute path for listing; failing that is `Storage`.
std::expected<extras::Extras, extras::Error> sweepRootNow(const std::string& root_abs,
                                                          const managed::ManagedSet& tracked,
                                                          const extras::Filter& filter);
// The same, swept on the first call and kept in `cache` for later ones.
std::expected<const extras::Extras*, extras::Error> sweepRootOnce(const std::string& root_abs,
                                                                  const managed::ManagedSet& tracked,
                                                                  const extras::Filter& filter,
                                                                  std::optional<extras::Extras>& cache);

// The paths a run adds to a tracked set, held apart from the set and merged
// into it in one pass at the end, so that adding n paths to a set of m costs
// O((n + m) log n) rather than n shifts of the set. Membership and the
// set's limits are judged as if every earlier path were already inserted.
class Additions {
 public:
  explicit Additions(const managed::ManagedSet& base) : base_(base) {}
  bool contains(std::string_view path) const;
  // True when newly added, false when the set or an earlier insert has it.
  managed::Result<bool> insert(std::string_view path);
  size_t size() const { return added_.size(); }
  // Inserts every added path into `set` (the base set, or a copy of it).
  managed::Result<size_t> mergeInto(managed::ManagedSet& set) const;

 private:
  const managed::ManagedSet& base_;
  std::unordered_set<std::string> added_;
  uint64_t bytes_ = 0;
};

// mv's path tests: `path` lies strictly beneath `dir` (never beneath the
// empty directory); some tracked path lies beneath `dir`; `dir` and `name`
// joined by "/", or `name` alone for the empty directory.
bool mvUnder(std::string_view path, std::string_view dir);
bool mvTrackedUnder(const managed::ManagedSet& tracked, std::string_view dir);
std::string mvJoin(std::string_view dir, std::string_view name);

// The paths a run forgets, held apart from the set and dropped from it in
// one pass at the end.
class Removals {
 public:
  explicit Removals(const managed::ManagedSet& base) : base_(base) {}
  // In the base set and not yet removed.
  bool contains(std::string_view path) const;
  // True when the path was tracked and is now removed.
  bool remove(std::string_view path);
  // The tracked paths beneath `dir` (every path for none) not yet removed,
  // in the set's order; views into the base set.
  std::vector<std::string_view> under(std::optional<std::string_view> dir) const;
  size_t size() const { return removed_.size(); }
  // Drops every removed path from `set` (the base set itself, or a copy).
  void applyTo(managed::ManagedSet& set) const;

 private:
  const managed::ManagedSet& base_;
  std::unordered_set<std::string> removed_;
};

// clean's decision over the swept entries (views into them): the paths to
// delete in sweep order, the files left only for want of --force, those
// keep-glob protects, and how many of the deletions clean-glob asked for.
struct Selection {
  std::vector<std::string_view> delete_;
  uint64_t refuse = 0;
  uint64_t kept = 0;
  uint64_t by_glob = 0;
};
// Entries outside a stored cone count nowhere; keep-glob wins over
// everything; with `take_all` every other entry is deleted, else only what
// clean-glob matches.
Selection selectClean(std::span<const extras::Entry> entries, const std::optional<cone::Cone>& cone,
                      const std::optional<ignore::Set>& keeps, const std::optional<ignore::Set>& cleans,
                      bool take_all);
// Deletes each path (a link itself, never its target); one line per
// failure. True when a deletion failed; an absent path is no failure.
bool cleanDelete(cli::Writer& err, int root, std::span<const std::string_view> paths);
// Removes the directories above each deleted path that the deletions left
// empty, deepest first, stopping at a directory `empty_dirs` names, at one
// that will not go, and before the root.
void pruneEmptied(int root, std::span<const std::string_view> deleted, std::string_view empty_dirs,
                  bool enabled);
void noteCleaned(cli::Writer& err, uint64_t n);
void noteKept(cli::Writer& err, uint64_t n);
cli::Exit cleanRefuse(cli::Writer& err, uint64_t n);
cli::Exit addremoveFail(cli::Writer& err, std::string_view path, managed::Error e);

// The verbs' help texts.
extern const std::string_view kAddHelp;
extern const std::string_view kRmHelp;
extern const std::string_view kMvHelp;
extern const std::string_view kStatusHelp;
extern const std::string_view kDiffHelp;
extern const std::string_view kExtrasHelp;
extern const std::string_view kCleanHelp;
extern const std::string_view kAddremoveHelp;

}  // namespace yot::cmd::tracking
