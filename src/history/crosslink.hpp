// The crosslink feed's parts below the verb: where the record body comes
// from, and the line form of one check-in's record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/io.hpp"
#include "cli/cli.hpp"
#include "model/repoview.hpp"
#include "store/logstore.hpp"

namespace yot::history {

// The records member ".yot-cache/records": the record body that
// `repoview::captureRecords` derives from the whole log, keyed by the
// state of the log it was derived from.
//
// Layout (little-endian): "yotR", u16 version 1, the log key (u64 end, u64
// frame count, u64 last frame offset, u32 last header CRC), u32 shun
// fingerprint, the record body, u32 CRC-32 of all before.
//
// A member whose key is the log's serves as it is. One whose key is an
// older prefix of the log (same shun fingerprint) is extended: the records
// of the frames appended since follow its body, and every check-in record
// of it whose change set was unknown is derived again, since what it
// lacked (its parent, a baseline) may have arrived since. Only those can
// differ from a derivation over the log as it now stands, so the extended
// member is byte for byte the member a derivation writes.
inline constexpr std::string_view kRecordsMember = "records";

// Where a record body came from.
enum class RecordSource : uint8_t { member = 0, extended = 1, derived = 2 };

// A record body of `log`, held as the bytes of a member for the log.
struct RecordBody {
  std::optional<io::Mapping> mapped;  // a current member, read in place
  std::string built;                  // else the member extended or derived
  RecordSource source = RecordSource::derived;

  // The member's bytes and the records inside them.
  std::string_view member() const { return mapped ? mapped->bytes() : std::string_view(built); }
  std::string_view records() const;
};

// The records of every check-in and control artifact of `log`, in frame
// order, as `repoview::captureRecords` derives them. With `store_dir` (not
// -1) the member of that store directory is used when it holds for this log
// (extended when the log has grown since), and a member is written for the
// log's current state whenever the body had to be extended or derived.
// Errors are those of the derivation.
repoview::Result<RecordBody> crosslinkRecords(int store_dir, const logstore::LogStore& log);

// Writes one check-in's record: the "checkin", "user", "comment", "tag",
// "file" (or "files unknown") and "end" lines. The user, tag names and
// values and paths are card-escaped through `scratch`, which the caller
// keeps for the run; the comment is written raw behind its length.
void writeCrosslinkRecord(cli::Writer& out, std::string& scratch, const repoview::DecodedRecord& rec);

}  // namespace yot::history
