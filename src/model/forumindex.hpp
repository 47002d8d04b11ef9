// Which stored entries hold forum posts, and what each is to the landings,
// ".yot-cache/forums": for a log prefix, the frames whose entries parse as
// forum artifacts under the shun mask, each with its kind and, for a reply,
// the thread root its G card names. The derivation parses every entry it
// reads, so it notes them as it goes; a reader of landing threads then
// reads only the entries of the prefix whose kind can matter to it, and
// every entry after the prefix.
//
// Layout (little-endian): "yotF", u16 version 2, the log key of the prefix
// (u64 end, u64 frame count, u64 last frame offset, u32 last header CRC),
// u32 shun fingerprint, u64 count, then per post (strictly ascending
// offsets, each below the key's end) u64 frame offset, u8 kind, 32 bytes
// of root (the SHA3-256 digest a reply's G card spells, zero for any other
// kind), and u32 CRC-32 of all before. A member of version 1 (offsets
// only) is no member: it is rebuilt.
//
// The offsets are those of the entries' frames, not rids, so that an open
// that numbers its entries otherwise (a clone's phantoms) reads them alike.
// A member whose key is no longer a prefix of the log, or whose shun
// fingerprint is not the log's, is absent; one whose key is an older prefix
// still holds for that prefix.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/logstore.hpp"

namespace yot::forumindex {

inline constexpr std::string_view kMember = "forums";

// What a forum post is to the landings, told by its G card and the start of
// its W body alone. The fold reads every post it keeps and checks it
// whole: a kind only says which posts cannot matter.
//   opener   no G card, the body begins with the line "yot-landing: 1"
//   reply    a G card naming a SHA3-256 digest (of either case), any body
//   marked   such a reply whose body begins with "yot-landing-" (a state
//            or target reply)
//   other    anything else: a thread of no landing, or a reply whose G
//            names no SHA3-256 digest (no landing has such an id)
enum class PostKind : uint8_t { other = 0, opener = 1, reply = 2, marked = 3 };

using Root = std::array<char, 32>;

struct Noted {
  uint64_t offset = 0;
  PostKind kind = PostKind::other;
  Root root{};  // a reply's, else zero

  bool isReply() const { return kind == PostKind::reply || kind == PostKind::marked; }
  // The root as lower-case hex, the form the landings compare.
  std::string rootHex() const;
};

// The note of the post at `offset` with G card value `g` (as written) and
// W body `body`.
Noted noteOf(uint64_t offset, std::optional<std::string_view> g, std::string_view body);

// A validated member; the posts are copied out of it.
struct Index {
  logstore::LogStore::LogKey key;
  std::vector<Noted> posts;  // by ascending offset

  // Whether the entry whose frame lies at `offset` may hold a forum post:
  // at or past the prefix, or one of the posts.
  bool mayHoldPost(uint64_t offset) const;
  // The post noted at `offset`, or null.
  const Noted* find(uint64_t offset) const;
};

// The member's bytes for `posts` (in any order; of repeated offsets the
// first stays), keyed by the log's current state and its shun fingerprint;
// nothing when the header of the log's last frame cannot be read or an
// offset does not lie below the log's end.
std::optional<std::string> serialize(const logstore::LogStore& log, std::vector<Noted> posts);
// The member inside `bytes`, checked against `file` (the store the
// offsets are read in) and `shun_fp`; nothing when anything fails.
std::optional<Index> parse(std::string_view bytes, storage::StorageFile& file, uint32_t shun_fp);

// The member of the store directory `dir`, for `log` (its file and shun
// fingerprint); nothing when it is absent or fails its checks.
std::optional<Index> load(int dir, const logstore::LogStore& log);
// Writes the member for the log's current state; silent. A member that
// holds for a longer prefix of the same file stays.
void store(int dir, const logstore::LogStore& log, std::vector<Noted> posts);

// Which noted posts a reader needs; empty means every one.
using Wanted = std::function<bool(const Noted&)>;

// Marks in `skip` (indexed by rid, grown as needed) every entry of `log`
// that `idx` tells holds no forum post, or a post `wanted` refuses.
void markNonPosts(const Index& idx, const logstore::LogStore& log, std::vector<bool>& skip,
                  const Wanted& wanted = {});

// The member carried through an extension of the repository cache: taken
// only when it describes exactly the state the extension starts from, so
// that the offsets the extension notes complete it; otherwise it is left as
// it is.
struct Extension {
  std::optional<Index> idx;
  std::vector<Noted> added;

  void adopt(int dir, const logstore::LogStore& log, const logstore::LogStore::LogKey& from);
  // Where the extension notes the posts it reads; null when no member is
  // carried.
  std::vector<Noted>* sink() { return idx ? &added : nullptr; }
  void store(int dir, const logstore::LogStore& log);
};

}  // namespace yot::forumindex
