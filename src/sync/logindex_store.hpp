// The view of a repository that a sync session, the sync server and the
// pack verb's elided-artifact filter work through: an artifact store over
// the store log opened read-only, with an in-memory appendix that receives
// whatever a session brings in, and the repository facts a session needs
// (shun table, hash policy, push-policy globs, sub-manifest settings), read
// once when the view is built. The view never writes to the log; the persist
// pass carries the appendix there.
//
// Rids 1..n are the log's stored artifacts (configuration frames left out)
// in the order their frames stand in the file; rid n + k is entry k of the
// appendix. Names are lower-case hexadecimal, as on the wire.
//
// Reads never fail: an artifact the log cannot give is answered as absent,
// and `read_fault` records that a read failed, for callers that must not
// answer from incomplete data. The memos of plaintexts are caches:
// `releaseTransient` empties them without changing any answer.
//
// A log-backed wire form is not memoised: it is read into one buffer of the
// view, and the views `wire` gives for it stay valid until the next `wire`
// call or `releaseTransient` (a clone reply, which sends each stored form
// once and in file order, holds one artifact at a time). Runs of wire reads
// in file order go through a read-ahead window rather than a read each.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/io.hpp"
#include "model/repostate.hpp"
#include "store/logstore.hpp"
#include "store/storage.hpp"
#include "sync/config_rows.hpp"
#include "sync/delta_sizes.hpp"
#include "sync/reposets.hpp"
#include "sync/sets.hpp"
#include "sync/sparse.hpp"

namespace yot::logindex {

enum class Error : uint8_t {
  Corrupt,  // a damaged header, frame or configuration record
  Storage,  // the store file cannot be read
};

template <typename T>
using Result = std::expected<T, Error>;

class LogIndexStore final : public repostate::ArtifactStore, public sync::ConeClassifier {
 public:
  using Rid = repostate::Rid;

  // Builds the view over an open store file whose length is `size`; the
  // file stays the caller's and must stay open as long as the view.
  static Result<std::unique_ptr<LogIndexStore>> openFromFile(int fd, uint64_t size);
  // The same, with the log's index read from `sidecar` (the store's cached
  // log index, when there is one) where it still describes the file or a prefix of it; only
  // the frames after it are walked. Answers exactly as `openFromFile`.
  static Result<std::unique_ptr<LogIndexStore>> openFromFileIndexed(int fd, uint64_t size,
                                                                    std::optional<io::Mapping> sidecar);
  // The same over a byte store the caller supplies and keeps alive.
  static Result<std::unique_ptr<LogIndexStore>> open(storage::StorageFile& file);
  // The view over the same store file grown to `size`: the log index of
  // `older` (a view over a prefix of this file) is carried over and only
  // the frames after it are read. Answers exactly as `openFromFile` would;
  // falls back to it when the older index cannot be carried over.
  static Result<std::unique_ptr<LogIndexStore>> openGrown(const LogIndexStore& older, int fd, uint64_t size);

  LogIndexStore(const LogIndexStore&) = delete;
  LogIndexStore& operator=(const LogIndexStore&) = delete;

  repostate::ArtifactStore& store() { return *this; }

  Rid intern(std::string_view hash) override;
  Rid put(std::string_view hash, std::string_view bytes) override;
  std::optional<std::string_view> content(Rid rid) override;
  std::string_view hashOf(Rid rid) override;
  std::optional<Rid> lookup(std::string_view hash) override;
  uint64_t count() override;
  std::optional<repostate::WireFrame> wire(Rid rid) override;
  void retain(Rid rid, const repostate::WireIngest& ingest) override;
  bool held(Rid rid) override;

  // Frees every memoised plaintext and the wire buffers and clears
  // `read_fault`.
  void releaseTransient();

  // The cone classifier of the view (appendix included): the rids a clone
  // of the cone keeps. Memoised by the cone's digest, so one cone asked
  // again is not classified again; the set stays valid until another cone
  // is asked or the view goes. None for no member, more than 255 paths in
  // all, or a cone that does not build.
  const std::vector<bool>* classifyCone(std::span<const std::string_view> members,
                                        std::span<const std::string_view> not_members);
  const std::vector<bool>* classify(std::span<const std::string_view> members,
                                    std::span<const std::string_view> not_members) override {
    return classifyCone(members, not_members);
  }

  // The number of log-backed rids (n).
  uint64_t logRids() const { return rids.size(); }

  // The target sizes of the log's deltas: each one read is kept (one u32 a
  // rid), so that a later wire read of the same delta does not inflate its
  // start again. `adoptTargetSizes` takes them from a member of the size
  // cache (see delta_sizes.hpp) whose key names this view's file or a
  // prefix of it and whose count is that prefix's number of delta frames;
  // it returns the number of sizes taken, 0 when the member does not fit.
  uint64_t adoptTargetSizes(const deltasizes::Member& m);
  // The number of delta frames of the log.
  uint64_t logDeltas() const { return log_deltas_; }
  // The size cache's bytes for what the view knows now, keyed to its log;
  // none when the log's key cannot be read.
  std::optional<std::string> targetSizesMember() const;
  // Sizes read from deltas since the view was built, adopted or saved, and
  // the number known at the last adoption or save.
  uint64_t targetSizesUnsaved() const { return sizes_unsaved_; }
  uint64_t targetSizesSaved() const { return sizes_saved_; }
  void markTargetSizesSaved();

