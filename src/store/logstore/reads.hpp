// Reading artifacts through a storage the caller names: the store's own
// file, or a view of it through shared reads for a reader on a thread of
// its own (which then brings its own cache too). The store's reads are
// these over its file, so both give the same bytes, the same none and the
// same errors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/logstore.hpp"

namespace yot::logstore {

// The store file seen through its shared reads only (`preadShared`): what
// a reader on another thread reads through. Writes, sizes and syncs fail.
class SharedFile final : public storage::StorageFile {
 public:
  explicit SharedFile(const storage::StorageFile& inner) : inner_(inner) {}
  storage::Result<void> append(std::string_view) override { return std::unexpected(storage::Error::Io); }
  storage::Result<size_t> pread(uint64_t offset, std::span<char> dest) override {
    return inner_.preadShared(offset, dest);
  }
  storage::Result<void> sync() override { return std::unexpected(storage::Error::Io); }
  storage::Result<uint64_t> size() override { return std::unexpected(storage::Error::Io); }
  storage::Result<void> truncate(uint64_t) override { return std::unexpected(storage::Error::Io); }

 private:
  const storage::StorageFile& inner_;
};

// The artifact bytes of the frame at `offset` read through `via`,
// rebuilding deltas through at most `depth_budget` levels; when `expected`
// is given the frame must carry that digest. Delta bases are taken from
// and remembered in `cache` when one is given. `span_hint`, when not 0, is
// the frame's span as the index knows it.
Result<std::string> rebuildVia(storage::StorageFile& via, uint64_t offset, unsigned depth_budget,
                               std::optional<std::string_view> expected, PlaintextCache* cache,
                               uint64_t span_hint = 0);

// A cache of rebuilt artifacts that readers on several threads share, so
// that a delta whose base another reader rebuilt finds it: shards of
// `PlaintextCache` by offset, each behind its own lock, a hit copied out.
class SharedPlaintextCache {
 public:
  SharedPlaintextCache(uint64_t max_bytes, size_t max_entries);
  // Copies the cached bytes into `out`; false when absent.
  bool copyOut(uint64_t offset, std::string& out);
  void put(uint64_t offset, std::string_view bytes);
  void putOwned(uint64_t offset, std::string&& bytes);
  uint64_t maxBytes() const { return max_bytes_; }

 private:
  static constexpr size_t kShards = 16;
  struct Shard {
    std::mutex mu;
    PlaintextCache cache;
  };
  Shard& shardOf(uint64_t offset) { return shards_[(offset >> 6) % kShards]; }
  uint64_t max_bytes_;
  std::array<Shard, kShards> shards_;
};

// One reader's use of a shared cache: what it gets is its own copy, kept
// until its next `get`.
class SharedCacheView {
 public:
  explicit SharedCacheView(SharedPlaintextCache& shared) : shared_(shared) {}
  const std::string* get(uint64_t offset) { return shared_.copyOut(offset, got_) ? &got_ : nullptr; }
  void put(uint64_t offset, std::string_view bytes) { shared_.put(offset, bytes); }
  void putOwned(uint64_t offset, std::string&& bytes) { shared_.putOwned(offset, std::move(bytes)); }
  bool isWanted(uint64_t) const { return false; }
  uint64_t maxBytes() const { return shared_.maxBytes(); }
  static constexpr bool memoize_undeltaed = false;

 private:
  SharedPlaintextCache& shared_;
  std::string got_;
};

// `LogStore::contentOfEntry` of `log` with its frames read through `via`.
Result<std::optional<std::string>> entryContentVia(const LogStore& log, storage::StorageFile& via,
                                                   const LogStore::Entry& e, LogStore::ReadMask mask,
                                                   PlaintextCache* cache);
// The same through a shared cache.
Result<std::optional<std::string>> entryContentVia(const LogStore& log, storage::StorageFile& via,
                                                   const LogStore::Entry& e, LogStore::ReadMask mask,
                                                   SharedCacheView* cache);

}  // namespace yot::logstore
