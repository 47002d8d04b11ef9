/*
 * Stores a list of artifact names in a sealed sidecar tied to a state of the log, and reads and
 * writes cluster artifacts, which are texts of M lines closed by a Z line. The sidecar carries the
 * log's key, and reading it back fails unless the log still bears that key out. Minting gathers
 * the held artifacts not yet marked as clustered, sorts their names and cuts them into texts whose
 * M lines the member collector can read back.
 */
#include "model/clusterindex.hpp"

#include <algorithm>

#include "artifact/artifact.hpp"
#include "base/bytes.hpp"
#include "base/digest.hpp"
#include "base/sidecar.hpp"

namespace yot::clusterindex {

namespace {

constexpr std::string_view kMagic{"YOTCLIX\0", 8};
constexpr size_t kHeader = 50;

using bytes::getLe;
using bytes::putLe;

}  // namespace

std::optional<std::string> serialize(const logstore::LogStore& log, uint64_t n_rids,
                                     const std::vector<std::string>& names) {
  size_t size = kHeader + 4;
  for (const auto& n : names) {
    // The length is written as a single byte.
    if (n.size() > 255) return std::nullopt;
    size += 1 + n.size();
  }
  if (names.size() > UINT32_MAX) return std::nullopt;
  auto key = log.logKey();
  if (!key) return std::nullopt;
  std::string out;
  out.reserve(size);
  sidecar::begin(out, kMagic, 1);
  logstore::putLogKey(out, *key);
  putLe(out, n_rids, 8);
  putLe(out, names.size(), 4);
  for (const auto& n : names) {
    putLe(out, n.size(), 1);
    out.append(n);
  }
  sidecar::seal(out);
  return out;
}

std::optional<Parsed> parse(std::string_view bytes, const logstore::LogStore& log) {
  auto framed = sidecar::open(bytes, kMagic, 1, kHeader + 4);
  if (!framed) return std::nullopt;
  // The length without the seal; names must end exactly here.
  const size_t body = framed->size();
  const logstore::LogStore::LogKey key = logstore::getLogKey(bytes, 10);
  if (!log.file || !logstore::LogStore::validatePrefix(*log.file, key)) return std::nullopt;
  Parsed p;
  p.n_rids = getLe(bytes, 38, 8);
  const uint64_t count = getLe(bytes, 46, 4);
  // Each name takes at least its length byte, so a larger count cannot be true. Checking first
  // keeps a damaged count from driving a huge reserve.
  if (count > body - kHeader) return std::nullopt;
  p.names.reserve(count);
  size_t at = kHeader;
  for (uint64_t i = 0; i < count; ++i) {
    if (at >= body) return std::nullopt;
    const size_t len = static_cast<uint8_t>(bytes[at++]);
    if (body - at < len) return std::nullopt;
    // The names are views into `bytes`, which must outlive the result.
    p.names.push_back(bytes.substr(at, len));
    at += len;
  }
  if (at != body) return std::nullopt;
  return p;
}

// Text that is no cluster is a success that adds nothing; false means a malformed cluster, and
// `out` is then unchanged.
bool collectClusterMembers(std::string_view text, std::vector<std::string>& out) {
  if (!isCluster(text)) return true;
  // Check every line before appending anything.
  size_t at = 0;
  std::vector<std::string_view> members;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return false;
    const std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.empty() || !artifact::isCardLetter(line[0])) return false;
    if (line.size() > 1 && line[1] != ' ') return false;
    if (line[0] == 'Z') continue;
    if (line[0] != 'M') return false;
    // A bare "M" gets this far, and substr(2) on one character would throw.
    if (line.size() < 2) return false;
    const std::string_view arg = line.substr(2);
    if (!digest::isHex(arg, {digest::HexCase::either, digest::kNameLengths})) return false;
    members.push_back(arg);
  }
  for (auto m : members) out.emplace_back(m);
  return true;
}

bool isCluster(std::string_view bytes) { return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == ' '; }

bool nameLessThan(std::string_view a, std::string_view b) { return artifact::compareBytes(a, b) < 0; }

std::vector<std::string> mintClusters(repostate::ArtifactStore& store, const std::vector<bool>& clustered) {
  std::vector<std::string_view> names;
  const uint64_t n = store.count();
  for (repostate::Rid rid = 1; rid <= n; ++rid) {
    // An id past the end of `clustered` counts as not clustered.
    if (rid < clustered.size() && clustered[rid]) continue;
    if (store.held(rid)) names.push_back(store.hashOf(rid));
  }
  std::vector<std::string> texts;
  if (names.size() < kMintMinimum) return texts;
  // Sorting makes the texts depend on the set of names, not on the order of their ids.
  std::sort(names.begin(), names.end(), nameLessThan);
  size_t at = 0;
  while (at < names.size()) {
    const size_t left = names.size() - at;
    // A remainder of up to kMintLastPiece names goes out whole instead of leaving a small piece
    // behind.
    const size_t take = left > kMintLastPiece ? kMintPiece : left;
    std::string text;
    // An M line with a 64-digit name takes 2 + 64 + 1 = 67 bytes; the Z line with its 32 digits
    // takes 35.
    text.reserve(take * 67 + 36);
    for (size_t i = at; i < at + take; ++i) text.append("M ").append(names[i]).push_back('\n');
    // The checksum covers the M lines alone, so it is taken before the Z line is added.
    const std::string z = digest::hex(digest::Algo::md5, text);
    text.append("Z ").append(z).push_back('\n');
    texts.push_back(std::move(text));
    at += take;
  }
  return texts;
}

}  // namespace yot::clusterindex
