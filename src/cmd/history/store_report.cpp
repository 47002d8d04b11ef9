/*
 * Opens a store for reporting in a fixed order: root, store file, its size, then the log. Each
 * step fills the same heap object, and the first that fails writes one diagnostic and returns
 * null, so a caller gets either a complete store or nothing.
 */
#include "cmd/history/store_report.hpp"

#include <new>

#include "cmd/report.hpp"
#include "model/storelog.hpp"

namespace yot::cmd::history {

std::unique_ptr<ReportStore> openReportStore(cli::Writer& err, std::string_view verb,
                                             std::optional<std::string_view> repo_value,
                                             bool walk) {
  auto out = std::make_unique<ReportStore>();
  std::optional<cli::Root> root;
  if (!cmd::ranWithinMemory([&] { root = cli::resolveRoot(repo_value); })) {
    cmd::stateOom(err, verb);
    return nullptr;
  }
  if (!root) {
    cmd::reportNoRoot(err, verb, repo_value);
    return nullptr;
  }
  out->root = std::move(*root);
  auto file = storelog::openStoreRead(out->root.dir.get(), out->root.store_at);
  std::optional<uint64_t> size;
  if (file) {
    // The file goes to its final place before the log is opened, because the log points at this
    // storage; moving the file afterwards would leave that pointer behind.
    out->file = std::move(*file);
    if (auto n = out->file.storage.size()) size = *n;
  }
  // Covers both a file that did not open and one whose length could not be read.
  if (!size) {
    err << "yot " << verb << ": cannot read repository: input/output error\n";
    return nullptr;
  }
  out->size = *size;
  std::optional<logstore::Result<logstore::LogStore>> log;
  if (!cmd::ranWithinMemory([&] {
        if (walk)
          log.emplace(logstore::LogStore::openReadOnly(out->file.storage));
        else
          log.emplace(storelog::openLogAdoptingIndex(out->root.dir.get(), out->file.storage,
                                                     storelog::SidecarMode::refresh_on_scan,
                                                     out->root.store_at));
      })) {
    cmd::stateOom(err, verb);
    return nullptr;
  }
  if (!*log) {
    err << "yot " << verb << ": cannot read repository: " << cmd::reasonOf(log->error()) << "\n";
    return nullptr;
  }
  out->log.emplace(std::move(**log));
  return out;
}

}  // namespace yot::cmd::history
