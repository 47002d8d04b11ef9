// The stash verb: save and snapshot, list, show, diff, apply, pop, goto and
// drop over the local stash file.
#include "cmd/worktree/stash_verb.hpp"

#include <deque>
#include <new>

#include "base/textutil.hpp"
#include "base/digest.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cli/strict_scan.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "text/merge3.hpp"
#include "tracking/compare.hpp"
#include "tracking/render.hpp"
#include "workspace/checkout.hpp"
#include "workspace/managed.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::worktree {

// What "yot stash --help" and "yot help stash" print.
extern const std::string_view kStashHelp = R"yot(usage: yot stash [save [-m MSG] | snapshot [-m MSG] | list | show [ID] |
                 diff [ID] | apply [--merge] [ID] | pop [--merge] [ID] |
                 goto [ID] | drop [ID]] [-h|--help]

Set the working tree's uncommitted changes aside and restore them later.
Entries live in the LOCAL `.yot-stash` sidecar: durable user data, never
synced, never an artifact -- a reserved name, so it cannot be tracked. With no action, `save` runs.

actions:
  save     capture every added/modified/deleted file versus the current
           check-in into a new entry, then restore the check-in's state
  snapshot capture the same entry and leave the working tree as it is
  list     one line per entry: id, check-in, file count, message
  show     an entry's files as A/M/D lines (the newest without ID)
  diff     an entry's changes as unified hunks against its check-in
  apply    restore an entry's changes into the working tree. Fail-closed:
           the checkout must sit at the entry's own check-in and every
           target path must be clean — nothing is merged or overwritten.
           --merge relaxes the second rule for modified files: the
           stashed change is three-way merged into the dirty file,
           conflicts get markers and are listed, and the exit is 5
  pop      apply, then drop
  goto     update to the entry's check-in, then apply it
  drop     delete an entry (ids are never reused)

options:
  -m, --message MSG   label the saved entry
      --merge         apply/pop: merge into modified files instead of
                      refusing
  -h, --help          show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

