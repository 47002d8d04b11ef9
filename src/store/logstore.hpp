// The open content log store `.yot`: an append-only file of CRC-checked
// frames (artifacts kept plain, as compressed containers or as deltas
// against earlier frames, and configuration, shun and user records), with an
// in-memory index of every artifact frame by rid and digest.
//
// A store is opened for one verb and released before it returns. Readers
// open the file read-only and take no lock; they see the log as it stood
// when they opened it. Appenders hold the exclusive store lock (see
// `openStoreFile`) and open with `LogStore::open`, which cuts a torn tail
// left by a crash. Appends are durable only after `commit`, the one sync of
// a write batch.
//
// Rids are positions in `entries` counting from 1 (0 names nothing), given
// in the order frames were read or written and stable while the store is
// open. Digests are raw bytes (20 for SHA-1, 32 for SHA3-256).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/io.hpp"
#include "store/container.hpp"
#include "store/logstore/digest_table.hpp"
#include "store/logstore/entry_list.hpp"
#include "store/logstore/frame.hpp"
#include "store/storage.hpp"

namespace yot::delta {
struct BlockIndex;
}

namespace yot::logstore {

using Rid = uint32_t;

// A raw digest held by value (at most 32 bytes), usable as a hash-map key.
struct DigestKey {
  std::array<uint8_t, kMaxDigestLen> bytes{};
  uint8_t len = 0;

  DigestKey() = default;
  explicit DigestKey(std::string_view d);
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), len}; }
  bool operator==(const DigestKey& o) const { return view() == o.view(); }
};
struct DigestKeyHash {
  size_t operator()(const DigestKey& k) const;
};

// A least-recently-used cache of rebuilt artifact bytes, keyed by frame
// offset, bounded by a byte budget and an entry budget. Callers that read
// many related artifacts pass one so that shared delta bases are rebuilt
// once.
class PlaintextCache {
 public:
  PlaintextCache() = default;
  PlaintextCache(uint64_t max_bytes, size_t max_entries, bool memoize_undeltaed = false)
      : max_bytes(max_bytes), max_entries(max_entries), memoize_undeltaed(memoize_undeltaed) {}

  // The cached bytes, borrowed until the next `put` or `clear`; the entry
  // becomes the most recent. Null when absent.
  const std::string* get(uint64_t offset);
  // Remembers a copy. An offset already present is left as it is (not even
  // made most recent); bytes over `max_bytes` are refused (`oversized`);
  // otherwise least recently used entries are evicted until both budgets
  // allow the new one.
  void put(uint64_t offset, std::string_view bytes);
  // The same, keeping the bytes given rather than a copy.
  void putOwned(uint64_t offset, std::string&& bytes);
  void clear();
  size_t size() const { return map_.size(); }
  // Whether a chain read keeps the intermediate base at `offset` however
  // large it is (see `wanted`).
  bool isWanted(uint64_t offset) const;

  uint64_t max_bytes = 0;
  size_t max_entries = 0;
  bool memoize_undeltaed = false;
  // Frames the caller is about to ask for (the bases a put will try): a
  // delta chain read that passes through one as an intermediate base keeps
  // its bytes, within the budgets, even when they are large beside them.
  // Only what is kept changes; never what a read returns.
  std::vector<uint64_t> wanted;
  uint64_t bytes_used = 0;
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t evicted = 0;
  uint64_t evicted_for_bytes = 0;
  uint64_t evicted_for_entries = 0;
  uint64_t oversized = 0;

 private:
  struct Node {
    uint64_t offset;
    std::string bytes;
  };
  // Whether bytes of `size` at `offset` are admitted; when they are, entries
  // are evicted until both budgets allow them, and the last one evicted is
  // left in `spare`.
  bool admit(uint64_t offset, size_t size, std::list<Node>& spare);

  std::list<Node> mru_;  // front: most recent
  std::unordered_map<uint64_t, std::list<Node>::iterator> map_;
};

// ---- records ------------------------------------------------------------------

// The repository configuration record. Strings are at most 255 bytes; an
// empty string means unset.
struct Config {
  uint8_t hash_policy = 0;  // artifact::HashPolicy
  std::string default_branch;
  std::string project_id;
  std::string project_code;
  std::string login_user;
  std::string login_secret_hex;
  std::string remote_url;
  bool seen_submanifest = false;
  bool enable_submanifests = false;
  uint8_t submanifest_k = 0;
  bool submanifest_auto_retune = false;
  bool seen_delta_manifest = false;  // flags bit 0
  bool autosync_off = false;         // bit 1
  bool clearsign = false;            // bit 2
  bool autosync_set = false;         // bit 3
  bool clearsign_set = false;        // bit 4
  std::optional<std::array<uint8_t, 32>> submanifest_settled_cost_shape;
  // Keyed strings, keys 1 to 17 in this order.
  std::string ignore_glob;
  std::string pgp_command;
  std::string keep_glob;
  std::string manifest;
  std::string before_commit;
  std::string before_commit_trust;
  std::string binary_glob;
  std::string crlf_glob;
  std::string editor;
  std::string autosync_mode;
  std::string crnl_glob;
  std::string clean_glob;
  std::string empty_dirs;
  std::string encoding_glob;
  std::string dotfiles;
  std::string mimetypes;
  std::string attachment_size_limit;

  bool operator==(const Config&) const = default;
};

inline constexpr size_t kMaxConfigString = 255;
// The longest configuration payload a reader accepts; the writer refuses
// anything longer.
inline constexpr size_t kMaxConfigPayload = 5711;

