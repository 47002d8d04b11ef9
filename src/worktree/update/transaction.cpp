// The update transaction: plan, scan, carry, stage, preflight, undo image,
// commit, rollback.
#include <algorithm>
#include <unordered_set>

#include "base/digest.hpp"
#include "model/repocache.hpp"
#include "workspace/control_paths.hpp"
#include "worktree/undo.hpp"
#include "worktree/update.hpp"

namespace yot::update {

std::optional<StageFault> last_stage_fault;

namespace {

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

Error fromStore(logstore::Error e) {
  return e == logstore::Error::Corrupt ? Error::Corrupt : Error::Storage;
}

Error fromManaged(managed::Error e) {
  return e == managed::Error::Storage ? Error::Storage : Error::CurrentStateInvalid;
}

constexpr size_t kMaxRecordField = 255;

std::unexpected<Error> stageFault(const PlanEntry& e, StageFault::Reason reason) {
  StageFault f;
  f.path = e.path.substr(0, 4096);
  f.name = e.name.substr(0, 64);
  f.reason = reason;
  last_stage_fault = std::move(f);
  return fail(Error::FileContentMissing);
}

// The transaction directory: made under a fresh random name, with its
// "next" and "previous" directories; deleted with everything in it unless
// kept for recovery.
class TxnDir {
 public:
  explicit TxnDir(int worktree) : worktree_(worktree) {}
  ~TxnDir() { remove(); }
  TxnDir(const TxnDir&) = delete;
  TxnDir& operator=(const TxnDir&) = delete;

  Result<void> create() {
    for (int attempt = 0; attempt < 32; ++attempt) {
      const std::string name = std::string(kTxnPrefix) + io::randomHex(24);
      auto made = io::mkdirAt(worktree_, name, 0777);
      if (!made) {
        if (made.error().kind == io::ErrorKind::exists) continue;
        return fail(Error::Storage);
      }
      name_ = name;
      auto dir = io::openAt(worktree_, name_, io::read_only | io::directory | io::no_follow);
      if (!dir) return fail(Error::Storage);
      dir_ = std::move(*dir);
      for (auto [sub, fd] : {std::pair{"next", &next_}, std::pair{"previous", &previous_}}) {
        if (!io::mkdirAt(dir_.get(), sub, 0777)) return fail(Error::Storage);
        auto d = io::openAt(dir_.get(), sub, io::read_only | io::directory | io::no_follow);
        if (!d) return fail(Error::Storage);
        *fd = std::move(*d);
      }
      return {};
    }
    return fail(Error::TransactionUnavailable);
  }

  int next() const { return next_.get(); }
  int previous() const { return previous_.get(); }

  // Deletes the directory with its contents; false when some of it stays.
  bool remove() {
    close();
    if (name_.empty()) return true;
    auto r = io::removeTreeAt(worktree_, name_);
    name_.clear();
    return r.has_value();
  }
  // Leaves the directory in place, for recovery by hand.
  void keep() {
    close();
    name_.clear();
  }

