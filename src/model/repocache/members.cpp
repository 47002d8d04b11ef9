#include <new>

#include "base/io.hpp"
#include "model/fileindex.hpp"
#include "model/repocache.hpp"

namespace yot::repocache {

bool ensureCacheDir(int dir) {
  const std::string name(kCacheDir);
  auto st = io::statAt(dir, name, false);
  if (st && st->isDirectory()) return true;
  if (st) {
    if (!st->isRegular()) return false;
    if (!io::unlinkAt(dir, name)) return false;
  } else if (st.error().kind != io::ErrorKind::not_found) {
    return false;
  }
  auto mk = io::mkdirAt(dir, name, 0777);
  if (mk) return true;
  // Another command may have made it in the meantime.
  auto again = io::statAt(dir, name, false);
  return again && again->isDirectory();
}

uint32_t memberMode(int dir) {
  // Members carry what the store holds (the user table's password hashes
  // among it): nobody may read them who may not read the store.
  auto st = io::statAt(dir, ".yot", true);
  return st && st->isRegular() ? (st->mode & 0777) : 0600;
}

void storeMember(int dir, std::string_view name, std::string_view bytes, bool sync) {
  if (!ensureCacheDir(dir)) return;
  // A derived member checks itself, so one that a crash leaves short or
  // damaged is only rebuilt: the rename alone, which keeps readers from
  // seeing it half-written, is enough without the two syncs.
  (void)io::atomicReplace(dir, std::string(kCacheDir) + "/" + std::string(name), bytes,
                          memberMode(dir), sync, true);
}

void storeMemberWith(int dir, std::string_view name, const io::ReplaceWriter& write) {
  if (!ensureCacheDir(dir)) return;
  // Derived, so not synced (as `storeMember`).
  io::ReplaceOps ops;
  (void)io::atomicReplace(dir, std::string(kCacheDir) + "/" + std::string(name), write,
                          io::ReplaceOptions{memberMode(dir), false, true, {}}, ops);
}

namespace {

// A member opened to be read: a regular file reached through no link, and
// its status as it stood at the open.
struct OpenedMember {
  io::Fd fd;
  io::Stat st;
};

std::optional<OpenedMember> openMember(int dir, std::string_view name) {
  auto fd = io::openRegularAt(dir, std::string(kCacheDir) + "/" + std::string(name),
                              io::read_only | io::no_follow);
  if (!fd) return std::nullopt;
  auto st = io::fstat(fd->get());
  if (!st || !st->isRegular()) return std::nullopt;
  return OpenedMember{std::move(*fd), *st};
}

}  // namespace

std::optional<std::string> tryLoadMember(int dir, std::string_view name, uint64_t max) {
  auto m = openMember(dir, name);
  if (!m || m->st.size > max) return std::nullopt;
  try {
    // Read straight into a buffer of the file's size: the read fills it,
    // so it is not cleared first.
    std::string buf;
    const auto want = static_cast<size_t>(m->st.size);
    buf.resize_and_overwrite(want, [want](char*, size_t) { return want; });
    auto n = io::pread(m->fd.get(), buf, 0);
    if (!n || *n != buf.size()) return std::nullopt;
    return buf;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool changeSettled(const io::Stat& st, io::Timespec before) {
  // A change is stamped with the kernel's coarse clock, up to a tick
  // (10 ms at the slowest) behind the real time, then cut down to the file
  // system's granularity: well under a tenth of a second where times carry
  // fractions, up to two seconds where they do not.
  const int64_t margin_ns = st.ctime_nsec != 0 ? 100'000'000 : 3'000'000'000;
  const __int128 changed = static_cast<__int128>(st.ctime_sec) * 1'000'000'000 + st.ctime_nsec;
  const __int128 looked = static_cast<__int128>(before.sec) * 1'000'000'000 + before.nsec;
  return changed + margin_ns <= looked;
}

std::optional<io::Mapping> tryMapMember(int dir, std::string_view name, uint64_t max,
                                        std::optional<io::Stat>* settled) {
  // The clock is read before the file's status: a change after that
  // status then lies after this reading too.
  const io::Timespec before = settled ? io::realtime() : io::Timespec{};
  auto m = openMember(dir, name);
  if (!m || m->st.size > max) return std::nullopt;
  auto map = io::mapReadOnly(m->fd.get(), m->st.size);
  if (!map) return std::nullopt;
  if (settled && changeSettled(m->st, before)) *settled = m->st;
  return std::move(*map);
}

std::optional<LoadedMember> tryLoadMemberForAppend(
    int dir, std::string_view name, size_t head,
    const std::function<std::optional<uint64_t>(std::string_view)>& baseLength) {
  auto m = openMember(dir, name);
  if (!m || m->st.size < head) return std::nullopt;
  try {
    std::string first(head, '\0');
    auto got = io::pread(m->fd.get(), first, 0);
    if (!got || *got != head) return std::nullopt;
    const auto base_len = baseLength(first);
    if (!base_len || *base_len < head || *base_len > m->st.size) return std::nullopt;
    // The base is mapped rather than copied: an append cuts off only what
    // lies past the valid segments, never the base, and a rewrite replaces
    // the file, so its bytes stay while mapped. What follows it may be cut
    // and is read.
    auto map = io::mapReadOnly(m->fd.get(), *base_len);
    if (!map) return std::nullopt;
    LoadedMember out;
    out.base = std::move(*map);
    const auto want = static_cast<size_t>(m->st.size - *base_len);
    out.rest.resize_and_overwrite(want, [want](char*, size_t) { return want; });
    auto n = io::pread(m->fd.get(), out.rest, *base_len);
    if (!n || *n != out.rest.size()) return std::nullopt;
    out.dev = m->st.dev;
    out.ino = m->st.ino;
    out.size = m->st.size;
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<LoadedMember> tryLoadFileIndexForAppend(int dir) {
  return tryLoadMemberForAppend(dir, "finfo", fileindex::kHeadBytes, fileindex::baseLength);
}

bool appendMember(int dir, std::string_view name, uint64_t dev, uint64_t ino, uint64_t size, uint64_t at,
                  std::string_view bytes) {
  if (at > size) return false;
  auto fd = io::openRegularAt(dir, std::string(kCacheDir) + "/" + std::string(name), io::write_only | io::no_follow);
  if (!fd) return false;
  if (!io::lock(fd->get(), io::LockMode::exclusive_try)) return false;
  // Under the lock the file must be the one that was read and as long as
  // it was: then the bytes up to `at` are still those that were read.
  auto st = io::fstat(fd->get());
  if (!st || st->dev != dev || st->ino != ino || st->size != size) return false;
  if (st->size > at && !io::truncate(fd->get(), at)) return false;
  return io::pwriteAll(fd->get(), bytes, at).has_value();
}

}  // namespace yot::repocache
