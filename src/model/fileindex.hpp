// The per-path change index ".yot-cache/finfo": for every path, the log rids
// of the check-ins whose change set touched it, and the rids whose change
// set is undetermined. It lets the log of one path find the check-ins that
// touched it without reading their manifests.
//
// Layout (little-endian): a base, then segments. The base: "YOTFIDX\0", u16
// version 5, the log key (u64 end, u64 frame count, u64 last frame offset,
// u32 last header CRC), u32 shun fingerprint, u32 path count, u32 unknown
// count, u64 n_rids (rids 1 to n_rids were visited), u64 key_entries (the
// log's entry count when written), u64 base length L, the unknown rids
// (u32 each), then per path in ascending byte order {u16 length, path, u32
// count, u32 rids}, and a CRC-32 of all before (ending at L).
//
// From L on, segments back to back, each what the frames after the state
// before it changed: "FIS1" | u32 payload length r | u64 log end the
// segment starts at | the log key after it (28 bytes) | u64 n_rids after |
// u64 key_entries after | u32 CRC-32 of the base's CRC, the 60 bytes before
// this field and the payload | the payload: u32 unknown count, the unknown
// rids, u32 path count, per path in ascending byte order {u16 length, path,
// u32 count, u32 rids}. The index describes the state of its last segment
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
  // The rids whose change set is undetermined, in the order collected.
  std::vector<uint32_t> unknownRids() const;
  // Calls `fn(path, rids)` for every path of the base in order, then for
  // those of each segment: a path may come once per part.
  template <typename Fn>
  void eachPath(Fn&& fn) const;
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
  };
  std::vector<Path> paths;  // insertion order
  std::vector<uint32_t> unknown;
  bool overflow = false;  // a rid of 2^32 or more was seen

 private:
  std::vector<uint32_t>& slot(std::string_view path);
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

template <typename Fn>
void Index::eachPath(Fn&& fn) const {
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
      fn(path, std::span<const uint32_t>(rids));
    }
  }
}

}  // namespace yot::fileindex
