/*
 * Builds a repository in a randomly named staging directory and moves it under its final name with
 * one rename. A bundle carries the state: handles on the parent and on staging, the staging inode,
 * the current stage and whether the bundle still owns the staging name. Callers create it, step
 * through the stages with `advance`, drop the raw generation once verified, then call `publish` or
 * `abort`. Work that depends on the staging name first goes through `openVerifiedStaging`, which
 * gives up ownership when the name no longer leads to the same directory. Hooks let a caller
 * observe or fail chosen points.
 */
#include "store/publication.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace yot::publication {

using FP = PublicationHooks::FailurePoint;

std::string_view errorName(Error e) {
  switch (e) {
    case Error::NoTemporaryName: return "NoTemporaryName";
    case Error::StagingEntryReplaced: return "StagingEntryReplaced";
    case Error::PublicationStageOutOfOrder: return "PublicationStageOutOfOrder";
    case Error::UnpublishableStagingEntry: return "UnpublishableStagingEntry";
    case Error::IncompletePublication: return "IncompletePublication";
    case Error::PublicationNotVerified: return "PublicationNotVerified";
    case Error::PublicationRawGenerationPresent: return "PublicationRawGenerationPresent";
    case Error::InjectedPublicationFailure: return "InjectedPublicationFailure";
    case Error::PublishedDestinationReplaced: return "PublishedDestinationReplaced";
    case Error::AlreadyExists: return "AlreadyExists";
    case Error::Storage: return "Storage";
    case Error::DurabilityUncertain: return "DurabilityUncertain";
  }
  // Reached only for a value outside the enumerators, since the switch has a case for each one.
  return "Storage";
}

// Lets one `fail_at` value hit a step by its generic name: with `fail_at` set to `sync_store`, a
// check of `before_sync_store` fails. Points not listed, such as `before_sync_packed_store`,
// answer only to themselves.
std::optional<FP> genericPointOf(FP p) {
  switch (p) {
    case FP::before_flush_store: return FP::flush_store;
    case FP::before_sync_store: return FP::sync_store;
    case FP::before_close_store: return FP::close_store;
    case FP::before_flush_map: return FP::flush_map;
    case FP::before_sync_map: return FP::sync_map;
    case FP::before_close_map: return FP::close_map;
    case FP::before_sync_temporary_directory: return FP::sync_temporary_directory;
    case FP::before_rename_no_replace: return FP::rename_no_replace;
    default: return std::nullopt;
  }
}

Result<void> PublicationHooks::check(FailurePoint point) const {
  // With no generic point the comparison is against an empty optional, which equals no value, so
  // such a point fails only on an exact match. The observer is not told of a point that fails.
  if (fail_at && (*fail_at == point || genericPointOf(point) == *fail_at))
    return std::unexpected(Error::InjectedPublicationFailure);
  if (observer) observer->notify(point);
  return {};
}

void PublicationHooks::observeStaging(int parent_dir, const std::string& staging_name) const {
  if (staging_observer) staging_observer->replace(parent_dir, staging_name);
}

// Only a taken name keeps its own meaning; other failures collapse to Storage, which is why
// `renameIntoPlace` also keeps the full error.
static Error fromIo(const io::Error& e) {
  return e.kind == io::ErrorKind::exists ? Error::AlreadyExists : Error::Storage;
}

// Deletes every entry of a directory, each as a whole tree.
static void emptyDirectory(int dir) {
  auto names = io::listDir(dir);
  // If the listing fails, the entries stay, and the callers' later rmdir then leaves the non-empty
  // directory in place.
  if (!names) return;
  for (const auto& n : *names) (void)io::removeTreeAt(dir, n);
}

void cleanupCreatedStaging(int parent_dir, const std::string& name,
                           std::optional<uint64_t> expected_inode) {
  // Without an inode there is no proof of which directory stands at the name, so nothing is
  // touched.
  if (!expected_inode) return;
  auto d = io::openAt(parent_dir, name, io::directory | io::no_follow);
  if (!d) return;
  auto st = io::fstat(d->get());
  if (!st || !st->isDirectory() || st->ino != *expected_inode) return;
  // Entries are removed through the handle whose inode was just compared, not by looking the name
  // up again.
  emptyDirectory(d->get());
  (void)io::rmdirAt(parent_dir, name);
}

