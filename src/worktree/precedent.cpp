/*
 * Remembers how conflicted texts were resolved, so that the same conflict in the same path can be
 * looked up again. An entry starts pending in `recordPending`, gains its bytes in `resolve`, and
 * only then is returned by `find`; all three meet on the hash that `key` makes of path and
 * conflicted text. The list runs from oldest to newest and lives in memory: `load` reads it from
 * one file under the root through `parse`, and changes last only once `store` writes them back
 * through `encode`.
 */
#include "worktree/precedent.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/bytes.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "base/sidecar.hpp"

namespace yot::precedent {

Key key(std::string_view path, std::string_view conflicted) {
  digest::Hasher h(digest::Algo::sha256);
  std::string len;
  // The path's length goes in first so that the split counts: without it, path "a" with text "bc"
  // and path "ab" with text "c" would hash the same.
  bytes::put64(len, path.size());
  h.update(len);
  h.update(path);
  h.update(conflicted);
  const std::string raw = h.finalRaw();
  Key k{};
  std::memcpy(k.data(), raw.data(), k.size());
  return k;
}

std::string idOf(const Key& k) {
  return digest::toHex(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

// ---- the list --------------------------------------------------------------------

const Entry* Precedents::find(const Key& k) const {
  // A pending entry has no resolution to offer, so it is passed over. The pointer leads into
  // `entries` and dies with the next call that adds or removes one.
  for (const Entry& e : entries)
    if (!e.pending && e.key == k) return &e;
  return nullptr;
}

// Fills only a pending entry; one already resolved keeps its bytes until `recordPending` starts it
// afresh.
bool Precedents::resolve(const Key& k, std::string_view bytes) {
  for (Entry& e : entries) {
    if (!e.pending || e.key != k) continue;
    e.resolved.assign(bytes);
    e.pending = false;
    return true;
  }
  return false;
}

bool Precedents::recordPending(std::string_view path, std::string_view conflicted) {
  // The file stores the path length in 16 bits and the text length in 32, so longer ones are
  // refused here and the casts in `encode` lose nothing.
  if (path.empty() || path.size() > UINT16_MAX || conflicted.size() > UINT32_MAX) return false;
  Entry e{std::string(path), std::string(conflicted), {}, key(path, conflicted), true};
  // Recording a conflict again discards its earlier entry, resolution included, and makes it the
  // newest.
  forget(e.key);
  entries.push_back(std::move(e));
  uint64_t total = 0;
  for (const Entry& x : entries) total += x.path.size() + x.conflicted.size() + x.resolved.size();
  size_t drop = 0;
  // Drops from the oldest end. The byte limit spares the last entry, so a new one stays even if it
  // alone exceeds it. With a limit of 100 and sizes 40, 30 and 50, the total 120 falls to 80 after
  // one drop.
  while (entries.size() - drop > kMaxEntries ||
         (entries.size() - drop > 1 && total > kMaxTotalBytes)) {
    const Entry& x = entries[drop++];
    total -= x.path.size() + x.conflicted.size() + x.resolved.size();
  }
  entries.erase(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(drop));
  return true;
}

bool Precedents::forget(const Key& k) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == k; });
  if (it == entries.end()) return false;
  entries.erase(it);
  return true;
}

size_t Precedents::forgetAll() {
  const size_t n = entries.size();
  entries.clear();
  return n;
}

size_t Precedents::forgetPending(std::span<const std::string_view> paths) {
  const size_t before = entries.size();
  // Resolved entries of these paths stay.
  std::erase_if(entries, [&](const Entry& e) {
    return e.pending && std::find(paths.begin(), paths.end(), e.path) != paths.end();
  });
  return before - entries.size();
}

// ---- the file -----------------------------------------------------------------------

