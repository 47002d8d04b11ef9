// The per-path change index ".yot-cache/finfo": for every path, the log rids
// of the check-ins whose change set touched it with the path's content
// there, and the rids whose change set is undetermined. It lets the log of
// one path find the check-ins that touched it, and a read of one file find
// its content, without reading their manifests.
//
// Layout (little-endian): a base, then segments. The base: "YOTFIDX\0", u16
// version 6, the log key (u64 end, u64 frame count, u64 last frame offset,
// u32 last header CRC), u32 shun fingerprint, u32 path count, u32 unknown
// count, u64 n_rids (rids 1 to n_rids were visited), u64 key_entries (the
// log's entry count when written), u64 base length L, the unknown rids
// (u32 each), then per path in ascending byte order {u16 length, path, u32
// count, u32 rids, one fact per rid}, and a CRC-32 of all before (ending at
// L). A fact is the path's content in that check-in: u8 0 (none: the
// change removed it), u8 20 or 32 and the raw digest of its content name,
// or u8 255 (not recorded: a name that is no digest).
//
// From L on, segments back to back, each what the frames after the state
// before it changed: "FIS1" | u32 payload length r | u64 log end the
// segment starts at | the log key after it (28 bytes) | u64 n_rids after |
// u64 key_entries after | u32 CRC-32 of the base's CRC, the 60 bytes before
// this field and the payload | the payload: u32 unknown count, the unknown
// rids, u32 path count, per path in ascending byte order {u16 length, path,
// u32 count, u32 rids, the facts}. The index describes the state of its last segment
// that continues the one before it and whose CRC holds; what follows such a
// segment is a torn or foreign write, ignored and cut off by the next append.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.hpp"
#include "store/logstore.hpp"
#include "model/repoview.hpp"

namespace yot::fileindex {

// The unknown rids and the per-path section of the base or of a segment.
struct Part {
  std::string_view unknown;  // the unknown rids, 4 bytes each
  std::string_view paths;    // the per-path section, `n_paths` entries
  uint32_t n_paths = 0;
};

// What a change set recorded of one path in one check-in.
struct Touch {
  enum class Content : uint8_t { named, removed, unrecorded };
  uint32_t rid = 0;
  Content content = Content::unrecorded;
  std::string digest;  // the raw digest of the content name when `named`
};

// The fact bytes of a change to `hash` (none: a removal), as the layout
// above spells them.
void putFact(std::string& out, const std::optional<std::string>& hash);

// A validated index; borrows the bytes it was parsed from.
struct Index {
  std::vector<Part> parts;  // the base, then every valid segment
  // The state described: that of the last valid segment, else the base's.
  logstore::LogStore::LogKey key;
  uint64_t n_rids = 0;
  uint64_t key_frame_count = 0;
  uint64_t key_entries = 0;
  // Path entries over every part (a path counts once per part it is in).
  uint32_t n_paths = 0;
  // Where the next segment goes, the base's length, the base's CRC that
  // segments chain to, and the bytes the segments take.
  uint64_t valid_end = 0;
  uint64_t base_len = 0;
  uint32_t base_crc = 0;

  // The rids recorded for exactly `path`; nothing when it is not recorded.
  std::optional<std::vector<uint32_t>> changedBy(std::string_view path) const;
  // The same with what each recorded of the path, in the order stored.
  std::optional<std::vector<Touch>> touchesOf(std::string_view path) const;
  // The rids whose change set is undetermined, in the order collected.
  std::vector<uint32_t> unknownRids() const;
  // Calls `fn(path, rids)` for every path of the base in order, then for
  // those of each segment: a path may come once per part.
  template <typename Fn>
  void eachPath(Fn&& fn) const;
  // The same with the facts of those rids, back to back (`fn(path, rids,
  // facts)`).
  template <typename Fn>
  void eachEntry(Fn&& fn) const;

 private:
  // Calls `fn(rids, facts)` with the rids (4 bytes each) and facts of
  // every entry of exactly `path`, one per part that holds it.
  template <typename Fn>
  void eachEntryOf(std::string_view path, Fn&& fn) const;
};

// Collects an index in memory: the change-set sink of a derivation or a
// range pass.
class Builder final : public repoview::ChangeSetSink {
 public:
  void emit(uint64_t rid, const std::vector<repoview::ChangedFile>* files) override;
  // Adds every unknown rid and every path with its rids of a parsed index,
  // or of another builder.
  void absorb(const Index& idx);
  void absorb(const Builder& other);

