// The checkout control file `.yot-checkout`: one small container at the root
// of a working tree that holds every piece of checkout state as a tagged
// section, closed by a CRC-32 over all preceding bytes. Its presence marks a
// directory as a checkout root.
//
// Layout (little-endian):
//   magic "YOTCKOT\0" | u16 version (4; 2..4 read) | u8 count n | u8 0 |
//   n x {u8 tag, u64 length} (tags strictly rising, lengths non-zero) |
//   payloads in table order | u32 CRC-32 of everything before it.
//
// Every change is one atomic rewrite of the whole file: a temporary file in
// the same directory is written, synced, renamed over the old one, and the
// directory is synced. Sections a rewrite does not touch are streamed over
// from the old file byte for byte.
//
// Older checkouts kept a bare checkout record in `.yot-checkout` and three of
// the sections in separate files (`.yot-managed`, `.yot-undo`,
// `.yot-bisect`); those are read while no container exists and folded into
// the container (and deleted) at the first rewrite.
//
// This module also holds the checkout record (section 1: which check-in the
// tree is on and what is pending on top of it) and the store location
// (section 6: the directory of a store kept elsewhere).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/io.hpp"

namespace yot::checkout {

enum class Error : uint8_t {
  Storage,  // a failed open, status read, read, write, sync, delete or rename
  Corrupt,  // the file or a record fails a check
};

template <typename T>
using Result = std::expected<T, Error>;

inline constexpr std::string_view kFileName = ".yot-checkout";
inline constexpr std::string_view kMagic{"YOTCKOT\0", 8};
inline constexpr uint16_t kVersion = 4;
// Header plus a table of seven entries: the longest prefix ever read.
inline constexpr size_t kMaxPrefix = 75;
// The longest checkout record: seven fields of u16 length and 255 bytes.
inline constexpr size_t kMaxRecord = 1799;
// The longest store location that is accepted.
inline constexpr size_t kMaxStoreLocation = 4352;

enum class SectionTag : uint8_t {
  checkout = 1,        // the checkout record
  managed = 2,         // the tracked set
  undo = 3,            // the undo journal ("YOTUNDO")
  bisect = 4,          // the bisect session ("YOTBSCT")
  cone = 5,            // the sparse cone, canonical bytes
  store_location = 6,  // absolute directory of a store kept elsewhere
  merge_overlay = 7,   // the pending-merge overlay ("YOTOVLY1")
};
inline constexpr unsigned kTagCount = 7;

// The highest tag a file of `version` may hold; 0 for a version never
// written.
uint8_t tagLimit(uint16_t version);

// The older separate file that held a section, for tags 2 to 4.
std::optional<std::string_view> legacyName(SectionTag tag);

// Where one payload lies in the file.
struct Extent {
  uint64_t offset = 0;
  uint64_t len = 0;
};

// The parsed section table of a container.
struct Table {
  std::array<uint64_t, kTagCount> lens{};  // payload length per tag 1..7, 0 when absent
  uint64_t payload_start = 0;              // 12 + 9n
  uint64_t total_len = 0;                  // the file's length
  Extent extent(SectionTag tag) const;
};

// One change of a rewrite: the new payload of a section, or no payload to
// delete it. The payload is borrowed for the duration of the call and is
// never empty.
struct SectionUpdate {
  std::optional<std::string_view> payload;
  SectionTag tag = SectionTag::checkout;
};

// The checkout record. Each field is at most 255 bytes.
struct CheckoutState {
  std::string version;         // current check-in name; empty before the first check-in
  std::string branch;          // current branch; "trunk" in a new checkout
  std::string merge_parent;    // other parent of a pending merge
  std::string special_op;      // "+NAME" pending cherry-pick, "-NAME" pending back-out
  std::string manifest_flags;  // build-stamp files in force: "", "r", "u", "ru", "t", ...
  std::string integrate;       // merged check-in whose branch the commit closes
  // The working-tree operation being applied ("merge", "update", "stash
  // apply"): set by the rewrite that starts changing working files, cleared
  // by the one that ends it. Found set by a later command, it means that
  // operation was interrupted with the tree half changed.
  std::string in_progress;
  bool operator==(const CheckoutState&) const = default;
};

// The file operations a rewrite performs, so that tests can make any of them
// fail: those of the whole-file replacement it is built on, and the reads
// of the old file.
class RewriteFs : public io::ReplaceOps {
 public:
  // Writes all of `bytes` at `off`.
  virtual io::Result<void> pwriteAll(int fd, std::string_view bytes, uint64_t off);
  // Fills `buf` from `off`; short only at the end of the file.
  virtual io::Result<size_t> pread(int fd, std::span<char> buf, uint64_t off);
};
// The real file system.
RewriteFs& systemFs();

// ---- container ---------------------------------------------------------------

// Parses the header and table from the first min(file_len, 75) bytes.
Result<Table> parsePrefix(std::string_view prefix, uint64_t file_len);

// Reads the whole file (4096-byte chunks), checks its CRC, and copies the
// bytes of `wanted`, when given, into `dest` (at least wanted->len bytes).
Result<void> verifyStream(int fd, uint64_t file_len, std::optional<Extent> wanted, char* dest);

// The whole content of the older sibling file of `tag` in `root`; nothing
// for tags without one or an absent file. An empty file is a present, empty
// payload.
Result<std::optional<std::string>> legacyReadAlloc(int root, SectionTag tag);

// An owned copy of one section's payload (tags 2 to 7), or nothing when the
// section is absent. While `.yot-checkout` is absent or a bare record, the
// older sibling file answers for tags 2 to 4.
Result<std::optional<std::string>> readSectionAlloc(int root, SectionTag tag);

// Rewrites `.yot-checkout` atomically with one to three changes, each for a
// different tag (if two name the same tag, the first counts); every other
// section is copied over unchanged. When no section is left the file is
// deleted. On failure the old file stands and no temporary file is left,
// except that a failed sync of the directory after the rename is reported
// with the new file already in place.
Result<void> updateSections(int root, std::span<const SectionUpdate> updates);
// `cause`, when given, receives the system's failure behind a Storage error
// of the write itself (a full disk, a read-only file system).
Result<void> updateSections(int root, std::initializer_list<SectionUpdate> updates,
                            io::Error* cause = nullptr);
Result<void> updateSections(int root, std::span<const SectionUpdate> updates, RewriteFs& fs,
                            io::Error* cause = nullptr);

// The checkout's write lock: an exclusive, waiting lock on the checkout root
// directory, taken by every rewrite of the control file and held across a
// whole working-tree operation. It nests within a process (a rewrite inside
// a held operation takes nothing more). Whoever takes it first removes the
// temporaries and transaction directories found in the root: every writer
// of those holds the lock, so the ones present when it is granted belong to
// a writer that died. Released by the destructor.
class WriteLock {
 public:
  static Result<WriteLock> acquire(int root);
  WriteLock(WriteLock&& o) noexcept : key_(o.key_), owns_(std::exchange(o.owns_, false)) {}
  WriteLock& operator=(WriteLock&&) = delete;
  ~WriteLock();