  // Carries the view over to its store file grown to `size` by frames
  // appended after the log's end, without reading the older frames again:
  // `seen` is the key of the log as the view was built (or last carried
  // over), which must still describe a prefix of the file. The new frames
  // become the rids after the existing ones, and the view answers exactly
  // as one built afresh over the grown file. Only a view over its own file
  // with an empty appendix carries over, and only over appended artifacts
  // and configuration: false when it cannot (the prefix changed, a shun
  // row was appended, ...). False or an error leave the view unusable: it
  // is to be dropped and built again.
  Result<bool> extendInPlace(uint64_t size, const logstore::LogStore::LogKey& seen);

  // A session that persists while it runs. Once a persist pass has carried
  // appendix entries into the store file, `adoptGrown` reads the grown
  // file (`fd`, kept open by the caller as long as the view, and its
  // length) and `releasePersisted` lets an entry's bytes go: `held` stays
  // true and `content` reads them back from that file. Rids keep their
  // numbers.
  Result<void> adoptGrown(int fd, uint64_t size);
  void releasePersisted(Rid rid);
  // The log the view reads last: the grown file's once a pass was
  // adopted, else the one it was built over.
  const logstore::LogStore* newestLog() const { return back_log_ ? &*back_log_ : log ? &*log : nullptr; }
  bool persisted(Rid rid) const { return rid > logRids() && appendix.entry(rid - logRids()).persisted; }
  // Bytes the appendix holds in memory (contents and wire forms).
  uint64_t appendixBytes() const { return appendix_added_ + appendix.inflated_bytes - appendix_released_; }

  repostate::MemStore appendix;
  std::optional<storage::FileStorage> fs;
  std::optional<logstore::LogStore> log;
  std::vector<logstore::Rid> rids;  // log entry number of rid i + 1
  // Names are looked up through the log's own digest index, unless two of
  // its entries share a digest: then through `by_name`, which names the
  // first of them (unmasked log-backed rids only).
  std::unordered_map<std::string_view, Rid> by_name;
  std::optional<sparse::SparseClassification> cone_memo;
  std::vector<bool> masked;
  std::vector<std::unique_ptr<std::string>> content_memo;
  reposets::RepoShunSet shun;
  // The shun table as the "/shun" configuration area sends it: each name
  // views `shun_hex`, each reason the log's own row.
  std::vector<sync::ShunRow> shun_rows;
  std::string shun_hex;
  std::string policy_binary_glob;
  std::string policy_crlf_glob;
  std::optional<std::array<uint8_t, 32>> cone_memo_digest;
  artifact::HashPolicy hash_policy = artifact::HashPolicy::auto_;
  bool read_fault = false;
  bool seen_submanifest = false;
  bool submanifests_enabled = false;
  uint8_t submanifest_k = 0;
  bool submanifest_auto_retune = false;

 private:
  LogIndexStore() = default;
  Result<void> build(storage::StorageFile& file);
  // The rest of `build` over the log already in place.
  Result<void> index();
  // The repository facts the configuration frame gives.
  Result<void> readConfigFacts();
  // Registers the log's artifacts `order` as the rids after the existing
  // ones (`by_name` is the caller's).
  void appendRids(const std::vector<logstore::Rid>& order);
  // The first masked rid named `hash` byte for byte; none without a shun
  // table. A linear scan.
  std::optional<Rid> maskedRidFor(std::string_view hash);
  // The index into `rids` of the artifact whose frame starts at `offset`
  // (frames stand in rid order); none when no log-backed rid's does.
  std::optional<size_t> indexAtOffset(uint64_t offset) const;
  // The name of log-backed rid i + 1, written out the first time it is
  // asked for: a session reads few of a long history's names.
  std::string_view nameAt(size_t i);
  // The log-backed rid named `hash` (lower-case hexadecimal), or none.
  std::optional<Rid> logBackedRid(std::string_view hash);

  // The names by rid, kHexStride bytes each (pages never written cost no
  // memory), and which are written; the view rid of each log entry (0 for
  // none: a configuration frame or a phantom); whether `by_name` is used.
  static constexpr size_t kHexStride = 2 * logstore::kMaxDigestLen;
  std::unique_ptr<char[]> hex_;
  // The names of rids carried over after the build: from each first index
  // on, a block of their own.
  std::vector<std::pair<size_t, std::unique_ptr<char[]>>> hex_more_;
  std::vector<bool> hex_made_;
  std::vector<Rid> view_of_;
  bool by_log_ = false;

  // The bytes the log is read from, and what the last wire read left: its
  // frame (the container), a base name no log-backed rid has, the inflated start
  // of a delta, the read-ahead window and the end of the frame read last.
  storage::StorageFile* file_ = nullptr;
  std::optional<storage::ReadAhead> wire_ahead_;
  logstore::FrameView wire_frame_;
  std::string wire_src_;
  std::string wire_scratch_;
  container::Decoder wire_decoder_;
  std::optional<uint64_t> wire_end_;

  // Per log-backed rid, its delta's target size or `deltasizes::kUnknown`.
  std::vector<uint32_t> target_size_;
  uint64_t log_deltas_ = 0;
  uint64_t sizes_unsaved_ = 0;
  uint64_t sizes_saved_ = 0;
  // Takes the sizes `older` (a view over a prefix of this file) knows.
  void carryTargetSizes(const LogIndexStore& older);

  // The grown file persisted entries are read back from, and their memos.
  std::optional<logstore::LogStore> back_log_;
  std::unique_ptr<storage::FileStorage> back_fs_;
  std::unordered_map<Rid, std::unique_ptr<std::string>> back_memo_;
  uint64_t appendix_added_ = 0;
  uint64_t appendix_released_ = 0;
  std::optional<std::string_view> readBack(Rid rid);
};

}  // namespace yot::logindex