 private:
  void close() {
    next_ = io::Fd();
    previous_ = io::Fd();
    dir_ = io::Fd();
  }
  int worktree_;
  std::string name_;
  io::Fd dir_, next_, previous_;
};

// The transaction's refusal of a record field no reader would take back.
bool recordFits(const checkout::CheckoutState& s) {
  for (const std::string* f : {&s.version, &s.branch, &s.merge_parent, &s.special_op, &s.manifest_flags,
                               &s.integrate, &s.in_progress})
    if (f->size() > kMaxRecordField) return false;
  return true;
}

bool selects(std::string_view flags, char letter) {
  return checkout::manifestSelectors(flags).find(letter) != std::string_view::npos;
}

}  // namespace

std::string stageFaultReason() {
  const std::string fallback = "a file's content is missing from this repository";
  if (!last_stage_fault) return fallback;
  const StageFault& f = *last_stage_fault;
  std::string out = "'" + f.path + "': content " + f.name + " ";
  switch (f.reason) {
    case StageFault::Reason::not_in_repository: out += "is not in this repository"; break;
    case StageFault::Reason::content_absent: out += "has no stored content in this repository"; break;
    case StageFault::Reason::content_mismatch: out += "does not match its recorded name"; break;
  }
  if (out.size() > 512) return fallback;
  return out;
}

Result<void> overlayCarry(Plan& target, Plan& old, managed::ManagedSet& desired, std::span<const Carry> carries) {
  for (const Carry& c : carries) {
    if (auto v = control_paths::validateWorktreePath(c.path); !v)
      return fail(v.error() == control_paths::Error::ReservedPath ? Error::ReservedPath : Error::InvalidPath);
    if (c.after) {
      target.setCarried(c.path, *c.after);
      if (auto r = desired.insert(c.path); !r) return fail(fromManaged(r.error()));
    } else {
      target.removePath(c.path);
      desired.remove(c.path);
    }
    if (c.before)
      old.setCarried(c.path, *c.before);
    else
      old.removePath(c.path);
  }
  return {};
}

Result<void> stagePlan(const logstore::LogStore& log, int stage, std::span<const PlanEntry> entries) {
  ParentCache parents;
  for (const PlanEntry& e : entries) {
    if (e.unchanged) continue;
    if (e.carry) {
      if (auto w = writePayload(stage, e.path, *e.carry, e.mode, true, nullptr, false, &parents); !w)
        return fail(Error::Storage);
      continue;
    }
    auto rid = log.lookup(e.digestBytes());
    if (!rid) return stageFault(e, StageFault::Reason::not_in_repository);
    if (log.isPhantom(*rid) || log.shunned(e.digestBytes())) return stageFault(e, StageFault::Reason::content_absent);
    auto bytes = log.content(*rid);
    if (!bytes) return fail(fromStore(bytes.error()));
    if (!*bytes) return stageFault(e, StageFault::Reason::content_absent);
    if (!artifact::verify(e.name, **bytes)) return stageFault(e, StageFault::Reason::content_mismatch);
    if (auto w = writePayload(stage, e.path, **bytes, e.mode, true, nullptr, false, &parents); !w)
      return fail(Error::Storage);
  }
  return {};
}

Result<bool> directoryEntriesAreManaged(const managed::ManagedSet& current, int dir, std::string_view path) {
  auto listing = io::listDirTyped(dir);
  if (!listing) return fail(Error::Storage);
  for (const io::DirEntry& entry : *listing) {
    const std::string full = std::string(path) + "/" + entry.name;
    switch (entry.kind) {
      case io::EntryKind::regular:
      case io::EntryKind::symlink:
        if (!current.contains(full)) return false;
        break;
      case io::EntryKind::directory: {
        auto sub = io::openAt(dir, entry.name, io::read_only | io::directory | io::no_follow);
        if (!sub) return fail(Error::Storage);
        auto inner = directoryEntriesAreManaged(current, sub->get(), full);
        if (!inner) return inner;
        if (!*inner) return false;
        break;
      }
      default: return false;
    }
  }
  return true;
}

Result<void> preflight(int worktree, std::span<const PlanEntry> entries, const managed::ManagedSet& current) {
  std::unordered_set<std::string_view> fine_dirs;
  ParentCache parents;
  for (const PlanEntry& e : entries) {
    if (e.unchanged) continue;
    const std::string_view path = e.path;
    bool replaced_on_the_way = false;
    for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      const std::string_view dir = path.substr(0, slash);
      if (fine_dirs.contains(dir)) continue;
      auto st = statExistingCached(nullptr, worktree, dir);
      if (!st) return fail(st.error());
      if (!*st || (*st)->isDirectory()) {
        fine_dirs.insert(dir);
        continue;
      }
      if (((*st)->isRegular() || (*st)->isSymlink()) && current.contains(dir)) {
        // The update removes the tracked file before it writes beneath it.
        replaced_on_the_way = true;
        break;
      }
      return fail(Error::UnmanagedCollision);
    }
    if (replaced_on_the_way) continue;
    auto st = statExistingCached(&parents, worktree, path);
    if (!st) return fail(st.error());
    if (!*st) continue;
    if ((*st)->isRegular() || (*st)->isSymlink()) {
      if (!current.contains(path)) return fail(Error::UnmanagedCollision);
      continue;
    }
    if (!(*st)->isDirectory()) return fail(Error::UnmanagedCollision);
    auto parent = openParentCached(parents, worktree, path, false, nullptr);
    if (!parent) return fail(Error::Storage);
    auto dir = io::openAt(parent->dir, std::string(parent->name), io::read_only | io::directory | io::no_follow);
    if (!dir) return fail(Error::Storage);
    auto managed_only = directoryEntriesAreManaged(current, dir->get(), path);
    if (!managed_only) return fail(managed_only.error());
    if (!*managed_only) return fail(Error::UnmanagedCollision);
  }
  return {};
}