namespace {

namespace st = yot::stash;
using yot::tracking::CheckinBaseline;
using yot::tracking::DiffInspection;
using yot::tracking::WalkError;

constexpr std::string_view kVerb = "stash";
// 1 << 30 is 1,073,741,824 bytes. It limits one regular file, both when save copies it and when
// apply --merge reads the working side. The cast comes before the shift so that the arithmetic is
// done in 64 bits.
constexpr uint64_t kMaxCapture = uint64_t(1) << 30;

// The underscore in `goto_` is there because goto is a C++ keyword; the user still types "goto",
// as the table below maps it.
enum class Action : uint8_t { save, snapshot, list, show, diff, apply, pop, goto_, drop };

constexpr std::pair<std::string_view, Action> kActions[] = {
    {"save", Action::save}, {"snapshot", Action::snapshot}, {"list", Action::list},
    {"show", Action::show}, {"diff", Action::diff},         {"apply", Action::apply},
    {"pop", Action::pop},   {"goto", Action::goto_},        {"drop", Action::drop},
};

// The match is exact and case-sensitive. No match is not yet an error: runStash then tries the
// same word as an entry id.
std::optional<Action> actionOf(std::string_view w) {
  for (const auto& [name, a] : kActions)
    if (name == w) return a;
  return std::nullopt;
}

// The permission text of a stashed mode, as merge results carry it.
std::optional<std::string> permOf(st::Mode m) {
  // A regular file falls through to nullopt, meaning no permission text, so callers must accept an
  // absent value as an ordinary result.
  if (m == st::Mode::executable) return update::permOfMode(artifact::FileMode::executable);
  if (m == st::Mode::symlink) return update::permOfMode(artifact::FileMode::symlink);
  return std::nullopt;
}

std::optional<std::string> permOf(const artifact::FCard& c) { return update::permOfMode(artifact::fileModeOf(c.perm)); }

// A file or a link at `path`, not following any link on the way.
enum class Captured : uint8_t { ok, failed };
// Opens the parent directory first and then works on the last name relative to it, so the status
// and the read use the same directory even if the path above it is renamed meanwhile. `content`
// and `mode` hold a result just when ok is returned.
Captured captureFile(int root, std::string_view path, std::string& content, st::Mode& mode) {
  auto parent = update::openParentNoFollow(root, path, false, nullptr);
  if (!parent) return Captured::failed;
  const std::string name(parent->name);
  auto status = io::statAt(parent->dir, name, false);
  if (!status) return Captured::failed;
  // For a link the target text itself is the content. Its length must equal the size in the status
  // taken before: if the status said 5 and the target now read has 9 bytes, the link changed in
  // between and the capture fails.
  if (status->isSymlink()) {
    auto target = io::readlinkAt(parent->dir, name);
    if (!target || target->size() != status->size) return Captured::failed;
    content = std::move(*target);
    mode = st::Mode::symlink;
    return Captured::ok;
  }
  // Directories, pipes, sockets and devices have no content that an entry could hold, so they fail
  // the capture instead of being left out silently.
  if (!status->isRegular()) return Captured::failed;
  auto bytes = io::readRegularAt(parent->dir, name, kMaxCapture);
  if (!bytes) return Captured::failed;
  content = std::move(*bytes);
  mode = status->isExecutable() ? st::Mode::executable : st::Mode::regular;
  return Captured::ok;
}

// The receiver of the working-tree walk of save and snapshot: every changed
// path with a copy of its content.
struct CaptureSink {
  int root_dir;
  // Owns the text that `files` refers to. A deque does not move its elements when it grows at the
  // end, so views of earlier strings stay valid; a vector could move them, and short strings keep
  // their bytes inside the object. The sink must outlive the use of `files`.
  std::deque<std::string> strings;
  std::vector<st::File> files;

  // Turns one walked path into at most one entry in `files`. An error result stands for a path
  // that could not be examined or copied, and stashSave then gives up before storing anything, so
  // no partial entry is saved.
  std::expected<void, WalkError> operator()(const yot::tracking::WorkingTreeEntry& e) {
    st::File f;
    switch (e.inspection) {
      case DiffInspection::none:
      // Unchanged paths add nothing, which is why stashSave can take an empty `files` to mean a
      // clean tree.
      case DiffInspection::same: return {};
      case DiffInspection::io_error: return std::unexpected(WalkError::Storage);
      case DiffInspection::oom: return std::unexpected(WalkError::OutOfMemory);
      case DiffInspection::corrupt: return std::unexpected(WalkError::Corrupt);
      // A deletion is recorded by its path alone, as there is no working file left to copy.
      case DiffInspection::deleted:
        f.disposition = st::Disposition::deleted;
        break;
      case DiffInspection::added:
      case DiffInspection::modified: {
        f.disposition = e.inspection == DiffInspection::added ? st::Disposition::added : st::Disposition::modified;
        std::string content;
        if (captureFile(root_dir, e.path, content, f.mode) != Captured::ok)
          return std::unexpected(WalkError::Storage);
        f.content = strings.emplace_back(std::move(content));
        break;
      }
    }
    // The path is copied because the entry is used after the walk has ended. This comes after the
    // switch, so a path that is unchanged or failed never reaches the list.
    f.path = strings.emplace_back(e.path);
    files.push_back(f);
    return {};
  }
};

// What writeEntries hands back to the transaction next to the file changes, so that applying a
// stash does not lose a merge that is still pending.
struct Record {
  yot::checkout::CheckoutState state;
  std::optional<std::string> overlay;  // the pending-merge overlay, kept as it is
};

// The checkout record and the overlay; none after the diagnostic.
std::optional<Record> readRecord(int root, cli::Writer& err) {
  // Two different outcomes are told apart here: the read itself failed, or it succeeded and found
  // no checkout record.
  auto rec = yot::checkout::read(root);
  if (!rec) {
    stashFail(err, "cannot read the checkout record");
    return std::nullopt;
  }
  if (!rec->has_value()) {
    stashFail(err, "not an open checkout");
    return std::nullopt;
  }
  auto overlay = yot::checkout::readSectionAlloc(root, yot::checkout::SectionTag::merge_overlay);
  if (!overlay) {
    stashFail(err, "cannot read the checkout record");
    return std::nullopt;
  }
  return Record{std::move(**rec), std::move(*overlay)};
}

// Makes the entries real as one guarded step (undo image first, all put
// back on a failed write); the words of a failure; ok otherwise.
cli::Exit writeEntries(int root, std::span<const update::MergeEntry> entries, const Record& rec,
                       cli::Writer& err, std::string_view failure) {
  // A view into `rec`, so `rec` must stay alive and unchanged through the call below. It stays
  // empty when there was no pending merge.
  std::optional<std::string_view> overlay;
  if (rec.overlay) overlay = *rec.overlay;
  auto r = update::applyMerge(root, entries, overlay, rec.state, update::kStashApplying);
  if (r) return cli::Exit::ok;
  // This error needs its own text because the tree may be left half changed. The other errors get
  // just the caller's words, as the files have been put back by then.
  if (r.error() == update::Error::RollbackFailed) {
    err << "yot stash: " << failure << ", and the files already written could not be put back; 'yot undo' "
           "restores the earlier state\n";
    return cli::Exit::failure;
  }
  return stashFail(err, failure);
}

// substr clamps the length, so a name shorter than 12 characters comes back whole and an empty one
// stays empty.
std::string_view short12(std::string_view name) { return name.substr(0, 12); }

}  // namespace