  struct Path {
    std::string path;
    std::vector<uint32_t> rids;
    std::string facts;  // one fact per rid, in the same order
  };
  std::vector<Path> paths;  // insertion order
  std::vector<uint32_t> unknown;
  bool overflow = false;  // a rid of 2^32 or more was seen

 private:
  Path& slot(std::string_view path);
  // Room for `more` new paths, growing geometrically.
  void reserveFor(size_t more);
  // Looked up by a view of the path, without a copy of it.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, size_t, PathHash, std::equal_to<>> by_path_;
};

// The blob for `b` keyed by the log's current state, covering rids 1 to
// `n_rids`; nothing when the builder overflowed, a path is 65,536 bytes or
// longer, the log's last frame header cannot be read, or the log's rids do
// not follow its frames (`repoview::ridsFollowFrames`).
std::optional<std::string> serialize(const logstore::LogStore& log, const Builder& b, uint64_t n_rids);
// The index of a valid blob: magic, version, CRC, a key that still
// describes a prefix of the log, the log's shun fingerprint, and counts that
// stay inside the blob. Nothing otherwise.
std::optional<Index> parse(std::string_view blob, const logstore::LogStore& log);
// The same over the index held in two pieces: its base (`baseLength` bytes)
// and the bytes after it.
std::optional<Index> parse(std::string_view base, std::string_view rest, const logstore::LogStore& log);
// The base length the first `kHeadBytes` bytes of an index give; nothing
// when they are not an index's.
inline constexpr size_t kHeadBytes = 74;
std::optional<uint64_t> baseLength(std::string_view head);

// The segment to append to `idx` for the change sets in `added` (those of
// the frames after the index's state), after which the index describes the
// log's current state with rids 1 to `n_rids` visited. Nothing when the
// builder overflowed, a path is 65,536 bytes or longer, the log's last
// frame header cannot be read, or the log's rids do not follow its frames.
std::optional<std::string> segment(const Index& idx, const logstore::LogStore& log, const Builder& added,
                                   uint64_t n_rids);

// ---------------------------------------------------------------------------

// The length of the fact at `at` of `facts`; nothing when it is none.
inline std::optional<size_t> factLength(std::string_view facts, size_t at) {
  if (at >= facts.size()) return std::nullopt;
  const auto n = static_cast<uint8_t>(facts[at]);
  const size_t len = n == 20 || n == 32 ? 1 + size_t{n} : n == 0 || n == 255 ? 1 : 0;
  if (len == 0 || facts.size() - at < len) return std::nullopt;
  return len;
}

// The fact at `at` of `facts` (which `factLength` has checked) as a touch
// of `rid`.
inline Touch factAt(std::string_view facts, size_t at, uint32_t rid) {
  Touch t;
  t.rid = rid;
  const auto n = static_cast<uint8_t>(facts[at]);
  if (n == 0) {
    t.content = Touch::Content::removed;
  } else if (n != 255) {
    t.content = Touch::Content::named;
    t.digest = std::string(facts.substr(at + 1, n));
  }
  return t;
}

template <typename Fn>
void Index::eachPath(Fn&& fn) const {
  eachEntry([&](std::string_view path, std::span<const uint32_t> rids, std::string_view) { fn(path, rids); });
}

template <typename Fn>
void Index::eachEntry(Fn&& fn) const {
  std::vector<uint32_t> rids;
  for (const Part& part : parts) {
    const std::string_view blob = part.paths;
    size_t at = 0;
    for (uint32_t i = 0; i < part.n_paths; ++i) {
      const size_t len = bytes::getLe(blob, at, 2);
      const std::string_view path = blob.substr(at + 2, len);
      at += 2 + len;
      const uint32_t n = static_cast<uint32_t>(bytes::getLe(blob, at, 4));
      at += 4;
      rids.clear();
      for (uint32_t k = 0; k < n; ++k) rids.push_back(static_cast<uint32_t>(bytes::getLe(blob, at + 4 * k, 4)));
      at += 4 * size_t{n};
      const size_t facts = at;
      for (uint32_t k = 0; k < n; ++k) at += *factLength(blob, at);
      fn(path, std::span<const uint32_t>(rids), blob.substr(facts, at - facts));
    }
  }
}

}  // namespace yot::fileindex