Result<void> recordUndoImage(int worktree, std::span<const PlanEntry> old, std::span<const PlanEntry> target,
                             std::span<const checkout::SectionUpdate> with) {
  std::vector<std::string_view> paths;
  for (auto list : {old, target})
    for (const PlanEntry& e : list)
      if (!e.unchanged) paths.push_back(e.path);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  if (auto r = undo::record(worktree, std::span<const std::string_view>(paths), with); !r)
    return fail(Error::Storage);
  return {};
}

namespace {

// Whether committing the move would leave everything an undo image pictures
// as it was: no working file written or removed, and the checkout record,
// tracked set, cone and overlay sections unchanged (the commit drops any
// overlay).
bool changesNothing(std::span<const PlanEntry> old, std::span<const PlanEntry> target, const SectionsBefore& before,
                    const checkout::CheckoutState& next_record, const managed::ManagedSet& desired,
                    const std::optional<checkout::SectionUpdate>& cone_update) {
  for (auto list : {old, target})
    for (const PlanEntry& e : list)
      if (!e.unchanged) return false;
  if (before.overlay) return false;
  if (!before.record || *before.record != checkout::encodeCk(next_record)) return false;
  if (before.managed.value_or(std::string()) != desired.encode()) return false;
  if (cone_update) {
    const bool same = before.cone ? cone_update->payload == std::string_view(*before.cone) : !cone_update->payload;
    if (!same) return false;
  }
  return true;
}

}  // namespace

