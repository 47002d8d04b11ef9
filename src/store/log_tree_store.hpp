// The importers' node store: sub-manifest nodes of tree-shaped manifests
// kept as ordinary artifacts of an open content log, named by the
// hexadecimal digest of their text. A node is stored as a delta against the
// node it replaces (named by its first "P " card) when that pays, recently
// used node texts are kept in a cache of the store's own, and a batch of
// nodes is written all or nothing.
//
// These are the three node-store operations the tree editor works through
// (load, put, put of a batch); every failure is MissingNode or
// StorageFailure (exhausted memory throws std::bad_alloc).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/logstore.hpp"

namespace yot::log_tree_store {

enum class Error : uint8_t {
  MissingNode,     // the name is malformed, unknown, a phantom or shunned
  StorageFailure,  // a name that is not the digest of its bytes, or the store failed
};

template <typename T>
using Result = std::expected<T, Error>;

// One node of a batch: its hexadecimal name and its text, borrowed.
struct StoreBatchNode {
  std::string_view name;
  std::string_view bytes;
};

class LogTreeStore {
 public:
  // `log` is opened for appending by the importer, which also commits it;
  // it must outlive this store. The cache budgets are the importer's.
  LogTreeStore(logstore::LogStore& log, uint64_t cache_max_bytes, size_t cache_max_entries)
      : log(&log), cache(cache_max_bytes, cache_max_entries) {}

  // The bytes of the node named by 40 or 64 hexadecimal digits (either
  // case).
  Result<std::string> load(std::string_view name);
  // Stores one node; the name must be the lower-case digest of the bytes.
  Result<void> put(std::string_view name, std::string_view bytes);
  // Stores every node or none: a name that fails its check refuses the
  // batch before anything is written, and a failed write puts the store
  // back as it was.
  Result<void> putBatch(std::span<const StoreBatchNode> nodes);
  void deinitCache() { cache.clear(); }

  logstore::LogStore* log;
  logstore::PlaintextCache cache;
};

// The rid of a node's predecessor: the first line that begins with "P "
// decides; its first token must be 40 or 64 hexadecimal digits naming an
// entry of the store. None otherwise.
std::optional<logstore::Rid> parentHint(const logstore::LogStore& log, std::string_view text);

}  // namespace yot::log_tree_store