// A configuration read from the log: the frame's payload and the record
// decoded from it.
struct OwnedConfig {
  std::string backing;
  Config config;
};

// The payload of a configuration frame. ConfigTooLong when a string is over
// 255 bytes or the record would be longer than a reader accepts.
Result<std::string> encodeConfig(const Config& config);
// Decodes a configuration payload; Corrupt when it breaks the format.
Result<Config> parseConfig(std::string_view payload);

// One row of the shun table: a digest the repository refuses to hold or
// hand out. The first row for a digest counts.
struct ShunRecord {
  std::string hash;  // raw digest
  int64_t epoch = 0;
  std::string reason;  // at most 200 bytes
};
inline constexpr size_t kMaxShunReason = 200;

// CRC-32 over every row in table order (digest, epoch as 8 little-endian
// bytes, reason); 0 for no rows. Keys the derived caches to the shun table.
uint32_t shunFingerprint(std::span<const ShunRecord> rows);

enum class UserFrameTag : uint8_t { row = 0, reset = 1 };

struct UserRecord {
  std::string login;  // 1 to 32 bytes
  std::string pw;     // password hash; pw, cap and info at most 255 bytes
  std::string cap;
  std::string info;
  int64_t mtime = 0;
  // A row whose frame failed its CRC: only the login (from the checked
  // header) is known. It grants nothing; whoever looks a login up must
  // check this first and say the login is damaged. `pw`, `cap` and `info`
  // are empty and `mtime` is not the row's.
  bool damaged = false;
};
inline constexpr size_t kMaxLogin = 32;
inline constexpr size_t kMaxUserField = 255;

// Login order of the effective user table: bytes compared unsigned, a
// proper prefix first.
bool userLoginLess(const UserRecord& a, const UserRecord& b);

// ---- the store ------------------------------------------------------------------

class LogStore {
 public:
  // `masked` reads treat shunned artifacts as absent; `maintenance` reads
  // (store rewrites, verification) see them.
  enum class ReadMask : uint8_t { masked, maintenance };

  // Fields ordered so that an entry has no padding (48 bytes).
  struct Entry {
    uint64_t offset = 0;  // 0 for a phantom
    uint32_t payload_len = 0;
    std::array<uint8_t, kMaxDigestLen> hash_buf{};
    uint8_t hash_len = 0;
    FrameKind kind = FrameKind::raw;
    // The name is known but the bytes are not stored.
    bool phantom = false;
    // Length of the delta chain: 0 for raw and zlib frames, at most 255.
    uint8_t depth = 0;

    std::string_view hash() const {
      return {reinterpret_cast<const char*>(hash_buf.data()), hash_len};
    }
  };

  // An entry as the entry list keeps it, in 44 bytes: the digest, the
  // payload length, the offset's low 32 bits, and one word holding the
  // kind (2 bits: only raw, zlib and delta frames have entries), the digest
  // length (6), the depth (8), the phantom flag (1) and the offset's high
  // 15 bits (frames start below kMaxLogBytes). All zero is `Entry{}`.
  class PackedEntry {
   public:
    static PackedEntry of(const Entry& e) {
      PackedEntry p;
      p.hash_buf_ = e.hash_buf;
      p.payload_len_ = e.payload_len;
      p.offset_lo_ = static_cast<uint32_t>(e.offset);
      p.rest_ = (static_cast<uint32_t>(e.kind) & 3u) | (uint32_t{e.hash_len} & 63u) << 2 | uint32_t{e.depth} << 8 |
                uint32_t{e.phantom} << 16 | static_cast<uint32_t>(e.offset >> 32) << 17;
      return p;
    }
    Entry unpacked() const {
      Entry e;
      e.offset = offset();
      e.payload_len = payload_len_;
      e.hash_buf = hash_buf_;
      e.hash_len = hashLen();
      e.kind = kind();
      e.phantom = phantom();
      e.depth = depth();
      return e;
    }
    std::string_view hash() const { return {reinterpret_cast<const char*>(hash_buf_.data()), hashLen()}; }
    uint64_t offset() const { return uint64_t{rest_ >> 17} << 32 | offset_lo_; }
    uint32_t payloadLen() const { return payload_len_; }
    uint8_t hashLen() const { return static_cast<uint8_t>(rest_ >> 2 & 63u); }
    FrameKind kind() const { return static_cast<FrameKind>(rest_ & 3u); }
    uint8_t depth() const { return static_cast<uint8_t>(rest_ >> 8); }
    bool phantom() const { return (rest_ >> 16 & 1u) != 0; }

   private:
    std::array<uint8_t, kMaxDigestLen> hash_buf_{};
    uint32_t payload_len_ = 0;
    uint32_t offset_lo_ = 0;
    uint32_t rest_ = 0;
  };
  static_assert(static_cast<uint8_t>(FrameKind::delta) < 4 && kMaxDigestLen < 64 && kMaxLogBytes <= uint64_t{1} << 47);

  // The stored form of an artifact for a peer, handed over without
  // re-encoding.
  struct Wire {
    struct Full {
      std::string container;  // the zlib frame's container
    };
    struct Delta {
      std::string container;  // the delta frame's container
      uint64_t target_size = 0;
      std::array<uint8_t, kMaxDigestLen> base_hash_buf{};
      uint8_t base_hash_len = 0;
      std::string_view baseHash() const {
        return {reinterpret_cast<const char*>(base_hash_buf.data()), base_hash_len};
      }
    };
    std::variant<Full, Delta> form;
  };