// Reads a decimal entry id with an optional leading "+" and single underscores between digits:
// "7", "+7" and "1_000" are accepted, while "", "+", "_7", "7_" and "1__0" are not. A minus sign
// is refused as a non-digit.
std::optional<uint32_t> parseId(std::string_view w) {
  if (!w.empty() && w[0] == '+') w.remove_prefix(1);
  if (w.empty() || w.front() == '_' || w.back() == '_') return std::nullopt;
  uint64_t v = 0;
  bool underscore = false;
  for (char c : w) {
    if (c == '_') {
      if (underscore) return std::nullopt;
      underscore = true;
      continue;
    }
    underscore = false;
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so `v` is at most 4294967295 before the next multiplication and at
    // most 42949672959 after it, far from wrapping 64 bits. "4294967295" passes and "4294967296"
    // is refused at its last digit.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Returns the failure exit so that a caller can print and leave in one return statement.
cli::Exit stashFail(cli::Writer& err, std::string_view text) {
  err << "yot stash: " << text << "\n";
  return cli::Exit::failure;
}

cli::Exit stashLoadFail(cli::Writer& err, st::Error e) {
  switch (e) {
    case st::Error::OutOfMemory: return stashFail(err, "out of memory");
    case st::Error::Storage: return stashFail(err, "cannot read .yot-stash");
    case st::Error::Corrupt: return stashFail(err, ".yot-stash is damaged — refusing to touch it");
  }
  return cli::Exit::failure;
}

// Returns a pointer obtained from `s`, so the stash must outlive it, or null once the diagnostic
// is printed; callers add no message of their own. An id that is not found is an error and does
// not fall back to the newest entry.
const st::Entry* pickEntry(const st::Stash& s, std::optional<uint32_t> id_arg, cli::Writer& err) {
  if (id_arg) {
    const st::Entry* e = s.byId(*id_arg);
    if (!e) err << "yot stash: no stash " << uint64_t(*id_arg) << "\n";
    return e;
  }
  const st::Entry* e = s.newest();
  if (!e) err << "yot stash: the stash is empty\n";
  return e;
}

// Follows path, file card, hash, artifact id and content in turn. There are three outcomes: true
// with `out` set is the content, true with `out` empty means the check-in has no such file, and
// false means the file is listed but its content cannot be obtained. Callers that need the content
// must therefore test both the result and `out`.
bool checkinBytes(CheckinBaseline& baseline, std::string_view path, std::optional<std::string>& out) {
  out.reset();
  auto card = baseline.findFile(path);
  if (!card) return true;
  if (!card->hash) return false;
  auto digest = digest::fromHex(*card->hash);
  if (!digest) return false;
  auto rid = baseline.log().lookup(*digest);
  if (!rid) return false;
  auto bytes = baseline.log().content(*rid);
  if (!bytes || !bytes->has_value()) return false;
  out = std::move(**bytes);
  return true;
}

void printFileNames(cli::Writer& w, std::span<const st::File> files) {
  for (size_t i = 0; i < files.size(); ++i) w << (i ? ", " : " ") << textutil::escapeControls(files[i].path);
}

// ---- save and snapshot ----------------------------------------------------------

cli::Exit stashSave(int root, std::string_view message, bool snapshot, cli::Streams& s) {
  // The order is what protects the user's changes: compare the tree, read the restore data, store
  // the entry, and write to the tree last. Moving the store behind the restore would leave a
  // moment in which the edits exist nowhere in the stash.
  auto rec = readRecord(root, s.err);
  if (!rec) return cli::Exit::failure;
  const std::string& current = rec->state.version;
  // An empty version marks an unborn checkout. An entry is a difference from a check-in, so
  // without one there is nothing to compare with or restore to.
  if (current.empty()) return stashFail(s.err, "nothing to stash against: the checkout is unborn (commit first)");
  auto tracked = managed::ManagedSet::read(root);
  if (!tracked) return stashFail(s.err, "cannot read the managed set");
  CheckinBaseline baseline;
  if (!baseline.open(root, current)) return stashFail(s.err, "cannot read the repository");

  CaptureSink sink{root, {}, {}};
  auto walked = yot::tracking::walkWorkingTree(root, tracked->paths, &baseline.walk(), sink);
  if (!walked) return stashFail(s.err, "cannot compare the working tree");
  // A clean tree is reported as a failure, so a script can tell that no new entry was made.
  if (sink.files.empty()) {
    s.err << "yot stash: nothing to stash — the working tree is clean\n";
    return cli::Exit::failure;
  }
  // A label the file cannot hold, or an entry past the reader's bounds, is
  // refused before anything is written.
  if (message.size() > st::kMaxMessage) return stashFail(s.err, "cannot write .yot-stash");

  // Everything the restore writes is read before the stash is stored, so
  // that a check-in that cannot be read leaves both the stash and the tree
  // as they were.
  std::vector<update::MergeEntry> restore;
  if (!snapshot) {
    restore.reserve(sink.files.size());
    for (const st::File& f : sink.files) {
      // An added file does not exist in the check-in, so restoring the check-in's state means
      // removing it; its content has already been copied by the walk.
      if (f.disposition == st::Disposition::added) {
        restore.push_back({std::string(f.path), update::MergeAction::remove()});
        continue;
      }
      std::optional<std::string> bytes;
      auto card = baseline.findFile(f.path);
      // The last test is needed because checkinBytes also returns true for a path the check-in
      // lacks. The card is fetched here as well for its permission.
      if (!card || !checkinBytes(baseline, f.path, bytes) || !bytes)
        return stashFail(s.err, "cannot restore a file from the check-in");
      // The permission comes from the check-in's card, not from the captured mode. If a script was
      // made executable and edited, both changes are undone.
      restore.push_back({std::string(f.path), update::MergeAction::write(std::move(*bytes), permOf(*card))});
    }
  }

  auto stash = st::load(root);
  if (!stash) return stashLoadFail(s.err, stash.error());
  const uint32_t id = stash->append(current, message, sink.files);
  if (!st::store(*stash, root)) return stashFail(s.err, "cannot write .yot-stash");

  // A snapshot ends here, with `restore` still empty and the tree untouched.
  if (snapshot) {
    s.out << "snapshotted " << uint64_t(sink.files.size()) << " file(s) as stash " << uint64_t(id)
          << "; the working tree is unchanged\n";
    return cli::Exit::ok;
  }
  // The entry is stored: from here on a failure leaves the changes in the
  // stash and, the restore being put back, in the tree as well.
  if (writeEntries(root, restore, *rec, s.err, "cannot restore a file from the check-in") != cli::Exit::ok)
    return cli::Exit::failure;
  s.out << "stashed";
  printFileNames(s.out, sink.files);
  s.out << " as stash " << uint64_t(id) << "\n";
  return cli::Exit::ok;
}

// ---- list, show, diff, drop -------------------------------------------------------

cli::Exit stashList(int root, cli::Streams& s) {
  auto stash = st::load(root);
  if (!stash) return stashLoadFail(s.err, stash.error());
  // An empty stash prints nothing and still succeeds, unlike show, diff and drop, where pickEntry
  // fails for want of an entry.
  for (const st::Entry& e : stash->entries) {
    s.out << uint64_t(e.id) << ": [" << short12(e.checkin) << "] " << uint64_t(e.files.size()) << " file(s)";
    if (!e.message.empty()) s.out << " — " << e.message;
    s.out << "\n";
  }
  return cli::Exit::ok;
}

cli::Exit stashShow(int root, std::optional<uint32_t> id_arg, cli::Streams& s) {
  auto stash = st::load(root);
  if (!stash) return stashLoadFail(s.err, stash.error());
  const st::Entry* e = pickEntry(*stash, id_arg, s.err);
  if (!e) return cli::Exit::failure;
  for (const st::File& f : e->files) {
    const char letter = f.disposition == st::Disposition::modified ? 'M'
                        : f.disposition == st::Disposition::added  ? 'A'
                                                                   : 'D';
    s.out << letter << " " << textutil::escapeControls(f.path) << "\n";
  }
  return cli::Exit::ok;
}

// Compares the entry with the check-in it was saved against, not with the working tree, so the
// result does not depend on where the checkout now sits or on later edits.
cli::Exit stashDiff(int root, std::optional<uint32_t> id_arg, cli::Streams& s) {
  auto stash = st::load(root);
  if (!stash) return stashLoadFail(s.err, stash.error());
  const st::Entry* e = pickEntry(*stash, id_arg, s.err);
  if (!e) return cli::Exit::failure;
  CheckinBaseline baseline;
  if (!baseline.open(root, e->checkin)) return stashFail(s.err, "cannot read the repository");
  // The hunks are collected first and printed after the loop. If the content of a later file
  // cannot be read, no partial diff reaches the output.
  std::string report;
  for (const st::File& f : e->files) {
    std::optional<std::string> old_side;
    if (f.disposition != st::Disposition::added) {
      if (!checkinBytes(baseline, f.path, old_side)) return stashFail(s.err, "cannot read the check-in's content");
      // A path the check-in turns out not to have gets an empty old side, which differs from the
      // absent old side that marks an added file.
      if (!old_side) old_side = std::string();
    }
    std::optional<std::string_view> new_side;
    if (f.disposition != st::Disposition::deleted) new_side = f.content;
    yot::tracking::appendFileHunks(report, f.path, old_side ? std::optional<std::string_view>(*old_side) : std::nullopt,
                              new_side, 3, false);
  }
  s.out << report;
  return cli::Exit::ok;
}

cli::Exit stashDrop(int root, std::optional<uint32_t> id_arg, cli::Streams& s) {
  auto stash = st::load(root);
  if (!stash) return stashLoadFail(s.err, stash.error());
  const st::Entry* e = pickEntry(*stash, id_arg, s.err);
  if (!e) return cli::Exit::failure;
  // Copied first because `e` points into the stash, and dropping the entry may leave it dangling
  // before the message is printed.
  const uint32_t id = e->id;
  // Changes just the copy in memory; the entry is gone for the user once the store below succeeds.
  stash->drop(id);
  if (!st::store(*stash, root)) return stashFail(s.err, "cannot rewrite .yot-stash");
  s.out << "dropped stash " << uint64_t(id) << "\n";
  return cli::Exit::ok;
}

// ---- apply, pop, goto ---------------------------------------------------------------

cli::Exit stashApply(int root, std::optional<uint32_t> id_arg, bool drop_after, bool merge, cli::Streams& s) {
  auto stash = st::load(root);
  if (!stash) return stashLoadFail(s.err, stash.error());
  const st::Entry* picked = pickEntry(*stash, id_arg, s.err);
  if (!picked) return cli::Exit::failure;
  const st::Entry& e = *picked;
  auto rec = readRecord(root, s.err);
  if (!rec) return cli::Exit::failure;
  const std::string& current = rec->state.version;
  // The entry holds whole files, not patches. Written over another check-in, they would silently
  // undo what changed between the two, so the versions must be equal.
  if (current != e.checkin) {
    // A current version of fewer than 12 characters, such as the empty one of an unborn checkout,
    // is described in words, since there is no name to shorten.
    s.err << "yot stash: stash " << uint64_t(e.id) << " was saved against check-in " << short12(e.checkin)
          << "; update there first (this checkout is at "
          << (current.size() < 12 ? std::string_view("an unborn state") : short12(current)) << ")\n";
    return cli::Exit::failure;
  }
  // The set itself is not used; this just stops the apply early when it cannot be read.
  if (!managed::ManagedSet::read(root)) return stashFail(s.err, "cannot read the managed set");
  CheckinBaseline baseline;
  if (!baseline.open(root, e.checkin)) return stashFail(s.err, "cannot read the repository");

  // The preflight: every refusal, every read and every merge before the
  // tree is touched.
  const auto refuse = [&](std::string_view path, bool suggest_merge) {
    // The hint depends on the caller, which passes `!merge`, so a run that already has --merge is
    // not told to add it.
    s.err << "yot stash: '" << textutil::escapeControls(path) << "' is not clean — apply refuses rather than overwrite (commit or revert first"
          << (suggest_merge ? ", or apply --merge" : "") << ")\n";
    return cli::Exit::failure;
  };
  // Collects the changes of the whole entry. A return from inside the loop is harmless to the
  // tree, because nothing is written until writeEntries gets the full list.
  std::vector<update::MergeEntry> entries;
  std::vector<std::string_view> conflicted;
  entries.reserve(e.files.size());
  for (const st::File& f : e.files) {
    switch (f.disposition) {
      case st::Disposition::deleted:
        // The deletion was made against the check-in's content. If the file has been edited since,
        // removing it would discard that edit.
        if (!baseline.pathCleanAgainstCheckin(root, f.path)) return refuse(f.path, !merge);
        entries.push_back({std::string(f.path), update::MergeAction::remove()});
        break;
      case st::Disposition::added: {
        // Anything at the path, even a link or a directory, is in the way;
        // a path that cannot be examined counts as free.
        auto there = update::statExistingCached(nullptr, root, f.path);
        if (there && there->has_value()) return refuse(f.path, !merge);
        entries.push_back({std::string(f.path), update::MergeAction::write(std::string(f.content), permOf(f.mode))});
        break;
      }
      case st::Disposition::modified: {
        // A file still equal to the check-in can take the stashed content whole. This holds with
        // --merge too, so a merge is run just for files that differ.
        if (baseline.pathCleanAgainstCheckin(root, f.path)) {
          entries.push_back({std::string(f.path), update::MergeAction::write(std::string(f.content), permOf(f.mode))});
          break;
        }
        // A stashed link cannot be merged into a changed file, and writing
        // it would lose that change.
        if (!merge || f.mode == st::Mode::symlink) return refuse(f.path, !merge);
        std::optional<std::string> base;
        // The check-in's content is the common ancestor of the merge, which is valid because the
        // checkout was shown above to sit at the entry's own check-in. A file missing there has no
        // ancestor and stops the apply.
        if (!checkinBytes(baseline, f.path, base) || !base)
          return stashFail(s.err, "cannot read the check-in's content");
        auto parent = update::openParentNoFollow(root, f.path, false, nullptr);
        if (!parent) return stashFail(s.err, "cannot read a working file");
        // Reads the file as it is now, with the same size limit as the capture. If it is gone or
        // too large, the apply ends here with the tree unchanged.
        auto working = io::readRegularAt(parent->dir, std::string(parent->name), kMaxCapture);
        if (!working) return stashFail(s.err, "cannot read a working file");
        // One binary side is enough to refuse, since a line merge and conflict markers would ruin
        // such content.
        if (merge3::isBinary(*base) || merge3::isBinary(*working) || merge3::isBinary(f.content)) {
          s.err << "yot stash: '" << textutil::escapeControls(f.path) << "' is binary and not clean — apply refuses rather than overwrite\n";
          return cli::Exit::failure;
        }
        merge3::Result merged = merge3::merge3(*base, *working, f.content, merge3::Strategy::conflict);
        // A conflict does not stop the apply: the merged bytes are still queued below, and the
        // path is remembered for the report and the exit code.
        if (!merged.conflicts.empty()) conflicted.push_back(f.path);
        entries.push_back({std::string(f.path), update::MergeAction::write(std::move(merged.bytes), permOf(f.mode))});
        break;
      }
    }
  }

  if (writeEntries(root, entries, *rec, s.err, "cannot write a stashed file") != cli::Exit::ok)
    return cli::Exit::failure;
  // Reported after the write has succeeded, so a path listed here really holds the merged result
  // in the tree.
  for (std::string_view p : conflicted) s.err << "conflict " << textutil::escapeControls(p) << "\n";

  // Tested before `drop_after`, so a pop that meets conflicts keeps its entry. The user can then
  // still get at the original stashed content while resolving them.
  if (!conflicted.empty()) {
    s.out << "applied stash " << uint64_t(e.id) << " with " << uint64_t(conflicted.size())
          << " conflict(s); the entry is kept\n";
    return cli::Exit::conflicts;
  }
  if (!drop_after) {
    s.out << "applied stash " << uint64_t(e.id) << ":";
    printFileNames(s.out, e.files);
    s.out << "\n";
    return cli::Exit::ok;
  }
  s.out << "applied and dropped stash " << uint64_t(e.id) << ":";
  // The names belong to the entry, so they must be printed before it is dropped.
  printFileNames(s.out, e.files);
  s.out << "\n";
  stash->drop(e.id);
  // By now the files are written. A failure here says so, because the entry may still be listed
  // although its changes are in the tree.
  if (!st::store(*stash, root)) return stashFail(s.err, "applied, but cannot rewrite .yot-stash");
  return cli::Exit::ok;
}

// Fixes the entry first, moves the checkout if needed, then leaves the rest to stashApply, which
// loads the stash again and makes its own checks.
cli::Exit stashGoto(int root, std::optional<uint32_t> id_arg, cli::Streams& s, const cli::Ambient& amb) {
  std::string target;
  uint32_t id = 0;
  {
    auto stash = st::load(root);
    if (!stash) return stashLoadFail(s.err, stash.error());
    const st::Entry* e = pickEntry(*stash, id_arg, s.err);
    if (!e) return cli::Exit::failure;
    // The name and id are copied out because the stash loaded in this block is released at its
    // end, before the update runs.
    target = std::string(e->checkin);
    id = e->id;
  }
  auto rec = yot::checkout::read(root);
  if (!rec) return stashFail(s.err, "cannot read the checkout record");
  if (!rec->has_value()) return stashFail(s.err, "not an open checkout");
  // At the right check-in already, no update is run, and local edits are judged by the apply
  // alone.
  if ((*rec)->version != target) {
    const std::string_view update_args[] = {target};
    const cli::Exit moved = cmd::worktree::runUpdate(update_args, s, amb);
    // A failed update passes on its own exit code, and the entry is not applied.
    if (moved != cli::Exit::ok) return moved;
  }
  // Passes the id chosen above rather than `id_arg`, so that both steps concern the same entry
  // even when none was named. The entry is kept, and merging is off.
  return stashApply(root, id, false, false, s);
}

// ---- the verb -----------------------------------------------------------------------

cli::Exit runStash(cli::Args args, cli::Streams& s, const cli::Ambient& amb) {
  std::optional<Action> action;
  std::optional<std::string_view> message;
  std::optional<uint32_t> id;
  bool merge = false, help = false;
  // Help and the first fault each end the scan at once; every word that
  // begins with "-" is an option, "--" and "-" too.
  cli::FirstFault<cli::UsageKind> fault;
  const cli::FlagSpec table[] = {
      {"--help", "-h", &help}, {"--message", "-m", &message}, {"--merge", std::nullopt, &merge}};
  // Sorts a word that the table did not take. In "pop 3", "pop" becomes the action and "3" the id.
  // In "pop 3 4" the second number returns false, as does "list" in "pop list", since an action is
  // looked for just once.
  auto operand = [&](std::string_view w) {
    if (w.starts_with("-")) {
      // The fault is recorded here, so the word counts as handled and true is returned.
      fault(cli::UsageKind::unknown_option, w);
      return true;
    }
    if (!action) {
      if (auto a = actionOf(w)) {
        action = a;
        return true;
      }
    }
    auto n = parseId(w);
    if (!n || id) return false;
    id = n;
    return true;
  };
  cli::scanStrict(args, table, help, fault, operand);
  // Comes before the fault check and before the search for a checkout, so help works outside a
  // repository as well.
  if (help) {
    s.out << kStashHelp;
    return cli::Exit::ok;
  }
  if (fault) return cli::usageError(s.err, kVerb, *fault.kind, fault.word);

  auto root = cli::discoverRoot();
  if (!root) return cmd::reportNoCheckout(s.err);
  // Borrowed from `root`, which owns the directory and must live until the chosen action returns.
  const int rd = root->dir.get();
  // Saving, applying or moving on a tree an interrupted operation left half
  // changed would build on it; listing, showing and dropping entries do not.
  switch (action.value_or(Action::save)) {
    case Action::save:
    case Action::snapshot:
    case Action::apply:
    case Action::pop:
    case Action::goto_:
      if (auto refused = cmd::refuseInterrupted(s.err, kVerb, rd)) return *refused;
      break;
    case Action::list:
    case Action::show:
    case Action::diff:
    case Action::drop: break;
  }
  switch (action.value_or(Action::save)) {
    case Action::save: return stashSave(rd, message.value_or(""), false, s);
    case Action::snapshot: return stashSave(rd, message.value_or(""), true, s);
    case Action::list: return stashList(rd, s);
    case Action::show: return stashShow(rd, id, s);
    case Action::diff: return stashDiff(rd, id, s);
    case Action::apply: return stashApply(rd, id, false, merge, s);
    // pop is apply with `drop_after` set; the two share all their checks.
    case Action::pop: return stashApply(rd, id, true, merge, s);
    case Action::goto_: return stashGoto(rd, id, s, amb);
    case Action::drop: return stashDrop(rd, id, s);
  }
  return cli::Exit::failure;
}

}  // namespace yot::cmd::worktree
