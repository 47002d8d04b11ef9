// What export-git remembers between runs, in ".yot-export-state/" inside the
// Git destination: the state file "state" (written by yot after a run) and
// the marks file "marks" (written by git fast-import, read back in the same
// run).
//
// The state names every check-in already exported with its fast-import mark
// and Git object id, the refs of the last run with the value each had before
// and after it, the identity of the source log and the source's project
// code, and the provisional flag. It is disposable and never trusted
// blindly: any damage, any other format version, another source, or a
// change of the source log that is not pure growth makes the next run
// export everything again.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/io.hpp"
#include "store/logstore.hpp"

namespace yot::git::git_export_state {

inline constexpr std::string_view kMagic = "YOTGXPRT";
inline constexpr uint16_t kVersion = 2;
inline constexpr std::string_view kDirName = ".yot-export-state";
inline constexpr std::string_view kStateName = "state";
inline constexpr std::string_view kMarksPath = ".yot-export-state/marks";
inline constexpr uint64_t kMaxFileSize = 1073741824;  // 1 GiB, state and marks alike

enum class RecordKind : uint8_t { commit = 0, tag = 1 };

struct Record {
  std::string hash;  // the check-in's artifact name, lower-case hexadecimal
  uint64_t mark = 0;
  std::string oid;  // its Git object id
  RecordKind kind = RecordKind::commit;
  bool operator==(const Record&) const = default;
};

// A ref the last run set: its value before that run (empty when it did not
// exist) and the value the run gave it.
struct Ref {
  std::string name;  // a full ref name under refs/heads/
  std::string previous_oid;
  std::string oid;
  bool operator==(const Ref&) const = default;
};

using LogKey = logstore::LogStore::LogKey;

// A record as the state holds it: views into the state's bytes, valid until
// the next `addRecord`.
struct RecordView {
  std::string_view hash;
  uint64_t mark = 0;
  std::string_view oid;
  RecordKind kind = RecordKind::commit;
  bool operator==(const RecordView&) const = default;
};

class MirrorState;
enum class LoadError : uint8_t;
std::expected<MirrorState, LoadError> parse(std::string bytes);

// A state file read back. Its records stay in the bytes they were read
// from, found through an index of their offsets, so that a run over a long
// history neither parses them into objects nor encodes them again: the
// encoding is canonical, so the records section of the file written next
// is the one read, followed by the run's new records.
class MirrorState {
 public:
  LogKey source_key;
  std::string project_code;
  std::vector<Ref> refs;  // file order
  bool provisional_fixture = false;
  // Whether the refs were seen moved: until then a ref still at its
  // previous value is the run's own, its move not yet made.
  bool refs_applied = false;

  MirrorState() = default;
  MirrorState(MirrorState&&) = default;
  MirrorState& operator=(MirrorState&&) = default;
  MirrorState(const MirrorState&) = delete;
  MirrorState& operator=(const MirrorState&) = delete;

  size_t recordCount() const { return offsets_.size(); }
  // Record `i` in file order; `i` below `recordCount()`.
  RecordView record(size_t i) const;
  // Every record, copied: for tests and other callers that want values.
  std::vector<Record> records() const;
  // Adds a record after the others, a hash given again shadowing its
  // earlier records in lookups. The caller gives a valid artifact name and
  // object id (as `parse` checks them).
  void addRecord(const Record& r);

  bool containsHash(std::string_view hash) const { return lastIndexOf(hash).has_value(); }
  // The object id of the last commit record for `hash`; none when no
  // commit record names it. The view lasts until the next `addRecord`.
  std::optional<std::string_view> commitOid(std::string_view hash) const;

  // The file's bytes for this state's records with these values, as
  // `serialize` gives them. None when a ref name is too long for its
  // length field or memory runs out.
  std::optional<std::string> storable(const LogKey& source_key, std::string_view project_code, bool provisional,
                                      bool refs_applied, const std::vector<Ref>& refs) const;
  // `store` of those bytes, written from the records as they are held
  // rather than gathered into one string first.
  bool store(int dest_dir, const LogKey& source_key, std::string_view project_code, bool provisional,
             bool refs_applied, const std::vector<Ref>& refs) const;

  // `store` in two steps, for a caller with other work to do while the
  // file is written: `prepareStore` writes and syncs the new file beside
  // the state, `commitStore` puts it in the state's place. A prepared file
  // that is never committed is removed; until the commit the state stays
  // as it was.
  class PreparedStore {
   public:
    PreparedStore() = default;

   private:
    friend class MirrorState;
    std::unique_ptr<io::ReplaceOps> ops_;
    io::Fd dir_;
    io::PreparedReplace replace_;
  };
  std::optional<PreparedStore> prepareStore(int dest_dir, const LogKey& source_key, std::string_view project_code,
                                            bool provisional, bool refs_applied,
                                            const std::vector<Ref>& refs) const;
  static bool commitStore(PreparedStore& prepared);

