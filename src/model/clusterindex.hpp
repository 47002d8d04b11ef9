// The cluster index ".yot-cache/clusters": the names of the cluster
// artifacts found among log rids 1 to n_rids, so that a sync session knows
// which artifacts clusters already announce without walking the log again.
// The sync subsystem walks the newer rids, writes the index back and
// resolves it against the log; this module holds the format, the scan of
// one cluster artifact and the resolved form.
//
// Layout (little-endian): "YOTCLIX\0", u16 version 1, the log key (u64 end,
// u64 frame count, u64 last frame offset, u32 last header CRC), u64 n_rids,
// u32 name count, per name {u8 length, name}, and a CRC-32 of all before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/repostate.hpp"
#include "store/logstore.hpp"

namespace yot::clusterindex {

// A cluster index resolved against a log (made by the sync subsystem).
struct Resolved {
  std::vector<bool> clustered;  // by rid: the artifact is a member of some cluster
  std::vector<std::string> missing;  // names clusters list that the log does not hold
  std::vector<std::string> cluster_names;
};

struct Parsed {
  uint64_t n_rids = 0;
  std::vector<std::string_view> names;  // views into the parsed bytes
};

// The blob for `names` covering rids 1 to `n_rids`, keyed by the log's
// current state; nothing when a name is over 255 bytes or the log's last
// frame header cannot be read.
std::optional<std::string> serialize(const logstore::LogStore& log, uint64_t n_rids,
                                     const std::vector<std::string>& names);
// A valid blob whose key still describes a prefix of the log, with exactly
// the stated number of names filling it; nothing otherwise.
std::optional<Parsed> parse(std::string_view bytes, const logstore::LogStore& log);

// Appends the member names of a cluster artifact to `out`. Text that does
// not begin with "M " is no cluster: true, nothing appended. A cluster whose
// lines are not all M cards with one 40- or 64-digit hexadecimal name, or the
// Z card, is not acceptable: false, nothing appended.
bool collectClusterMembers(std::string_view text, std::vector<std::string>& out);

// At least two bytes beginning with "M ".
bool isCluster(std::string_view bytes);

// Byte order of names, unsigned, a proper prefix first.
bool nameLessThan(std::string_view a, std::string_view b);

// Below this many unclustered names nothing is minted.
inline constexpr size_t kMintMinimum = 100;
inline constexpr size_t kMintPiece = 800;
inline constexpr size_t kMintLastPiece = 900;

// The cluster texts that cover every held rid of `store` outside
// `clustered` (a rid at or past its length counts as outside): none below
// kMintMinimum names; otherwise the names in byte order, cut from the front
// into pieces of kMintPiece while more than kMintLastPiece remain and the
// rest in one piece, each piece one "M NAME" line a member and the Z card.
std::vector<std::string> mintClusters(repostate::ArtifactStore& store, const std::vector<bool>& clustered);

}  // namespace yot::clusterindex
