// Opening the store file itself: readers without a lock, appenders under
// the exclusive store lock, checked against a generation swap.
#include "store/logstore.hpp"

namespace yot::logstore {
namespace {

// A rewrite swaps generations rarely; a path that keeps changing under the
// lock this often means something else is wrong.
constexpr int kMaxLockRetries = 64;

std::expected<StoreFile, io::Error> wrap(io::Fd fd) {
  auto st = io::fstat(fd.get());
  if (!st) return std::unexpected(st.error());
  StoreFile f;
  f.storage = storage::FileStorage(fd.get(), st->size);
  f.fd = std::move(fd);
  return f;
}

}  // namespace

std::expected<StoreFile, io::Error> openStoreFileAppend(int dir, const std::string& name,
                                                        bool create) {
  for (int attempt = 0;; ++attempt) {
    uint32_t flags = io::read_write | (create ? io::create : 0u);
    // Owner-only: the store keeps the saved login's secret and the user
    // table's password hashes.
    // Non-blocking and regular only: a FIFO or device in the store's place
    // is refused at once.
    auto fd = io::openRegularAt(dir, name, flags, 0600);
    if (!fd) return std::unexpected(fd.error());
    if (auto l = io::lock(fd->get(), io::LockMode::exclusive_wait); !l)
      return std::unexpected(l.error());
    // The lock is on the file we opened; a rewrite may have renamed a new
    // generation over the name while we waited. Appending to the old one
    // would lose the frames, so follow the name.
    auto held = io::fstat(fd->get());
    if (!held) return std::unexpected(held.error());
    auto named = io::statAt(dir, name, true);
    if (named && named->dev == held->dev && named->ino == held->ino) return wrap(std::move(*fd));
    if (!named && named.error().kind != io::ErrorKind::not_found) return std::unexpected(named.error());
    if (attempt + 1 >= kMaxLockRetries) return std::unexpected(io::Error{io::ErrorKind::other, 0});
  }
}

std::expected<StoreFile, io::Error> openStoreFileRead(int dir, const std::string& name) {
  auto fd = io::openRegularAt(dir, name, io::read_only);
  if (!fd) return std::unexpected(fd.error());
  return wrap(std::move(*fd));
}

}  // namespace yot::logstore
