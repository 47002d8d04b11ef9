// The repository cache ".yot-cache/repo": the record body and the columnar
// image, keyed to the log state they were derived from.
#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "base/io.hpp"
#include "base/sidecar.hpp"
#include "model/repocache.hpp"
#include "model/repoimage.hpp"

namespace yot::repocache {

namespace {

using bytes::getLe;
using bytes::put16;
using bytes::put32;
using bytes::put64;

constexpr std::string_view kMember = "repo";

// The whole file for the extension and for a replay: at least the smallest
// cache, magic, format version and CRC; a main branch that is not empty and
// parts that fit.
std::optional<RawCache> readStructure(int dir) {
  auto bytes = tryLoadMember(dir, kMember);
  if (!bytes) return std::nullopt;
  auto framed = sidecar::open(*bytes, kRepoMagic, kRepoVersion, kRepoMinSize);
  if (!framed) return std::nullopt;
  const std::string_view b = *bytes;
  const uint64_t m = getLe(b, 40, 2), i = getLe(b, 42, 4);
  if (m == 0 || b.size() < m + i + kRepoMinSize) return std::nullopt;

  RawCache raw;
  raw.image_version = static_cast<uint16_t>(getLe(b, 10, 2));
  raw.key = logstore::getLogKey(b, 12);
  raw.shun_fp = static_cast<uint32_t>(getLe(b, 46, 4));
  auto buf = std::make_shared<const std::string>(std::move(*bytes));
  const std::string_view all = *buf;
  const size_t body_len = all.size() - kRepoMinSize - m - i;
  raw.main_branch = all.substr(kRepoFixed, m);
  raw.body = all.substr(kRepoFixed + m, body_len);
  raw.image = all.substr(kRepoFixed + m + body_len, i);
  raw.buf = std::move(buf);
  return raw;
}

}  // namespace

void store(int dir, const logstore::LogStore::LogKey& key, uint32_t shun_fp, std::string_view main_branch,
           std::string_view body, std::string_view image) {
  if (main_branch.empty() || main_branch.size() > 0xFFFF || image.size() > 0xFFFFFFFFull) return;
  if (!ensureCacheDir(dir)) return;
  std::string out;
  out.reserve(kRepoMinSize + main_branch.size() + body.size() + image.size());
  sidecar::begin(out, kRepoMagic, kRepoVersion);
  put16(out, repoimage::kImageVersion);
  logstore::putLogKey(out, key);
  put16(out, static_cast<uint16_t>(main_branch.size()));
  put32(out, static_cast<uint32_t>(image.size()));
  put32(out, shun_fp);
  put32(out, crc32::Crc32::hash(image));
  out.append(main_branch);
  out.append(body);
  out.append(image);
  sidecar::seal(out);
  storeMember(dir, kMember, out);
}

bool storeImage(int dir, const logstore::LogStore::LogKey& key, uint32_t shun_fp, std::string_view main_branch,
                const std::function<bool(std::string&)>& append_image) {
  if (main_branch.empty() || main_branch.size() > 0xFFFF) return true;
  std::string out;
  sidecar::begin(out, kRepoMagic, kRepoVersion);
  put16(out, repoimage::kImageVersion);
  logstore::putLogKey(out, key);
  put16(out, static_cast<uint16_t>(main_branch.size()));
  put32(out, 0);  // the image's length and CRC, once it is there
  put32(out, shun_fp);
  put32(out, 0);
  out.append(main_branch);
  const size_t at = out.size();
  if (!append_image(out)) return false;
  const std::string_view image = std::string_view(out).substr(at);
  if (image.size() > 0xFFFFFFFFull) return true;
  bytes::store32(out.data() + 42, static_cast<uint32_t>(image.size()));
  bytes::store32(out.data() + 50, crc32::Crc32::hash(image));
  sidecar::seal(out);
  if (ensureCacheDir(dir)) storeMember(dir, kMember, out);
  return true;
}

std::optional<RawCache> loadForExtension(int dir) { return readStructure(dir); }

namespace {

// The main branch and the image of a cache whose key is the log's tail,
// read without the record body: the header, then the two parts, the image
// checked by its own CRC. The whole-file CRC is left to the readers of the
// body. Nothing when any check fails or the image is missing or of another
// version.
std::unique_ptr<repoview::RepoView> loadImageOnly(int dir, storage::StorageFile& log_file, bool& stale) {
  auto fd = io::openAt(dir, std::string(kCacheDir) + "/" + std::string(kMember), io::read_only | io::no_follow);
  if (!fd) return nullptr;
  auto st = io::fstat(fd->get());
  if (!st || !st->isRegular() || st->size < kRepoMinSize) return nullptr;
  char hdr[kRepoFixed];
  auto n = io::pread(fd->get(), hdr, 0);
  if (!n || *n != sizeof hdr) return nullptr;
  const std::string_view h(hdr, sizeof hdr);
  if (h.substr(0, kRepoMagic.size()) != kRepoMagic || getLe(h, 8, 2) != kRepoVersion) return nullptr;
  const uint64_t m = getLe(h, 40, 2), i = getLe(h, 42, 4);
  if (m == 0 || st->size < m + i + kRepoMinSize) return nullptr;
  if (!logstore::LogStore::validateTail(log_file, logstore::getLogKey(h, 12))) {
    stale = true;
    return nullptr;
  }
  if (i == 0 || getLe(h, 10, 2) != repoimage::kImageVersion) return nullptr;
  try {
    // One buffer: the main branch, then the image.
    auto buf = std::make_shared<std::string>(m + i, '\0');
    auto a = io::pread(fd->get(), std::span<char>(buf->data(), m), kRepoFixed);
    auto b = io::pread(fd->get(), std::span<char>(buf->data() + m, i), st->size - 4 - i);
    if (!a || *a != m || !b || *b != i) return nullptr;
    const std::string_view all = *buf;
    if (crc32::Crc32::hash(all.substr(m)) != getLe(h, 50, 4)) return nullptr;
    auto img = repoimage::Image::load(buf, all.substr(m));
    if (!img) return nullptr;
    return repoview::RepoView::fromImage(std::move(*img), all.substr(0, m));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<repoview::RepoView> tryLoad(int dir, storage::StorageFile& log_file, LoadMode mode) {
  (void)mode;  // both modes read the history model in place when the image allows
  // The image answers every query the replayed body would, without building
  // anything: it is used in either mode, and the body only when the image is
  // missing, of another version or damaged (and then replaced).
  bool stale = false;
  if (auto v = loadImageOnly(dir, log_file, stale)) return v;
  if (stale) return nullptr;
  auto raw = readStructure(dir);
  if (!raw || !logstore::LogStore::validateTail(log_file, raw->key)) return nullptr;
  const bool usable = !raw->image.empty() && raw->image_version == repoimage::kImageVersion;
  if (usable) {
    if (auto img = repoimage::Image::load(raw->buf, raw->image)) {
      return repoview::RepoView::fromImage(std::move(*img), raw->main_branch);
    }
  }
  // A cache with an image keeps no body: without a usable image it is no
  // cache (an empty body replays to an empty history).
  if (raw->body.empty() && !raw->image.empty()) return nullptr;
  auto view = repoview::RepoView::buildFromRecordBody(raw->body, raw->main_branch);
  if (!view) return nullptr;
  std::string image;
  if (repoimage::serialize((*view)->state, raw->main_branch, image)) {
    store(dir, raw->key, raw->shun_fp, raw->main_branch, raw->body, image);
  }
  return std::move(*view);
}

}  // namespace yot::repocache
