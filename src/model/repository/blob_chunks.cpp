/*
 * Resolves a wire name to a digest, looks that up in the repository's log, and either reports a
 * length or streams the content through a hasher to the caller's sink. Both functions use the same
 * lookup, so they agree on which names count as absent. Absence is an empty optional; a failing
 * store or a failed check is an error.
 */
#include "model/repository/blob_chunks.hpp"

#include <array>

#include "artifact/wirename.hpp"
#include "base/digest.hpp"
#include "model/repository/internal.hpp"
#include "store/logstore/chunks.hpp"

namespace yot::repository {

namespace {

// The entry `blob` would read for a name; none where it finds nothing.
std::optional<logstore::LogStore::Entry> readableEntry(const logstore::LogStore& log, std::string_view digest) {
  auto rid = log.lookup(digest);
  if (!rid) return std::nullopt;
  logstore::LogStore::Entry e = log.entry(*rid);
  // An entry can exist with nothing to give: a phantom or a shunned digest counts as absent, not
  // as a failure.
  if (e.phantom || log.shunned(digest)) return std::nullopt;
  return e;
}

}  // namespace

Result<std::optional<uint64_t>> blobWholeLength(Repository& repo, std::string_view name) {
  std::array<char, 32> buffer;
  const auto digest = artifact::decodeWireName(name, buffer);
  if (!digest) return std::optional<uint64_t>{};
  auto log = repo.logStore();
  if (!log) return std::unexpected(log.error());
  const std::optional<logstore::LogStore::Entry> e = readableEntry(**log, *digest);
  if (!e) return std::optional<uint64_t>{};
  // No content is hashed here, so a length does not show that the bytes match the name.
  auto n = logstore::wholeLength(**log, *e);
  if (!n) return std::unexpected(fromLog(n.error()));
  return *n;
}

Result<std::optional<uint64_t>> blobInPieces(Repository& repo, std::string_view name, size_t piece,
                                             const std::function<bool(std::string_view)>& sink) {
  std::array<char, 32> buffer;
  const auto digest = artifact::decodeWireName(name, buffer);
  if (!digest) return std::optional<uint64_t>{};
  auto log = repo.logStore();
  if (!log) return std::unexpected(log.error());
  const std::optional<logstore::LogStore::Entry> e = readableEntry(**log, *digest);
  if (!e) return std::optional<uint64_t>{};
  // The digest's length picks the algorithm, 20 bytes for SHA-1 and 32 for SHA3-256; another
  // length could not be verified, so it is refused before `sink` sees anything.
  if (digest->size() != 20 && digest->size() != 32) return std::unexpected(Error::Corrupt);
  yot::digest::Hasher hasher(digest->size() == 20 ? yot::digest::Algo::sha1 : yot::digest::Algo::sha3_256);
  uint64_t length = 0;
  // Pieces of 4, 4 and 2 bytes give a length of 10 and one running hash.
  auto streamed = logstore::streamWhole(**log, *e, piece, [&](std::string_view bytes) {
    hasher.update(bytes);
    length += bytes.size();
    return sink(bytes);
  });
  if (!streamed) return std::unexpected(fromLog(streamed.error()));
  if (!*streamed) return std::optional<uint64_t>{};
  // The hash is complete only after the last piece, so callers must treat what `sink` received as
  // provisional until a length comes back.
  if (hasher.finalRaw() != *digest) return std::unexpected(Error::Corrupt);
  return std::optional<uint64_t>(length);
}

}  // namespace yot::repository
