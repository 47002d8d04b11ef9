/*
 * Keeps one content name per path in a checksummed file and decides when that name may stand in
 * for reading the file again. `load` maps the file and `over` checks it once, keeping only row
 * offsets, so later lookups decode rows in place without checking bounds again. Names from `note`
 * live in a separate map that takes precedence over loaded rows, and `persist` merges both in path
 * order. A missing or damaged file, or a failed allocation while loading, gives an empty cache.
 */
#include "tracking/treestat.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "base/io.hpp"
#include "model/repocache.hpp"

namespace yot::tracking {

using bytes::getLe;
using bytes::putLe;

TreeStat TreeStat::fromBytes(std::optional<std::string> bytes, Nanos now_ns) {
  if (!bytes) return over(nullptr, {}, now_ns);
  try {
    auto held = std::make_shared<const std::string>(std::move(*bytes));
    // Taken after the move into shared storage, since moving a short string can change where its
    // characters lie.
    const std::string_view view = *held;
    return over(std::move(held), view, now_ns);
  } catch (const std::bad_alloc&) {
    return over(nullptr, {}, now_ns);
  }
}

TreeStat TreeStat::over(std::shared_ptr<const void> owner, std::string_view b, Nanos now_ns) {
  TreeStat ts;
  ts.now_ns_ = now_ns;
  if (!owner) return ts;
  if (b.size() < 8 || b.substr(0, 4) != kTreeStatMagic) return ts;
  if (b.size() > UINT32_MAX) return ts;  // row offsets are 32-bit
  if (crc32::Crc32::hash(b.substr(8)) != uint32_t(getLe(b, 4, 4))) return ts;
  ts.owner_ = std::move(owner);
  ts.backing_ = b;
  const std::string_view all = ts.backing_;
  try {
    ts.rows_.reserve(all.size() / 100 + 1);  // a row is about 60 to 110 bytes
    bool ordered = true;
    size_t at = 8;
    while (at < all.size()) {
      const size_t row = at;
      if (all.size() - at < 2) return over(nullptr, {}, now_ns);
      const size_t len = getLe(all, at, 2);
      at += 2;
      // Past the path a row needs 20 bytes of time and size and 1 byte of name length. With the
      // path "a" and a 40-digit name a row is 2 + 1 + 20 + 1 + 40 = 64 bytes.
      if (all.size() - at < len + 21) return over(nullptr, {}, now_ns);
      at += len + 20;
      const size_t hlen = uint8_t(all[at]);
      at += 1;
      if ((hlen != 40 && hlen != 64) || all.size() - at < hlen)
        return over(nullptr, {}, now_ns);
      at += hlen;
      // The strict comparison makes a repeated path count as out of order too, so that the pass
      // below drops it.
      if (ordered && !ts.rows_.empty() && !(ts.rowPath(ts.rows_.size() - 1) < all.substr(row + 2, len)))
        ordered = false;
      ts.rows_.push_back(uint32_t(row));
    }
    if (!ordered) {
      // Rows in another order, or a path given twice: the last row of a path
      // holds, as it would have replaced the earlier ones.
      std::stable_sort(ts.rows_.begin(), ts.rows_.end(), [&](uint32_t x, uint32_t y) {
        return ts.pathAt(x) < ts.pathAt(y);
      });
      // The stable sort leaves equal paths in file order, so the last of each group is the one
      // kept. Rows "b", "a", "b" at 8, 72 and 136 sort to 72, 8, 136 and leave 72, 136.
      size_t out = 0;
      for (size_t i = 0; i < ts.rows_.size(); ++i) {
        if (i + 1 < ts.rows_.size() && ts.pathAt(ts.rows_[i]) == ts.pathAt(ts.rows_[i + 1])) continue;
        ts.rows_[out++] = ts.rows_[i];
      }
      ts.rows_.resize(out);
      ts.reorder_ = true;
    }
  } catch (const std::bad_alloc&) {
    return over(nullptr, {}, now_ns);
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
  // Mapped rather than read: the cache of a large tree is megabytes that
  // are only looked at, row by row.
  auto map = repocache::tryMapMember(root, kTreeStatMember);
  if (!map) return over(nullptr, {}, now);
  try {
    auto held = std::make_shared<const io::Mapping>(std::move(*map));
    const std::string_view view = held->bytes();
    return over(std::move(held), view, now);
  } catch (const std::bad_alloc&) {
    return over(nullptr, {}, now);
  }
}

std::string_view TreeStat::pathAt(size_t offset) const {
  return std::string_view(backing_).substr(offset + 2, getLe(backing_, offset, 2));
}

std::string_view TreeStat::rowPath(size_t i) const { return pathAt(rows_[i]); }

size_t TreeStat::rowEnd(size_t i) const {
  const size_t at = rows_[i] + 2 + getLe(backing_, rows_[i], 2) + 20;
  return at + 1 + uint8_t(backing_[at]);
}

TreeStat::Entry TreeStat::rowEntry(size_t i) const {
  const std::string_view all = backing_;
  const size_t at = rows_[i] + 2 + getLe(all, rows_[i], 2);
  const uint64_t lo = getLe(all, at, 8);
  // Minus 1 is stored as 12 bytes of 0xFF: `hi` reads as 0xFFFFFFFF, the two shifts below make it
  // -1, and joining `lo` gives -1 again.
  const uint64_t hi = getLe(all, at + 8, 4);
  // Sign-extend the 96-bit value.
  const auto hi_signed = static_cast<int64_t>(hi << 32) >> 32;
  Entry e;
  e.mtime_ns = (Nanos(hi_signed) << 64) | Nanos(lo);
  e.size = getLe(all, at + 12, 8);
  e.hash = all.substr(at + 21, uint8_t(all[at + 20]));
  return e;
}

std::optional<size_t> TreeStat::findRow(std::string_view path, size_t& hint) const {
  // A walk asks in path order: try the row after the last one found first.
  if (hint < rows_.size() && rowPath(hint) == path) return hint++;
  size_t lo = 0, hi = rows_.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (rowPath(mid) < path) lo = mid + 1;
    else hi = mid;
  }
  if (lo < rows_.size() && rowPath(lo) == path) {
    hint = lo + 1;
    return lo;
  }
  // A miss leaves the hint alone, so the next path of a walk can still match there.
  return std::nullopt;
}

// The result points into `noted_` or at the shared `found_`, which a later lookup may overwrite.
// Writing `found_` and `hint_` in a const method also makes this overload unfit for several
// threads at once.
const TreeStat::Entry* TreeStat::lookup(std::string_view path) const {
  if (!noted_.empty()) {
    if (auto it = noted_.find(path); it != noted_.end()) return &it->second.entry;
  }
  auto row = findRow(path);
  if (!row) return nullptr;
  found_ = rowEntry(*row);
  return &found_;
}

std::optional<TreeStat::Entry> TreeStat::lookup(std::string_view path, Cursor& at) const {
  if (!noted_.empty()) {
    if (auto it = noted_.find(path); it != noted_.end()) return it->second.entry;
  }
  auto row = findRow(path, at.next);
  if (!row) return std::nullopt;
  return rowEntry(*row);
}

// Size and time must match exactly, and a name of another length than the card's is refused
// because the two could not be compared.
bool TreeStat::trusted(const Entry& e, uint64_t size, Nanos mtime_ns, size_t hash_len) const {
  return e.size == size && e.mtime_ns == mtime_ns && e.mtime_ns < now_ns_ && e.hash.size() == hash_len;
}

void TreeStat::note(std::string_view path, Nanos mtime_ns, uint64_t size, std::string_view hash) {
  // With a load time of 10 s, a file changed at 8 s is recorded and one changed at 8.5 s is not. A
  // time after the load gives a negative difference and is refused too.
  if (now_ns_ - mtime_ns < kTreeStatMargin) return;
  if (path.size() >= 65536) return;
  try {
    auto it = noted_.find(path);
    if (it == noted_.end()) {
      const bool loaded = findRow(path).has_value();
      // Paths noted in ascending order go to the end at once.
      it = noted_.emplace_hint(noted_.lower_bound(path), std::string(path), Noted{});
      if (!loaded) ++added_;
    }
    Noted& n = it->second;
    n.hash.assign(hash);
    // The entry views the string in the same map node; nodes stay put as the map grows, so the
    // view holds.
    n.entry = Entry{mtime_ns, size, n.hash};
    dirty_ = true;
  } catch (const std::bad_alloc&) {
  }
}

bool TreeStat::encodeTo(const std::function<bool(uint64_t, std::string_view)>& out) const {
  // Noted rows are gathered in a small buffer; runs of loaded rows between
  // them go out as they stand in the loaded file.
  constexpr size_t kFlush = 64 << 10;
  std::string buf;
  uint64_t at = 8;
  crc32::Crc32 crc;
  // Rows go out in file order from offset 8 and the CRC takes them in the same order, so it is
  // final only after the last row. That is why the header is written last.
  auto emit = [&](std::string_view bytes) {
    crc.update(bytes);
    const bool ok = out(at, bytes);
    at += bytes.size();
    return ok;
  };
  auto flush = [&] {
    if (buf.empty()) return true;
    const bool ok = emit(buf);
    buf.clear();
    return ok;
  };
  auto putNoted = [&](std::string_view path, const Entry& e) {
    putLe(buf, path.size(), 2);
    buf.append(path);
    const auto u = static_cast<unsigned __int128>(e.mtime_ns);
    putLe(buf, uint64_t(u), 8);
    putLe(buf, uint64_t(u >> 64), 4);
    putLe(buf, e.size, 8);
    buf.push_back(char(uint8_t(e.hash.size())));
    buf.append(e.hash);
    return buf.size() < kFlush || flush();
  };
  // A run of loaded rows [from, to) that stand back to back in the file.
  size_t run_from = 0, run_to = 0;
  auto flushRun = [&] {
    if (run_from == run_to) return true;
    // Buffered noted rows precede this run in path order, so they must leave first.
    if (!flush()) return false;
    const bool ok = emit(backing_.substr(run_from, run_to - run_from));
    run_from = run_to = 0;
    return ok;
  };
  // Both lists are in path order: merge them, a noted name replacing the
  // loaded row of its path.
  auto it = noted_.begin();
  for (size_t i = 0; i < rows_.size(); ++i) {
    const std::string_view path = rowPath(i);
    for (; it != noted_.end() && std::string_view(it->first) < path; ++it)
      if (!flushRun() || !putNoted(it->first, it->second.entry)) return false;
    if (it != noted_.end() && it->first == path) {
      if (!flushRun() || !putNoted(it->first, it->second.entry)) return false;
      ++it;
      continue;
    }
    const size_t from = rows_[i], to = rowEnd(i);
    // Rows at 8 to 72 and 72 to 136 become one piece of 128 bytes. A replaced or dropped row, or
    // rows that had to be sorted, can break the adjacency and start a new run.
    if (run_from != run_to && run_to == from) {
      run_to = to;
    } else {
      if (!flushRun()) return false;
      run_from = from;
      run_to = to;
    }
  }
  if (!flushRun()) return false;
  for (; it != noted_.end(); ++it)
    if (!putNoted(it->first, it->second.entry)) return false;
  if (!flush()) return false;
  std::string head(kTreeStatMagic);
  putLe(head, crc.final(), 4);
  return out(0, head);
}

std::string TreeStat::encode() const {
  std::string out;
  out.reserve(backing_.size() + noted_.size() * 110);
  // Holds the place of the header, which arrives last with offset 0.
  out.resize(8);
  (void)encodeTo([&](uint64_t at, std::string_view bytes) {
    if (at == 0) {
      out.replace(0, bytes.size(), bytes);
    } else {
      out.append(bytes);
    }
    return true;
  });
  return out;
}

void TreeStat::persist(int root) const {
  if (!dirty_ && !reorder_) return;
  try {
    // Written as it is encoded, so that the cache of a large tree is never
    // held a second time in memory.
    repocache::storeMemberWith(root, kTreeStatMember, [this](int fd) -> io::Result<void> {
      // `encodeTo` reports only true or false, so the write error itself is carried out through
      // `r`.
      io::Result<void> r;
      const bool ok = encodeTo([&](uint64_t at, std::string_view bytes) {
        r = io::pwriteAll(fd, bytes, at);
        return r.has_value();
      });
      if (!ok && r) return std::unexpected(io::Error{});
      return r;
    });
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace yot::tracking
