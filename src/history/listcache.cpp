// The kept file list of the check-in listed last.
#include "history/listcache.hpp"

#include <new>

#include "base/bytes.hpp"
#include "base/sidecar.hpp"
#include "model/repocache.hpp"
#include "store/logstore.hpp"

namespace yot::history {

namespace {

constexpr std::string_view kMember = "flist";
constexpr std::string_view kMagic = "yotflist";
constexpr uint16_t kVersion = 1;
// Magic, version, log key, shun fingerprint, digest length.
constexpr size_t kHead = 8 + 2 + 28 + 4 + 1;
constexpr size_t kFileHead = 1 + 1 + 4;
// A member past this is not read: no manifest of a working size comes near.
constexpr uint64_t kMaxMember = uint64_t{1} << 30;

// The raw digest of `rid`'s name, or nothing.
std::optional<std::string> digestOf(repository::Repository& repo, repository::Repository::Rid rid) {
  return repository::decodeName(repo.hashOf(rid));
}

// One file record at the front of `rest`, which the load has checked.
artifact::FCard takeFile(std::string_view& rest) {
  artifact::FCard f;
  f.mode = static_cast<artifact::FileMode>(static_cast<uint8_t>(rest[0]));
  const size_t h = static_cast<uint8_t>(rest[1]);
  const size_t n = bytes::get32(rest, 2);
  f.hash = rest.substr(kFileHead, h);
  f.filename = rest.substr(kFileHead + h, n);
  rest.remove_prefix(kFileHead + h + n);
  return f;
}

}  // namespace

std::optional<ListedFiles> ListedFiles::load(repository::Repository& repo, repository::Repository::Rid rid) {
  auto log = repo.logStore();
  if (!log || !(*log)->file) return std::nullopt;
  const auto digest = digestOf(repo, rid);
  if (!digest) return std::nullopt;
  auto mapped = repocache::tryMapMember(repo.rootDir(), kMember, kMaxMember);
  if (!mapped) return std::nullopt;
  const auto body = sidecar::open(mapped->bytes(), kMagic, kVersion, kHead + 8 + 4);
  if (!body) return std::nullopt;
  const std::string_view b = *body;
  const size_t d = static_cast<uint8_t>(b[kHead - 1]);
  if (b.size() < kHead + d + 8 || b.substr(kHead, d) != *digest) return std::nullopt;
  if (bytes::get32(b, 38) != logstore::shunFingerprint((*log)->shun_entries)) return std::nullopt;
  if (!logstore::LogStore::validatePrefix(*(*log)->file, logstore::getLogKey(b, 10))) return std::nullopt;

  // Every record whole, with a known mode and non-empty names: a member
  // that is not a list this program wrote is none.
  ListedFiles out;
  out.count_ = bytes::get64(b, kHead + d);
  out.files_ = b.substr(kHead + d + 8);
  std::string_view rest = out.files_;
  for (uint64_t i = 0; i < out.count_; ++i) {
    if (rest.size() < kFileHead) return std::nullopt;
    const size_t h = static_cast<uint8_t>(rest[1]);
    const uint64_t n = bytes::get32(rest, 2);
    if (static_cast<uint8_t>(rest[0]) > static_cast<uint8_t>(artifact::FileMode::symlink) || h == 0 ||
        n == 0 || rest.size() - kFileHead < h + n)
      return std::nullopt;
    (void)takeFile(rest);
  }
  if (!rest.empty()) return std::nullopt;
  out.bytes_ = std::move(*mapped);
  return out;
}

void ListedFiles::store(repository::Repository& repo, repository::Repository::Rid rid,
                        const repository::Repository::FileList& list) {
  try {
    auto log = repo.logStore();
    if (!log) return;
    auto key = (*log)->logKey();
    const auto digest = digestOf(repo, rid);
    if (!key || !digest) return;
    std::string out;
    sidecar::begin(out, kMagic, kVersion);
    logstore::putLogKey(out, *key);
    bytes::put32(out, logstore::shunFingerprint((*log)->shun_entries));
    bytes::put8(out, static_cast<uint8_t>(digest->size()));
    out += *digest;
    const size_t count_at = out.size();
    bytes::put64(out, 0);
    uint64_t count = 0;
    auto files = list.iterator();
    while (auto f = files.next()) {
      const std::string_view hash = *f->hash;
      // A record the load would refuse is not written; nor is the list.
      if (hash.empty() || hash.size() > 255 || f->filename.empty() || f->filename.size() > UINT32_MAX) return;
      bytes::put8(out, static_cast<uint8_t>(f->mode));
      bytes::put8(out, static_cast<uint8_t>(hash.size()));
      bytes::put32(out, static_cast<uint32_t>(f->filename.size()));
      out += hash;
      out += f->filename;
      ++count;
    }
    if (out.size() + 4 > kMaxMember) return;
    for (size_t i = 0; i < 8; ++i) out[count_at + i] = static_cast<char>(count >> (8 * i));
    sidecar::seal(out);
    repocache::storeMember(repo.rootDir(), kMember, out);
  } catch (const std::bad_alloc&) {
    // Without the member the next listing reads the manifest again.
  }
}

ListedFiles::Walk ListedFiles::walk() const {
  Walk w;
  w.rest_ = files_;
  return w;
}

std::optional<artifact::FCard> ListedFiles::Walk::next() {
  if (rest_.empty()) return std::nullopt;
  return takeFile(rest_);
}

}  // namespace yot::history
