#include "cli/storelog.hpp"

#include <new>

#include "workspace/checkout.hpp"
#include "cli/cli.hpp"
#include "model/repocache.hpp"

namespace yot::cmd::sync {

std::expected<std::unique_ptr<OpenedStoreLog>, logstore::Error> openStoreLogForRead(
    int root_dir, checkout::StoreAt at, cli::StoreFault* fault) {
  auto f = cli::openStoreRead(root_dir, at);
  if (!f) {
    if (fault) *fault = cli::StoreFault::of(f.error());
    return std::unexpected(logstore::Error::Storage);
  }
  auto opened = std::make_unique<OpenedStoreLog>();
  opened->file = std::move(*f);
  auto log = openLogAdoptingIndex(root_dir, opened->file.storage, SidecarMode::refresh_on_scan, at);
  if (!log) {
    if (fault) {
      fault->kind = log.error() == logstore::Error::Corrupt ? cli::StoreFault::Kind::corrupt
                                                           : cli::StoreFault::Kind::io;
      fault->cause = opened->file.storage.lastError();
    }
    return std::unexpected(logstore::Error::Storage);
  }
  opened->log.emplace(std::move(*log));
  return opened;
}

logstore::Result<logstore::LogStore> openLogAdoptingIndex(int root_dir, storage::StorageFile& file,
                                                          SidecarMode mode, checkout::StoreAt at) {
  // The sidecar sits beside the store: in the directory of a store kept
  // elsewhere, else in the root. A location that cannot be read only means
  // the root's sidecar is tried; the store itself was opened by the caller.
  io::Fd held;
  const int dir = cli::storeDirOfRoot(root_dir, held, at).value_or(root_dir);
  const bool refresh = mode == SidecarMode::refresh_on_scan;

  if (auto blob = repocache::tryMapLogIndex(dir)) {
    bool extended = false;
    auto indexed = logstore::LogStore::openReadOnlyIndexed(file, std::move(*blob), extended);
    // A sidecar that does not fit, or frames after it that cannot be
    // walked, cost only the full walk below, which reports what it finds.
    if (indexed && *indexed) {
      if (extended && refresh) refreshSettingLogIndex(dir, **indexed);
      return std::move(**indexed);
    }
  }
  auto log = logstore::LogStore::openReadOnly(file);
  if (!log) return std::unexpected(log.error());
  if (refresh) refreshSettingLogIndex(dir, *log);
  return log;
}

logstore::Result<logstore::LogStore> openLogForAppend(int root_dir, storage::StorageFile& file,
                                                      uint8_t hash_kind, checkout::StoreAt at) {
  // The sidecar beside the store, found as `openLogAdoptingIndex` finds it.
  io::Fd held;
  const int dir = cli::storeDirOfRoot(root_dir, held, at).value_or(root_dir);
  io::Mapping blob = repocache::tryMapLogIndex(dir).value_or(io::Mapping());
  return logstore::LogStore::openIndexed(file, hash_kind, std::move(blob));
}

void refreshSettingLogIndex(int dir, const logstore::LogStore& log) {
  // The sidecar only saves time: no failure here may fail the command,
  // running out of memory included.
  try {
    auto bytes = log.serializeIndex();
    if (bytes) repocache::storeLogIndex(dir, *bytes);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace yot::cmd::sync
