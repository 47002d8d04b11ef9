// The repository cache ".yot-cache/repo": the image (or the record body)
// keyed to the log state it was derived from, and the tail of records
// folded after it.
#include <algorithm>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "base/io.hpp"
#include "model/repocache.hpp"
#include "model/repoimage.hpp"

namespace yot::repocache {

namespace {

using bytes::getLe;
using bytes::put16;
using bytes::put32;
using bytes::put64;
using LogKey = logstore::LogStore::LogKey;

constexpr std::string_view kMember = "repo";
const std::string kPath = std::string(kCacheDir) + "/" + std::string(kMember);

// The fields of the fixed header, checked for what the header alone can
// tell: magic, version, a main branch, and a base that holds the branch,
// the image and its CRC and fits the file.
struct Header {
  uint16_t image_version = 0;
  LogKey key;
  uint64_t m = 0, i = 0, base_len = 0;
  uint32_t shun_fp = 0, image_crc = 0;
};
std::optional<Header> parseHeader(std::string_view h, uint64_t file_size) {
  if (h.size() < kRepoFixed || h.substr(0, kRepoMagic.size()) != kRepoMagic || getLe(h, 8, 2) != kRepoVersion)
    return std::nullopt;
  Header out;
  out.image_version = static_cast<uint16_t>(getLe(h, 10, 2));
  out.key = logstore::getLogKey(h, 12);
  out.m = getLe(h, 40, 2);
  out.i = getLe(h, 42, 4);
  out.shun_fp = static_cast<uint32_t>(getLe(h, 46, 4));
  out.image_crc = static_cast<uint32_t>(getLe(h, 50, 4));
  out.base_len = getLe(h, 54, 8);
  if (out.m == 0 || out.base_len > file_size || out.base_len < kRepoFixed + out.m + out.i + 4) return std::nullopt;
  return out;
}

void putHeader(std::string& out, const LogKey& key, uint32_t shun_fp, std::string_view main_branch) {
  out.append(kRepoMagic);
  put16(out, kRepoVersion);
  put16(out, repoimage::kImageVersion);
  logstore::putLogKey(out, key);
  put16(out, static_cast<uint16_t>(main_branch.size()));
  put32(out, 0);  // image length and CRC, and the base length: filled in by `seal`
  put32(out, shun_fp);
  put32(out, 0);
  put64(out, 0);
  out.append(main_branch);
}

// Completes a base whose image is `out[image_at..]`.
void sealBase(std::string& out, size_t image_at) {
  const std::string_view image = std::string_view(out).substr(image_at);
  bytes::store32(out.data() + 42, static_cast<uint32_t>(image.size()));
  bytes::store32(out.data() + 50, crc32::Crc32::hash(image));
  bytes::store64(out.data() + 54, out.size() + 4);
  put32(out, crc32::Crc32::hash(out));
}

uint32_t segmentCrc(uint32_t base_crc, std::string_view head44, std::string_view records) {
  std::string chain;
  put32(chain, base_crc);
  crc32::Crc32 c;
  c.update(chain);
  c.update(head44);
  c.update(records);
  return c.final();
}

// Follows the segments of `tail` (the file's bytes from the base's end on)
// from the image's key: every segment that continues the state before it
// and whose CRC holds. Fills `key`, `tail` and `valid_end` of `raw`.
void walkTail(std::string_view tail, uint64_t base_len, RawCache& raw) {
  LogKey key = raw.image_key;
  size_t pos = 0;
  raw.tail.clear();
  while (tail.size() - pos >= kTailHeader) {
    const std::string_view h = tail.substr(pos, kTailHeader);
    if (h.substr(0, kTailMagic.size()) != kTailMagic) break;
    const uint64_t r = getLe(h, 4, 4), from = getLe(h, 8, 8);
    const LogKey to = logstore::getLogKey(h, 16);
    if (r > tail.size() - pos - kTailHeader) break;
    if (from != key.end || to.end <= from || to.frame_count <= key.frame_count) break;
    const std::string_view records = tail.substr(pos + kTailHeader, r);
    if (segmentCrc(raw.base_crc, h.substr(0, 44), records) != getLe(h, 44, 4)) break;
    raw.tail.append(records);
    key = to;
    pos += kTailHeader + r;
  }
  raw.key = key;
  raw.base_len = base_len;
  raw.valid_end = base_len + pos;
}

// The header and the tail of the cache, without the base's parts: the
// base's CRC (to which segments chain) is read, not checked. The file stays
// open for mapping the base.
struct Peeked {
  io::Fd fd;
  io::Stat st;
  Header h;
  RawCache raw;  // key, image key, tail, base CRC and file identity only
};
std::optional<Peeked> peek(int dir) {
  auto fd = io::openRegularAt(dir, kPath, io::read_only | io::no_follow);
  if (!fd) return std::nullopt;
  auto st = io::fstat(fd->get());
  if (!st || !st->isRegular() || st->size < kRepoMinSize) return std::nullopt;
  char hdr[kRepoFixed];
  auto n = io::pread(fd->get(), hdr, 0);
  if (!n || *n != sizeof hdr) return std::nullopt;
  auto h = parseHeader(std::string_view(hdr, sizeof hdr), st->size);
  if (!h) return std::nullopt;
  try {
    Peeked p;
    p.st = *st;
    p.h = *h;
    std::string rest(static_cast<size_t>(st->size - h->base_len + 4), '\0');
    auto got = io::pread(fd->get(), rest, h->base_len - 4);
    if (!got || *got != rest.size()) return std::nullopt;
    RawCache& raw = p.raw;
    raw.image_version = h->image_version;
    raw.image_len = h->i;
    raw.image_key = h->key;
    raw.shun_fp = h->shun_fp;
    raw.base_crc = static_cast<uint32_t>(getLe(rest, 0, 4));
    raw.dev = st->dev;
    raw.ino = st->ino;
    raw.file_size = st->size;
    walkTail(std::string_view(rest).substr(4), h->base_len, raw);
    p.fd = std::move(*fd);
    return p;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Maps the base of a peeked cache (the part no append ever truncates) and
// points the raw cache's branch, body and image into it.
bool mapBase(Peeked& p) {
  auto map = io::mapReadOnly(p.fd.get(), p.h.base_len);
  if (!map) return false;
  try {
    auto owner = std::make_shared<const io::Mapping>(std::move(*map));
    const std::string_view all = owner->bytes();
    const Header& h = p.h;
    const size_t body_len = h.base_len - 4 - kRepoFixed - h.m - h.i;
    p.raw.main_branch = all.substr(kRepoFixed, h.m);
    p.raw.body = all.substr(kRepoFixed + h.m, body_len);
    p.raw.image = all.substr(kRepoFixed + h.m + body_len, h.i);
    p.raw.buf = std::move(owner);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The whole cache, for the extension and for a replay: the header, the base
// checked by its CRC, and the valid part of the tail.
std::optional<RawCache> readStructure(int dir) {
  auto p = peek(dir);
  if (!p || !mapBase(*p)) return std::nullopt;
  const std::string_view base = static_cast<const io::Mapping*>(p->raw.buf.get())->bytes();
  if (crc32::Crc32::hashParallel(base.substr(0, p->h.base_len - 4)) != p->raw.base_crc) return std::nullopt;
  return std::move(p->raw);
}

// Folds the tail's records onto a view made from the image or the body.
bool foldTail(repoview::RepoView& view, std::string_view tail) {
  return tail.empty() || view.foldRecordBody(tail).has_value();
}

// The main branch and the image of a cache whose key is the log's tail,
// with the tail folded on: the header and the tail first, then the base
// mapped and the image checked by its own CRC (the body is not touched).
// The base's CRC is left to the readers of the body. Nothing when any check
// fails or the image is missing or of another version; `stale` when the
// cache describes another log state.
std::unique_ptr<repoview::RepoView> loadImageOnly(int dir, storage::StorageFile& log_file, bool& stale) {
  auto p = peek(dir);
  if (!p) return nullptr;
  if (!logstore::LogStore::validateTail(log_file, p->raw.key)) {
    stale = true;
    return nullptr;
  }
  if (p->h.i == 0 || p->h.image_version != repoimage::kImageVersion) return nullptr;
  if (!mapBase(*p)) return nullptr;
  try {
    if (crc32::Crc32::hashParallel(p->raw.image) != p->h.image_crc) return nullptr;
    auto img = repoimage::Image::load(p->raw.buf, p->raw.image);
    if (!img) return nullptr;
    auto view = repoview::RepoView::fromImage(std::move(*img), p->raw.main_branch);
    if (!foldTail(*view, p->raw.tail)) return nullptr;
    return view;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

uint64_t tailLimit(uint64_t image_len) {
  if (tail_limit_override) return *tail_limit_override;
  return std::clamp<uint64_t>(image_len / 64, 64u << 10, 1u << 20);
}

void store(int dir, const LogKey& key, uint32_t shun_fp, std::string_view main_branch, std::string_view body,
           std::string_view image) {
  if (main_branch.empty() || main_branch.size() > 0xFFFF || image.size() > 0xFFFFFFFFull) return;
  if (!ensureCacheDir(dir)) return;
  std::string out;
  out.reserve(kRepoMinSize + main_branch.size() + body.size() + image.size());
  putHeader(out, key, shun_fp, main_branch);
  out.append(body);
  const size_t at = out.size();
  out.append(image);
  sealBase(out, at);
  storeMember(dir, kMember, out);
}

bool storeImage(int dir, const LogKey& key, uint32_t shun_fp, std::string_view main_branch,
                const std::function<bool(std::string&)>& append_image) {
  if (main_branch.empty() || main_branch.size() > 0xFFFF) return true;
  std::string out;
  putHeader(out, key, shun_fp, main_branch);
  const size_t at = out.size();
  if (!append_image(out)) return false;
  if (out.size() - at > 0xFFFFFFFFull) return true;
  sealBase(out, at);
  if (ensureCacheDir(dir)) storeMember(dir, kMember, out);
  return true;
}

bool appendTail(int dir, const RawCache& raw, const LogKey& to, std::string_view records) {
  if (records.size() > 0xFFFFFFFFull || to.end <= raw.key.end) return false;
  try {
    std::string seg;
    seg.reserve(kTailHeader + records.size());
    seg.append(kTailMagic);
    put32(seg, static_cast<uint32_t>(records.size()));
    put64(seg, raw.key.end);
    logstore::putLogKey(seg, to);
    put32(seg, segmentCrc(raw.base_crc, seg, records));
    seg.append(records);
    // A command that appended or replaced the cache since it was read wrote
    // the newer state: then nothing is written. A write cut short leaves a
    // segment whose CRC fails: it is ignored and cut off by the next append.
    return appendMember(dir, kMember, raw.dev, raw.ino, raw.file_size, raw.valid_end, seg);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::optional<LogKey> peekKey(int dir) {
  auto p = peek(dir);
  if (!p) return std::nullopt;
  return p->raw.key;
}

std::optional<RawCache> peekForTail(int dir) {
  auto p = peek(dir);
  if (!p) return std::nullopt;
  p->raw.tail.clear();
  return std::move(p->raw);
}

std::optional<RawCache> loadForExtension(int dir) { return readStructure(dir); }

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
      auto view = repoview::RepoView::fromImage(std::move(*img), raw->main_branch);
      if (foldTail(*view, raw->tail)) return view;
    }
  }
  // A cache with an image keeps no body: without a usable image it is no
  // cache (an empty body replays to an empty history).
  if (raw->body.empty() && !raw->image.empty()) return nullptr;
  std::string body(raw->body);
  body.append(raw->tail);
  auto view = repoview::RepoView::buildFromRecordBody(body, raw->main_branch);
  if (!view) return nullptr;
  std::string image;
  if (repoimage::serialize((*view)->state, raw->main_branch, image)) {
    store(dir, raw->key, raw->shun_fp, raw->main_branch, body, image);
  }
  return std::move(*view);
}

}  // namespace yot::repocache