  // The identity of a state of the log.
  struct LogKey {
    uint64_t end = kFileHeaderSize;
    uint64_t frame_count = 0;
    uint64_t last_frame_offset = kFileHeaderSize;
    uint32_t last_header_crc = 0;
    bool operator==(const LogKey&) const = default;
  };
  struct TailInfo {
    uint64_t frame_end = 0;
    uint32_t header_crc = 0;
  };

  // The store rewrite's answer: the rid written (or already stored), or
  // `kept` (nothing written; the caller copies the source frame).
  struct PackPut {
    bool kept = false;
    Rid rid = 0;
  };

  struct ArtifactBatchItem {
    std::string_view hash;
    std::string_view bytes;
    std::optional<Rid> base;
  };
  struct ArtifactBatchSnapshot {
    uint64_t end = 0;
    uint64_t frame_count = 0;
    uint64_t last_frame_offset = 0;
    size_t entry_count = 0;
  };
  struct PhantomSnapshot {
    Rid rid = 0;
    Entry entry;
  };

  using FrameView = logstore::FrameView;
  using AppendResult = logstore::AppendResult;

  // ---- opening ----

  // Opens for appending; the caller holds the store lock. An empty file
  // gets a new header with `hash_kind`; a file of 1 to 63 bytes is cut to
  // empty and gets one; a longer file keeps its header's hash kind and has
  // a torn tail cut off.
  static Result<LogStore> open(storage::StorageFile& file, uint8_t hash_kind);
  // Opens for reading; never writes. A file under 64 bytes is Corrupt. A
  // torn final frame (a crash, or an appender writing right now) is taken
  // as the end of the log and left for the next appender to repair; a
  // frame that is whole but damaged is Corrupt.
  static Result<LogStore> openReadOnly(storage::StorageFile& file);
  // For a store opened read-only whose file has since grown (its storage
  // now reaching further): walks the frames after the store's end as the
  // open walked the ones before, so they register as the rids after the
  // existing ones, a torn final frame again taken as the end. The caller
  // has checked that the bytes up to the old end are the ones the store
  // was opened over. On an error the store is to be dropped.
  Result<void> walkAppended();
  // A store over `file`, which holds this store's log as its prefix (the
  // log key and the file header are checked): the index is copied rather
  // than read again, and only the frames after the old end are walked, a
  // torn final frame taken as the end (`carriedReadOnly`) or cut off
  // (`carriedForAppend`, whose caller holds the store lock). Answers as an
  // open of `file` does. None, with nothing written, when the prefix does
  // not match or this store holds phantoms or appends not committed: the
  // caller then opens the file afresh.
  Result<std::optional<LogStore>> carriedReadOnly(storage::StorageFile& file) const;
  Result<std::optional<LogStore>> carriedForAppend(storage::StorageFile& file) const;

  LogStore(LogStore&&) noexcept = default;
  LogStore& operator=(LogStore&&) noexcept = default;
  LogStore(const LogStore&) = delete;
  LogStore& operator=(const LogStore&) = delete;

  // ---- looking up ----

  std::optional<Rid> lookup(std::string_view digest) const;
  // The one non-phantom rid whose lower-case hexadecimal name starts with
  // `prefix`; none when no name does, Ambiguous when two or more do. An
  // even-length prefix is compared as bytes (digits of either case); an
  // odd-length one as lower-case text.
  Result<std::optional<Rid>> resolveHexPrefix(std::string_view prefix) const;
  // True while no two entries share a digest, so that `lookup` names the
  // only entry of a digest. Once false it stays false.
  bool digestsDistinct() const { return distinct_digests_; }

  size_t entryCount() const { return in_place_ + entries_.size(); }
  bool validRid(Rid rid) const { return rid >= 1 && rid <= entryCount(); }
  // The entry of a rid, by value: the entries a sidecar describes are read
  // from its bytes where they stand rather than copied into a list.
  Entry entry(Rid rid) const {
    return rid <= in_place_ ? inPlaceEntry(rid) : entries_[rid - 1 - in_place_].unpacked();
  }
  // A view that lives as long as the store (or, for an entry added since
  // the open, until the entry list is cut back below it).
  std::string_view hashOf(Rid rid) const {
    return rid <= in_place_ ? index_blob_.substr(inPlaceAt(rid) + kInPlaceFixed, in_place_stride_ - kInPlaceFixed)
                            : entries_[rid - 1 - in_place_].hash();
  }
  uint64_t offsetOf(Rid rid) const {
    return rid <= in_place_ ? bytes::get64(index_blob_, inPlaceAt(rid) + 7) : entries_[rid - 1 - in_place_].offset();
  }
  FrameKind kindOf(Rid rid) const {
    return rid <= in_place_ ? static_cast<FrameKind>(index_blob_[inPlaceAt(rid) + 1]) : entries_[rid - 1 - in_place_].kind();
  }
  uint8_t depthOf(Rid rid) const {
    return rid <= in_place_ ? static_cast<uint8_t>(index_blob_[inPlaceAt(rid) + 2]) : entries_[rid - 1 - in_place_].depth();
  }
  bool isPhantom(Rid rid) const { return rid > in_place_ && entries_[rid - 1 - in_place_].phantom(); }
  bool shunned(std::string_view digest) const;
  bool isShunned(std::string_view digest) const { return shunned(digest); }
  uint64_t frameSpanOf(Rid rid) const {
    const Entry e = entry(rid);
    return frameSpan(e.hash_len, e.payload_len);
  }
  // How many of the first rids are read in place from the sidecar the
  // store was opened from (0 when it was walked; else those from the first
  // on with digests as long as the first's, the later ones copied).
  size_t inPlaceEntries() const { return in_place_; }
  // Every non-phantom rid in the order its frame stands in the file.
  std::vector<Rid> ridsInPersistedOrder() const;

