#include "tracking/treestat.hpp"

#include <cstring>
#include <new>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "base/io.hpp"
#include "model/repocache.hpp"

namespace yot::cmd::tracking {

using bytes::getLe;
using bytes::putLe;

TreeStat TreeStat::fromBytes(std::optional<std::string> bytes, Nanos now_ns) {
  TreeStat ts;
  ts.now_ns_ = now_ns;
  if (!bytes) return ts;
  const std::string_view b = *bytes;
  if (b.size() < 8 || b.substr(0, 4) != kTreeStatMagic) return ts;
  if (crc32::Crc32::hash(b.substr(8)) != uint32_t(getLe(b, 4, 4))) return ts;
  ts.backing_ = std::move(*bytes);
  const std::string_view all = ts.backing_;
  try {
    ts.map_.reserve(all.size() / 64 + 1);  // a row is about 60 to 110 bytes
    size_t at = 8;
    while (at < all.size()) {
      if (all.size() - at < 2) return TreeStat::fromBytes(std::nullopt, now_ns);
      const size_t len = getLe(all, at, 2);
      at += 2;
      if (all.size() - at < len + 21) return TreeStat::fromBytes(std::nullopt, now_ns);
      const std::string_view path = all.substr(at, len);
      at += len;
      const uint64_t lo = getLe(all, at, 8);
      const uint64_t hi = getLe(all, at + 8, 4);
      // Sign-extend the 96-bit value.
      const auto hi_signed = static_cast<int64_t>(hi << 32) >> 32;
      const Nanos mtime = (Nanos(hi_signed) << 64) | Nanos(lo);
      const uint64_t size = getLe(all, at + 12, 8);
      const size_t hlen = uint8_t(all[at + 20]);
      at += 21;
      if ((hlen != 40 && hlen != 64) || all.size() - at < hlen)
        return TreeStat::fromBytes(std::nullopt, now_ns);
      ts.map_[path] = Entry{mtime, size, all.substr(at, hlen)};
      at += hlen;
    }
  } catch (const std::bad_alloc&) {
    return TreeStat::fromBytes(std::nullopt, now_ns);
  }
  return ts;
}

TreeStat TreeStat::load(int root, std::optional<Nanos> now_ns) {
  Nanos now;
  if (now_ns) {
    now = *now_ns;
  } else {
    const io::Timespec t = io::realtime();
    now = Nanos(t.sec) * 1'000'000'000 + t.nsec;
  }
  return fromBytes(repocache::tryLoadMember(root, kTreeStatMember), now);
}

const TreeStat::Entry* TreeStat::lookup(std::string_view path) const {
  auto it = map_.find(path);
  return it == map_.end() ? nullptr : &it->second;
}

bool TreeStat::trusted(const Entry& e, uint64_t size, Nanos mtime_ns, size_t hash_len) const {
  return e.size == size && e.mtime_ns == mtime_ns && e.mtime_ns < now_ns_ && e.hash.size() == hash_len;
}

void TreeStat::note(std::string_view path, Nanos mtime_ns, uint64_t size, std::string_view hash) {
  if (now_ns_ - mtime_ns < kTreeStatMargin) return;
  if (path.size() >= 65536) return;
  try {
    const std::string_view name = arena_.emplace_back(hash);
    auto it = map_.find(path);
    if (it != map_.end()) {
      it->second = Entry{mtime_ns, size, name};
    } else {
      const std::string_view key = arena_.emplace_back(path);
      map_.emplace(key, Entry{mtime_ns, size, name});
    }
    dirty_ = true;
  } catch (const std::bad_alloc&) {
  }
}

std::string TreeStat::encode() const {
  std::string out(kTreeStatMagic);
  putLe(out, 0, 4);
  for (const auto& [path, e] : map_) {
    putLe(out, path.size(), 2);
    out.append(path);
    const auto u = static_cast<unsigned __int128>(e.mtime_ns);
    putLe(out, uint64_t(u), 8);
    putLe(out, uint64_t(u >> 64), 4);
    putLe(out, e.size, 8);
    out.push_back(char(uint8_t(e.hash.size())));
    out.append(e.hash);
  }
  const uint32_t crc = crc32::Crc32::hash(std::string_view(out).substr(8));
  bytes::store32(out.data() + 4, crc);
  return out;
}

void TreeStat::persist(int root) const {
  if (!dirty_) return;
  try {
    repocache::storeMember(root, kTreeStatMember, encode());
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace yot::cmd::tracking