std::string encode(const Precedents& list) {
  size_t total = kMinFile;
  for (const Entry& e : list.entries)
    total += 32 + 2 + e.path.size() + 4 + e.conflicted.size() + 4 + e.resolved.size() + 1;
  std::string out;
  out.reserve(total);
  sidecar::begin(out, kMagic, kVersion);
  // Must be zero, as `parse` rejects anything else; it sits at offset 9, the count at 11 and the
  // first entry at 15.
  bytes::put16(out, 0);
  bytes::put32(out, static_cast<uint32_t>(list.entries.size()));
  for (const Entry& e : list.entries) {
    out.append(reinterpret_cast<const char*>(e.key.data()), e.key.size());
    bytes::put16(out, static_cast<uint16_t>(e.path.size()));
    out += e.path;
    bytes::put32(out, static_cast<uint32_t>(e.conflicted.size()));
    out += e.conflicted;
    bytes::put32(out, static_cast<uint32_t>(e.resolved.size()));
    out += e.resolved;
    bytes::put8(out, e.pending ? 1 : 0);
  }
  sidecar::seal(out);
  return out;
}

std::optional<Precedents> parse(std::string_view bytes) {
  auto body = sidecar::open(bytes, kMagic, kVersion, kMinFile);
  if (!body) return std::nullopt;
  const std::string_view b = *body;
  if (bytes::get16(b, 9) != 0) return std::nullopt;
  const uint32_t count = bytes::get32(b, 11);
  // Checked before the count sizes the reservation below.
  if (count > kMaxEntries) return std::nullopt;
  size_t pos = 15;
  // Takes `n` bytes at the cursor, or nothing when fewer remain.
  auto take = [&](size_t n) -> std::optional<std::string_view> {
    // Compares with what remains, since `pos + n` could wrap round.
    if (b.size() - pos < n) return std::nullopt;
    std::string_view v = b.substr(pos, n);
    pos += n;
    return v;
  };
  auto number = [&](size_t width) -> std::optional<uint64_t> {
    auto v = take(width);
    if (!v) return std::nullopt;
    return bytes::loadLe(v->data(), width);
  };
  Precedents list;
  list.entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Entry e;
    // Each read runs only if the one before succeeded, so testing `pending` at the end covers them
    // all.
    auto k = take(32);
    auto plen = k ? number(2) : std::nullopt;
    auto path = plen ? take(*plen) : std::nullopt;
    auto clen = path ? number(4) : std::nullopt;
    auto conflicted = clen ? take(*clen) : std::nullopt;
    auto rlen = conflicted ? number(4) : std::nullopt;
    auto resolved = rlen ? take(*rlen) : std::nullopt;
    auto pending = resolved ? number(1) : std::nullopt;
    if (!pending || *pending > 1) return std::nullopt;
    std::memcpy(e.key.data(), k->data(), e.key.size());
    // One entry whose key does not match its own path and text rejects the whole list.
    if (key(*path, *conflicted) != e.key) return std::nullopt;
    e.path.assign(*path);
    e.conflicted.assign(*conflicted);
    e.resolved.assign(*resolved);
    e.pending = *pending == 1;
    list.entries.push_back(std::move(e));
  }
  if (pos != b.size()) return std::nullopt;
  return list;
}

Loaded load(int root) {
  auto bytes = io::readRegularAt(root, std::string(kFileName), kMaxFile);
  if (!bytes) {
    // No file yet is an ordinary empty list; other read failures and unparsable bytes also give an
    // empty list, but with the flag set.
    if (bytes.error().kind == io::ErrorKind::not_found) return {};
    if (bytes.error().code == ENOMEM) throw std::bad_alloc();
    return {{}, true};
  }
  auto list = parse(*bytes);
  if (!list) return {{}, true};
  return {std::move(*list), false};
}

Result<void> store(const Precedents& list, int root) {
  // An empty list is kept as no file, which `load` reads back as empty.
  if (list.entries.empty()) {
    (void)io::unlinkAt(root, std::string(kFileName));
    return {};
  }
  if (!io::atomicReplace(root, std::string(kFileName), encode(list))) return std::unexpected(Error::Storage);
  return {};
}

}  // namespace yot::precedent
