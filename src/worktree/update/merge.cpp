// Merge application: a merge's results made real as one guarded step, with
// the checkout state written before any working file and everything put
// back when writing the files fails.
#include <algorithm>
#include <unordered_set>

#include "workspace/checkout.hpp"
#include "workspace/control_paths.hpp"
#include "workspace/managed.hpp"
#include "worktree/undo.hpp"
#include "worktree/update.hpp"

namespace yot::update {

namespace {

using artifact::FileMode;

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

Error fromUndo(undo::Error e) {
  switch (e) {
    case undo::Error::InvalidPath: return Error::InvalidPath;
    case undo::Error::Corrupt: return Error::CurrentStateInvalid;
    case undo::Error::Empty:
    case undo::Error::Storage: break;
  }
  return Error::Storage;
}

Error fromCheckout(checkout::Error e) {
  return e == checkout::Error::Storage ? Error::Storage : Error::CurrentStateInvalid;
}

Error fromManaged(managed::Error e) {
  return e == managed::Error::Storage ? Error::Storage : Error::CurrentStateInvalid;
}

// The mode a merge result's permission text asks for; `Corrupt` for any
// text but none, "", "x" and "l".
Result<FileMode> modeOfPerm(const std::optional<std::string>& perm) {
  if (!perm || perm->empty()) return FileMode::regular;
  if (*perm == "x") return FileMode::executable;
  if (*perm == "l") return FileMode::symlink;
  return fail(Error::Corrupt);
}

}  // namespace

Result<void> materializeMergeEntries(int worktree, std::span<const MergeEntry> entries,
                                     CreatedDirectories& created) {
  std::vector<std::string_view> paths;
  paths.reserve(entries.size());
  for (const MergeEntry& e : entries) paths.push_back(e.path);
  created.reserveFor(paths);
  for (const MergeEntry& e : entries) {
    if (e.action.tag == MergeAction::Tag::delete_) {
      if (before_working_change) before_working_change(e.path);
      if (!removeFile(worktree, e.path)) return fail(Error::Storage);
      continue;
    }
    auto mode = modeOfPerm(e.action.perm);
    if (!mode) return fail(mode.error());
    if (before_working_change) before_working_change(e.path);
    // Not exclusive: a file there is replaced, and a link there is replaced
    // by the new entry, never written through.
    if (auto r = writePayload(worktree, e.path, e.action.bytes, *mode, false, &created, true, nullptr); !r)
      return fail(Error::Storage);
  }
  return {};
}

Result<void> rollbackMerge(int worktree, const MergeImages& images, const CreatedDirectories& created) {
  std::vector<const undo::FileEntry*> order;
  order.reserve(images.files.size());
  for (const undo::FileEntry& f : images.files) order.push_back(&f);
  // Absent paths first, deepest first, so that directories the merge made
  // empty out before files that stood there come back.
  std::stable_sort(order.begin(), order.end(), [](const undo::FileEntry* a, const undo::FileEntry* b) {
    return undo::restoreOrderLess(*a, *b);
  });
  bool dirs_removed = false;
  for (const undo::FileEntry* f : order) {
    // The directories the merge made go before the first file that stood
    // before it comes back (such a file may stand where one of them is).
    if (f->present && !dirs_removed) {
      if (auto r = removeCreatedDirectories(worktree, created); !r) return r;
      dirs_removed = true;
    }
    // removeFile refuses a directory: one standing where nothing stood is
    // not the merge's, and is never deleted.
    auto r = f->present ? restoreFile(worktree, *f) : removeFile(worktree, f->path);
    if (!r) return fail(Error::Storage);
  }
  if (!dirs_removed) {
    if (auto r = removeCreatedDirectories(worktree, created); !r) return r;
  }
  return images.sections.restore(worktree);
}

Result<void> applyMerge(int worktree, std::span<const MergeEntry> entries,
                        std::optional<std::string_view> overlay, const checkout::CheckoutState& next,
                        std::string_view operation) {
  // No other writer of the checkout runs until the merge is done or undone.
  auto locked = checkout::WriteLock::acquire(worktree);
  if (!locked) return fail(fromCheckout(locked.error()));
  for (const MergeEntry& e : entries) {
    if (auto v = control_paths::validateWorktreePath(e.path); !v)
      return fail(v.error() == control_paths::Error::ReservedPath ? Error::ReservedPath : Error::InvalidPath);
  }
  auto cone = readStoredCone(worktree);
  if (!cone) return fail(cone.error());
  if (*cone) {
    for (const MergeEntry& e : entries)
      if (!(*cone)->covers(e.path)) return fail(Error::SparseMergeUnsupported);
  }

  std::vector<std::string_view> paths;
  paths.reserve(entries.size());
  for (const MergeEntry& e : entries) paths.push_back(e.path);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  // Only regular files and links can be pictured and put back: anything
  // else at a path is refused before anything is written.
  ParentCache parents;
  for (std::string_view p : paths) {
    auto st = statExistingCached(&parents, worktree, p);
    if (!st) return fail(st.error());
    if (*st && !(*st)->isRegular() && !(*st)->isSymlink()) return fail(Error::UnmanagedCollision);
  }
  parents = ParentCache();
  // A file or a link where a written path needs a directory is in the way,
  // unless the merge deletes it first (entries run in path order).
  std::unordered_set<std::string_view> deleted, fine_dirs;
  for (const MergeEntry& e : entries)
    if (e.action.tag == MergeAction::Tag::delete_) deleted.insert(e.path);
  for (const MergeEntry& e : entries) {
    if (e.action.tag != MergeAction::Tag::write) continue;
    const std::string_view path = e.path;
    for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      const std::string_view dir = path.substr(0, slash);
      if (fine_dirs.contains(dir)) continue;
      auto st = statExistingCached(nullptr, worktree, dir);
      if (!st) return fail(st.error());
      if (!*st) break;  // nothing deeper exists either
      if (!(*st)->isDirectory()) {
        if (deleted.contains(dir)) break;
        return fail(Error::UnmanagedCollision);
      }
      fine_dirs.insert(dir);
    }
  }

