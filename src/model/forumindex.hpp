// Which stored entries hold forum posts, ".yot-cache/forums": the offsets of
// the frames of a log prefix whose entries parse as forum artifacts under
// the shun mask. The derivation parses every entry it reads, so it notes
// them as it goes; a reader of forum threads then reads only those entries
// of the prefix, and every entry after it.
//
// Layout (little-endian): "yotF", u16 version 1, the log key of the prefix
// (u64 end, u64 frame count, u64 last frame offset, u32 last header CRC),
// u32 shun fingerprint, u64 count, the frame offsets (u64 each, strictly
// ascending, each below the key's end), u32 CRC-32 of all before.
//
// The offsets are those of the entries' frames, not rids, so that an open
// that numbers its entries otherwise (a clone's phantoms) reads them alike.
// A member whose key is no longer a prefix of the log, or whose shun
// fingerprint is not the log's, is absent; one whose key is an older prefix
// still holds for that prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/logstore.hpp"

namespace yot::forumindex {

inline constexpr std::string_view kMember = "forums";

// A validated member; the offsets are copied out of it.
struct Index {
  logstore::LogStore::LogKey key;
  std::vector<uint64_t> offsets;  // ascending

  // Whether the entry whose frame lies at `offset` may hold a forum post:
  // at or past the prefix, or one of the offsets.
  bool mayHoldPost(uint64_t offset) const;
};

// The member's bytes for `offsets` (in any order, repeats allowed), keyed
// by the log's current state and its shun fingerprint; nothing when the
// header of the log's last frame cannot be read or an offset does not lie
// below the log's end.
std::optional<std::string> serialize(const logstore::LogStore& log, std::vector<uint64_t> offsets);
// The member inside `bytes`, checked against `file` (the store the
// offsets are read in) and `shun_fp`; nothing when anything fails.
std::optional<Index> parse(std::string_view bytes, storage::StorageFile& file, uint32_t shun_fp);

// The member of the store directory `dir`, for `log` (its file and shun
// fingerprint); nothing when it is absent or fails its checks.
std::optional<Index> load(int dir, const logstore::LogStore& log);
// Writes the member for the log's current state; silent. A member that
// holds for a longer prefix of the same file stays.
void store(int dir, const logstore::LogStore& log, std::vector<uint64_t> offsets);

// Marks in `skip` (indexed by rid, grown as needed) every entry of `log`
// that `idx` tells holds no forum post.
void markNonPosts(const Index& idx, const logstore::LogStore& log, std::vector<bool>& skip);

// The member carried through an extension of the repository cache: taken
// only when it describes exactly the state the extension starts from, so
// that the offsets the extension notes complete it; otherwise it is left as
// it is.
struct Extension {
  std::optional<Index> idx;
  std::vector<uint64_t> added;

  void adopt(int dir, const logstore::LogStore& log, const logstore::LogStore::LogKey& from);
  // Where the extension notes the offsets of the posts it reads; null
  // when no member is carried.
  std::vector<uint64_t>* sink() { return idx ? &added : nullptr; }
  void store(int dir, const logstore::LogStore& log);
};

}  // namespace yot::forumindex
