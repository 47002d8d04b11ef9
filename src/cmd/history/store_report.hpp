// The opening that the store reports (stat, users) share: the located root,
// its store file read-only without a lock, and the content log over it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "cli/cli.hpp"
#include "store/logstore.hpp"

namespace yot::cmd::history {

// The open store of a report. Heap-held: the log points at the file's byte
// store.
struct ReportStore {
  cli::Root root;
  logstore::StoreFile file;
  uint64_t size = 0;  // the store file's length when opened
  std::optional<logstore::LogStore> log;
};

// Locates the repository (-R value, else the nearest checkout), opens its
// store file and reads the log, refreshing the log-index sidecar when it was
// missing or stale. With `walk` the sidecar is neither read nor written:
// the whole log is walked. Nothing after one diagnostic "yot VERB: ..." on
// `err`.
std::unique_ptr<ReportStore> openReportStore(cli::Writer& err, std::string_view verb,
                                             std::optional<std::string_view> repo_value,
                                             bool walk = false);

}  // namespace yot::cmd::history