 private:
  friend std::expected<MirrorState, LoadError> parse(std::string bytes);
  friend std::expected<MirrorState, LoadError> load(int dest_dir);
  // Reads the state in `bytes`, which `owner` keeps alive.
  static std::expected<MirrorState, LoadError> parseHeld(std::shared_ptr<const void> owner, std::string_view bytes);
  // Everything of `parseHeld` but the checksum.
  static std::expected<MirrorState, LoadError> parseFields(std::string_view bytes);
  // The file in pieces: the header, the records as read, the records
  // added, and the refs with the checksum.
  struct Pieces {
    std::string head, tail;
  };
  std::optional<Pieces> pieces(const LogKey& source_key, std::string_view project_code, bool provisional,
                               bool refs_applied, const std::vector<Ref>& refs) const;
  std::string_view readRecords() const { return bytes_.substr(records_at_); }
  std::optional<size_t> lastIndexOf(std::string_view hash) const;
  // Enters record `i` into the slots, which have room.
  void place(size_t i);
  // Slots for `want` records, every record entered again.
  void grow(size_t want);

  // The file from its start to the end of its last record (the refs and
  // the checksum cut off), held by `owner_` (a string, or the file's pages
  // mapped), and where its first record begins.
  std::shared_ptr<const void> owner_;
  std::string_view bytes_;
  size_t records_at_ = 0;
  // The CRC of the records as read (of `readRecords()`), so that the
  // checksum of a file written from them needs no second pass over them.
  uint32_t records_crc_ = 0;
  // The records added since, encoded.
  std::string added_;
  // Each record's offset in `bytes_`, or, from `bytes_.size()` on, that
  // much plus its offset in `added_`.
  std::vector<size_t> offsets_;
  // The artifact name of record `i`.
  std::string_view hashAt(size_t i) const;
  // Open addressing over the record numbers plus one (0: an empty slot),
  // by the hash of a record's artifact name; a power of two long, at most
  // half full; a name given twice keeps only its last record. Each slot
  // keeps the high half of its name's hash above the number, so that a
  // probe passing other names seldom has to read their records.
  std::vector<uint64_t> slots_;
  // Whether no name has more than one record: then a record found by its
  // name is its last. Lookups made in the order the records were written
  // (a walk of the source in the order it was exported) are then answered
  // by the record after the one found last, without a probe.
  bool unique_names_ = true;
  mutable size_t next_guess_ = 0;
};

enum class LoadError : uint8_t {
  Absent,
  TooLarge,
  Truncated,
  WrongMagic,
  WrongVersion,
  ChecksumMismatch,
  LyingLength,
  InvalidContent,  // an object id that is no hexadecimal id, a ref outside refs/heads/
  OutOfMemory,
};
std::string_view loadErrorName(LoadError e);

// The file's bytes for these values, every record encoded.
std::string serialize(const LogKey& source_key, std::string_view project_code, bool provisional,
                      bool refs_applied, const std::vector<Record>& records, const std::vector<Ref>& refs);
// Reads a state file's bytes, keeping them (see `MirrorState`).
std::expected<MirrorState, LoadError> parse(std::string bytes);

// Replaces ".yot-export-state/state" in `dest_dir` atomically and durably,
// making the directory when it is missing. False on any failure (the old
// file then stays as it was).
bool store(int dest_dir, const LogKey& source_key, std::string_view project_code, bool provisional,
           bool refs_applied, const std::vector<Record>& records, const std::vector<Ref>& refs);
// `store` in its two steps, for a caller that writes the same state twice:
// the bytes, none when they cannot be made (a ref name too long for its
// length field, no memory); then the replacement with them.
std::optional<std::string> storable(const LogKey& source_key, std::string_view project_code, bool provisional,
                                    bool refs_applied, const std::vector<Record>& records,
                                    const std::vector<Ref>& refs);
bool storeBytes(int dest_dir, std::string_view bytes);
// Turns `serialize`'s bytes into those it gives with refs_applied set: the
// flag and the checksum change, nothing else.
void setRefsApplied(std::string& bytes);
std::expected<MirrorState, LoadError> load(int dest_dir);
// ".yot-export-state" in `dest_dir`, made when it is missing; never a link.
io::Result<io::Fd> stateDir(int dest_dir);

// Whether the live log only grew since `recorded` was taken: the recorded
// end and count are not beyond the live ones, and an equal end means an
// equal key.
bool isPrefixExtensionOf(const LogKey& recorded, const LogKey& live);

// Whether `hex` is a Git object id as fast-import and update-ref take it:
// 40 or 64 lower-case hexadecimal digits.
bool isObjectId(std::string_view hex);
// Whether `name` is a ref name git accepts (the rules of check-ref-format).
bool isValidRefName(std::string_view name);

// The marks file's lines read into mark -> object id; a later line for the
// same mark replaces the earlier. On a malformed line, that line.
struct MalformedMarks {
  std::string line;
};
std::expected<std::unordered_map<uint64_t, std::string>, MalformedMarks> parseMarks(std::string_view bytes);

}  // namespace yot::git::git_export_state
