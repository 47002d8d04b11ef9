#include "model/storelog.hpp"

#include <new>

#include "workspace/checkout.hpp"
#include "model/repocache.hpp"

namespace yot::storelog {

std::optional<int> storeDirOfRoot(int root_dir, io::Fd& held, checkout::StoreAt at) {
  auto loc = checkout::storeDirOf(root_dir, at);
  if (!loc) return std::nullopt;
  if (!*loc) return root_dir;
  held = std::move(**loc);
  return held.get();
}

static std::expected<logstore::StoreFile, StoreOpenError> openStore(int root_dir,
                                                                    checkout::StoreAt at,
                                                                    bool append) {
  std::optional<std::string> location;
  if (at == checkout::StoreAt::location) {
    auto loc = checkout::storeLocation(root_dir);
    if (!loc)
      return std::unexpected(StoreOpenError{loc.error() == checkout::Error::Corrupt
                                                ? StoreOpenError::Kind::Corrupt
                                                : StoreOpenError::Kind::Storage,
                                            {},
                                            {}});
    location = std::move(*loc);
  }
  io::Fd store_dir;
  if (location) {
    auto d = io::openAt(io::cwd, *location, io::read_only | io::directory);
    if (!d) return std::unexpected(StoreOpenError{StoreOpenError::Kind::Open, d.error(), *location});
    store_dir = std::move(*d);
  }
  int dir = store_dir.valid() ? store_dir.get() : root_dir;
  auto f = append ? logstore::openStoreFileAppend(dir, ".yot", false)
                  : logstore::openStoreFileRead(dir, ".yot");
  if (!f)
    return std::unexpected(
        StoreOpenError{StoreOpenError::Kind::Open, f.error(), location ? *location : std::string()});
  return std::move(*f);
}

std::expected<logstore::StoreFile, StoreOpenError> openStoreRead(int root_dir,
                                                                 checkout::StoreAt at) {
  return openStore(root_dir, at, false);
}
std::expected<logstore::StoreFile, StoreOpenError> openStoreAppend(int root_dir,
                                                                   checkout::StoreAt at) {
  return openStore(root_dir, at, true);
}

cli::StoreFault faultOf(const StoreOpenError& e) {
  cli::StoreFault f;
  switch (e.kind) {
    case StoreOpenError::Kind::Corrupt: f.kind = cli::StoreFault::Kind::checkout_corrupt; break;
    case StoreOpenError::Kind::Storage: f.kind = cli::StoreFault::Kind::checkout_unreadable; break;
    case StoreOpenError::Kind::Open:
      f.kind = cli::StoreFault::Kind::open;
      f.cause = e.io;
      f.dir = e.dir;
      break;
  }
  return f;
}

std::expected<std::unique_ptr<OpenedStoreLog>, logstore::Error> openStoreLogForRead(
    int root_dir, checkout::StoreAt at, cli::StoreFault* fault) {
  auto f = openStoreRead(root_dir, at);
  if (!f) {
    if (fault) *fault = faultOf(f.error());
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

namespace {

// A prefix sidecar is rewritten once the entries walked after it are more
// than this fraction of those it covers. The walk reads the frame headers
// through windows of the file, so frames smaller than a window cost their
// bytes: a few hundred large ones (a tree-shaped commit that stores its
// leaves anew at 100,000 files writes 300 frames, 4 MB) cost more at every
// open than rewriting the sidecar once.
constexpr size_t kRefreshRatio = 64;

}  // namespace

logstore::Result<logstore::LogStore> openLogAdoptingIndex(int root_dir, storage::StorageFile& file,
                                                          SidecarMode mode, checkout::StoreAt at) {
  // The sidecar sits beside the store: in the directory of a store kept
  // elsewhere, else in the root. A location that cannot be read only means
  // the root's sidecar is tried; the store itself was opened by the caller.
  io::Fd held;
  const int dir = storeDirOfRoot(root_dir, held, at).value_or(root_dir);
  const bool refresh = mode == SidecarMode::refresh_on_scan;

  std::optional<io::Stat> settled;
  if (auto blob = repocache::tryMapLogIndex(dir, &settled)) {
    bool extended = false;
    auto indexed =
        logstore::LogStore::openReadOnlyIndexed(file, std::move(*blob), extended, settled ? &*settled : nullptr);
    // A sidecar that does not fit, or frames after it that cannot be
    // walked, cost only the full walk below, which reports what it finds.
    if (indexed && *indexed) {
      const logstore::LogStore& log = **indexed;
      if (extended && refresh && prefixWorthRewriting(log)) refreshSettingLogIndex(dir, log);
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
  const int dir = storeDirOfRoot(root_dir, held, at).value_or(root_dir);
  std::optional<io::Stat> settled;
  io::Mapping blob = repocache::tryMapLogIndex(dir, &settled).value_or(io::Mapping());
  return logstore::LogStore::openIndexed(file, hash_kind, std::move(blob), settled ? &*settled : nullptr);
}

bool prefixWorthRewriting(const logstore::LogStore& log) {
  const size_t walked = log.entryCount() - log.borrowed_entries;
  if (walked * kRefreshRatio > log.borrowed_entries) return true;
  if (walked == 0) return false;
  const uint64_t first = log.offsetOf(static_cast<logstore::Rid>(log.borrowed_entries + 1));
  return log.end > first && (log.end - first) / kRefreshBytesPerEntry >= log.borrowed_entries;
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

}  // namespace yot::storelog