  // The rid of `digest`, adding a phantom entry when it is unknown.
  Rid intern(std::string_view digest);

  // ---- reading ----

  // The frame at `offset` read whole and its CRC checked.
  Result<FrameView> readFrameAt(uint64_t offset, uint64_t span_hint = 0) const;
  // The artifact bytes of the frame at `offset`, rebuilding deltas through
  // at most `depth_budget` levels. When `expected` is given the frame must
  // carry that digest. Delta bases are taken from and remembered in `cache`
  // when one is given.
  // `span_hint`, when not 0, is the frame's span as the index knows it, so
  // that the frame is read in one go.
  Result<std::string> contentAtOffset(uint64_t offset, unsigned depth_budget,
                                      std::optional<std::string_view> expected,
                                      PlaintextCache* cache, uint64_t span_hint = 0) const;
  // None for a phantom or a shunned digest.
  Result<std::optional<std::string>> content(Rid rid) const;
  // None for a shunned digest under `masked`. A cache hit is copied; a
  // rebuilt delta frame (any frame when the cache memoizes every frame) is
  // remembered in the cache.
  Result<std::optional<std::string>> contentOfEntry(const Entry& e, ReadMask mask,
                                                    PlaintextCache* cache) const;
  Result<std::optional<std::string>> contentCached(Rid rid, PlaintextCache& cache) const;
  // As `content` under `maintenance`; a rid beyond the entries is Corrupt.
  Result<std::optional<std::string>> contentUnmasked(Rid rid, PlaintextCache* cache = nullptr) const;
  // The first `n` bytes of an artifact under `maintenance`, whatever its
  // frame kind; none for a phantom or on any failure.
  std::optional<std::string> contentPrefixUnmasked(Rid rid, size_t n) const;
  // An artifact's length without rebuilding it; none for a phantom, a
  // shunned digest or a frame that cannot be read.
  std::optional<uint64_t> plaintextSize(Rid rid) const;
  // The same for a full hexadecimal name (40 or 64 digits, either case);
  // none when no non-phantom entry holds it.
  std::optional<uint64_t> plaintextSize(std::string_view hex_name) const;
  // The big-endian length at the start of a zlib or delta entry's
  // container, read from the file; none otherwise.
  std::optional<uint32_t> declaredPayloadLenOf(Rid rid) const;
  // The stored form for a peer; none for a raw frame, a phantom or (masked)
  // a shunned digest.
  Result<std::optional<Wire>> wireOfEntry(const Entry& e, ReadMask mask) const;
  // The stored form as read into a caller's buffers, for a reader of many
  // artifacts in a row: the frame is read whole through `via` (this store's
  // file, or a read-ahead over it) into `frame`, whose payload is then the
  // container, and a delta's first bytes are inflated with `decoder` for
  // its target size. The base is left as its frame's offset, for a caller
  // that can name it without reading that frame. The same checks and the
  // same none as `wireOfEntry`, the base's own frame apart.
  struct WireRead {
    bool delta = false;
    uint64_t target_size = 0;  // a delta's
    uint64_t base_offset = 0;  // a delta's base frame
  };
  Result<std::optional<WireRead>> readWireInto(const Entry& e, ReadMask mask, storage::StorageFile& via,
                                               FrameView& frame, container::Decoder& decoder,
                                               std::string& scratch) const;
  Result<std::optional<Wire>> wire(Rid rid) const { return wireOfEntry(entry(rid), ReadMask::masked); }
  Result<std::optional<Wire>> wireUnmasked(Rid rid) const {
    return wireOfEntry(entry(rid), ReadMask::maintenance);
  }
  // For a non-phantom delta entry, the digest of the frame it is based on.
  std::optional<std::string> deltaBaseHashOf(Rid rid) const;

  // ---- log keys ----

  static Result<TailInfo> tailHeaderInfo(storage::StorageFile& file, uint64_t offset);
  Result<LogKey> logKey() const;
  // The key of the log prefix that ends with the frame of `rid`.
  Result<LogKey> logKeyAt(Rid rid) const;
  // True when the key describes the whole file / a prefix of it.
  static bool validateTail(storage::StorageFile& file, const LogKey& key);
  static bool validatePrefix(storage::StorageFile& file, const LogKey& key);

  // ---- reading beside other threads ----

  // Reads artifacts stored whole on a thread of its own, beside the
  // store's user and other such readers: through the store file's shared
  // reads (`StorageFile::preadShared`), with a read-ahead window and a
  // decompressor of its own, touching none of the store's caches, indexes
  // or counters. While a reader lives the store must not be appended to,
  // moved or closed, nor its file swapped (a `ReadAheadScope` begun or
  // ended). Not movable: it refers to its own members.
  class SharedReader {
   public:
    explicit SharedReader(const LogStore& store, size_t window = size_t(128) << 10);
    SharedReader(const SharedReader&) = delete;
    SharedReader& operator=(const SharedReader&) = delete;

