// Building, planting, re-anchoring and verifying the checkpoint.
#include <cstring>
#include <new>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/bytes.hpp"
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

// The file set of a check-in whose parsed manifest `memo` holds, when that
// manifest lists all its files itself (neither a delta nor a tree): its F
// cards with content, as its effective file list gives them.
std::optional<FileSet> heldFileSet(repoview::ListMemo& memo, std::string_view name) {
  const repoview::ParsedEntry* e = memo.find(name);
  if (!e) return std::nullopt;
  const artifact::Manifest& m = e->im.manifest;
  if (m.kind != artifact::ArtifactType::manifest || m.b || !m.s.empty()) return std::nullopt;
  std::vector<artifact::FCard> cards;
  cards.reserve(m.f.size());
  for (const artifact::FCard& c : m.f)
    if (c.hash) cards.push_back(c);
  const auto fp = artifact::fileSetFingerprint(cards);
  const uint64_t n = cards.size();
  return FileSet{fp, n, std::move(cards)};
}

// The checkpoint file begins with the magic and a format version below
// this one.
bool earlierFormat(int dir) {
  auto fd = io::openRegularAt(dir, kPath, io::read_only | io::no_follow);
  if (!fd) return false;
  char hdr[10];
  auto n = io::pread(fd->get(), hdr, 0);
  if (!n || *n != sizeof hdr) return false;
  const std::string_view h(hdr, sizeof hdr);
  return h.substr(0, kMagic.size()) == kMagic && bytes::getLe(h, 8, 2) < kVersion;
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
  if (!anchor) {
    // An artifact the store holds that history knows as no check-in (a
    // sub-manifest) is named, just not a check-in; a file's bytes, which
    // parse as no artifact, are no check-in name at all.
    if (name) {
      if (auto held = repo.blob(*name); held && *held && artifact::parseForImport(**held))
        return std::unexpected(Error::NotACheckin);
    }
    return std::unexpected(Error::CheckinNotFound);
  }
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
      if (auto records = unpack(*log, old->body, old->claim.prefix_key.end)) {
        body = std::move(*records);
        from = old->claim.prefix_key.end;
      }
    }
  }
  if (auto c = repoview::captureRecords(*log, from, key->end, body); !c)
    return std::unexpected(fromView(c.error()));

  Claim claim{anchor_name, *key, shun_fp, fs.fingerprint};
  auto stored = pack(*log, body, key->end);
  if (!stored) return std::unexpected(Error::Corrupt);
  store(dir, claim, repo.mainBranch(), *stored);

  BuildReport report;
  report.files = fs.count;
  report.prefix_frames = key->frame_count;
  fillReport(report, anchor_name);
  return report;
}

std::optional<Packed> packAhead(int dir, const LogStore& log, std::string_view anchor_name, std::string_view body) {
  try {
    // A checkpoint file stays, valid or not, unless it is one of an earlier
    // format, which no reader takes any more.
    auto existing = io::statAt(dir, kPath, false);
    if (existing && !earlierFormat(dir)) return std::nullopt;
    if (!existing && existing.error().kind != io::ErrorKind::not_found) return std::nullopt;

    auto digest = repository::decodeName(anchor_name);
    if (!digest) return std::nullopt;
    auto rid = log.lookup(*digest);
    if (!rid || log.isPhantom(*rid)) return std::nullopt;
    // The prefix ends with the anchor's frame.
    auto key = log.logKeyAt(*rid);
    if (!key) return std::nullopt;

    auto run = repoview::recordPrefixBelow(log, body, key->end);
    if (!run) return std::nullopt;
    auto stored = pack(log, body.substr(0, *run), key->end);
    if (!stored) return std::nullopt;
    return Packed{std::string(anchor_name), *key, std::move(*stored)};
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

void plantPacked(Repository& repo, int dir, const LogStore& log, const Packed& packed, repoview::ListMemo* memo) {
  try {
    auto anchor = repo.lookup(packed.anchor_name);
    if (!anchor) return;
    std::optional<FileSet> held;
    if (memo) held = heldFileSet(*memo, packed.anchor_name);
    if (!held) {
      auto list = repo.files(*anchor);
      if (!list || !*list) return;
      held = fileSetOf(**list);
    }
    const FileSet& fs = *held;
    Claim claim{packed.anchor_name, packed.key, logstore::shunFingerprint(log.shun_entries), fs.fingerprint};
    store(dir, claim, repo.mainBranch(), packed.stored);
  } catch (const std::bad_alloc&) {
  }
}

void autoCreate(Repository& repo, int dir, const LogStore& log, std::string_view body,
                repoview::ListMemo* memo) {
  try {
    auto anchor = repo.state().newestCheckin();
    if (!anchor) return;
    if (auto packed = packAhead(dir, log, repo.hashOf(*anchor), body)) plantPacked(repo, dir, log, *packed, memo);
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
  auto cp = loadOrThrow(dir, file->storage);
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
  if (body != unpackOrThrow(*log, cp->body, cp->claim.prefix_key.end)) return Verdict{DerivationMismatch{}};

  auto anchor = repo.lookup(cp->claim.checkin_hash);
  if (!anchor) return Verdict{Stale{}};
  auto list = repo.files(*anchor);
  if (!list) return std::unexpected(mapFilesError(list.error()));
  if (!*list) return Verdict{Stale{}};
  const FileSet fs = fileSetOf(**list);
  if (fs.fingerprint != cp->claim.fileset_fingerprint) return Verdict{FilesetMismatch{}};
  // The anchor's file set must still build into a sub-manifest tree; the
  // nodes themselves are not needed. The build's only failure is memory,
  // which goes to the caller as a check that could not finish.
  (void)artifact::buildTree(fs.cards, 1, artifact::HashAlgo::sha3_256);

  BuildReport report;
  report.files = fs.count;
  report.prefix_frames = cp->claim.prefix_key.frame_count;
  fillReport(report, cp->claim.checkin_hash);
  return Verdict{report};
}

}  // namespace yot::checkpoint
