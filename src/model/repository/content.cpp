// Artifact bytes by name, through the content log store that the facade
// opens on first use.
#include <array>
#include <cerrno>
#include <new>

#include "artifact/wirename.hpp"
#include "base/digest.hpp"
#include "model/repository.hpp"
#include "model/repository/internal.hpp"
#include "model/storelog.hpp"

namespace yot::repository {

namespace {
// Turns an artifact name into checked content bytes: the name is decoded to a digest, the digest
// is looked up in the log, and the bytes read must match the digest before they are returned. The
// lookups share logStore(), which opens the log once, keeps it in content_ and serves later calls
// from there. An empty optional means the store has nothing to give under that name, while an
// error means the log could not be read or its data is bad. The index sidecar only speeds up the
// open; without a usable one the log is opened directly.
constexpr unsigned kDepthBudget = 32;
}  // namespace

std::optional<std::string> decodeName(std::string_view name) {
  std::array<char, 32> buffer;
  const auto digest = artifact::decodeWireName(name, buffer);
  if (!digest) return std::nullopt;
  return std::string(*digest);
}

Result<logstore::StoreFile> openStoreForRead(int dir) {
  auto fd = io::openRegularAt(dir, ".yot", io::read_only);
  if (!fd) {
    if (fd.error().kind == io::ErrorKind::not_found) return std::unexpected(Error::NotARepo);
    // Running out of memory is thrown, not returned, so that it does not pass for an unreadable
    // store.
    if (fd.error().code == ENOMEM) throw std::bad_alloc();
    return std::unexpected(Error::CannotRead);
  }
  auto st = io::fstat(fd->get());
  if (!st || !st->isRegular()) return std::unexpected(Error::CannotRead);
  logstore::StoreFile f;
  f.storage = storage::FileStorage(fd->get(), st->size);
  f.fd = std::move(*fd);
  return f;
}

Error fromLog(logstore::Error e) {
  return e == logstore::Error::Storage ? Error::CannotRead : Error::Corrupt;
}

// Best effort: a failed serialization is skipped and bad_alloc is swallowed, since the log can be
// read without its index.
void Repository::refreshLogIndex(int root_dir, const logstore::LogStore& log) {
  try {
    auto bytes = log.serializeIndex();
    if (bytes) repocache::storeLogIndex(root_dir, *bytes);
  } catch (const std::bad_alloc&) {
  }
}

// Tries the cheapest source first: the log already open, then the store lent by the caller, then
// the file. content_ is set only once a log is there, so a failed call leaves it empty and the
// next one tries again.
Result<logstore::LogStore*> Repository::logStore() {
  if (content_) return &content_->store();
  if (shared_) {
    content_ = std::make_unique<Content>();
    content_->borrowed = shared_;
    return shared_;
  }
  auto file = openStoreForRead(root_dir_);
  if (!file) return std::unexpected(file.error());
  auto c = std::make_unique<Content>();
  // The file reaches its place on the heap before a log is opened over c->file.storage, so that
  // address stays the same when c moves into content_.
  c->file = std::move(*file);
  // The storage keeps the descriptor number; the move kept it valid.
  if (!bypass_cache_) {
    std::optional<io::Stat> settled;
    if (auto blob = repocache::tryMapLogIndex(root_dir_, &settled)) {
      bool extended = false;
      auto indexed = logstore::LogStore::openReadOnlyIndexed(c->file.storage, std::move(*blob), extended,
                                                             settled ? &*settled : nullptr);
      if (indexed && *indexed) {
        c->log.emplace(std::move(**indexed));
        if (extended && storelog::prefixWorthRewriting(*c->log)) refreshLogIndex(root_dir_, *c->log);
        content_ = std::move(c);
        return &*content_->log;
      }
    }
  }
  // Also reached when an index exists but does not fit; that alone is no error.
  auto log = logstore::LogStore::openReadOnly(c->file.storage);
  if (!log) return std::unexpected(fromLog(log.error()));
  c->log.emplace(std::move(*log));
  if (!bypass_cache_) refreshLogIndex(root_dir_, *c->log);
  content_ = std::move(c);
  return &*content_->log;
}

Result<std::optional<std::string>> Repository::blob(std::string_view name) {
  std::array<char, 32> buffer;
  const auto digest = artifact::decodeWireName(name, buffer);
  if (!digest) return std::optional<std::string>{};
  auto log = logStore();
  if (!log) return std::unexpected(log.error());
  auto rid = (*log)->lookup(*digest);
  if (!rid) return std::optional<std::string>{};
  const auto& e = (*log)->entry(*rid);
  // Phantom and shunned entries count as absent, not as failures.
  if (e.phantom || (*log)->shunned(*digest)) return std::optional<std::string>{};
  auto bytes = (*log)->contentAtOffset(e.offset, kDepthBudget, e.hash(), nullptr);
  if (!bytes) return std::unexpected(fromLog(bytes.error()));
  if (!hashMatches(*digest, *bytes)) return std::unexpected(Error::Corrupt);
  return std::optional<std::string>(std::move(*bytes));
}

Result<std::optional<std::string>> Repository::blobCached(std::string_view name,
                                                          logstore::PlaintextCache& cache) {
  std::array<char, 32> buffer;
  const auto digest = artifact::decodeWireName(name, buffer);
  if (!digest) return std::optional<std::string>{};
  auto log = logStore();
  if (!log) return std::unexpected(log.error());
  auto rid = (*log)->lookup(*digest);
  if (!rid) return std::optional<std::string>{};
  const auto& e = (*log)->entry(*rid);
  if (e.phantom) return std::optional<std::string>{};
  // The masked read has two ways to give nothing: an error is passed on, and an empty optional
  // becomes absent content.
  auto bytes = (*log)->contentOfEntry(e, logstore::LogStore::ReadMask::masked, &cache);
  if (!bytes) return std::unexpected(fromLog(bytes.error()));
  if (!*bytes) return std::optional<std::string>{};
  if (!hashMatches(*digest, **bytes)) return std::unexpected(Error::Corrupt);
  return std::move(*bytes);
}

// Looks only at the entry and reads no bytes, so true does not promise that blob() succeeds;
// damaged content shows only when it is read.
Result<bool> Repository::blobPresent(std::string_view name) {
  std::array<char, 32> buffer;
  const auto digest = artifact::decodeWireName(name, buffer);
  if (!digest) return false;
  auto log = logStore();
  if (!log) return std::unexpected(log.error());
  auto rid = (*log)->lookup(*digest);
  return rid && !(*log)->isPhantom(*rid);
}

Result<std::optional<std::string>> Repository::resolveArtifactPrefix(std::string_view prefix) {
  auto log = logStore();
  if (!log) return std::unexpected(log.error());
  auto rid = (*log)->resolveHexPrefix(prefix);
  if (!rid) {
    // Ambiguous is picked out first because fromLog would turn it into Corrupt.
    if (rid.error() == logstore::Error::Ambiguous) return std::unexpected(Error::Ambiguous);
    return std::unexpected(fromLog(rid.error()));
  }
  if (!*rid) return std::optional<std::string>{};
  return std::optional<std::string>(yot::digest::toHex((*log)->hashOf(**rid)));
}

}  // namespace yot::repository
