// The step of an update that changes the working tree, and its undoing.
#include <algorithm>

#include "worktree/update.hpp"

namespace yot::update {

std::function<void(std::string_view path)> before_working_change;

namespace {

void aboutToChange(std::string_view path) {
  if (before_working_change) before_working_change(path);
}

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

Error fromCheckout(checkout::Error e) {
  return e == checkout::Error::Storage ? Error::Storage : Error::CurrentStateInvalid;
}

bool execBits(const io::Stat& st) { return (st.mode & 0111) != 0; }

// The staged copy of one entry, read back for a copy.
struct Staged {
  std::string bytes;
};

Result<Staged> readStaged(ParentCache& cache, int stage, const PlanEntry& e) {
  auto parent = openParentCached(cache, stage, e.path, false, nullptr);
  if (!parent) return fail(Error::Storage);
  const std::string name(parent->name);
  Staged out;
  if (e.mode == artifact::FileMode::symlink) {
    auto st = io::statAt(parent->dir, name, false);
    if (!st || !st->isSymlink()) return fail(Error::Storage);
    auto target = io::readlinkAt(parent->dir, name);
    if (!target || target->size() != st->size) return fail(Error::Storage);
    out.bytes = std::move(*target);
    return out;
  }
  auto fd = io::openAt(parent->dir, name, io::read_only | io::no_follow | io::non_block);
  if (!fd) return fail(Error::Storage);
  auto st = io::fstat(fd->get());
  if (!st || !st->isRegular()) return fail(Error::Storage);
  out.bytes.resize(size_t(st->size));
  auto got = io::pread(fd->get(), out.bytes, 0);
  if (!got || *got != out.bytes.size()) return fail(Error::Storage);
  return out;
}

// Whether the entry at the working path (status `st`) already holds the
// staged bytes with the entry's kind and mode.
Result<bool> holdsStaged(ParentCache& cache, int worktree, const PlanEntry& e, const io::Stat& st,
                         std::string_view staged) {
  const bool link = e.mode == artifact::FileMode::symlink;
  if (link ? !st.isSymlink() : !(st.isRegular() && execBits(st) == (e.mode == artifact::FileMode::executable)))
    return false;
  if (st.size != staged.size()) return false;
  auto parent = openParentCached(cache, worktree, e.path, false, nullptr);
  if (!parent) return fail(Error::Storage);
  const std::string name(parent->name);
  if (link) {
    auto target = io::readlinkAt(parent->dir, name);
    if (!target) return fail(Error::Storage);
    return *target == staged;
  }
  auto fd = io::openAt(parent->dir, name, io::read_only | io::no_follow | io::non_block);
  if (!fd) return fail(Error::Storage);
  std::string have(staged.size() + 1, '\0');
  auto got = io::pread(fd->get(), have, 0);
  if (!got) return fail(Error::Storage);
  return *got == staged.size() && std::string_view(have).substr(0, *got) == staged;
}

// Removes the directory `name` in `dir` when it holds nothing but empty
// directories; false when it holds anything else.
Result<bool> removeEmptyTree(int dir, const std::string& name) {
  auto sub = io::openAt(dir, name, io::read_only | io::directory | io::no_follow);
  if (!sub) return fail(Error::Storage);
  auto listing = io::listDirTyped(sub->get());
  if (!listing) return fail(Error::Storage);
  for (const io::DirEntry& entry : *listing) {
    if (entry.kind != io::EntryKind::directory) return false;
    auto inner = removeEmptyTree(sub->get(), entry.name);
    if (!inner || !*inner) return inner;
  }
  sub = io::Fd();
  auto r = io::rmdirAt(dir, name);
  if (!r) {
    if (r.error().kind == io::ErrorKind::exists) return false;  // filled meanwhile
    if (r.error().kind != io::ErrorKind::not_found) return fail(Error::Storage);
  }
  return true;
}

// Deletes the working files of the first `limit` entries not marked
// unchanged.
Result<void> removeChanged(int worktree, std::span<const PlanEntry> entries, bool prune, size_t limit) {
  size_t seen = 0;
  for (const PlanEntry& e : entries) {
    if (e.unchanged) continue;
    if (seen++ == limit) break;
    auto parent = openParentNoFollow(worktree, e.path, false, nullptr);
    if (!parent) {
      if (parent.error() == Error::PathMissing) continue;
      return fail(Error::Storage);
    }
    aboutToChange(e.path);
    auto r = io::unlinkAt(parent->dir, std::string(parent->name));
    if (!r) {
      if (r.error().kind == io::ErrorKind::not_found) continue;
      return fail(Error::Storage);
    }
    parent->owned = io::Fd();
    if (prune) {
      if (auto p = pruneEmptyPlanAncestors(worktree, e.path); !p) return fail(Error::Storage);
    }
  }
  return {};
}

}  // namespace

Result<SectionsBefore> SectionsBefore::capture(int worktree) {
  SectionsBefore out;
  auto record = checkout::read(worktree);
  if (!record) return fail(fromCheckout(record.error()));
  if (*record) out.record = checkout::encodeCk(**record);
  const std::pair<checkout::SectionTag, std::optional<std::string>*> raw[] = {
      {checkout::SectionTag::managed, &out.managed},
      {checkout::SectionTag::cone, &out.cone},
      {checkout::SectionTag::merge_overlay, &out.overlay}};
  for (const auto& [tag, slot] : raw) {
    auto payload = checkout::readSectionAlloc(worktree, tag);
    if (!payload) return fail(fromCheckout(payload.error()));
    // An empty payload cannot be written back as a section; it reads as none.
    if (*payload && !(*payload)->empty()) *slot = std::move(**payload);
  }
  return out;
}

Result<void> SectionsBefore::restore(int worktree) const {
  auto view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
    if (!s) return std::nullopt;
    return std::string_view(*s);
  };
  const checkout::SectionUpdate updates[] = {
      {view(managed), checkout::SectionTag::managed},
      {view(record), checkout::SectionTag::checkout},
      {view(cone), checkout::SectionTag::cone},
      {view(overlay), checkout::SectionTag::merge_overlay},
  };
  if (auto r = checkout::updateSections(worktree, updates); !r) return fail(fromCheckout(r.error()));
  return {};
}