    // Whether the store's file offers shared reads; when it does not,
    // every `appendWhole` is refused.
    bool usable() const { return usable_; }
    // Appends the bytes of the artifact `rid` to `out` and returns true
    // when its frame stores it whole (raw or compressed), it is not
    // shunned, it is at most `max_len` bytes long, and its frame reads and
    // checks as `content` reads and checks it (so the bytes are those
    // `content` gives). Anything else, a failure of any kind included,
    // returns false and leaves `out` as it was: the caller then asks
    // `content`, which gives the answer and the error.
    bool appendWhole(Rid rid, size_t max_len, std::string& out);

   private:
    // The store file seen through its shared reads only.
    class Shared final : public storage::StorageFile {
     public:
      explicit Shared(const storage::StorageFile* inner) : inner_(inner) {}
      storage::Result<void> append(std::string_view) override;
      storage::Result<size_t> pread(uint64_t offset, std::span<char> dest) override;
      storage::Result<void> sync() override;
      storage::Result<uint64_t> size() override;
      storage::Result<void> truncate(uint64_t) override;

     private:
      const storage::StorageFile* inner_;
    };
    const LogStore& store_;
    bool usable_ = false;
    Shared shared_;
    storage::ReadAhead ahead_;
    container::Decoder decoder_;
    FrameView frame_;  // its payload buffer serves every read
  };

  // ---- the log-index sidecar (".yot-cache/index") ----

  // The sidecar bytes of this store: its log key, every entry in rid order,
  // the shun and user rows, and the rids ordered by digest. The sidecar's
  // shun rows hold 32-byte digests only, so a store whose shun table holds
  // another length (a SHA-1 name) has no sidecar: BadKey, and the store is
  // to be opened by the full walk. Nor has a store whose rids are not those
  // an open of its file gives (a phantom interned, or one filled after
  // later frames): BadKey, and nothing is to be written; the next open
  // numbers the entries afresh. Errors of `logKey` pass through.
  Result<std::string> serializeIndex() const;
  // Opens read-only from sidecar bytes (taken over) that describe the file
  // or a prefix of it; none when the sidecar cannot be used. Frames after
  // the sidecar's key are walked as `openReadOnly` walks them and register
  // as rids after the sidecar's; `extended` then tells the caller that a
  // fresh sidecar is worth storing. Errors: those of that walk, and Storage
  // when the file's size cannot be read.
  static Result<std::optional<LogStore>> openReadOnlyIndexed(storage::StorageFile& file,
                                                             std::string bytes, bool& extended);
  // The same over a mapped sidecar file, which the store then keeps mapped.
  static Result<std::optional<LogStore>> openReadOnlyIndexed(storage::StorageFile& file,
                                                             io::Mapping bytes, bool& extended);
  // Opens for appending (the caller holds the store lock) from sidecar
  // bytes (taken over) that describe the file or a prefix of it: only the
  // frames after the sidecar's key are walked, with a torn tail there cut
  // as `open` cuts it. Any sidecar that cannot be used (none, damaged,
  // stale, or frames after it that do not walk) falls back to `open`,
  // whose result this is then.
  static Result<LogStore> openIndexed(storage::StorageFile& file, uint8_t hash_kind,
                                      std::string bytes);
  static Result<LogStore> openIndexed(storage::StorageFile& file, uint8_t hash_kind,
                                      io::Mapping bytes);

  // While it lives, the store's reads go through windows of the file read
  // ahead (`storage::ReadAhead`): for runs that read many artifacts stored
  // near one another. Appends stay allowed. The store must outlive it, and
  // scopes end in the reverse order they began.
  class ReadAheadScope {
   public:
    ReadAheadScope(LogStore& store, size_t window, size_t windows)
        : store_(store), saved_(store.file), ahead_(*store.file, window, windows) {
      store.file = &ahead_;
    }
    ~ReadAheadScope() { store_.file = saved_; }
    ReadAheadScope(const ReadAheadScope&) = delete;
    ReadAheadScope& operator=(const ReadAheadScope&) = delete;

   private:
    LogStore& store_;
    storage::StorageFile* saved_;
    storage::ReadAhead ahead_;
  };

  // ---- appending (the caller holds the store lock; see `commit`) ----

  // Each put returns the artifact's rid: a stored non-phantom digest is
  // returned unchanged and nothing is written; a phantom is filled in place
  // and keeps its rid.

