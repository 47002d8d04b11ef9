// Helpers shared by the facade's source files.
#pragma once

#include "store/logstore.hpp"
#include "model/repository.hpp"

namespace yot::repository {

// Opens ".yot" in `dir` read-only with the byte storage over it: NotARepo
// when absent, CannotRead when it cannot be opened or stat'ed or is no
// regular file.
Result<logstore::StoreFile> openStoreForRead(int dir);
// Storage becomes CannotRead, the rest Corrupt.
Error fromLog(logstore::Error e);

}  // namespace yot::repository

namespace yot::repository {

// Collects the change sets of a derivation into the per-path index and
// stores it as ".yot-cache/finfo".
class FileIndexSink {
 public:
  FileIndexSink();
  ~FileIndexSink();
  // The sink to hand the derivation; null when no index is kept.
  repoview::ChangeSetSink* sink();
  // Stores the index for the log's current state; silent.
  void store(int dir, const logstore::LogStore& log);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace yot::repository
