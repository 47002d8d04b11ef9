// Errors, descriptors and their operations, locks, and the injected faults
// that every call changing the file system counts towards.
#include "base/io.hpp"
#include "base/io_internal.hpp"

#include <atomic>
#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yot::io {

// Translates errno into the module's errors, and wraps descriptors with their reads, writes,
// syncs, status and locks. The calls here that change a file first ask `mutationFails`, which
// counts them and sets errno when an injected fault is due, so such a fault returns through the
// same `fail()` as a real one. The fault's settings are process-wide atomics shared by every
// thread. Reads, writes and locks start again when a signal interrupts them.
Error fromErrno(int e) {
  ErrorKind k = ErrorKind::other;
  switch (e) {
    case EACCES:
    case EPERM: k = ErrorKind::permission_denied; break;
    case ENOSPC:
    case EDQUOT: k = ErrorKind::no_space; break;
    case ENOENT: k = ErrorKind::not_found; break;
    case EROFS: k = ErrorKind::read_only; break;
    case EEXIST:
    case ENOTEMPTY: k = ErrorKind::exists; break;
    case ENOTDIR: k = ErrorKind::not_directory; break;
    case EISDIR: k = ErrorKind::is_directory; break;
    case ELOOP: k = ErrorKind::symlink; break;
    // EAGAIN has the same value on Linux, so this case covers both names.
    case EWOULDBLOCK: k = ErrorKind::would_block; break;
    case EINTR: k = ErrorKind::interrupted; break;
    case ENAMETOOLONG: k = ErrorKind::name_too_long; break;
    case EFBIG: k = ErrorKind::too_large; break;
    default: break;
  }
  return Error{k, e};
}

std::string_view phrase(const Error& e) {
  // A quota is a full disk as far as what to do next goes, but the user
  // must know which limit it was.
  if (e.code == EDQUOT) return "disk quota exceeded";
  switch (e.kind) {
    case ErrorKind::permission_denied: return "permission denied";
    case ErrorKind::no_space: return "no space left on device";
    case ErrorKind::not_found: return "no such file or directory";
    case ErrorKind::read_only: return "read-only file system";
    case ErrorKind::name_too_long: return "file name too long";
    case ErrorKind::not_regular: return "not a regular file";
    case ErrorKind::too_large: return "file too large";
    default: return "input/output error";
  }
}

namespace {
std::atomic<uint64_t> g_mutations{0};
std::atomic<uint64_t> g_fail_at{0};
std::atomic<bool> g_fail_sticky{false};
std::atomic<int> g_fail_errno{EIO};
}  // namespace

bool mutationFails() {
  // `fetch_add` gives the old count, so `n` numbers this call from 1. With `at` = 3, calls 1 and 2
  // pass and call 3 fails; from call 4 on, failure depends on the sticky flag.
  const uint64_t n = g_mutations.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint64_t at = g_fail_at.load(std::memory_order_relaxed);
  // Zero means that no fault is armed; the call has been counted all the same.
  if (at == 0) return false;
  if (n == at || (n > at && g_fail_sticky.load(std::memory_order_relaxed))) {
    errno = g_fail_errno.load(std::memory_order_relaxed);
    return true;
  }
  return false;
}

void injectMutationFault(uint64_t at, bool sticky, int error) {
  // Numbering restarts here, so `at` counts from this call on. The four stores are separate and
  // relaxed: arm a fault while no other thread is changing files, or that thread may see old and
  // new settings mixed.
  g_mutations.store(0, std::memory_order_relaxed);
  g_fail_errno.store(error, std::memory_order_relaxed);
  g_fail_sticky.store(sticky, std::memory_order_relaxed);
  g_fail_at.store(at, std::memory_order_relaxed);
}

uint64_t mutationCount() { return g_mutations.load(std::memory_order_relaxed); }

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // Leaves the source at -1, so that its destructor does not close the descriptor taken over.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> Fd::close() {
  if (fd_ < 0) return {};
  // Given up before the close, whatever its outcome: the number may soon belong to another open
  // file, which the destructor must not close.
  int fd = std::exchange(fd_, -1);
  // Linux has released the descriptor even when close reports EINTR, so that counts as success and
  // is not retried.
  if (::close(fd) != 0 && errno != EINTR) return fail();
  return {};
}

bool Stat::isRegular() const { return S_ISREG(mode); }
bool Stat::isDirectory() const { return S_ISDIR(mode); }
bool Stat::isSymlink() const { return S_ISLNK(mode); }
bool Stat::isExecutable() const { return S_ISREG(mode) && (mode & 0111) != 0; }

Stat toStat(const struct stat& st) {
  Stat s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.mode = st.st_mode;
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtime_sec = st.st_mtim.tv_sec;
  s.mtime_nsec = st.st_mtim.tv_nsec;
  s.ctime_sec = st.st_ctim.tv_sec;
  s.ctime_nsec = st.st_ctim.tv_nsec;
  s.uid = st.st_uid;
  return s;
}

Result<size_t> read(int fd, std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail();
  }
}

// Unlike `read`, goes on until the buffer is full, so a result shorter than the buffer means the
// end of the file. The descriptor's own offset does not move.
Result<size_t> pread(int fd, std::span<char> buf, uint64_t off) {
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(off + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<void> writeAll(int fd, std::string_view bytes) {
  // One call counts as one change, however many writes it takes and even with no bytes. When a
  // later write fails, the bytes before it stay written.
  if (mutationFails()) return fail();
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> pwriteAll(int fd, std::string_view bytes, uint64_t off) {
  if (mutationFails()) return fail();
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(off));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    off += static_cast<uint64_t>(n);
  }
  return {};
}

Result<std::string> readToEnd(int fd, uint64_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = read(fd, buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    // Tested before appending, so `out` stays within the limit. With a limit of 10, ten bytes pass
    // and an eleventh gives `too_large`.
    if (out.size() + *n > limit) return std::unexpected(fromErrno(EFBIG));
    out.append(buf, *n);
  }
  return out;
}

Result<void> fsync(int fd) {
  if (mutationFails()) return fail();
  if (::fsync(fd) != 0) return fail();
  return {};
}

Result<void> truncate(int fd, uint64_t size) {
  if (mutationFails()) return fail();
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail();
  return {};
}

Result<Stat> fstat(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail();
  return toStat(st);
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

Result<void> lock(int fd, LockMode mode) {
  int op = mode == LockMode::shared_wait ? LOCK_SH : LOCK_EX;
  // Just this mode refuses to wait: a lock held elsewhere gives EWOULDBLOCK, thus `would_block`.
  // The other modes block until they get the lock.
  if (mode == LockMode::exclusive_try) op |= LOCK_NB;
  for (;;) {
    if (::flock(fd, op) == 0) return {};
    if (errno != EINTR) return fail();
  }
}

Result<void> unlock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_UN) == 0) return {};
    if (errno != EINTR) return fail();
  }
}

}  // namespace yot::io