  // The storage policy: a delta against the best of up to 5 recent bases
  // (the hint first) when it saves a quarter of the size, else a zlib
  // frame. The bytes are remembered in the base memo, unless the caller
  // says no later put of this run looks for them (`last`).
  Result<Rid> putArtifact(std::string_view digest, std::string_view bytes,
                          std::optional<Rid> hint = std::nullopt, bool last = false);
  // As `putArtifact`, trying `preferred` as the base first.
  Result<Rid> putArtifactPreferring(std::string_view digest, std::string_view bytes,
                                    std::optional<Rid> preferred);
  // The bases a `putArtifact` with this hint would try now, in its order.
  std::vector<Rid> baseCandidates(std::optional<Rid> hint) const;
  // Hands the store a delta index of the base `rid` made elsewhere (on
  // another thread, over the very bytes the store holds for `rid`), so that
  // a later put that tries `rid` as its base finds it rather than building
  // it: kept like an index the store builds itself, under the same limits.
  // An index the store already keeps for `rid` stays; one for a rid that is
  // not stored (unknown or a phantom) is let go.
  void adoptBaseIndex(Rid rid, std::shared_ptr<const delta::BlockIndex> index);
  // Whether a delta index of `rid` is kept now.
  bool keepsBaseIndex(Rid rid) const;
  // Always a zlib frame; the base memo is not filled.
  Result<Rid> putZlib(std::string_view digest, std::string_view bytes);
  // A delta frame of `delta_bytes` (which the caller vouches rebuilds the
  // artifact) against the frame of `base`. When the chain would grow past
  // what a read rebuilds (32 deltas), the artifact is rebuilt and stored
  // whole instead; so it is by both forms of `putDeltaContainer`.
  Result<Rid> putDelta(std::string_view digest, std::string_view delta_bytes, Rid base);
  // Bytes already in their stored shape.
  Result<Rid> put(std::string_view digest, std::string_view bytes);
  Result<Rid> putContainer(std::string_view digest, std::string_view container);
  Result<Rid> putDeltaContainer(std::string_view digest, std::string_view container, Rid base);
  // The same with the base given by its frame offset and the new depth.
  Result<Rid> putDeltaContainer(std::string_view digest, std::string_view container,
                                uint64_t base_offset, uint8_t depth);
  // The store rewrite's step: the distinct hints (at most 5) then recent
  // entries as bases. With `keep_source`, when the new frame would not be
  // shorter than `source_span`, nothing is written and the answer is
  // `kept`. The base memo is not filled.
  Result<PackPut> putArtifactPacked(std::string_view digest, std::string_view bytes,
                                    std::span<const Rid> hints, bool keep_source,
                                    uint64_t source_span);
  // Appends one artifact frame and registers it.
  Result<Rid> insert(std::string_view digest, std::string_view payload, FrameKind kind,
                     uint64_t delta_of, uint8_t depth);
  // Writes one frame at the end. Refused when poisoned; a failed append is
  // cut back off (and poisons the store when that fails too).
  Result<AppendResult> appendFrame(std::string_view digest, std::string_view payload,
                                   FrameKind kind, uint64_t delta_of);
  // The durability point of a write batch: one sync of the store file. When
  // the sync fails, or the handle is poisoned (an append whose cut-back
  // failed), the frames appended since the open or the last successful
  // commit are cut back off the file and out of this handle, which is
  // poisoned: nothing more is appended through it, and commit fails. When
  // the cut fails too, those bytes are overwritten with zeros, which the
  // next open cuts as a torn tail; `commit_failure` says how far that got.
  Result<void> commit();
  // What the last failed commit could not undo, for the words of the verb
  // that reports it.
  struct CommitFailure {
    bool sync_failed = false;  // false: refused for an earlier poisoning
    bool cut_failed = false;   // the batch could not be cut off
    bool zero_failed = false;  // nor overwritten: it may read as stored
  };
  std::optional<CommitFailure> commit_failure;

  // The log as it stands now, for a writer that must leave it so when its
  // run of appends fails part way.
  struct AppendMark {
    uint64_t end = kFileHeaderSize;
    uint64_t frame_count = 0;
    uint64_t last_frame_offset = kFileHeaderSize;
    size_t entries = 0;
    std::optional<uint64_t> config_offset;
    size_t shun_rows = 0;
    size_t user_rows = 0;
    size_t user_base = 0;
    size_t filled = 0;     // phantoms filled since the last commit
    uint64_t commits = 0;  // successful commits before the mark
  };
  AppendMark appendMark() const;
  // Cuts every frame appended since `mark` back off the file and out of
  // this handle (entries, phantoms filled, configuration, shun and user
  // rows), as a failed commit cuts back its batch; the handle stays usable.
  // Refused (Storage, nothing changed) for a mark taken before the latest
  // commit: committed frames are never cut. A cut that fails poisons the
  // handle (Storage); the next appender's open repairs the file.
  Result<void> cutBackTo(const AppendMark& mark);

  // All-or-nothing batches of artifacts (the importers' node store).
  ArtifactBatchSnapshot snapshotBatch() const;
  // Stores the items in order with `putArtifact`; on any failure the store
  // and the file are put back as they were (the base memo is emptied) and
  // the error is returned. On success the rids in item order.
  //
  // A batch of at least `batch_pipeline_min_bytes` compresses on
  // `batch_workers` threads beside the caller's: the bases are still chosen
  // one item after the other on the caller's thread and the frames written
  // there in item order, so the file is byte for byte the one the plain
  // loop writes. At most a few items per worker are in flight at a time.
  Result<std::vector<Rid>> putArtifactBatch(std::span<const ArtifactBatchItem> items);
  unsigned batch_workers = defaultBatchWorkers();
  uint64_t batch_pipeline_min_bytes = uint64_t{256} << 10;
  // One fewer than the processors, at most 3.
  static unsigned defaultBatchWorkers();
  Result<void> rollbackArtifactBatch(const ArtifactBatchSnapshot& snap,
                                     std::span<const PhantomSnapshot> phantoms);

  // ---- configuration, shun and user records ----

  Result<void> putConfig(const Config& config);
  // None when the log holds no configuration frame.
  Result<std::optional<OwnedConfig>> readConfig() const;
  Result<void> putShun(std::string_view digest, int64_t epoch, std::string_view reason);
  // Adds a row unless the digest is in the table already.
  void internShun(std::string_view digest, int64_t epoch, std::string_view reason);
  Result<void> putUser(const UserRecord& row);
  Result<void> putUserReset();
  // The effective table: rows after the last reset, one per login (a later
  // row wins only with a strictly greater mtime), sorted by login. Pointers
  // into the store's own rows. A damaged row (`UserRecord::damaged`) voids
  // its login: it stands in place of every earlier row of that login, and
  // only a later row newer than all of those replaces it.
  std::vector<const UserRecord*> userTable() const;