Result<void> materializePlan(int stage, int worktree, std::span<const PlanEntry> entries,
                             CreatedDirectories* created, Transfer transfer, size_t* placed) {
  ParentCache work, staged_dirs;
  for (const PlanEntry& e : entries) {
    if (e.unchanged) continue;
    std::optional<Staged> copy;
    if (transfer == Transfer::copy) {
      auto s = readStaged(staged_dirs, stage, e);
      if (!s) return fail(s.error());
      copy = std::move(*s);
    }
    auto st = statExistingCached(&work, worktree, e.path);
    if (!st) return fail(st.error());
    if (*st) {
      if (copy) {
        // A file the failed change never got to remove is already back.
        auto same = holdsStaged(work, worktree, e, **st, copy->bytes);
        if (!same) return fail(same.error());
        if (*same) {
          if (placed) ++*placed;
          continue;
        }
      }
      if (!(*st)->isDirectory()) return fail(Error::UnmanagedCollision);
      auto parent = openParentCached(work, worktree, e.path, false, nullptr);
      if (!parent) return fail(Error::Storage);
      // The preflight let through a directory holding at most tracked
      // files, which are gone by now; empty directories inside it go too.
      auto emptied = removeEmptyTree(parent->dir, std::string(parent->name));
      if (!emptied) return fail(emptied.error());
      if (!*emptied) return fail(Error::UnmanagedCollision);
    }
    aboutToChange(e.path);
    if (copy) {
      if (auto w = writePayload(worktree, e.path, copy->bytes, e.mode, true, created, false, &work); !w)
        return fail(w.error());
    } else {
      auto from = openParentCached(staged_dirs, stage, e.path, false, nullptr);
      if (!from) return fail(Error::Storage);
      auto to = openParentCached(work, worktree, e.path, true, created);
      if (!to) return fail(Error::Storage);
      const std::string name(to->name);
      // Never over something that appeared since the check above.
      auto r = io::renameNoReplace(from->dir, name, to->dir, name);
      if (!r) return fail(r.error().kind == io::ErrorKind::exists ? Error::UnmanagedCollision : Error::Storage);
    }
    if (placed) ++*placed;
  }
  return {};
}

Result<void> removePlanFiles(int worktree, std::span<const PlanEntry> entries, bool prune_empty_ancestors) {
  return removeChanged(worktree, entries, prune_empty_ancestors, SIZE_MAX);
}

Result<void> commitMaterialization(int worktree, int next, std::span<const PlanEntry> target,
                                   std::span<const PlanEntry> old, const CommitSections& sections,
                                   CreatedDirectories& created, const ManifestSource& manifest,
                                   CommitProgress& progress) {
  if (auto r = removePlanFiles(worktree, old, true); !r) return r;
  if (auto r = materializePlan(next, worktree, target, &created, Transfer::move, &progress.placed); !r) return r;
  if (auto r = writeBuildStamps(worktree, sections.next->manifest_flags, *sections.desired, manifest); !r)
    return r;
  // The tracked set, the record and the cone change together in one
  // replacement of the control file, and a pending merge's overlay goes
  // with the merge parent the new record no longer names.
  const std::string managed = sections.desired->encode();
  const std::string record = checkout::encodeCk(*sections.next);
  std::vector<checkout::SectionUpdate> updates = {
      {managed, checkout::SectionTag::managed},
      {record, checkout::SectionTag::checkout},
  };
  if (sections.cone_update) updates.push_back(*sections.cone_update);
  updates.push_back({std::nullopt, checkout::SectionTag::merge_overlay});
  if (auto r = checkout::updateSections(worktree, updates); !r) return fail(fromCheckout(r.error()));
  return {};
}

Result<void> removeCreatedDirectories(int worktree, const CreatedDirectories& created) {
  for (auto it = created.paths.rbegin(); it != created.paths.rend(); ++it) {
    auto parent = openParentNoFollow(worktree, *it, false, nullptr);
    if (!parent) {
      if (parent.error() == Error::PathMissing) continue;
      return fail(Error::Storage);
    }
    auto r = io::rmdirAt(parent->dir, std::string(parent->name));
    if (!r && r.error().kind != io::ErrorKind::not_found) return fail(Error::Storage);
  }
  return {};
}

Result<void> rollbackMaterialization(int worktree, int previous, std::span<const PlanEntry> target,
                                     std::span<const PlanEntry> old, const SectionsBefore& before,
                                     const CreatedDirectories& created, const CommitProgress& progress,
                                     std::span<const StampImage> stamps) {
  // Only what the commit put in place is removed: anything else at a target
  // path is an old file still there or a local file the update never took.
  if (auto r = removeChanged(worktree, target, false, progress.placed); !r) return r;
  // Before the old files: a stamp may stand where an old tracked file goes.
  if (auto r = restoreStamps(worktree, stamps); !r) return r;
  if (auto r = removeCreatedDirectories(worktree, created); !r) return r;
  if (auto r = materializePlan(previous, worktree, old, nullptr, Transfer::copy); !r) return r;
  return before.restore(worktree);
}

}  // namespace yot::update