  // The pre-merge picture: the undo slot on disk, and the same in memory
  // for a rollback.
  auto image = undo::captureImage(worktree, paths);
  if (!image) return fail(fromUndo(image.error()));
  auto sections = SectionsBefore::capture(worktree);
  if (!sections) return fail(sections.error());
  undo::Slots slots;
  slots.undo = std::move(*image);
  if (auto r = undo::writeJournal(worktree, slots); !r) return fail(Error::Storage);
  MergeImages before{std::move(slots.undo->files), std::move(*sections)};

  // From here until the sections are written, a failure leaves the undo
  // slot describing the unchanged files.
  auto set = before.sections.managed ? managed::ManagedSet::parse(*before.sections.managed)
                                     : managed::Result<managed::ManagedSet>(managed::ManagedSet::init());
  if (!set) return fail(fromManaged(set.error()));
  for (const MergeEntry& e : entries) {
    if (e.action.tag == MergeAction::Tag::delete_) {
      set->remove(e.path);
    } else if (auto r = set->insert(e.path); !r) {
      return fail(fromManaged(r.error()));
    }
  }

  // The record names the operation as under way until every file is
  // written: one cut short is never taken for a finished one.
  checkout::CheckoutState done = next, marked = next;
  done.in_progress.clear();
  marked.in_progress = operation;
  const std::string set_bytes = set->encode(), record_bytes = checkout::encodeCk(marked);
  auto rewrite = checkout::updateSections(
      worktree, {checkout::SectionUpdate{set_bytes, checkout::SectionTag::managed},
                 checkout::SectionUpdate{record_bytes, checkout::SectionTag::checkout},
                 checkout::SectionUpdate{overlay, checkout::SectionTag::merge_overlay}});
  if (!rewrite) {
    // A rewrite can fail after its rename (syncing the directory), with the
    // new sections in place: put the old ones back before giving up.
    (void)before.sections.restore(worktree);
    (void)undo::clear(worktree);
    return fail(fromCheckout(rewrite.error()));
  }

  CreatedDirectories created;
  auto written = materializeMergeEntries(worktree, entries, created);
  if (written) {
    const std::string done_bytes = checkout::encodeCk(done);
    auto ended = checkout::updateSections(worktree, {checkout::SectionUpdate{done_bytes, checkout::SectionTag::checkout}});
    if (ended) return {};
    written = fail(fromCheckout(ended.error()));
  }
  if (!rollbackMerge(worktree, before, created)) return fail(Error::RollbackFailed);
  (void)undo::clear(worktree);
  return written;
}

}  // namespace yot::update
