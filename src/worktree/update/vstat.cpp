// The update's stat cache: its codec, loading, the proof rule and writing.
#include <algorithm>

#include "base/bytes.hpp"
#include "base/digest.hpp"
#include "base/sidecar.hpp"
#include "model/repocache.hpp"
#include "worktree/update.hpp"

namespace yot::update {

namespace {

constexpr size_t kMinSize = 16;  // magic, version, name length, CRC
// A cache larger than this is not read; a full comparison costs less than
// holding it.
constexpr uint64_t kMaxFile = uint64_t(1) << 30;

int64_t nanosOf(int64_t sec, int64_t nsec) {
  __int128 ns = __int128(sec) * 1'000'000'000 + nsec;
  if (ns > INT64_MAX) return INT64_MAX;
  if (ns < INT64_MIN) return INT64_MIN;
  return int64_t(ns);
}

int64_t mtimeOf(const io::Stat& st) { return nanosOf(st.mtime_sec, st.mtime_nsec); }

}  // namespace

namespace {

// The bytes one row takes: path length, path, inode, size, the 96-bit
// mtime, digest length, digest, mode.
size_t rowSize(std::string_view path, const VStat::Row& row) { return 2 + path.size() + 8 + 8 + 12 + 1 + row.digest_len + 1; }

void appendRow(std::string& out, std::string_view path, const VStat::Row& row) {
  bytes::put16(out, uint16_t(path.size()));
  out += path;
  bytes::put64(out, row.inode);
  bytes::put64(out, row.size);
  bytes::put64(out, uint64_t(row.mtime_ns));
  bytes::put32(out, row.mtime_ns < 0 ? 0xFFFFFFFFu : 0u);  // sign extension to 96 bits
  bytes::put8(out, row.digest_len);
  out.append(reinterpret_cast<const char*>(row.digest.data()), row.digest_len);
  bytes::put8(out, uint8_t(row.mode));
}

// Encodes the rows `row_of(i)` for the paths `path_of(i)`, i < n, in one
// buffer sized up front (a cache of a large tree is megabytes: growing it
// step by step copies it over and over).
template <class PathOf, class RowOf>
std::string encodeRows(std::string_view checkin, size_t n, const PathOf& path_of, const RowOf& row_of) {
  size_t total = kMinSize + checkin.size();
  for (size_t i = 0; i < n; ++i) total += rowSize(path_of(i), row_of(i));
  std::string out;
  out.reserve(total);
  sidecar::begin(out, VStat::kMagic, VStat::kVersion);
  bytes::put16(out, uint16_t(checkin.size()));
  out += checkin;
  for (size_t i = 0; i < n; ++i) appendRow(out, path_of(i), row_of(i));
  sidecar::seal(out);
  return out;
}

}  // namespace

std::string VStat::encode(std::string_view checkin, std::span<const Entry> entries) {
  return encodeRows(
      checkin, entries.size(), [&](size_t i) -> std::string_view { return entries[i].path; },
      [&](size_t i) -> const Row& { return entries[i].row; });
}

Result<VStat> VStat::parse(std::string_view b) {
  auto corrupt = std::unexpected(Error::Corrupt);
  const auto framed = sidecar::open(b, kMagic, kVersion, kMinSize);
  if (!framed) return corrupt;
  const size_t body = framed->size();
  const size_t name_len = bytes::loadLe(b.data() + 10, 2);
  if (name_len > b.size() - kMinSize) return corrupt;
  VStat v;
  v.checkin = std::string(b.substr(12, name_len));
  size_t pos = 12 + name_len;
  while (pos < body) {
    auto need = [&](size_t n) { return body - pos >= n; };
    if (!need(2)) return corrupt;
    const size_t plen = bytes::loadLe(b.data() + pos, 2);
    pos += 2;
    if (!need(plen + 8 + 8 + 12 + 1)) return corrupt;
    Entry e;
    e.path = std::string(b.substr(pos, plen));
    pos += plen;
    e.row.inode = bytes::loadLe(b.data() + pos, 8);
    e.row.size = bytes::loadLe(b.data() + pos + 8, 8);
    const uint64_t lo = bytes::loadLe(b.data() + pos + 16, 8);
    const uint32_t hi = uint32_t(bytes::loadLe(b.data() + pos + 24, 4));
    // A time beyond 64 bits of nanoseconds belongs to no real file: such a
    // row never matches.
    const bool fits = hi == ((int64_t(lo) < 0) ? 0xFFFFFFFFu : 0u);
    e.row.mtime_ns = fits ? int64_t(lo) : INT64_MIN;
    pos += 28;
    const size_t dlen = uint8_t(b[pos++]);
    if (dlen > 32 || !need(dlen + 1)) return corrupt;
    std::copy(b.begin() + ptrdiff_t(pos), b.begin() + ptrdiff_t(pos + dlen), e.row.digest.begin());
    e.row.digest_len = uint8_t(dlen);
    pos += dlen;
    const uint8_t mode = uint8_t(b[pos++]);
    if (mode > 2) return corrupt;
    e.row.mode = artifact::FileMode(mode);
    v.entries.push_back(std::move(e));
  }
  // Rows in ascending order hold no path twice and are searched in place;
  // any others get the index, which views the entries' paths and so is
  // built once they stay put.
  v.sorted = true;
  for (size_t i = 1; i < v.entries.size() && v.sorted; ++i) v.sorted = v.entries[i - 1].path < v.entries[i].path;
  if (v.sorted) return v;
  v.index.reserve(v.entries.size());
  for (size_t i = 0; i < v.entries.size(); ++i)
    if (!v.index.emplace(std::string_view(v.entries[i].path), i).second) return corrupt;
  return v;
}

VStat VStat::load(int worktree) {
  const std::string rel = std::string(repocache::kCacheDir) + "/" + std::string(kFile);
  auto fd = io::openBeneath(worktree, rel, io::read_only | io::non_block);
  if (!fd) return VStat();
  auto st = io::fstat(fd->get());
  if (!st || !st->isRegular() || st->size > kMaxFile) return VStat();
  auto bytes = io::readToEnd(fd->get(), kMaxFile);
  if (!bytes) return VStat();
  auto v = parse(*bytes);
  if (!v) return VStat();
  v->written_ns = mtimeOf(*st);
  return std::move(*v);
}

std::optional<size_t> VStat::find(std::string_view path, size_t hint) const {
  if (hint < entries.size() && entries[hint].path == path) return hint;
  if (sorted) {
    auto it = std::lower_bound(entries.begin(), entries.end(), path,
                               [](const Entry& e, std::string_view p) { return e.path < p; });
    if (it == entries.end() || it->path != path) return std::nullopt;
    return size_t(it - entries.begin());
  }
  auto it = index.find(path);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

bool VStat::proves(const PlanEntry& entry, const io::Stat& st, size_t hint) const {
  if (entry.mode == artifact::FileMode::symlink) return false;
  const std::optional<size_t> at = find(entry.path, hint);
  if (!at) return false;
  const Row& r = entries[*at].row;
  if (r.digest_len != entry.digest_len ||
      !std::equal(r.digest.begin(), r.digest.begin() + r.digest_len, entry.digest.begin()))
    return false;
  if (r.size != st.size || r.inode != st.ino || r.mtime_ns != mtimeOf(st)) return false;
  // Too close to the cache's write: a same-size edit in the same tick
  // would look unchanged.
  return r.mtime_ns != INT64_MIN && written_ns - kTrustMarginNs >= r.mtime_ns;
}

void VStat::writeForPlan(int worktree, std::span<const PlanEntry> plan, std::string_view checkin,
                         std::span<const std::optional<io::Stat>> known) {
  if (checkin.empty() || checkin.size() > 65535) return;
  for (const PlanEntry& e : plan)
    if (e.carry) return;
  try {
    // The rows keep the plan's paths: only the status is gathered here.
    std::vector<Row> rows;
    rows.reserve(plan.size());
    ParentCache parents;
    for (size_t i = 0; i < plan.size(); ++i) {
      const PlanEntry& e = plan[i];
      if (e.path.size() >= 65536) return;
      Result<ExistingPath> st = (i < known.size() && known[i]) ? Result<ExistingPath>(known[i])
                                                               : statExistingCached(&parents, worktree, e.path);
      if (!st || !*st) return;
      Row row;
      row.inode = (*st)->ino;
      row.size = (*st)->size;
      row.mtime_ns = mtimeOf(**st);
      row.digest = e.digest;
      row.digest_len = e.digest_len;
      row.mode = e.mode;
      rows.push_back(row);
    }
    const std::string bytes = encodeRows(
        checkin, rows.size(), [&](size_t i) -> std::string_view { return plan[i].path; },
        [&](size_t i) -> const Row& { return rows[i]; });
    if (!repocache::ensureCacheDir(worktree)) return;
    auto dir = io::openDirBeneath(worktree, repocache::kCacheDir);
    if (!dir) return;
    (void)io::atomicReplace(dir->get(), std::string(kFile), bytes, repocache::memberMode(worktree), true);
  } catch (const std::bad_alloc&) {
    // The cache is disposable: without it the next scan compares contents.
  }
}

}  // namespace yot::update