 private:
  WriteLock(std::pair<uint64_t, uint64_t> key) : key_(key), owns_(true) {}
  std::pair<uint64_t, uint64_t> key_;  // device and inode of the root
  bool owns_ = false;
};

// A rewrite of `.yot-checkout` whose temporary exists already, for a caller
// that must not start what it cannot take back (a commit appending to the
// store) unless the checkout root will take the new file. Dropped unused,
// it deletes the temporary. `cause` tells why the rewrite it was spent on
// failed, where a system call said so.
struct PreparedRewrite {
  io::PreparedReplace temp;
  RewriteFs* fs = nullptr;
  io::Error cause{};
  WriteLock lock;  // held from the temporary's making to its use
};
// Creates the temporary of the next rewrite in `root`, with room set aside
// for the file as it is now plus `growth` bytes. The failure is the system
// call's.
std::expected<PreparedRewrite, io::Error> prepareRewrite(int root, uint64_t growth, RewriteFs& fs = systemFs());
// `updateSections` into a prepared temporary; the preparation is spent
// either way.
Result<void> updateSections(int root, std::span<const SectionUpdate> updates, PreparedRewrite& prepared);

// Deletes `.yot-managed`, `.yot-undo` and `.yot-bisect`, ignoring failures.
void deleteLegacySiblings(int root);

// ---- the write lock ---------------------------------------------------------

// The scratch names of the writers that hold the write lock: the temporary
// of a rewrite (followed by 16 lower-case hexadecimal digits) and a
// working-tree transaction's directory (followed by 24).
inline constexpr std::string_view kTempPrefix = ".yot-tmp-checkout-";
inline constexpr std::string_view kTxnPrefix = ".yot-tmp-txn-";


// Removes the leftovers named above from `root`, ignoring failures. Only
// for a holder of the write lock.
void removeDeadLeftovers(int root);

// ---- checkout record -----------------------------------------------------------

// The record's payload: `version` to `manifest_flags` as u16 length and bytes,
// then `integrate` the same way only when it or `in_progress` is non-empty,
// then `in_progress` only when non-empty. The caller keeps every field
// within 255 bytes.
std::string encodeCk(const CheckoutState& state);
// Decodes a record; the five fields after `branch` may be missing from the
// end.
Result<CheckoutState> parseCk(std::string_view bytes);

// The checkout record, or nothing when the file or its section 1 is absent.
Result<std::optional<CheckoutState>> read(int root);
// Replaces the checkout record. A field longer than 255 bytes is refused
// with `Corrupt` before anything is written, since no reader would accept it.
Result<void> write(int root, const CheckoutState& state);
// Starts the checkout anew: the file afterwards holds this record and no
// other section (an old tracked set, journal or store location is dropped),
// in one atomic rewrite that names every tag.
Result<void> writeFresh(int root, const CheckoutState& state);

// How a located directory leads to its store. A checkout root follows the
// store location its control file records (`location`); a directory named
// with -R holds the store itself (`here`), and its control file is never
// read.
enum class StoreAt : uint8_t { location, here };

// The store directory a checkout's control file records, checked (absolute,
// no zero byte), or nothing when the store is the `.yot` of the root. A
// malformed location or damaged file is `Corrupt`, an unreadable file
// `Storage`.
Result<std::optional<std::string>> storeLocation(int root);

// The open directory of the store kept elsewhere, or nothing when the store
// is the `.yot` of the checkout root (always so for `StoreAt::here`). A
// malformed location or damaged file is `Corrupt`; an unreadable file or a
// directory that does not open is `Storage`.
Result<std::optional<io::Fd>> storeDirOf(int root, StoreAt at = StoreAt::location);

// The build-stamp letters to write for the stored flags: none for "-".
std::string_view manifestSelectors(std::string_view flags);

}  // namespace yot::checkout
