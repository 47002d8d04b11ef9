// Opening a root's store file, and the store log opened read-only for
// verbs that need it without the whole repository model (settings, autosync, the tracking verbs' loaders, users,
// stat). The log-index sidecar ".yot-cache/index" is adopted when it fits
// the log and brought up to date as a side effect.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "cli/vocab.hpp"
#include "store/logstore.hpp"
#include "workspace/checkout.hpp"

namespace yot::storelog {

// Errors of opening the store file for a root: the store location in the
// checkout file is damaged (`Corrupt`) or unreadable (`Storage`), or the
// store's directory or ".yot" did not open (`Open`).
struct StoreOpenError {
  enum class Kind : uint8_t { Corrupt, Storage, Open } kind = Kind::Storage;
  io::Error io;     // for Open: the failure of opening the directory or ".yot"
  std::string dir;  // for Open: the recorded store directory; empty for the root
};
// The root's store directory: the one the checkout's control file names
// (held open by `held`), else the root itself. None when the recorded
// location cannot be read or its directory does not open.
std::optional<int> storeDirOfRoot(int root_dir, io::Fd& held,
                                  checkout::StoreAt at = checkout::StoreAt::location);
// ".yot" of the root's store directory, read-only and without a lock.
std::expected<logstore::StoreFile, StoreOpenError> openStoreRead(
    int root_dir, checkout::StoreAt at = checkout::StoreAt::location);
// The same for reading and writing, under the exclusive store lock, waiting
// until it is free.
std::expected<logstore::StoreFile, StoreOpenError> openStoreAppend(
    int root_dir, checkout::StoreAt at = checkout::StoreAt::location);
// The fault a verb reports for an error of opening the store file.
cli::StoreFault faultOf(const StoreOpenError& e);

// The open store file and the log read through it. Heap-held, since the
// log keeps a reference to the file's byte store.
struct OpenedStoreLog {
  logstore::StoreFile file;
  std::optional<logstore::LogStore> log;
};

// `refresh_on_scan`: a sidecar that was missing or did not fit is stored
// anew after the open, and so is one covering only a prefix of the log once
// the entries after that prefix are more than a 64th of those it covers (a
// few frames more are walked at each open rather than the whole sidecar
// rewritten after every small append). `read_only`: the sidecar is only
// read.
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

// Whether a log opened from a sidecar that covers a prefix of it is worth
// storing anew: once the entries walked after the prefix are more than a
// 64th of those it covers, or the bytes from the first of them to the end
// of the log are `kRefreshBytesPerEntry` or more for each entry it covers
// (the sidecar holds about 50 a entry). Below that the walk at each open
// costs less than rewriting the whole sidecar.
inline constexpr uint64_t kRefreshBytesPerEntry = 8;
bool prefixWorthRewriting(const logstore::LogStore& log);

}  // namespace yot::storelog
