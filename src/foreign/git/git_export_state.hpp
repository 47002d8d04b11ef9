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
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

struct MirrorState {
  LogKey source_key;
  std::string project_code;
  std::vector<Record> records;  // file order
  std::vector<Ref> refs;        // file order
  // A hash given twice: the later index. The keys view the records'
  // hashes, which are never short enough to sit inside their strings, so
  // that they stay valid while the state is moved or `records` grows; a
  // copy would view the original's, hence none is made.
  std::unordered_map<std::string_view, size_t> by_hash;
  bool provisional_fixture = false;
  // Whether the refs were seen moved: until then a ref still at its
  // previous value is the run's own, its move not yet made.
  bool refs_applied = false;

  MirrorState() = default;
  MirrorState(MirrorState&&) = default;
  MirrorState& operator=(MirrorState&&) = default;
  MirrorState(const MirrorState&) = delete;
  MirrorState& operator=(const MirrorState&) = delete;

  bool containsHash(std::string_view hash) const { return by_hash.contains(hash); }
  // The object id of the last commit record for `hash`; none when no
  // commit record names it.
  std::optional<std::string_view> commitOid(std::string_view hash) const;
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

// The file's bytes for these values.
std::string serialize(const LogKey& source_key, std::string_view project_code, bool provisional,
                      bool refs_applied, const std::vector<Record>& records, const std::vector<Ref>& refs);
// Reads a state file's bytes.
std::expected<MirrorState, LoadError> parse(std::string_view bytes);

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
