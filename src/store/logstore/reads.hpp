// Reading artifacts through a storage the caller names: the store's own
// file, or a view of it through shared reads for a reader on a thread of
// its own (which then brings its own cache too). The store's reads are
// these over its file, so both give the same bytes, the same none and the
// same errors.
#pragma once

#include <cstddef>
#include <cstdint>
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

// `LogStore::contentOfEntry` of `log` with its frames read through `via`.
Result<std::optional<std::string>> entryContentVia(const LogStore& log, storage::StorageFile& via,
                                                   const LogStore::Entry& e, LogStore::ReadMask mask,
                                                   PlaintextCache* cache);

}  // namespace yot::logstore