  // ---- state ----

  storage::StorageFile* file = nullptr;  // not owned
  uint64_t end = kFileHeaderSize;
  uint64_t frame_count = 0;
  uint64_t last_frame_offset = kFileHeaderSize;
  std::optional<uint64_t> config_offset;
  std::vector<ShunRecord> shun_entries;
  std::unordered_map<DigestKey, size_t, DigestKeyHash> shun_index;
  std::vector<UserRecord> user_entries;
  size_t user_base = 0;
  PlaintextCache base_memo{64ull << 20, 65536, false};
  uint8_t hash_kind = 0;
  bool poisoned = false;
  // The first `borrowed_entries` entries came from the sidecar the store
  // was opened from and are not in the digest index: lookups bisect the
  // sidecar's rid directory for them.
  size_t borrowed_entries = 0;

 private:
  LogStore() = default;
  enum class TornRule : uint8_t { repair, stop, fail };
  // The bytes of the sidecar the store was opened from (empty otherwise),
  // held by `index_owner_` (a string or a mapping, which a move of the
  // store leaves where they are).
  std::shared_ptr<const void> index_owner_;
  bool distinct_digests_ = true;  // see digestsDistinct
  std::string_view index_blob_;
  // Entries of rids 1 to `in_place_` are the sidecar's records, each
  // `in_place_stride_` bytes from byte kInPlaceFirst on; `entries_` holds
  // the entries of the later rids, in chunks (see `ChunkedList`).
  static constexpr size_t kInPlaceFirst = 68;
  static constexpr size_t kInPlaceFixed = 15;
  size_t in_place_ = 0;
  size_t in_place_stride_ = 0;
  ChunkedList<PackedEntry> entries_;
  size_t inPlaceAt(Rid rid) const { return kInPlaceFirst + (rid - 1) * in_place_stride_; }
  Entry inPlaceEntry(Rid rid) const;
  // The entry list position of a rid after the in-place ones.
  PackedEntry& ownedEntry(Rid rid) { return entries_[rid - 1 - in_place_]; }
  static Result<std::optional<LogStore>> fromIndexBlob(storage::StorageFile& file,
                                                       std::shared_ptr<const void> owner,
                                                       std::string_view bytes, TornRule torn,
                                                       bool& extended);
  Result<void> scanRange(uint64_t start, TornRule torn);
  Result<std::optional<LogStore>> carriedTo(storage::StorageFile& file, TornRule torn) const;
  // The rid whose frame starts at `offset` among the entries in file order
  // (as they are while an open walks), or none.
  std::optional<Rid> ridAtOffset(uint64_t offset) const;
  Result<void> registerFrame(uint64_t offset, const FrameHeader& h);
  // A shun or user frame's payload, none when it fails its CRC.
  Result<std::optional<std::string>> readRecordPayload(uint64_t offset, const FrameHeader& h) const;
  Rid registerArtifact(std::string_view digest, uint64_t offset, uint32_t payload_len,
                               FrameKind kind, uint8_t depth);
  struct Candidate {
    Rid base = 0;
    std::string delta;
  };
  // The plaintexts of entries a batch registered before their frames are
  // written (and of those it wrote), by rid: the caller's own bytes.
  using BatchBytes = std::unordered_map<Rid, std::string_view>;
  Result<std::optional<Candidate>> pickBase(std::string_view digest, std::string_view bytes,
                                            std::span<const Rid> candidates,
                                            const BatchBytes* batch = nullptr);
  Result<std::vector<Rid>> putArtifactBatchPipelined(std::span<const ArtifactBatchItem> items,
                                                     std::span<const PhantomSnapshot> phantoms);
  // Registers `digest` for a frame a batch has yet to write (offset and
  // payload length 0 until it is written): a phantom is filled in place,
  // otherwise a new entry is appended.
  Rid reserveEntry(std::string_view digest, FrameKind kind, uint8_t depth);
  std::vector<Rid> gatherCandidates(std::span<const Rid> first) const;
  Result<Rid> putRebuilt(std::string_view digest, std::string_view delta_bytes, uint64_t base_offset);
  // The delta index of the base `rid` whose bytes are `base`, from the few
  // kept for recent bases or made and kept now. Emptied with the base memo.
  std::shared_ptr<const delta::BlockIndex> baseIndexOf(Rid rid, std::string_view base);
  struct BaseIndex {
    Rid rid = 0;
    std::shared_ptr<const delta::BlockIndex> index;
  };
  // The delta from the base `rid` (bytes `base`) to `bytes`, as
  // `delta::createBoundedInto` makes it: true when `out` holds a delta
  // shorter than `limit`, false when there is none (given up, or either
  // side too large for the format). A small target against a large
  // base whose index is not kept is made by one pass over the base instead
  // (the same bytes), for the first few such targets of each base; after
  // that the base is indexed and the index kept, so that a base many small
  // targets try costs at most a few passes more than indexing it at once.
  bool deltaFromBase(Rid rid, std::string_view base, std::string_view bytes, size_t limit,
                     std::string& out);
  static constexpr uint32_t kUnindexedPasses = 2;
  static constexpr size_t kMaxUnindexedBases = 64;
  // Bases made deltas from without an index, with the passes they took;
  // emptied with the indexes.
  std::vector<std::pair<Rid, uint32_t>> unindexed_passes_;
  static constexpr size_t kMaxBaseIndexes = 8;
  static constexpr size_t kMaxBaseIndexBytes = size_t{64} << 20;
  std::vector<BaseIndex> base_indexes_;  // most recently used first
  // Lets the least recently used indexes go while there are more than
  // kMaxBaseIndexes, or more than kMaxBaseIndexBytes beside the newest.
  void trimBaseIndexes();
  std::shared_ptr<delta::BlockIndex> spare_index_;
  void markCommitted();
  // Drops the entries from position `count` on (and their digests from the
  // index), and puts the phantoms filled since back as they were.
  void dropEntriesAfter(size_t count, std::span<const PhantomSnapshot> phantoms);
  // The log as it stood at the open or the last successful commit.
  AppendMark committed_;
  uint64_t commits_ = 0;
  // Forgets what was appended after `mark` (the file is cut by the caller).
  void forgetAppendsAfter(const AppendMark& mark);
  std::vector<PhantomSnapshot> filled_since_commit_;
  // `insert` with the payload given as plaintext: its container is made
  // straight into the frame buffer, and the frame written from there.
  Result<Rid> insertContained(std::string_view digest, std::string_view plain, FrameKind kind,
                              uint64_t delta_of, uint8_t depth);
  Result<Rid> insertFrame(std::string_view digest, std::string_view payload, bool contain,
                          FrameKind kind, uint64_t delta_of, uint8_t depth);
  Result<AppendResult> appendContained(std::string_view digest, std::string_view plain,
                                       FrameKind kind, uint64_t delta_of);
  // Buffers kept across appends: the compressor, the frame being built and
  // the delta being tried. Ones grown past kKeptBuffer are let go.
  container::Encoder encoder_;
  std::string frame_buf_;
  std::string delta_scratch_;
  static constexpr size_t kKeptBuffer = size_t{8} << 20;
  Result<Rid> writeChosen(std::string_view digest, std::string_view bytes,
                          std::optional<Candidate> pick, bool remember);
  std::optional<Rid> nonPhantom(std::string_view digest) const;
  // The rid an insert of `digest` dedups onto: the stored entry, when its
  // frame reads back whole (all three CRCs). None when the digest is not
  // stored, is a phantom, or its frame is damaged: the insert then writes a
  // fresh frame, which the index names from then on, so that a damaged
  // artifact can be stored again. Storage when the frame cannot be read.
  Result<std::optional<Rid>> intactStored(std::string_view digest);
  // Frame offsets before `own_frames_from_` that `intactStored` has
  // checked in this process (frames do not change under an open store;
  // emptied whenever entries are dropped, since later frames may reuse
  // their offsets).
  std::unordered_set<uint64_t> intact_offsets_;
  // Where the frames this handle appended itself begin: the end of the
  // log as its last walk left it. Those frames are known whole without a
  // check, and no set of them grows with the store.
  uint64_t own_frames_from_ = kFileHeaderSize;
  // The rid-directory position `i` of the sidecar, and the bisections over
  // it: the last sidecar rid of `digest`, and the first position whose
  // digest is not below `bytes`.
  Rid sidecarRidAt(size_t i) const;
  std::optional<Rid> sidecarLookup(std::string_view digest) const;
  size_t sidecarLowerBound(std::string_view bytes) const;
  size_t sorted_dir_at_ = 0;  // where the rid directory starts in `index_blob_`