Result<PublicationBundle> PublicationBundle::create(int dest_dir) {
  PublicationBundle b;
  // Opening "." gives the bundle a handle of its own, so it can close it without affecting the
  // caller's `dest_dir`.
  auto parent = io::openAt(dest_dir, ".", io::directory);
  if (!parent) return std::unexpected(fromIo(parent.error()));
  b.parent_ = std::move(*parent);
  std::string name;
  bool made = false;
  // Only a name collision leads to another try; any other mkdir failure returns at once.
  for (int attempt = 0; attempt < 1024; ++attempt) {
    name = std::string(kStagingPrefix) + io::randomHex(32);
    auto mk = io::mkdirAt(b.parent_.get(), name, 0700);
    if (mk) {
      made = true;
      break;
    }
    if (mk.error().kind != io::ErrorKind::exists) return std::unexpected(fromIo(mk.error()));
  }
  if (!made) return std::unexpected(Error::NoTemporaryName);
  auto tmp = io::openAt(b.parent_.get(), name, io::directory | io::no_follow);
  if (!tmp) {
    // The inode of what we made is not known, so nothing is removed.
    return std::unexpected(tmp.error().kind == io::ErrorKind::not_directory ||
                                   tmp.error().kind == io::ErrorKind::symlink
                               ? Error::StagingEntryReplaced
                               : fromIo(tmp.error()));
  }
  auto st = io::fstat(tmp->get());
  if (!st) return std::unexpected(fromIo(st.error()));
  if (!st->isDirectory()) return std::unexpected(Error::StagingEntryReplaced);
  b.temporary_ = std::move(*tmp);
  b.temporary_inode_ = st->ino;
  b.temporary_name_ = std::move(name);
  // Ownership is set last, once handle, inode and name are all recorded, because
  // `openVerifiedStaging` and `abort` depend on all three.
  b.owned_ = true;
  b.stage_ = Stage::writing_raw;
  return b;
}

Result<void> PublicationBundle::advance(Stage next) {
  // From `writing_raw` (0) only `raw_frozen` (1) is accepted; `packing` (2) is refused.
  // `published` (5) is refused even from `verified` (4), because only `publish` may set it.
  if (static_cast<uint8_t>(next) != static_cast<uint8_t>(stage_) + 1 || next == Stage::published)
    return std::unexpected(Error::PublicationStageOutOfOrder);
  stage_ = next;
  return {};
}

Result<io::Fd> PublicationBundle::createIn(Stage required, std::string_view name) {
  if (stage_ != required) return std::unexpected(Error::PublicationStageOutOfOrder);
  // Exclusive creation makes a second call in the same stage fail with AlreadyExists rather than
  // reopen or truncate the first file.
  auto fd = io::openAt(temporary_.get(), std::string(name),
                       io::read_write | io::create | io::exclusive | io::no_follow, 0600);
  if (!fd) return std::unexpected(fromIo(fd.error()));
  return std::move(*fd);
}

Result<io::Fd> PublicationBundle::createRawGeneration() {
  auto fd = createIn(Stage::writing_raw, kRawName);
  // From here `publish` refuses until `discardRawGeneration` clears the flag.
  if (fd) raw_present_ = true;
  return fd;
}

Result<io::Fd> PublicationBundle::createPackedGeneration() {
  return createIn(Stage::packing, kStoreName);
}

// Checks both the handle held since creation and a fresh open of the name against the recorded
// inode, and returns the fresh handle. Any failure, even a plain open error, clears `owned_` for
// good, so later `publish` and `abort` calls leave the name alone.
Result<io::Fd> PublicationBundle::openVerifiedStaging() {
  auto replaced = [&]() -> Result<io::Fd> {
    owned_ = false;
    return std::unexpected(Error::StagingEntryReplaced);
  };
  if (!owned_ || !temporary_.valid()) return replaced();
  auto held = io::fstat(temporary_.get());
  if (!held || !held->isDirectory() || held->ino != temporary_inode_) return replaced();
  auto fresh = io::openAt(parent_.get(), temporary_name_, io::directory | io::no_follow);
  if (!fresh) return replaced();
  auto st = io::fstat(fresh->get());
  if (!st || !st->isDirectory() || st->ino != temporary_inode_) return replaced();
  return std::move(*fresh);
}

Result<void> PublicationBundle::discardRawGeneration() {
  if (stage_ != Stage::verified) return std::unexpected(Error::PublicationStageOutOfOrder);
  if (!raw_present_) return {};
  auto dir = openVerifiedStaging();
  if (!dir) return std::unexpected(dir.error());
  auto r = io::unlinkAt(dir->get(), std::string(kRawName));
  // A raw file that is already gone counts as discarded.
  if (!r && r.error().kind != io::ErrorKind::not_found) return std::unexpected(fromIo(r.error()));
  raw_present_ = false;
  return {};
}

Result<void> PublicationBundle::discardInstrumentation() {
  if (stage_ != Stage::verified) return std::unexpected(Error::PublicationStageOutOfOrder);
  // Instrumentation that is to be published stays, and `verifyStagingManifest` then requires it.
  if (publish_instrumentation_) return {};
  auto dir = openVerifiedStaging();
  if (!dir) return std::unexpected(dir.error());
  for (auto name : {kMapName, kRefsName}) {
    if (auto r = io::removeTreeAt(dir->get(), std::string(name)); !r)
      return std::unexpected(Error::Storage);
  }
  return {};
}

