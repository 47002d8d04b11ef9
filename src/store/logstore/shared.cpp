// Reading stored artifacts on threads beside the store's user.
#include <algorithm>
#include <cstring>
#include <new>

#include "store/delta.hpp"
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

Result<std::optional<std::string>> LogStore::SharedReader::contentMasked(Rid rid, PlaintextCache* cache) {
  if (!store_.validRid(rid)) return std::unexpected(Error::Corrupt);
  const Entry e = store_.entry(rid);
  if (e.phantom || store_.shunned(e.hash())) return std::optional<std::string>{};
  if (cache) {
    if (const std::string* hit = cache->get(e.offset)) return std::optional<std::string>(*hit);
  }
  if (!usable_) return std::unexpected(Error::Storage);
  auto r = store_.contentVia(ahead_, e.offset, kReadDepthBudget, e.hash(), cache, frameSpan(e.hash_len, e.payload_len));
  if (!r) return std::unexpected(r.error());
  if (cache && (e.kind == FrameKind::delta || cache->memoize_undeltaed)) cache->put(e.offset, *r);
  return std::optional<std::string>(std::move(*r));
}

Result<std::optional<LogStore::SharedReader::Start>> LogStore::SharedReader::start(Rid rid,
                                                                                    const KnownStart& known) {
  if (!usable_ || !store_.validRid(rid)) return std::optional<Start>{};
  const Entry e = store_.entry(rid);
  if (e.phantom) return std::optional<Start>{};
  return startAt(e.offset, frameSpan(e.hash_len, e.payload_len), e.hash(), kReadDepthBudget, known);
}

Result<std::optional<LogStore::SharedReader::Start>> LogStore::SharedReader::startAt(
    uint64_t offset, uint64_t span_hint, std::optional<std::string_view> expected, unsigned depth_budget,
    const KnownStart& known) {
  using Answer = std::optional<Start>;
  if (auto r = readFrameInto(ahead_, offset, span_hint, frame_); !r) return std::unexpected(r.error());
  if (expected && frame_.digest() != *expected) return std::unexpected(Error::Corrupt);
  Start s;
  auto take = [&s](std::string_view from, size_t n) {
    s.len = static_cast<uint8_t>(n);
    std::memcpy(s.bytes.data(), from.data(), n);
    return Answer(s);
  };
  switch (frame_.kind) {
    case FrameKind::raw:
      return take(frame_.payload, std::min(kStartLen, frame_.payload.size()));
    case FrameKind::zlib: {
      const auto declared = container::declaredLength(frame_.payload);
      if (!declared) return Answer();
      const size_t want = std::min<uint64_t>(kStartLen, *declared);
      auto p = container::decodePrefix(frame_.payload, want);
      if (!p || p->size() != want) return Answer();
      return take(*p, want);
    }
    case FrameKind::delta:
      break;
    default:
      return Answer();
  }
  // The delta's first line and first command, from the start of its stream.
  constexpr size_t kHead = 64;
  const uint64_t base_at = frame_.delta_of;
  if (depth_budget == 0 || base_at < kFileHeaderSize || base_at >= offset) return Answer();
  auto head = container::decodePrefix(frame_.payload, kHead);
  if (!head) return Answer();
  const std::string_view h = *head;
  auto header = delta::parseHeader(h);
  if (!header || header->target_len > delta::kMaxTarget) return Answer();
  const size_t want = std::min<uint64_t>(kStartLen, header->target_len);
  if (want == 0) return take({}, 0);
  auto count = delta::decodeInt(h, header->pos);
  if (!count || count->len == 0 || count->value < want || count->value > header->target_len) return Answer();
  size_t at = header->pos + count->len;
  if (at >= h.size()) return Answer();
  const char op = h[at++];
  if (op == ':') {
    if (h.size() - at < want) return Answer();
    return take(h.substr(at), want);
  }
  if (op != '@') return Answer();
  auto from = delta::decodeInt(h, at);
  if (!from || from->len == 0 || from->value != 0 || at + from->len >= h.size() || h[at + from->len] != ',')
    return Answer();
  std::optional<Start> base = known ? known(base_at) : std::nullopt;
  if (!base) {
    auto r = startAt(base_at, 0, std::nullopt, depth_budget - 1, known);
    if (!r) return std::unexpected(r.error());
    if (!*r) return Answer();
    base = **r;
  }
  if (base->len < want) return Answer();
  return take(base->view(), want);
}

}  // namespace yot::logstore