  // The rid each digest names, for the entries after the borrowed ones
  // (phantoms included); two frames of one digest: the later.
  DigestTable index_;
  // The digests of this store's rids, as the digest index reads them.
  DigestTable::DigestOf digests() const;
};

// ---- the store file and its lock ------------------------------------------------

// An open store file with the byte store over it. The descriptor is owned;
// an appender's lock lasts until it is closed. A `LogStore` opened over
// `storage` points at it: keep the StoreFile where it is (do not move it)
// while the store is open.
struct StoreFile {
  io::Fd fd;
  storage::FileStorage storage{-1, 0};
};

// Opens `name` in `dir` for appending: read-write, with the exclusive store
// lock, waiting for it. After the lock is granted the path must still name
// the file that was locked (same device and inode); when a store rewrite
// swapped a new generation in meanwhile, the new file is opened and locked
// instead, so that an append never lands in a replaced generation. With
// `create` a missing file is created owner-only (0600): the store keeps the
// saved login secret and password hashes.
std::expected<StoreFile, io::Error> openStoreFileAppend(int dir, const std::string& name,
                                                        bool create);
// Opens `name` in `dir` read-only, without a lock.
std::expected<StoreFile, io::Error> openStoreFileRead(int dir, const std::string& name);

// The 28 bytes of a log key inside a sidecar (end, frame count and last
// frame offset as u64, the last header's CRC as u32, little-endian): every
// sidecar records the log state it was built from this way.
inline void putLogKey(std::string& out, const LogStore::LogKey& k) {
  bytes::put64(out, k.end);
  bytes::put64(out, k.frame_count);
  bytes::put64(out, k.last_frame_offset);
  bytes::put32(out, k.last_header_crc);
}
inline LogStore::LogKey getLogKey(std::string_view b, size_t at) {
  return {bytes::get64(b, at), bytes::get64(b, at + 8), bytes::get64(b, at + 16), bytes::get32(b, at + 24)};
}

}  // namespace yot::logstore
