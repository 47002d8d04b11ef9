// The serve verb's responder: between the one-connection HTTP server and
// the sync server engine. It keeps a read view of the store (the snapshot)
// across requests and rebuilds it only when the store file has changed;
// per request it layers a write overlay over the snapshot, fills in what of
// the engine's configuration depends on the store, decodes the request,
// runs the engine, encodes the reply, and makes durable what the request
// brought (pushed artifacts and a pushed sub-manifest configuration, in one
// commit) before the reply goes out.
//
// Memory: what a request reads through the snapshot is memoised there only
// for that request; the memos are released after every answer, so serving
// a clone does not leave the repository's contents in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "base/io.hpp"
#include "cli/vocab.hpp"
#include "model/clusterindex.hpp"
#include "sync/cluster_load.hpp"
#include "sync/logindex_store.hpp"
#include "sync/serve.hpp"
#include "sync/server.hpp"

namespace yot::serving {

class ServeCtx final : public serve::Responder {
 public:
  // `root_dir` is the served checkout's root (or a store directory), whose
  // store the persist pass appends to; `store_dir` holds ".yot" and its
  // cache. Both are borrowed and stay open while the context lives; `file`
  // is ".yot" open for reading; `server` the base engine, whose per-request
  // fields this context sets before each answer. `diag`, when given, gets
  // the line of every failed answer.
  ServeCtx(int root_dir, int store_dir, io::Fd file, sync::Server& server, const cli::Ambient& ambient,
           cli::Writer* diag);
  ~ServeCtx() override;
  ServeCtx(const ServeCtx&) = delete;
  ServeCtx& operator=(const ServeCtx&) = delete;

  // The snapshot for the store as it stands: the one held while the file's
  // identity, size and modification time are unchanged; else extended by
  // the frames appended since (the same file, only grown), or rebuilt.
  // A growth that is exactly what this context's own last persist left
  // (the size and modification time it saw right after its commit) is
  // carried over in place, the cluster index with it; any other change
  // builds the snapshot and the cluster index anew.
  std::expected<logindex::LogIndexStore*, serve::AnswerError> baseSnapshot();
  void dropSnapshot();

  std::expected<serve::XferReply, serve::AnswerError> answer(const serve::Request& request) override;
  void maintain() override;

  uint64_t loads = 0;    // snapshots built from the first frame
  uint64_t extends = 0;  // snapshots extended over grown files
  uint64_t carried = 0;  // snapshots carried over in place after an own persist
  const clusterindex::Resolved* clusters() const { return clusters_ ? &clusters_->resolved : nullptr; }

 private:
  std::expected<serve::XferReply, serve::AnswerError> answerOnce(const serve::Request& request);
  void installSnapshot(std::unique_ptr<logindex::LogIndexStore> fresh);
  // Carries the snapshot over to the file grown to `size` by this
  // context's own persist; false when it had to be dropped.
  bool carrySnapshot(uint64_t size);
  // The snapshot's log key, for a later carry-over to check its prefix.
  void noteSnapshotKey();

  int root_dir_;
  int store_dir_;
  io::Fd file_;
  sync::Server& server_;
  const cli::Ambient& ambient_;
  cli::Writer* diag_;
  std::unique_ptr<logindex::LogIndexStore> snapshot_;
  std::optional<clusterload::Carried> clusters_;
  uint64_t snapshot_log_size_ = 0;
  int64_t snapshot_log_mtime_ns_ = 0;
  std::optional<logstore::LogStore::LogKey> snapshot_key_;
  // The store file as this context's last persist left it.
  std::optional<std::pair<uint64_t, int64_t>> persisted_;
};

}  // namespace yot::serving
