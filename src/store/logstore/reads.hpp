// Reading artifacts through a storage the caller names: the store's own
// file, or a view of it through shared reads for a reader on a thread of
// its own (which then brings its own cache too). The store's reads are
// these over its file, so both give the same bytes, the same none and the
// same errors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// The first bytes of an artifact (at most kStartLen), told from its frames
// without rebuilding it.
inline constexpr size_t kStartLen = 2;
struct Start {
  uint8_t len = 0;  // below kStartLen only for a shorter artifact
  std::array<char, kStartLen> bytes{};
  std::string_view view() const { return {bytes.data(), len}; }
};
// What is known already of the artifact whose frame is at an offset (a
// delta's base): its start, or none.
using KnownStart = std::function<std::optional<Start>(uint64_t offset)>;

// The start of the artifact of the non-phantom entry `e`, its frames read
// through `via` into `frame` (a buffer the caller reuses). The frame is
// read whole and checked as a read of the content checks it (the CRCs, the
// digest), and so is each base frame the answer needs; but only the start
// of a compressed payload is inflated and no delta is applied: a delta's
// start is its first command's, a literal of at least kStartLen bytes or a
// copy of as many from the start of its base, whose start `known` gives or
// is told the same way. None when the frames do not tell it (the caller
// then reads the content, which gives the answer or the error). The
// errors of reading a frame pass on.
Result<std::optional<Start>> startVia(storage::StorageFile& via, const LogStore::Entry& e, const KnownStart& known,
                                      FrameView& frame);

}  // namespace yot::logstore
