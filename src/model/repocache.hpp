// The disposable sidecars under ".yot-cache/" beside the store: derived data
// that only makes commands faster. Every member is written whole and
// replaced atomically; one that is missing, unreadable, short, damaged or
// stale counts as absent and is rebuilt, never repaired. Nothing here
// reports an error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/cone.hpp"

#include "store/logstore.hpp"
#include "model/repoview.hpp"
#include "store/storage.hpp"

namespace yot::repocache {

inline constexpr std::string_view kCacheDir = ".yot-cache";

// What the caller of an open asked for: `full` (every verb but log) or
// `fast_read`. A valid repository cache with a usable image serves both in
// place from the image, since the image answers every history query as the
// replayed records would; the records are replayed only without one.
enum class LoadMode : uint8_t { full = 0, fast_read = 1 };

// Makes sure ".yot-cache" is a directory inside the store directory `dir`;
// a regular file of that name is replaced. False when it cannot be.
bool ensureCacheDir(int dir);

// Writes the member `name` (e.g. "index", relative to ".yot-cache/") whole
// and atomically, with the permission bits of the store ".yot" in `dir`
// (0600 when it cannot be read), whatever the umask. A member derived from
// the store is not synced: one that a crash damages fails its own check and
// is rebuilt. Members that cannot be rebuilt (the store cone, the worktree
// registry) pass `sync`. A failure leaves the old member as it was.
void storeMember(int dir, std::string_view name, std::string_view bytes, bool sync = false);
// The same for a member written piece by piece into the new file's
// descriptor, so that a large one is never held whole in memory.
void storeMemberWith(int dir, std::string_view name, const io::ReplaceWriter& write);
// The permission bits every member of `dir` is written with.
uint32_t memberMode(int dir);

// The whole member, or nothing when it is absent, unreadable or shorter than
// its size at open time. An empty file gives an empty, present buffer.
// A member longer than `max` bytes counts as absent and is not read.
std::optional<std::string> tryLoadMember(int dir, std::string_view name,
                                         uint64_t max = UINT64_MAX);

// The whole member mapped read-only, on the terms of `tryLoadMember`. Only
// for a member that is always replaced whole, never cut short in place, so
// that its bytes stay while the map lives: not one that takes appends in
// place (`appendMember`), which cuts off a torn tail first.
// When `settled` is given it receives the file's status as it was mapped,
// but only when the file's last change lies far enough before the look
// that any later change shows in its times (`changeSettled`); else it is
// left empty.
std::optional<io::Mapping> tryMapMember(int dir, std::string_view name, uint64_t max = UINT64_MAX,
                                        std::optional<io::Stat>* settled = nullptr);
// Whether a file of status `st`, looked at no earlier than `before`, last
// changed so long before then that a change made after the look cannot
// carry the same change time: the times are taken from a coarse clock and
// stored at the file system's granularity, so a change within the same
// tick would keep them. Where the times hold no fraction of a second the
// file system may keep whole or even two seconds.
bool changeSettled(const io::Stat& st, io::Timespec before);
// A member read for appending to it in place: its base (the bytes an
// append never cuts off) mapped, the bytes after it read, with the
// identity and the size of the file they came from.
struct LoadedMember {
  io::Mapping base;
  std::string rest;
  uint64_t dev = 0, ino = 0, size = 0;
};
// `baseLength` tells the base's length from the member's first `head`
// bytes; nothing when it cannot (then, and when the file is shorter than
// its base, there is no member).
std::optional<LoadedMember> tryLoadMemberForAppend(
    int dir, std::string_view name, size_t head,
    const std::function<std::optional<uint64_t>(std::string_view)>& baseLength);
// Writes `bytes` at offset `at` of the member `name`, in place: only into
// the file that was read (device `dev`, inode `ino`) while it is still
// `size` bytes long, under its lock taken without waiting, cutting off
// first whatever lies past `at`. False, with nothing written, when any of
// that does not hold (another command is writing the member, or has
// replaced or extended it) or a write fails. A write cut short leaves bytes
// the member's own checks refuse.
bool appendMember(int dir, std::string_view name, uint64_t dev, uint64_t ino, uint64_t size, uint64_t at,
                  std::string_view bytes);

inline std::optional<std::string> tryLoadLogIndex(int dir) { return tryLoadMember(dir, "index"); }
inline std::optional<io::Mapping> tryMapLogIndex(int dir, std::optional<io::Stat>* settled = nullptr) {
  return tryMapMember(dir, "index", UINT64_MAX, settled);
}
inline void storeLogIndex(int dir, std::string_view b) { storeMember(dir, "index", b); }
inline std::optional<std::string> tryLoadFileIndex(int dir) { return tryLoadMember(dir, "finfo"); }
inline void storeFileIndex(int dir, std::string_view b) { storeMember(dir, "finfo", b); }
std::optional<LoadedMember> tryLoadFileIndexForAppend(int dir);
inline bool appendFileIndex(int dir, const LoadedMember& from, uint64_t at, std::string_view b) {
  return appendMember(dir, "finfo", from.dev, from.ino, from.size, at, b);
}
inline std::optional<std::string> tryLoadDispositions(int dir) {
  return tryLoadMember(dir, "dispositions");
}
inline void storeDispositions(int dir, std::string_view b) { storeMember(dir, "dispositions", b); }
inline void storeClusterIndex(int dir, std::string_view b) { storeMember(dir, "clusters", b); }

// The sparse cone of a store that holds only part of its project's files,
// ".yot-cache/store-cone" (the cone's canonical bytes, no key or trailer).
// Nothing when the member is absent, unreadable, empty, over 1,044,991
// bytes or not a canonical cone.
std::optional<cone::Cone> readStoreCone(int dir);
// Replaces the member with the cone's bytes, or deletes it without a cone.
// Failures are silent.
void writeStoreCone(int dir, const cone::Cone* cone);

// The registry of the working trees that use this store,
// ".yot-cache/worktrees": one absolute path per line.
inline constexpr size_t kMaxWorktrees = 1024;
// The registered paths in file order: lines that are not empty and begin
// with "/", at most 1,024. Empty when the member is absent, unreadable,
// empty or over 4 MiB.
std::vector<std::string> readWorktrees(int dir);
// Writes the first 1,024 paths, or deletes the member for an empty list.
// Failures are silent.
void writeWorktrees(int dir, std::span<const std::string> paths);
// Registers one absolute path: nothing for an empty or relative path, a path
// already listed, or a full registry.
void stampWorktree(int dir, std::string_view path);

// ---- the repository cache ".yot-cache/repo" ---------------------------------
//
// The columnar image of the history model (or, without one, the crosslink
// record body it replays from), keyed to the log state it was derived
// from, followed by a tail: the crosslink records of the frames appended
// since, in segments, so that the open after a few new commits appends a
// little instead of rewriting the image. Layout (little-endian):
//   0  "YOTCACHE"            8  u16 format version (7)
//   10 u16 image version     12 log key of the image: u64 end, u64 frame
//                               count, u64 last frame offset, u32 last
//                               header CRC
//   40 u16 main branch length m (1..65535)   42 u32 image length i
//   46 u32 shun fingerprint  50 u32 CRC-32 of the image
//   54 u64 base length L: the bytes up to and including the base's CRC
//   62 main branch, then the record body (whatever lies between the branch
//   and the image), then the image, then the u32 CRC-32 of bytes [0, L-4).
//   The image's own CRC lets an open that needs only the image read the
//   header, the branch and the image, and not the body.
// From L on, tail segments back to back, each
//   "YTL1" | u32 record bytes r | u64 log end the segment starts at (the
//   end of the state before it) | log key after it (28 bytes) |
//   u32 CRC-32 of the base's CRC, the 44 bytes before this field and the
//   records | r bytes of crosslink records.
// The cache describes the image's key advanced by every segment that
// starts where the one before it (or the image) ends and whose CRC holds;
// the first that does not, and everything after it, is a torn or foreign
// write: ignored, and cut off by the next append. Segments are appended
// in place under the file's lock; the whole file is replaced (with a fresh
// image and no tail) once the tail has grown past `tailLimit`.

inline constexpr std::string_view kRepoMagic = "YOTCACHE";
inline constexpr uint16_t kRepoVersion = 7;
inline constexpr size_t kRepoFixed = 62;  // bytes before the main branch
inline constexpr size_t kRepoMinSize = 67;
inline constexpr std::string_view kTailMagic = "YTL1";
inline constexpr size_t kTailHeader = 48;

// A structurally valid cache, whatever log state it describes. The views
// point into `buf`, which the cache owns.
struct RawCache {
  std::shared_ptr<const void> buf;  // the bytes the views below point into
  // The state the cache describes: the image's key advanced by the tail.
  logstore::LogStore::LogKey key;
  logstore::LogStore::LogKey image_key;
  std::string_view main_branch;
  std::string_view body;
  std::string_view image;
  uint16_t image_version = 0;
  uint32_t shun_fp = 0;
  // The records of the valid tail segments, back to back, in log order.
  std::string tail;
  // Where the next segment goes: the file it was read from, its size then,
  // the end of the last valid segment, and the base's CRC that segments
  // chain to.
  uint64_t dev = 0, ino = 0, file_size = 0, base_len = 0, valid_end = 0;
  uint32_t base_crc = 0;
  // The image's length, known also when the base is not mapped.
  uint64_t image_len = 0;
};

// Writes ".yot-cache/repo" in the store directory `dir`, whole and
// atomically, with no tail. Nothing is written when the main branch is
// empty or longer than 65,535 bytes or the image is 4 GiB or more; every
// failure is silent.
void store(int dir, const logstore::LogStore::LogKey& key, uint32_t shun_fp, std::string_view main_branch,
           std::string_view body, std::string_view image);

// The same with an empty body and the image that `append_image` appends to
// the buffer it is given (built in place, not copied). False, with nothing
// written, when `append_image` fails; every other failure is silent.
bool storeImage(int dir, const logstore::LogStore::LogKey& key, uint32_t shun_fp, std::string_view main_branch,
                const std::function<bool(std::string&)>& append_image);

// Appends one tail segment to the cache `raw` was read from: `records`,
// the crosslink records of the frames from `raw.key.end` up to `to.end`,
// after which the cache describes `to`. Only into that same file (same
// device and inode, same size as when read), under its lock taken without
// waiting, cutting off first whatever lies past its last valid segment;
// false, with nothing written, when any of that does not hold or a write
// fails (another command is writing it, or has replaced or extended it).
bool appendTail(int dir, const RawCache& raw, const logstore::LogStore::LogKey& to, std::string_view records);

// How many tail bytes (segment headers included) a cache with an image of
// `image_len` bytes carries
// before the next extension writes a fresh image instead of appending:
// 1/64 of the image, at least 64 KiB and at most 1 MiB, so that folding
// the tail at an open stays a small part of reading the image.
uint64_t tailLimit(uint64_t image_len);
// Replaces the rule when set (tests: 0 writes a fresh image at every
// extension, UINT64_MAX always appends).
inline std::optional<uint64_t> tail_limit_override;

// The log state the cache describes (the image's key advanced by its
// tail), read without the image or body; nothing when there is no cache
// of this version.
std::optional<logstore::LogStore::LogKey> peekKey(int dir);
// The same cache's header and tail, for appending a segment to it: every
// field but the base's parts (`buf`, the branch, the body and the image,
// which stay empty) and the tail's records. The base is not read, and
// its CRC is not checked.
std::optional<RawCache> peekForTail(int dir);

// The view described by a cache whose key is the whole log now (`log_file` is
// the byte storage over the open ".yot"; only the last frame's header is
// read from it). With a usable image the history model is read in place
// from the image, in either mode, and the tail folded onto it; otherwise,
// or when the image fails validation, the body and the tail are replayed
// and the cache rewritten with a fresh image. Null when there is no usable
// cache.
std::unique_ptr<repoview::RepoView> tryLoad(int dir, storage::StorageFile& log_file, LoadMode mode);

// The cache's parts without the tail check and without looking at the image:
// for extending a cache that describes an earlier state of the log.
std::optional<RawCache> loadForExtension(int dir);

}  // namespace yot::repocache
