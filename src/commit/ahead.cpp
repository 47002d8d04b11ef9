#include "commit/ahead.hpp"

#include <system_error>
#include <utility>

#include "store/delta.hpp"

namespace yot::commit {

ManifestParseAhead::ManifestParseAhead(std::string&& text) : text_(std::move(text)) {
  if (text_.size() < ahead_min_bytes.load(std::memory_order_relaxed)) return;
  try {
    // The worker has the text and the result to itself until the join.
    worker_ = std::thread([this] { parse(); });
    started_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: the text is parsed when it is asked for.
  }
}

ManifestParseAhead::~ManifestParseAhead() { join(); }

void ManifestParseAhead::join() {
  if (worker_.joinable()) worker_.join();
}

void ManifestParseAhead::parse() {
  try {
    if (auto parsed = artifact::parseForImportOwned(text_)) result_ = std::move(*parsed);
  } catch (...) {
    result_.reset();
  }
}

std::optional<artifact::ImportedManifest> ManifestParseAhead::take() {
  if (taken_) return std::nullopt;
  taken_ = true;
  if (started_)
    join();
  else
    parse();
  return std::exchange(result_, std::nullopt);
}

BaseIndexAhead::~BaseIndexAhead() { join(); }

void BaseIndexAhead::join() {
  if (worker_.joinable()) worker_.join();
}

void BaseIndexAhead::start(logstore::Rid rid, std::shared_ptr<const void> owner, std::string_view bytes) {
  if (started_ || worker_.joinable()) return;
  if (bytes.size() < ahead_min_bytes.load(std::memory_order_relaxed)) return;
  rid_ = rid;
  owner_ = std::move(owner);
  bytes_ = bytes;
  try {
    // The index is built as the store builds it for a base it has not
    // indexed (`LogStore::baseIndexOf`): the same type over the same bytes,
    // so that the deltas made through it are the same.
    worker_ = std::thread([this] {
      try {
        // Not made const: the store may build over it again in place once
        // it lets it go (`LogStore::baseIndexOf`'s spare).
        index_ = std::make_shared<delta::BlockIndex>(bytes_);
      } catch (...) {
        index_.reset();
      }
    });
    started_ = true;
  } catch (const std::system_error&) {
    owner_.reset();
  }
}

void BaseIndexAhead::handTo(logstore::LogStore& log) {
  if (!started_) return;
  join();
  started_ = false;
  owner_.reset();
  // The store is then the index's only holder, and lets it go by its own rules.
  if (index_) log.adoptBaseIndex(rid_, std::move(index_));
  index_.reset();
}

DriftAhead::~DriftAhead() { join(); }

void DriftAhead::join() {
  if (worker_.joinable()) worker_.join();
}

void DriftAhead::start(std::optional<int> store_dir, std::span<const artifact::FCard> files, uint8_t pinned_k,
                       std::optional<CostShape> settled) {
  if (started_ || worker_.joinable()) return;
  if (files.size() < ahead_min_files.load(std::memory_order_relaxed)) return;
  try {
    worker_ = std::thread([this, store_dir, files, pinned_k, settled] {
      try {
        result_ = weighDrift(store_dir, files, pinned_k, settled);
      } catch (...) {
        result_.reset();
      }
    });
    started_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: the advisory weighs the list itself.
  }
}

std::optional<DriftVerdict> DriftAhead::take() {
  if (!started_) return std::nullopt;
  join();
  started_ = false;
  return std::exchange(result_, std::nullopt);
}

}  // namespace yot::commit