Result<void> applyCheckinWith(int worktree, const logstore::LogStore& log, std::string_view target,
                              const ManifestOpt& manifest, const SparseOpt& sparse,
                              repository::Repository* repo, CarryResolver* resolver,
                              std::optional<Plan>* whole, HeldPlan left) {
  // No other writer of the checkout runs until the move is done or undone.
  auto locked = checkout::WriteLock::acquire(worktree);
  if (!locked) return fail(locked.error() == checkout::Error::Storage ? Error::Storage : Error::CurrentStateInvalid);

  // Settle the cone of the result: the one asked for, or the one the
  // checkout keeps.
  std::optional<cone::Cone> stored_cone;
  const cone::Cone* effective = nullptr;
  std::string cone_bytes;
  std::optional<checkout::SectionUpdate> cone_update;
  if (sparse.kind == SparseOpt::Kind::set) {
    if (sparse.cone) {
      cone_bytes = sparse.cone->serialize();
      effective = &*sparse.cone;
      cone_update = checkout::SectionUpdate{std::string_view(cone_bytes), checkout::SectionTag::cone};
    } else {
      cone_update = checkout::SectionUpdate{std::nullopt, checkout::SectionTag::cone};
    }
  } else {
    auto c = readStoredCone(worktree);
    if (!c) return fail(c.error());
    stored_cone = std::move(*c);
    if (stored_cone) effective = &*stored_cone;
  }

  // Plan the target's files inside the cone, and check its aggregate
  // checksum, which covers every file whatever the cone.
  // A whole plan the caller made stands for the build without a cone (the
  // same manifest read the same way); the one with a cone still comes
  // first, so that its faults are the ones reported.
  const bool have_whole = whole && whole->has_value();
  Result<Plan> target_plan = (!effective && have_whole) ? Result<Plan>(std::move(**whole))
                                                        : buildPlan(log, target, effective);
  if (!target_plan) return fail(target_plan.error());
  if (effective) {
    auto full = have_whole ? Result<Plan>(std::move(**whole)) : buildPlan(log, target, nullptr);
    if (!full) return fail(full.error());
    if (auto v = verifyPlanAggregateOnce(worktree, log, *full, target); !v) return v;
  } else if (auto v = verifyPlanAggregateOnce(worktree, log, *target_plan, target); !v) {
    return v;
  }
  if (whole) whole->reset();

  // Work out the build-stamp flags the next record keeps.
  auto record = checkout::read(worktree);
  if (!record) return fail(record.error() == checkout::Error::Storage ? Error::Storage : Error::CurrentStateInvalid);
  const checkout::CheckoutState* current_record = *record ? &**record : nullptr;
  const std::string flags = storedManifestFlags(manifest, current_record);

  // Read the old tracked set and scan the tree; a local difference is
  // refused, or carried when the resolver allows.
  auto current = managed::ManagedSet::read(worktree);
  if (!current) return fail(fromManaged(current.error()));
  std::vector<Divergence> divergences;
  std::vector<std::optional<io::Stat>> old_seen;
  auto old_plan = scanTree(worktree, log, *current, resolver ? &divergences : nullptr, &old_seen, left);
  if (!old_plan) return fail(old_plan.error());
  std::vector<Carry> carries;
  if (!divergences.empty()) {
    auto resolved = resolver->resolve(divergences);
    if (!resolved) return fail(Error::WorktreeNotClean);
    carries = std::move(*resolved);
  }

  // Look up the target's branch for the record, and its tags when the
  // flags ask for manifest.tags.
  auto facts = cachedTargetFacts(repo, worktree, log, target, selects(flags, 't'));
  if (!facts) return fail(facts.error());

  // Build the next tracked set, mark what both plans share as unchanged,
  // lay the carries over, check the next record and the build-stamp names,
  // and keep the control file's sections as they stand for a rollback.
  std::vector<std::string_view> target_paths;
  target_paths.reserve(target_plan->entries.size());
  for (const PlanEntry& e : target_plan->entries) target_paths.push_back(e.path);
  auto desired = managed::ManagedSet::fromSortedPaths(std::span<const std::string_view>(target_paths));
  if (!desired) return fail(Error::CurrentStateInvalid);
  markUnchanged(*target_plan, *old_plan);
  if (!carries.empty()) {
    if (auto r = overlayCarry(*target_plan, *old_plan, *desired, carries); !r) return r;
    // A carried path must fit among the others as the check-in's do.
    if (auto t = Plan::validateTopology(target_plan->entries); !t) return fail(t.error());
    if (auto t = Plan::validateTopology(old_plan->entries); !t) return fail(t.error());
  }

  checkout::CheckoutState next_record;
  next_record.version = std::string(target);
  next_record.branch = facts->branch;
  next_record.manifest_flags = flags;
  if (!recordFits(next_record)) return fail(Error::CurrentStateInvalid);
  const std::string_view current_flags = current_record ? std::string_view(current_record->manifest_flags) : "";
  auto stamps = preflightStamps(worktree, flags, *desired, old_plan->entries, current_flags, *current);
  if (!stamps) return fail(stamps.error());
  auto before = SectionsBefore::capture(worktree);
  if (!before) return fail(before.error());

  // Stage every file the move writes, and the old ones for a rollback.
  TxnDir txn(worktree);
  if (auto r = txn.create(); !r) return r;
  if (auto r = stagePlan(log, txn.next(), target_plan->entries); !r) return r;
  if (auto r = stagePlan(log, txn.previous(), old_plan->entries); !r) return r;

  // Refuse untracked files in the way, reserve room for the created
  // directories, and record the undo image.
  if (auto r = preflight(worktree, target_plan->entries, *current); !r) return r;
  CreatedDirectories created;
  target_paths.clear();
  for (const PlanEntry& e : target_plan->entries) target_paths.push_back(e.path);
  created.reserveFor(target_paths);
  // A move that writes no file and leaves every section as it is has
  // nothing for an undo to put back; it keeps the journal, which may hold
  // the only copy of what an earlier revert or carried update overwrote.
  const bool journaled = carries.empty() ? !changesNothing(old_plan->entries, target_plan->entries, *before,
                                                           next_record, *desired, cone_update)
                                         : true;
  // The record says that the move is under way from the rewrite that
  // records the undo image until the one that records the target: a move
  // cut short in between is then never taken for a finished one.
  if (journaled) {
    checkout::CheckoutState marked = current_record ? *current_record : checkout::CheckoutState{};
    marked.in_progress = kUpdating;
    const std::string marked_bytes = checkout::encodeCk(marked);
    const checkout::SectionUpdate mark{marked_bytes, checkout::SectionTag::checkout};
    if (auto r = recordUndoImage(worktree, old_plan->entries, target_plan->entries, std::span(&mark, 1)); !r) {
      // The rewrite can fail after its rename (syncing the directory), with
      // the mark and the journal in place: nothing has moved yet.
      (void)before->restore(worktree);
      (void)undo::clear(worktree);
      return r;
    }
  }

  // Commit the move (working files, then the control file's sections), or
  // roll it back when that fails.
  CommitSections sections;
  sections.desired = &*desired;
  sections.next = &next_record;
  sections.cone_update = cone_update;
  const ManifestSource source{&log, target, facts->tags};
  CommitProgress progress;
  if (auto r = commitMaterialization(worktree, txn.next(), target_plan->entries, old_plan->entries, sections,
                                     created, source, progress);
      !r) {
    auto back = rollbackMaterialization(worktree, txn.previous(), target_plan->entries, old_plan->entries,
                                        *before, created, progress, *stamps);
    if (!back) {
      txn.keep();
      return fail(Error::RollbackFailed);
    }
    // Undo must not offer an update that did not happen.
    if (journaled)
      (void)checkout::updateSections(worktree, {checkout::SectionUpdate{std::nullopt, checkout::SectionTag::undo}});
    return r;
  }

  // The store's cone follows the checkout's; it lies beside the store,
  // which the checkout may keep apart from the tree (a location that does
  // not read leaves it alone). The stat cache is written for the next scan.
  if (sparse.kind == SparseOpt::Kind::set) {
    if (auto loc = checkout::storeDirOf(worktree)) {
      const int store_dir = *loc ? (*loc)->get() : worktree;
      if (repocache::readStoreCone(store_dir))
        repocache::writeStoreCone(store_dir, sparse.cone ? &*sparse.cone : nullptr);
    }
  }
  // Files the update did not touch keep the status the scan found them
  // with; only the files written are read again.
  std::vector<std::optional<io::Stat>> known;
  if (carries.empty()) {
    known.resize(target_plan->entries.size());
    size_t j = 0;
    for (size_t i = 0; i < known.size(); ++i) {
      const PlanEntry& e = target_plan->entries[i];
      if (!e.unchanged) continue;
      while (j < old_plan->entries.size() && old_plan->entries[j].path < e.path) ++j;
      if (j < old_plan->entries.size() && old_plan->entries[j].path == e.path && j < old_seen.size())
        known[i] = old_seen[j];
    }
  }
  VStat::writeForPlan(worktree, target_plan->entries, target, known);

  // Remove the transaction directory.
  if (!txn.remove()) return fail(Error::CleanupFailed);
  return {};
}

Result<void> applyCheckin(int worktree, const logstore::LogStore& log, std::string_view target) {
  return applyCheckinWith(worktree, log, target, ManifestOpt::inherit(), SparseOpt::inherit(), nullptr, nullptr);
}

}  // namespace yot::update