// Staging must hold exactly the wanted names. Run it after the discards: a leftover raw file
// counts as an extra entry. Extras are looked for first, so with both an extra and a missing entry
// the answer is UnpublishableStagingEntry.
Result<void> PublicationBundle::verifyStagingManifest() {
  auto dir = openVerifiedStaging();
  if (!dir) return std::unexpected(dir.error());
  auto names = io::listDir(dir->get());
  if (!names) return std::unexpected(fromIo(names.error()));
  std::vector<std::string_view> wanted = {kStoreName, kCheckoutName};
  if (publish_instrumentation_) {
    wanted.push_back(kMapName);
    wanted.push_back(kRefsName);
  }
  for (const auto& n : *names)
    if (std::find(wanted.begin(), wanted.end(), n) == wanted.end())
      return std::unexpected(Error::UnpublishableStagingEntry);
  for (auto w : wanted)
    if (std::find(names->begin(), names->end(), w) == names->end())
      return std::unexpected(Error::IncompletePublication);
  return {};
}

// The staging directory moves to `dest_name`, never over an existing entry.
Result<void> PublicationBundle::renameIntoPlace(const std::string& dest_name) {
  auto refused = [&](const io::Error& e) -> Result<void> {
    publish_failure_ = e;
    return std::unexpected(fromIo(e));
  };
  auto r = io::renameNoReplace(parent_.get(), temporary_name_, parent_.get(), dest_name);
  if (r) return {};
  // Only EINVAL leads to the fallback; a taken destination, for example, is refused here.
  if (r.error().code != EINVAL) return refused(r.error());
  // No RENAME_NOREPLACE here. A directory made now is empty and ours; a
  // rename replaces an empty directory only, so anything put into it in
  // the meantime makes the rename fail instead of being replaced.
  if (auto mk = io::mkdirAt(parent_.get(), dest_name, 0700); !mk) return refused(mk.error());
  // Taken before the rename so that the cleanup below can recognise the placeholder directory.
  auto made = io::statAt(parent_.get(), dest_name, false);
  auto over = io::renameAt(parent_.get(), temporary_name_, parent_.get(), dest_name);
  if (over) return {};
  // rmdir removes nothing but an empty directory; the inode keeps it to the
  // one made here.
  if (auto now = io::statAt(parent_.get(), dest_name, false);
      made && now && now->isDirectory() && now->ino == made->ino && now->dev == made->dev)
    (void)io::rmdirAt(parent_.get(), dest_name);
  io::Error e = over.error();
  // Either code means the placeholder was filled meanwhile, so the caller gets AlreadyExists
  // instead of Storage.
  if (e.code == ENOTEMPTY || e.code == EEXIST) e.kind = io::ErrorKind::exists;
  return refused(e);
}

Result<void> PublicationBundle::publish(const std::string& dest_name,
                                        const PublicationHooks& hooks) {
  // Clears the error of an earlier attempt, so `publishFailure` speaks only of this call.
  publish_failure_.reset();
  if (stage_ != Stage::verified) return std::unexpected(Error::PublicationNotVerified);
  if (raw_present_) return std::unexpected(Error::PublicationRawGenerationPresent);
  if (!owned_) return std::unexpected(Error::StagingEntryReplaced);
  if (auto r = hooks.check(FP::before_rename_no_replace); !r) return r;
  hooks.observeStaging(parent_.get(), temporary_name_);
  {
    // Verified after the staging observer has run, since that may have replaced the entry. A
    // failed rename leaves `owned_` set, so `abort` can still remove staging.
    auto proof = openVerifiedStaging();
    if (!proof) return std::unexpected(proof.error());
    if (auto r = renameIntoPlace(dest_name); !r) return r;
  }
  // The staging name is gone; what was staged now stands at `dest_name`.
  owned_ = false;
  if (auto r = hooks.check(FP::after_rename_no_replace); !r) {
    // The old name no longer exists, so cleanup goes by the destination name, still guarded by the
    // staging inode.
    cleanupCreatedStaging(parent_.get(), dest_name, temporary_inode_);
    return r;
  }
  auto dest = io::openAt(parent_.get(), dest_name, io::directory | io::no_follow);
  if (!dest) return std::unexpected(Error::PublishedDestinationReplaced);
  auto st = io::fstat(dest->get());
  if (!st || !st->isDirectory() || st->ino != temporary_inode_)
    return std::unexpected(Error::PublishedDestinationReplaced);
  // Set before the parent sync, so a bundle that returns DurabilityUncertain already counts as
  // published.
  stage_ = Stage::published;
  // The new name must survive a crash as durably as the files inside it.
  // Some file systems cannot sync a directory; nothing more can be done.
  if (!hooks.check(FP::sync_parent_after_publish)) return std::unexpected(Error::DurabilityUncertain);
  if (auto r = io::fsync(parent_.get()); !r && r.error().code != EINVAL)
    return std::unexpected(Error::DurabilityUncertain);
  return {};
}

void PublicationBundle::abort() {
  if (stage_ != Stage::published && owned_) {
    if (auto dir = openVerifiedStaging()) {
      emptyDirectory(dir->get());
      // The name is checked again after emptying, because rmdir works by name and emptying may
      // take a while.
      if (openVerifiedStaging()) (void)io::rmdirAt(parent_.get(), temporary_name_);
    }
  }
  owned_ = false;
  (void)temporary_.close();
  (void)parent_.close();
  temporary_name_.clear();
}

}  // namespace yot::publication
