// Reading stored artifacts on threads beside the store's user.
#include <new>

#include "store/logstore.hpp"

namespace yot::logstore {

storage::Result<void> LogStore::SharedReader::Shared::append(std::string_view) {
  return std::unexpected(storage::Error::Io);
}
storage::Result<size_t> LogStore::SharedReader::Shared::pread(uint64_t offset, std::span<char> dest) {
  return inner_->preadShared(offset, dest);
}
storage::Result<void> LogStore::SharedReader::Shared::sync() { return std::unexpected(storage::Error::Io); }
storage::Result<uint64_t> LogStore::SharedReader::Shared::size() {
  return std::unexpected(storage::Error::Io);
}
storage::Result<void> LogStore::SharedReader::Shared::truncate(uint64_t) {
  return std::unexpected(storage::Error::Io);
}

LogStore::SharedReader::SharedReader(const LogStore& store, size_t window)
    : store_(store),
      usable_(store.file && store.file->sharesReads()),
      shared_(store.file),
      ahead_(shared_, window, 1) {}

bool LogStore::SharedReader::appendWhole(Rid rid, size_t max_len, std::string& out) {
  if (!usable_ || !store_.validRid(rid)) return false;
  const Entry e = store_.entry(rid);
  if (e.phantom || store_.shunned(e.hash())) return false;
  // The entry's kind and length only spare reads that could not serve;
  // what is returned follows the frame as read, as `content` follows it.
  if (e.kind != FrameKind::raw && e.kind != FrameKind::zlib) return false;
  if (e.kind == FrameKind::raw && e.payload_len > max_len) return false;
  // Nor is a compressed frame read whole when its plaintext could not be
  // short enough (a compressed payload that is more than twice as long as
  // its plaintext is possible, but then `content` reads it).
  if (e.kind == FrameKind::zlib && e.payload_len / 2 > max_len + 64) return false;
  try {
    if (!readFrameInto(ahead_, e.offset, frameSpan(e.hash_len, e.payload_len), frame_)) return false;
    if (frame_.digest() != e.hash()) return false;
    switch (frame_.kind) {
      case FrameKind::raw:
        if (frame_.payload.size() > max_len) return false;
        out.append(frame_.payload);
        return true;
      case FrameKind::zlib: {
        const auto declared = container::declaredLength(frame_.payload);
        if (!declared || *declared > max_len) return false;
        return decoder_.decodeAppend(frame_.payload, kMaxPayload, out).has_value();
      }
      default:
        return false;
    }
  } catch (const std::bad_alloc&) {
    // `out` is as it was: the append and the decoder leave it so.
    return false;
  }
}

}  // namespace yot::logstore
