// Building, planting, re-anchoring and verifying the checkpoint.
#include <cstring>
#include <new>
#include <vector>

#include "artifact/artifact.hpp"
#include "model/checkpoint.hpp"
#include "base/io.hpp"
#include "model/repocache.hpp"
#include "model/repository.hpp"
#include "model/repository/internal.hpp"
#include "model/repoview.hpp"
#include "workspace/checkout.hpp"

namespace yot::checkpoint {

using logstore::LogStore;
using repository::Repository;

namespace {

const std::string kPath = std::string(repocache::kCacheDir) + "/" + std::string(kMember);

Error fromView(repoview::Error e) {
  return e == repoview::Error::Storage ? Error::Storage : Error::Corrupt;
}

// The file-set fingerprint of the effective files that have content, their
// number and the cards themselves (views into the list, which must outlive
// them).
struct FileSet {
  std::array<uint8_t, 32> fingerprint{};
  uint64_t count = 0;
  std::vector<artifact::FCard> cards;
};
FileSet fileSetOf(const Repository::FileList& list) {
  std::vector<artifact::FCard> cards;
  auto it = list.iterator();
  while (auto c = it.next()) cards.push_back(*c);
  const auto fp = artifact::fileSetFingerprint(cards);
  const uint64_t n = cards.size();
  return FileSet{fp, n, std::move(cards)};
}

void fillReport(BuildReport& r, std::string_view hash) {
  r.checkin_hash_len = static_cast<uint8_t>(std::min<size_t>(hash.size(), 64));
  std::memcpy(r.checkin_hash_buf.data(), hash.data(), r.checkin_hash_len);
}

}  // namespace

Error mapFilesError(repository::Error e) {
  using RE = repository::Error;
  switch (e) {
    case RE::NotARepo:
    case RE::CannotRead: return Error::Storage;
    case RE::NotManifest: return Error::NotACheckin;
    default: return Error::Corrupt;
  }
}

Result<BuildReport> build(Repository& repo, int dir, std::optional<std::string_view> name) {
  std::optional<repostate::Rid> anchor = name ? repo.lookup(*name) : repo.state().newestCheckin();
  if (!anchor) return std::unexpected(Error::CheckinNotFound);
  const std::string anchor_name(repo.hashOf(*anchor));

  auto list = repo.files(*anchor);
  if (!list) return std::unexpected(mapFilesError(list.error()));
  if (!*list) return std::unexpected(Error::CheckinNotFound);
  const FileSet fs = fileSetOf(**list);
  list->reset();

  auto file = repository::openStoreForRead(dir);
  if (!file) return std::unexpected(Error::Storage);
  auto log = LogStore::openReadOnly(file->storage);
  if (!log) return std::unexpected(log.error() == logstore::Error::Storage ? Error::Storage : Error::Corrupt);

  auto digest = repository::decodeName(anchor_name);
  if (!digest) return std::unexpected(Error::Corrupt);
  auto rid = log->lookup(*digest);
  if (!rid || log->isPhantom(*rid)) return std::unexpected(Error::CheckinNotFound);
  auto key = log->logKeyAt(*rid);
  if (!key) return std::unexpected(key.error() == logstore::Error::Storage ? Error::Storage : Error::Corrupt);

  const uint32_t shun_fp = logstore::shunFingerprint(log->shun_entries);
  std::string body;
  uint64_t from = logstore::kFileHeaderSize;
  if (auto old = tryLoad(dir, file->storage)) {
    if (old->claim.shun_fp == shun_fp && old->claim.prefix_key.end <= key->end) {
      body.assign(old->body);
      from = old->claim.prefix_key.end;
    }
  }
  if (auto c = repoview::captureRecords(*log, from, key->end, body); !c)
    return std::unexpected(fromView(c.error()));

  Claim claim{anchor_name, *key, shun_fp, fs.fingerprint};
  store(dir, claim, repo.mainBranch(), body);

  BuildReport report;
  report.files = fs.count;
  report.prefix_frames = key->frame_count;
  fillReport(report, anchor_name);
  return report;
}

void autoCreate(Repository& repo, int dir, const LogStore& log, std::string_view body) {
  try {
    auto existing = io::statAt(dir, kPath, false);
    if (existing) return;
    if (existing.error().kind != io::ErrorKind::not_found) return;

    auto anchor = repo.state().newestCheckin();
    if (!anchor) return;
    const std::string anchor_name(repo.hashOf(*anchor));
    auto digest = repository::decodeName(anchor_name);
    if (!digest) return;
    auto rid = log.lookup(*digest);
    if (!rid || log.isPhantom(*rid)) return;
    // The prefix ends with the anchor's frame.
    auto key = log.logKeyAt(*rid);
    if (!key) return;

    auto run = repoview::recordPrefixBelow(log, body, key->end);
    if (!run) return;

    auto list = repo.files(*anchor);
    if (!list || !*list) return;
    const FileSet fs = fileSetOf(**list);

    Claim claim{anchor_name, *key, logstore::shunFingerprint(log.shun_entries), fs.fingerprint};
    store(dir, claim, repo.mainBranch(), body.substr(0, *run));
  } catch (const std::bad_alloc&) {
  }
}

void advance(Repository& repo, int dir) {
  try {
    auto file = repository::openStoreForRead(dir);
    if (!file) return;
    const uint64_t size = file->storage.end();
    // The header tells whether the store grew enough; only then is the whole
    // checkpoint read and checked.
    auto claimed = peekPrefixEnd(dir);
    if (!claimed || size < *claimed || size - *claimed < kAdvanceGrowth) return;
    auto cp = tryLoad(dir, file->storage);
    if (!cp) return;
    const uint64_t end = cp->claim.prefix_key.end;
    if (size < end || size - end < kAdvanceGrowth) return;
    auto newest = repo.state().newestCheckin();
    if (!newest || repo.hashOf(*newest) == cp->claim.checkin_hash) return;
    (void)build(repo, dir, std::nullopt);
  } catch (const std::bad_alloc&) {
  }
}

Result<Verdict> verify(int dir) {
  // Any failure to open the sidecar counts as its absence.
  if (!io::openRegularAt(dir, kPath, io::read_only | io::no_follow)) return Verdict{NoCheckpoint{}};
  auto file = repository::openStoreForRead(dir);
  if (!file) return std::unexpected(Error::Storage);
  auto cp = tryLoad(dir, file->storage);
  if (!cp) return Verdict{Stale{}};

  // A fresh derivation from the whole log: neither the repository cache nor
  // the checkpoint under test may feed it, and nothing may re-plant or
  // advance the checkpoint on the way.
  Repository repo;
  if (auto o = repo.open(dir, true, repocache::LoadMode::full, checkout::StoreAt::here); !o) {
    using RE = repository::Error;
    if (o.error() == RE::NotARepo || o.error() == RE::CannotRead) return std::unexpected(Error::Storage);
    return std::unexpected(Error::Corrupt);
  }
  auto log = LogStore::openReadOnly(file->storage);
  if (!log) return std::unexpected(log.error() == logstore::Error::Storage ? Error::Storage : Error::Corrupt);
  if (logstore::shunFingerprint(log->shun_entries) != cp->claim.shun_fp) return Verdict{Stale{}};

  std::string body;
  if (auto c = repoview::captureRecords(*log, logstore::kFileHeaderSize, cp->claim.prefix_key.end, body); !c)
    return std::unexpected(fromView(c.error()));
  if (body != cp->body) return Verdict{DerivationMismatch{}};

  auto anchor = repo.lookup(cp->claim.checkin_hash);
  if (!anchor) return Verdict{Stale{}};
  auto list = repo.files(*anchor);
  if (!list) return std::unexpected(mapFilesError(list.error()));
  if (!*list) return Verdict{Stale{}};
  const FileSet fs = fileSetOf(**list);
  if (fs.fingerprint != cp->claim.fileset_fingerprint) return Verdict{FilesetMismatch{}};
  // The anchor's file set must still build into a sub-manifest tree; the
  // nodes themselves are not needed. The build's only failure is memory.
  (void)artifact::buildTree(fs.cards, 1, artifact::HashAlgo::sha3_256);

  BuildReport report;
  report.files = fs.count;
  report.prefix_frames = cp->claim.prefix_key.frame_count;
  fillReport(report, cp->claim.checkin_hash);
  return Verdict{report};
}

}  // namespace yot::checkpoint
