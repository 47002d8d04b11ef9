// The store log opened read-only for verbs that need it without the whole
// repository model (settings, autosync, the tracking verbs' loaders, users,
// stat). The log-index sidecar ".yot-cache/index" is adopted when it fits
// the log and brought up to date as a side effect.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "cli/cli.hpp"
#include "store/logstore.hpp"

namespace yot::cmd::sync {

// The open store file and the log read through it. Heap-held, since the
// log keeps a reference to the file's byte store.
struct OpenedStoreLog {
  logstore::StoreFile file;
  std::optional<logstore::LogStore> log;
};

// `refresh_on_scan`: a sidecar that was missing, did not fit or covered only
// a prefix of the log is stored anew after the open. `read_only`: the
// sidecar is only read.
enum class SidecarMode : uint8_t { refresh_on_scan = 0, read_only = 1 };

// Opens ".yot" of the root's store directory read-only, without a lock.
// Every failure to locate, open or read the store is Storage, or Corrupt when
// stored bytes fail a check; `fault`, when given, receives the detail.
std::expected<std::unique_ptr<OpenedStoreLog>, logstore::Error> openStoreLogForRead(
    int root_dir, yot::checkout::StoreAt at = yot::checkout::StoreAt::location,
    cli::StoreFault* fault = nullptr);

// Opens the log over `file` read-only, from the sidecar of the root's store
// directory when it describes the log or a prefix of it (only the frames
// after the prefix are walked), else by the full walk, whose errors are
// returned. A sidecar never makes the open fail.
logstore::Result<logstore::LogStore> openLogAdoptingIndex(
    int root_dir, storage::StorageFile& file, SidecarMode mode,
    yot::checkout::StoreAt at = yot::checkout::StoreAt::location);

// Opens the log over `file` for appending (the caller holds the store lock):
// from the sidecar of the root's store directory when it describes the log
// or a prefix of it (only the frames after it are walked, a torn tail there
// cut), else by the full walk of `LogStore::open`, whose errors are
// returned. A sidecar never makes the open fail.
logstore::Result<logstore::LogStore> openLogForAppend(
    int root_dir, storage::StorageFile& file, uint8_t hash_kind,
    yot::checkout::StoreAt at = yot::checkout::StoreAt::location);

// Stores the log's current index as ".yot-cache/index" of `dir`; silent.
void refreshSettingLogIndex(int dir, const logstore::LogStore& log);

}  // namespace yot::cmd::sync
