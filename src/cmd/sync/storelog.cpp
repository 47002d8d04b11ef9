/*
 * Opens a repository's store log for reading and returns the file and the log over it as one heap
 * object, with any failure along the way reported as `Storage`.
 */
#include "cmd/sync/storelog.hpp"

#include "cli.hpp"

namespace yot::cmd::sync {

std::expected<std::unique_ptr<OpenedStoreLog>, logstore::Error> openStoreLogForRead(int root_dir) {
  auto f = cli::openStoreRead(root_dir);
  if (!f) return std::unexpected(logstore::Error::Storage);
  auto opened = std::make_unique<OpenedStoreLog>();
  // Moved into place before the log is opened, because the log is given a reference to this
  // storage.
  opened->file = std::move(*f);
  auto log = openLogAdoptingIndex(root_dir, opened->file.storage, SidecarMode::refresh_on_scan);
  if (!log) return std::unexpected(logstore::Error::Storage);
  opened->log.emplace(std::move(*log));
  return opened;
}

// Until the index sidecar is adopted here, every open scans the log.
logstore::Result<logstore::LogStore> openLogAdoptingIndex(int, storage::StorageFile& file,
                                                          SidecarMode) {
  return logstore::LogStore::openReadOnly(file);
}

void refreshSettingLogIndex(int, const logstore::LogStore&) {}

}  // namespace yot::cmd::sync
