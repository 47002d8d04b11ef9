/*
 * Turns hexadecimal node names into raw digests and reads or writes the nodes as artifacts of the
 * log. Writes check each name against its bytes, take the node's first "P " line as the preferred
 * delta base, and fill the cache only once the log has accepted them. Loads go through that same
 * cache.
 */
#include "store/log_tree_store.hpp"

#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"

namespace yot::log_tree_store {
namespace {

// The raw digest of a 40- or 64-digit name, digits of either case.
std::optional<std::string> rawOfName(std::string_view name) {
  return digest::fromHex(name, {digest::HexCase::either, digest::kNameLengths});
}

}  // namespace

std::optional<logstore::Rid> parentHint(const logstore::LogStore& log, std::string_view text) {
  size_t at = 0;
  // Tests line starts only, so a "P " inside a line is passed over; text ending in a newline
  // without a match leaves `at` equal to the size.
  while (at < text.size() && text.substr(at, 2) != "P ") {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return std::nullopt;
    at = nl + 1;
  }
  if (at >= text.size()) return std::nullopt;
  size_t pos = at + 2;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  size_t stop = pos;
  while (stop < text.size() && text[stop] != ' ' && text[stop] != '\n') ++stop;
  auto raw = rawOfName(text.substr(pos, stop - pos));
  if (!raw) return std::nullopt;
  return log.lookup(*raw);
}

Result<std::string> LogTreeStore::load(std::string_view name) {
  auto raw = rawOfName(name);
  if (!raw) return std::unexpected(Error::MissingNode);
  auto rid = log->lookup(*raw);
  // `lookup` also answers for phantoms, which have a rid but no stored bytes.
  if (!rid || log->isPhantom(*rid)) return std::unexpected(Error::MissingNode);
  auto bytes = log->contentOfEntry(log->entry(*rid), logstore::LogStore::ReadMask::masked, &cache);
  if (!bytes) return std::unexpected(Error::StorageFailure);
  if (!*bytes) return std::unexpected(Error::MissingNode);  // shunned
  return std::move(**bytes);
}

Result<void> LogTreeStore::put(std::string_view name, std::string_view bytes) {
  auto raw = rawOfName(name);
  if (!raw || !artifact::verify(name, bytes)) return std::unexpected(Error::StorageFailure);
  auto rid = log->putArtifactPreferring(*raw, bytes, parentHint(*log, bytes));
  if (!rid) return std::unexpected(Error::StorageFailure);
  cache.put(log->offsetOf(*rid), bytes);
  return {};
}

Result<void> LogTreeStore::putBatch(std::span<const StoreBatchNode> nodes) {
  std::vector<std::string> digests;
  digests.reserve(nodes.size());
  std::vector<logstore::LogStore::ArtifactBatchItem> items;
  items.reserve(nodes.size());
  for (const auto& n : nodes) {
    auto raw = rawOfName(n.name);
    if (!raw || !artifact::verify(n.name, n.bytes)) return std::unexpected(Error::StorageFailure);
    digests.push_back(std::move(*raw));
  }
  // Items view the strings in `digests`, so that vector must be complete first. Hints are looked
  // up before any write: a predecessor new in this same batch gives none.
  for (size_t i = 0; i < nodes.size(); ++i)
    items.push_back({digests[i], nodes[i].bytes, parentHint(*log, nodes[i].bytes)});
  auto rids = log->putArtifactBatch(items);
  if (!rids) return std::unexpected(Error::StorageFailure);
  // Waits for the whole batch, since a rollback frees offsets that later frames may reuse, and the
  // cache is keyed by offset.
  for (size_t i = 0; i < nodes.size(); ++i) cache.put(log->offsetOf((*rids)[i]), nodes[i].bytes);
  return {};
}

}  // namespace yot::log_tree_store
