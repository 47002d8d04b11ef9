// The crosslink feed's parts below the verb: where the record body comes
// from, and the line form of one check-in's record.
#pragma once

#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "model/repoview.hpp"
#include "store/logstore.hpp"

namespace yot::history {

// The records the repository cache of `store_dir` holds for exactly this
// log: its key and shun fingerprint equal the store's, and it keeps the
// records themselves (the body and its tail, in log order). A cache that
// keeps the history image in their place holds none. Nothing otherwise.
std::optional<std::string> cachedRecordBody(int store_dir, const logstore::LogStore& log);

// Writes one check-in's record: the "checkin", "user", "comment", "tag",
// "file" (or "files unknown") and "end" lines. The user, tag names and
// values and paths are card-escaped through `scratch`, which the caller
// keeps for the run; the comment is written raw behind its length.
void writeCrosslinkRecord(cli::Writer& out, std::string& scratch, const repoview::DecodedRecord& rec);

}  // namespace yot::history
