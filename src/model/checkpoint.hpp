// The rebuild checkpoint ".yot-cache/checkpoint": for one anchor check-in,
// the state of the log up to and including the anchor's frame (the prefix),
// the crosslink records of every check-in and control artifact in that
// prefix, the shun fingerprint and a fingerprint of the anchor's effective
// file set. A repository whose repository cache is lost replays the stored
// records and links only the frames after the prefix.
//
// File layout (little-endian; version 7):
//   0 "YOTCKPNT" | 8 u16 version 7 | 10 u16 reserved 0
//   12 u64 prefix end | 20 u64 prefix frame count | 28 u64 anchor frame offset
//   36 u32 anchor frame header CRC | 40 u32 shun fingerprint
//   44 u8 anchor name length h (40 or 64) | 45 32-byte file-set fingerprint
//   77 u16 main branch length m (>= 1) | 79 u32 record body length b
//   83 anchor name | 83+h main branch | 83+h+m body | then CRC-32 of all before.
// The size is exactly 87 + h + m + b. The body is stored packed (`pack`):
// u32 length n of a compressed container, then the container (n = b - 4),
// whose plaintext is the record body with each artifact name that the log
// holds below the prefix end written as its frame's offset, offsets and
// times as differences from the ones before them.
//
// The automatic operations (`store`, `autoCreate`, `advance`) never report
// anything: a failure leaves the previous file in place.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "store/logstore.hpp"
#include "store/storage.hpp"

namespace yot::repository {
class Repository;
enum class Error : uint8_t;
}  // namespace yot::repository

namespace yot::repoview {
class ListMemo;
}  // namespace yot::repoview

namespace yot::checkpoint {

inline constexpr std::string_view kMember = "checkpoint";
inline constexpr std::string_view kMagic = "YOTCKPNT";
inline constexpr uint16_t kVersion = 7;
inline constexpr size_t kHeaderSize = 83;
// The log must grow this much past the prefix before the checkpoint moves.
inline constexpr uint64_t kAdvanceGrowth = 4ull << 20;

enum class Error : uint8_t {
  CheckinNotFound,  // no anchor, or the anchor's artifact is not in the log
  NotACheckin,      // the anchor is not a check-in manifest
  Corrupt,
  Storage,
};

template <typename T>
using Result = std::expected<T, Error>;

// What a checkpoint asserts. `checkin_hash` is borrowed.
struct Claim {
  std::string_view checkin_hash;
  logstore::LogStore::LogKey prefix_key;
  uint32_t shun_fp = 0;
  std::array<uint8_t, 32> fileset_fingerprint{};
};

// The parts of valid checkpoint bytes, viewing them.
struct Parsed {
  Claim claim;
  std::string_view main_branch;
  std::string_view body;
};

// A checkpoint read from disk: the views point into `buf`, which it owns;
// `body` is the stored form.
struct Loaded {
  std::unique_ptr<std::string> buf;
  Claim claim;
  std::string_view main_branch;
  std::string_view body;
};

struct BuildReport {
  uint64_t files = 0;          // files with content in the anchor's file list
  uint64_t prefix_frames = 0;  // the prefix's frame count
  std::array<char, 64> checkin_hash_buf{};
  uint8_t checkin_hash_len = 0;
  std::string_view checkinHash() const { return {checkin_hash_buf.data(), checkin_hash_len}; }
};

struct NoCheckpoint {};
struct Stale {};
struct DerivationMismatch {};
struct FilesetMismatch {};
using Verdict = std::variant<BuildReport, NoCheckpoint, Stale, DerivationMismatch, FilesetMismatch>;

// The stored form of the record body `body` (see above), for a prefix that
// ends at `below`; nothing when the body does not decode or memory runs
// out.
std::optional<std::string> pack(const logstore::LogStore& log, std::string_view body, uint64_t below);
// The record body of a stored form; nothing when it is damaged, names a
// frame the log does not hold below `below`, or memory runs out.
std::optional<std::string> unpack(const logstore::LogStore& log, std::string_view stored, uint64_t below);
// The same, but exhausted memory reaches the caller.
std::optional<std::string> unpackOrThrow(const logstore::LogStore& log, std::string_view stored, uint64_t below);

// The bytes of a checkpoint file; `body` is the stored form.
std::string serialize(const Claim& claim, std::string_view main_branch, std::string_view body);
// Writes ".yot-cache/checkpoint" in the store directory `dir`; silent.
void store(int dir, const Claim& claim, std::string_view main_branch, std::string_view body);
// The parts of `bytes` when they are a valid checkpoint; no copy.
std::optional<Parsed> parse(std::string_view bytes);
// The checkpoint of `dir`, accepted only while its prefix key still
// describes a prefix of the log behind `log_file`. Exhausted memory counts
// as no checkpoint.
std::optional<Loaded> tryLoad(int dir, storage::StorageFile& log_file);
// The same, for a caller that must tell a checkpoint that does not load from
// one that could not be read: exhausted memory reaches it.
std::optional<Loaded> loadOrThrow(int dir, storage::StorageFile& log_file);

// The prefix end a checkpoint's header claims, read without the rest of
// the file and without any check beyond magic and version; nothing when
// there is no such header.
std::optional<uint64_t> peekPrefixEnd(int dir);
// Builds and stores a checkpoint anchored at `name` (a full artifact name)
// or, without one, at the newest check-in of `repo`. Nothing is written on
// failure.
Result<BuildReport> build(repository::Repository& repo, int dir,
                          std::optional<std::string_view> name);
// Plants a checkpoint at the newest check-in when no checkpoint file
// exists, taking its records from `body`, the record body that a full
// derivation of `log` captured. The anchor's files are taken from `memo`
// when it holds the anchor's parsed manifest (one with its own full list of
// files), rather than read and parsed again. Silent.
void autoCreate(repository::Repository& repo, int dir, const logstore::LogStore& log,
                std::string_view body, repoview::ListMemo* memo = nullptr);
// The two halves of `autoCreate`, for a caller that lets the record body go
// before it has the repository to plant with. `packAhead` packs the
// checkpoint anchored at the check-in `anchor_name` from `body`; none when
// nothing would be planted there (a checkpoint file exists, the anchor is
// not stored, the body does not read). `plantPacked` stores it with the
// anchor's file set from `repo` (or from `memo`, as above). The bytes equal
// those `autoCreate` writes for that anchor. Silent.
struct Packed {
  std::string anchor_name;
  logstore::LogStore::LogKey key;
  std::string stored;
};
std::optional<Packed> packAhead(int dir, const logstore::LogStore& log, std::string_view anchor_name,
                                std::string_view body);
void plantPacked(repository::Repository& repo, int dir, const logstore::LogStore& log, const Packed& packed,
                 repoview::ListMemo* memo = nullptr);
// Re-anchors at the newest check-in once the store has grown by 4 MiB past
// the checkpoint's prefix. Silent.
void advance(repository::Repository& repo, int dir);
// The checkpoint's reading of the errors of the facade's file lists.
Error mapFilesError(repository::Error e);
// Checks the checkpoint of `dir` against a fresh derivation.
Result<Verdict> verify(int dir);
// Deletes the checkpoint; an absent file is no failure.
std::expected<void, Error> drop(int dir);

}  // namespace yot::checkpoint
