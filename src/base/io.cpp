/*
 * Wraps the Linux calls for files, directories, child processes, clocks, randomness and memory
 * mappings, and turns errno into an Error carried by a Result. Operations that change the file
 * system first pass through mutationFails, whose process-wide counter lets a chosen one fail.
 * Paths beneath a root are resolved without following links, by one openat2 call where the kernel
 * accepts it and otherwise by opening one component after another. atomicReplace builds on the
 * file operations to write a temporary beside its target and rename it into place. Open
 * descriptors travel in Fd, which closes them when it is destroyed.
 */
#include "base/io.hpp"

#include "base/digest.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace yot::io {

// Several numbers can share a kind, and unlisted ones become `other`. The number itself is kept in
// the Error, so that callers can still tell cases the kinds do not, as openRegularAt does with
// ENXIO and syncDir with EINVAL.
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
    case EWOULDBLOCK: k = ErrorKind::would_block; break;
    case EINTR: k = ErrorKind::interrupted; break;
    case ENAMETOOLONG: k = ErrorKind::name_too_long; break;
    case EFBIG: k = ErrorKind::too_large; break;
    default: break;
  }
  return Error{k, e};
}

// Kinds without a phrase of their own, such as `exists` or `would_block`, read as a plain
// input/output error.
std::string_view phrase(const Error& e) {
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

// Reads errno, so it has to run before any other call can change it. In a return statement that
// holds even with an Fd in scope: the value is built before the locals are destroyed and their
// descriptors closed.
static std::unexpected<Error> fail() { return std::unexpected(fromErrno(errno)); }

namespace {
std::atomic<uint64_t> g_mutations{0};
// The number, counted from 1, of the mutation that is to fail; 0 means that none is.
std::atomic<uint64_t> g_fail_at{0};
std::atomic<bool> g_fail_sticky{false};
}  // namespace

// Counts one call that changes the file system; true (with errno EIO) when
// the injected fault is due.
static bool mutationFails() {
  // fetch_add returns the count before this call, so adding one numbers the calls from 1. With
  // `at` 3, calls 1 and 2 go through and call 3 fails; calls 4 and later fail too only when the
  // fault is sticky.
  const uint64_t n = g_mutations.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint64_t at = g_fail_at.load(std::memory_order_relaxed);
  if (at == 0) return false;
  if (n == at || (n > at && g_fail_sticky.load(std::memory_order_relaxed))) {
    errno = EIO;
    return true;
  }
  return false;
}

// Counting restarts here, so `at` is relative to this call: 1 makes the very next mutation fail.
// With 0 nothing fails, but mutations are still counted for mutationCount.
void injectMutationFault(uint64_t at, bool sticky) {
  g_mutations.store(0, std::memory_order_relaxed);
  g_fail_sticky.store(sticky, std::memory_order_relaxed);
  g_fail_at.store(at, std::memory_order_relaxed);
}

uint64_t mutationCount() { return g_mutations.load(std::memory_order_relaxed); }

// The descriptor held so far is closed and the outcome of that close is dropped; a caller that
// needs to hear of it calls close() first. The self-assignment test keeps an Fd from closing the
// descriptor it is about to keep.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> Fd::close() {
  if (fd_ < 0) return {};
  // The member is cleared before the close, so the destructor cannot close the same number again,
  // whatever the outcome. Linux releases the descriptor even when close reports EINTR, so that
  // counts as success and is not retried: the number may already belong to another file.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return fail();
  return {};
}

bool Stat::isRegular() const { return S_ISREG(mode); }
bool Stat::isDirectory() const { return S_ISDIR(mode); }
bool Stat::isSymlink() const { return S_ISLNK(mode); }
bool Stat::isExecutable() const { return S_ISREG(mode) && (mode & 0111) != 0; }

static Stat toStat(const struct stat& st) {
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

// Makes one successful read, which may return less than the buffer holds; 0 means the end of the
// file when the buffer is not empty. Only an interrupted call is repeated.
Result<size_t> read(int fd, std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail();
  }
}

// Unlike read, this goes on until the buffer is full or the file ends, so a count below the
// buffer's size means that the end was reached. The descriptor's own position does not move.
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
  // One call counts as one mutation, however many writes it takes and even when `bytes` is empty.
  // A real failure partway leaves the bytes written before it in the file.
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
    // The text and the offset advance together, so that a short write is continued exactly where
    // it stopped.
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
    // Tested before the append, so the result never grows past `limit`, while exactly `limit`
    // bytes are accepted. With a limit of 100000 and two full reads of 65536, the first is kept
    // and the second fails, since 131072 is too much.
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
  // With LOCK_NB a lock held elsewhere is reported at once as EWOULDBLOCK, which fromErrno turns
  // into `would_block`. The other modes wait, and start waiting again after a signal.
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

namespace {

// The open(2) flags of ours, close-on-exec always.
int posixOpenFlags(uint32_t flags) {
  int f = O_CLOEXEC;
  // read_write is tested first and wins over write_only; with neither bit the file is opened for
  // reading.
  if (flags & read_write)
    f |= O_RDWR;
  else if (flags & write_only)
    f |= O_WRONLY;
  else
    f |= O_RDONLY;
  if (flags & create) f |= O_CREAT;
  if (flags & exclusive) f |= O_EXCL;
  if (flags & truncate_) f |= O_TRUNC;
  if (flags & append) f |= O_APPEND;
  if (flags & directory) f |= O_DIRECTORY;
  if (flags & no_follow) f |= O_NOFOLLOW;
  if (flags & non_block) f |= O_NONBLOCK;
  return f;
}

}  // namespace

Result<Fd> openAt(int dir, const std::string& name, uint32_t flags, uint32_t mode) {
  const int f = posixOpenFlags(flags);
  // Only an open that may create or empty a file counts as a mutation. The count is taken outside
  // the loop, so that a retry after a signal is not counted twice.
  if ((flags & (create | truncate_)) && mutationFails()) return fail();
  for (;;) {
    int fd = ::openat(dir, name.c_str(), f, static_cast<mode_t>(mode));
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return fail();
  }
}

// Opens without blocking, because a FIFO with no writer would otherwise hold up a reading open.
// The type is then checked on the descriptor rather than the name, so the file that was checked is
// the one that is returned.
Result<Fd> openRegularAt(int dir, const std::string& name, uint32_t flags, uint32_t mode) {
  auto fd = openAt(dir, name, flags | non_block, mode);
  if (!fd) {
    // A write-only open of a FIFO without a reader.
    if (fd.error().code == ENXIO) return std::unexpected(Error{ErrorKind::not_regular, ENXIO});
    return fd;
  }
  auto st = fstat(fd->get());
  if (!st) return std::unexpected(st.error());
  if (!st->isRegular()) return std::unexpected(Error{ErrorKind::not_regular, EINVAL});
  // F_SETFL replaces the status flags as a whole, so they are read first to keep others such as
  // O_APPEND. Non-blocking mode is cleared even when the caller passed non_block.
  int fl = ::fcntl(fd->get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd->get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return fail();
  return fd;
}

Result<Stat> statAt(int dir, const std::string& name, bool follow) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return fail();
  return toStat(st);
}

Result<void> mkdirAt(int dir, const std::string& name, uint32_t mode) {
  if (mutationFails()) return fail();
  if (::mkdirat(dir, name.c_str(), static_cast<mode_t>(mode)) != 0) return fail();
  return {};
}

Result<void> unlinkAt(int dir, const std::string& name) {
  if (mutationFails()) return fail();
  if (::unlinkat(dir, name.c_str(), 0) != 0) return fail();
  return {};
}

Result<void> rmdirAt(int dir, const std::string& name) {
  if (mutationFails()) return fail();
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return fail();
  return {};
}

Result<void> renameAt(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (mutationFails()) return fail();
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return fail();
  return {};
}

Result<void> renameNoReplace(int from_dir, const std::string& from, int to_dir,
                             const std::string& to) {
  if (mutationFails()) return fail();
  // The kernel checks for an existing target and renames in one step, so no other process can
  // create the target in between. A target that exists is reported as `exists`.
  if (::syscall(SYS_renameat2, from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) != 0)
    return fail();
  return {};
}

Result<std::string> readlinkAt(int dir, const std::string& name) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) return fail();
    // readlinkat cuts a long target short without saying so, so a completely filled buffer is
    // taken as possibly cut. A target of 255 bytes is returned at once; one of 256 is read again
    // into 512 bytes.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

Result<void> symlinkAt(const std::string& target, int dir, const std::string& name) {
  if (mutationFails()) return fail();
  if (::symlinkat(target.c_str(), dir, name.c_str()) != 0) return fail();
  return {};
}

Result<void> chmodFd(int fd, uint32_t mode) {
  if (mutationFails()) return fail();
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail();
  return {};
}

namespace {

// Reads every entry of `dir_fd` but "." and "..", through a duplicate of
// the descriptor (so that the caller's stays open and unmoved), handing
// each name and its d_type to `each`.
template <typename Each>
Result<void> readEntries(int dir_fd, Each each) {
  int dup = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return fail();
  // On success the stream owns `dup`, and closedir closes it. On failure it is still ours to
  // close, with errno saved first.
  DIR* d = ::fdopendir(dup);
  if (!d) {
    int e = errno;
    ::close(dup);
    return std::unexpected(fromErrno(e));
  }
  ::rewinddir(d);
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // therefore cleared before each read, which also discards anything `each` left in it.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") each(n, e->d_type);
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) return std::unexpected(fromErrno(e));
  return {};
}

}  // namespace

Result<std::vector<std::string>> listDir(int dir_fd) {
  std::vector<std::string> names;
  auto r = readEntries(dir_fd, [&](std::string_view n, unsigned char) { names.emplace_back(n); });
  if (!r) return std::unexpected(r.error());
  return names;
}

Result<std::vector<DirEntry>> listDirTyped(int dir_fd) {
  std::vector<DirEntry> out;
  // Set when some entry came without a type, so that a file system that reports types costs no
  // stat calls at all.
  bool unknown = false;
  auto r = readEntries(dir_fd, [&](std::string_view n, unsigned char type) {
    EntryKind k = EntryKind::other;
    switch (type) {
      case DT_REG: k = EntryKind::regular; break;
      case DT_DIR: k = EntryKind::directory; break;
      case DT_LNK: k = EntryKind::symlink; break;
      case DT_UNKNOWN: k = EntryKind::unknown; unknown = true; break;
      default: break;
    }
    out.push_back(DirEntry{std::string(n), k});
  });
  if (!r) return std::unexpected(r.error());
  // Where the file system does not say, the entry itself is asked, without
  // following it.
  if (unknown) {
    for (DirEntry& e : out) {
      if (e.kind != EntryKind::unknown) continue;
      auto st = statAt(dir_fd, e.name, false);
      if (!st) return std::unexpected(st.error());
      e.kind = st->isRegular()     ? EntryKind::regular
               : st->isDirectory() ? EntryKind::directory
               : st->isSymlink()   ? EntryKind::symlink
                                   : EntryKind::other;
    }
  }
  return out;
}

// Removes a file, a link or a whole directory. A name that is already gone counts as removed, so
// that another process deleting the same tree does no harm. A link is unlinked itself and what it
// points to is left alone.
Result<void> removeTreeAt(int dir, const std::string& name) {
  auto st = statAt(dir, name, false);
  if (!st) {
    if (st.error().kind == ErrorKind::not_found) return {};
    return std::unexpected(st.error());
  }
  if (!st->isDirectory()) {
    auto r = unlinkAt(dir, name);
    if (!r && r.error().kind != ErrorKind::not_found) return r;
    return {};
  }
  // If the name was replaced by a link after the stat above, no_follow makes this open fail
  // instead of emptying the directory the link leads to.
  auto sub = openAt(dir, name, directory | no_follow);
  if (!sub) return std::unexpected(sub.error());
  // The names are collected in full before anything is removed, so the directory does not change
  // while it is being read. Each level of the recursion keeps its own descriptor open and removes
  // its entries relative to it.
  auto names = listDir(sub->get());
  if (!names) return std::unexpected(names.error());
  for (const auto& n : *names) {
    auto r = removeTreeAt(sub->get(), n);
    if (!r) return r;
  }
  auto r = rmdirAt(dir, name);
  if (!r && r.error().kind != ErrorKind::not_found) return r;
  return {};
}

Result<std::string> readFileAt(int dir, const std::string& name, uint64_t limit, bool follow) {
  auto fd = openRegularAt(dir, name, follow ? read_only : static_cast<uint32_t>(no_follow));
  if (!fd) return std::unexpected(fd.error());
  auto st = fstat(fd->get());
  if (!st) return std::unexpected(st.error());
  if (st->size > limit) return std::unexpected(fromErrno(EFBIG));
  // Read straight into a buffer of the size the file has now; a file that
  // grows meanwhile is read on to its end, still within `limit`.
  std::string out;
  // (The size is returned as asked: this library may offer a longer buffer.)
  const auto want = static_cast<size_t>(st->size);
  // Sets the length without first filling the buffer with zeros that the reads would only
  // overwrite.
  out.resize_and_overwrite(want, [want](char*, size_t) { return want; });
  size_t have = 0;
  for (;;) {
    // A full buffer does not prove that the file has ended, so a small stack buffer looks for
    // more. For a file of 10 bytes the first read can fill the string and the probe then returns
    // 0. A file that reports size 0 but has contents, as many under /proc do, is read entirely
    // through this branch.
    if (have == out.size()) {
      char probe[4096];
      auto n = read(fd->get(), probe);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      if (have + *n > limit) return std::unexpected(fromErrno(EFBIG));
      out.append(probe, *n);
      have += *n;
      continue;
    }
    auto n = read(fd->get(), std::span<char>(out.data() + have, out.size() - have));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    have += *n;
  }
  // The file may have shrunk since its size was taken; the part of the buffer that no read filled
  // is cut off.
  out.resize(have);
  return out;
}

namespace {

// Beneath the root no link is followed, whatever the caller asked.
int openFlagsOf(uint32_t flags) { return posixOpenFlags(flags | no_follow); }

// 0: not known yet, 1: openat2 works, 2: refused here (old kernel or a
// sandbox that filters it).
std::atomic<int> g_openat2_state{0};
// Set by forceComponentWalk; while it is true tryOpenat2 declines, and its callers walk the
// components themselves.
std::atomic<bool> g_force_walk{false};

// The path without empty and "." components, or nothing when it holds a
// ".." or a NUL byte. Resolving the cleaned path with openat2 then means what the
// component walk means.
std::optional<std::string> cleanRelative(std::string_view rel) {
  // A NUL byte would end the name the kernel sees: "a\0b" would reach "a".
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(rel.size());
  size_t start = 0;
  // The bound includes the end, where a trailing slash leaves one last empty component to skip.
  // "a//./b/" becomes "a/b", "/a" becomes "a", and both "" and "." become the empty path, which
  // the callers treat separately.
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string_view comp = rel.substr(start, slash - start);
    start = slash + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") return std::nullopt;
    if (!out.empty()) out.push_back('/');
    out += comp;
  }
  return out;
}

// One openat2 beneath `root`; nothing when the kernel refuses the call
// itself, so that the caller walks instead.
std::optional<Result<Fd>> tryOpenat2(int root, const std::string& rel, int oflags, uint32_t mode) {
  if (g_force_walk.load(std::memory_order_relaxed)) return std::nullopt;
  if (g_openat2_state.load(std::memory_order_relaxed) == 2) return std::nullopt;
  struct open_how how {};
  how.flags = static_cast<uint64_t>(oflags);
  // openat2 is stricter than openat: it refuses a mode given without O_CREAT and any mode bits
  // outside 07777, so both are removed here.
  how.mode = (oflags & O_CREAT) ? (mode & 07777) : 0;
  // Resolution may not leave `root`, and a link at any component makes the call fail rather than
  // being followed.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // The injected fault is returned as a result, not as "nothing": otherwise the caller would go on
  // to the walk and the open could succeed there.
  if ((oflags & (O_CREAT | O_TRUNC)) && mutationFails()) return Result<Fd>(std::unexpected(fromErrno(EIO)));
  for (;;) {
    long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    if (fd >= 0) {
      g_openat2_state.store(1, std::memory_order_relaxed);
      return Result<Fd>(Fd(static_cast<int>(fd)));
    }
    int e = errno;
    // The kernel can answer EAGAIN when a rename or mount elsewhere races with the resolution, so
    // that is retried like an interruption.
    if (e == EINTR || e == EAGAIN) continue;
    // EPERM and E2BIG are ambiguous. Until openat2 has succeeded once they are taken as a refusal
    // of the call itself, and later calls skip it; after a success they are an answer about this
    // path and go to the caller.
    if (e == ENOSYS || ((e == EPERM || e == E2BIG) && g_openat2_state.load() != 1)) {
      g_openat2_state.store(2, std::memory_order_relaxed);
      return std::nullopt;
    }
    return Result<Fd>(std::unexpected(fromErrno(e)));
  }
}

// Why opening `comp` in `at` as a directory failed: a link and any other
// non-directory are told apart, since O_NOFOLLOW | O_DIRECTORY reports
// either as ELOOP or ENOTDIR.
Error dirOpenError(int at, const std::string& comp, Error e) {
  // Only the kind is corrected, and the original error number stays. When the stat fails as well,
  // the kind found first is kept.
  if (e.kind == ErrorKind::not_directory || e.kind == ErrorKind::symlink) {
    auto st = statAt(at, comp, false);
    if (st) e.kind = st->isSymlink() ? ErrorKind::symlink : ErrorKind::not_directory;
  }
  return e;
}

// Opens each component relative to the descriptor of the one before, never through a link, and
// returns a descriptor the caller owns. Empty and "." components are skipped and ".." is refused,
// as in cleanRelative.
Result<Fd> walkDirs(int root, std::string_view rel, bool create, uint32_t mode,
                    const std::function<void(size_t)>& on_created) {
  Fd cur;
  size_t start = 0;
  while (start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    const std::string comp(rel.substr(start, slash - start));
    // Where this component ends in `rel`, so that on_created can name the directory as a prefix:
    // for "a/b/c", creating b reports 3, the length of "a/b".
    const size_t end = slash;
    start = slash + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") return std::unexpected(Error{ErrorKind::other, EINVAL});
    const int at = cur.valid() ? cur.get() : root;
    auto next = openAt(at, comp, read_only | directory | no_follow);
    if (!next && create && next.error().kind == ErrorKind::not_found) {
      auto mk = mkdirAt(at, comp, mode);
      // When another process made the directory first, mkdirAt reports `exists`. That is accepted
      // without calling on_created, and the open below decides whether the name really is a
      // directory.
      if (mk) {
        if (on_created) on_created(end);
      } else if (mk.error().kind != ErrorKind::exists) {
        return std::unexpected(mk.error());
      }
      next = openAt(at, comp, read_only | directory | no_follow);
    }
    if (!next) return std::unexpected(dirOpenError(at, comp, next.error()));
    // Moving into `cur` closes the previous directory, which was needed only to open this one, so
    // a deep path does not pile up descriptors.
    cur = std::move(*next);
  }
  // No component was opened, as with "" or ".": the result is the root itself, duplicated so that
  // closing the result leaves the caller's descriptor open.
  if (!cur.valid()) {
    int d = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (d < 0) return fail();
    cur = Fd(d);
  }
  return cur;
}

}  // namespace

void forceComponentWalk(bool on) { g_force_walk.store(on, std::memory_order_relaxed); }

Result<Fd> openDirBeneath(int root, std::string_view rel, bool create, uint32_t mode,
                          const std::function<void(size_t)>& on_created) {
  // The cleaned path serves the checks and openat2 only. The walk at the end gets `rel` as it was
  // passed, so that the offsets handed to on_created fit the caller's own string.
  auto clean = cleanRelative(rel);
  if (!clean) return std::unexpected(Error{ErrorKind::other, EINVAL});
  if (!clean->empty()) {
    // One step when the whole way exists; creation walks, since it must make
    // and report each missing directory in turn.
    auto quick = tryOpenat2(root, *clean, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (quick) {
      if (*quick) return std::move(**quick);
      const Error e = quick->error();
      // Three failures lead on to the walk: a missing directory when creation was asked for, a
      // non-directory and a link. Any other error is final.
      if (!(create && e.kind == ErrorKind::not_found) && e.kind != ErrorKind::not_directory &&
          e.kind != ErrorKind::symlink)
        return std::unexpected(e);
      // A link or a non-directory on the way: the walk tells which.
    }
  }
  return walkDirs(root, rel, create, mode, on_created);
}

// Opens a file beneath `root` without following a link anywhere on the way. A path that cleans to
// nothing is refused, since it would name the root itself.
Result<Fd> openBeneath(int root, std::string_view rel, uint32_t flags, uint32_t mode) {
  auto clean = cleanRelative(rel);
  if (!clean || clean->empty()) return std::unexpected(Error{ErrorKind::other, EINVAL});
  const int oflags = openFlagsOf(flags);
  if (auto quick = tryOpenat2(root, *clean, oflags, mode)) {
    // A success is final, and so is a failure of any other kind. The two kinds named here are
    // tried again below, because walkDirs can tell a link on the way from another non-directory.
    if (*quick || (quick->error().kind != ErrorKind::not_directory &&
                   quick->error().kind != ErrorKind::symlink))
      return std::move(*quick);
  }
  // Split off the last component, open its directory without links, then
  // open the name itself without following a final link.
  const size_t slash = clean->rfind('/');
  Fd parent;
  int at = root;
  std::string leaf = *clean;
  // For "a/b/c" the walk opens "a/b" and the leaf is "c"; a path without a slash is opened
  // directly in `root`. `parent` has to stay alive until the final open, since `at` is only its
  // number.
  if (slash != std::string::npos) {
    auto dir = walkDirs(root, std::string_view(*clean).substr(0, slash), false, 0, {});
    if (!dir) return std::unexpected(dir.error());
    parent = std::move(*dir);
    at = parent.get();
    leaf = clean->substr(slash + 1);
  }
  return openAt(at, leaf, flags | no_follow, mode);
}

Result<Stat> statBeneath(int root, std::string_view rel) {
  auto clean = cleanRelative(rel);
  if (!clean || clean->empty()) return std::unexpected(Error{ErrorKind::other, EINVAL});
  // The cleaned path is passed on, so the leaf is a real name even for "a/", where the part after
  // the last slash would be empty. The stat does not follow a final link but describes the link
  // itself.
  auto parent = openParentNoFollow(root, *clean, false);
  if (!parent) return std::unexpected(parent.error());
  return statAt(parent->fd(root), parent->leaf, false);
}

Result<std::string> readRegularAt(int dir, const std::string& name, uint64_t limit) {
  return readFileAt(dir, name, limit, false);
}

// Follows the links at the end of `path` by hand, so that the answer exists even when the last
// target does not: a missing name is returned as the path where the file would be.
Result<std::string> finalLinkTarget(const std::string& path) {
  std::string cur = path;
  for (int hops = 0; hops < 40; ++hops) {
    auto st = statAt(cwd, cur, false);
    if (!st) {
      if (st.error().kind == ErrorKind::not_found) return cur;
      return std::unexpected(st.error());
    }
    if (!st->isSymlink()) return cur;
    auto target = readlinkAt(cwd, cur);
    if (!target) return std::unexpected(target.error());
    if (target->starts_with('/')) {
      cur = std::move(*target);
    } else {
      auto slash = cur.rfind('/');
      // A relative target is counted from the directory that holds the link: "d/cur" pointing to
      // "v2" becomes "d/v2". A link named without a slash gives the target alone.
      cur = slash == std::string::npos ? std::move(*target) : cur.substr(0, slash + 1) + *target;
    }
  }
  // Forty links without reaching an end are reported as a loop, with the error the kernel uses for
  // its own limit.
  return std::unexpected(Error{ErrorKind::symlink, ELOOP});
}

Result<ParentRef> openParentNoFollow(int base, std::string_view rel, bool create_dirs, uint32_t mode,
                                     const std::function<void(size_t)>& on_created) {
  ParentRef ref;
  // Without a slash no directory is opened: ref.dir stays unset, and the leaf is to be looked up
  // in `base` itself. That is why statBeneath passes its root to ref's fd().
  const size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) {
    ref.leaf = std::string(rel);
    return ref;
  }
  ref.leaf = std::string(rel.substr(slash + 1));
  auto dir = openDirBeneath(base, rel.substr(0, slash), create_dirs, mode, on_created);
  if (!dir) return std::unexpected(dir.error());
  ref.dir = std::move(*dir);
  return ref;
}

// With `exclusive` a file or link that already has the temporary's name makes the create fail
// instead of being written into.
Result<Fd> ReplaceOps::createTemp(int dir, const std::string& name, uint32_t mode) {
  return openAt(dir, name, write_only | create | exclusive | no_follow, mode);
}
Result<void> ReplaceOps::write(int fd, std::string_view bytes) { return writeAll(fd, bytes); }
Result<void> ReplaceOps::fsync(int fd) { return io::fsync(fd); }
Result<void> ReplaceOps::close(Fd& fd) { return fd.close(); }
Result<void> ReplaceOps::rename(int dir, const std::string& from, const std::string& to) {
  return renameAt(dir, from, dir, to);
}
Result<Fd> ReplaceOps::openDir(int dir, const std::string& name) {
  // Opens the directory that holds `name`, which is what syncDir needs. For "/x" the part before
  // the slash is empty, so "/" is given explicitly.
  if (auto slash = name.rfind('/'); slash != std::string::npos)
    return openAt(dir, slash == 0 ? "/" : name.substr(0, slash), directory);
  if (dir == cwd) return openAt(cwd, ".", directory);
  // The caller's descriptor is duplicated because the returned Fd closes what it holds.
  int d = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return fail();
  return Fd(d);
}
Result<void> ReplaceOps::syncDir(int dir) {
  // Some file systems cannot sync a directory; nothing more can be done.
  if (auto r = fsync(dir); !r && r.error().code != EINVAL) return r;
  return {};
}
Result<void> ReplaceOps::unlink(int dir, const std::string& name) { return unlinkAt(dir, name); }

// The three overloads narrow down to the last one: this supplies the real operations, the next
// turns `bytes` into a writer, and the last does the work.
Result<void> atomicReplace(int dir, const std::string& name, std::string_view bytes, uint32_t mode,
                           bool sync, bool exact_mode) {
  ReplaceOps ops;
  return atomicReplace(dir, name, bytes, mode, sync, exact_mode, ops);
}

Result<void> atomicReplace(int dir, const std::string& name, std::string_view bytes, uint32_t mode,
                           bool sync, bool exact_mode, ReplaceOps& ops) {
  return atomicReplace(
      dir, name, [&](int fd) { return ops.write(fd, bytes); },
      ReplaceOptions{mode, sync, exact_mode, {}}, ops);
}

// Puts new contents under `name` so that a reader finds either the old file or the complete new
// one. Until the rename a failure removes the temporary and leaves the target alone; a failure
// after it, in syncing the directory, is returned with the new contents already in place.
Result<void> atomicReplace(int dir, const std::string& name, const ReplaceWriter& write,
                           const ReplaceOptions& options, ReplaceOps& ops) {
  // The temporary stays in the same directory as the target: it holds a "/"
  // only where `name` does.
  const size_t slash = name.rfind('/');
  const std::string holder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  // "d/f" gets a temporary such as "d/.f.tmp-" followed by 16 random hexadecimal digits. Being in
  // the target's own directory lets the rename stay within one file system, where it is atomic.
  const std::string tmp =
      holder + (options.temp_name.empty() ? "." + leaf + ".tmp-" + randomHex(16) : options.temp_name);
  uint32_t mode = options.mode;
  bool exact_mode = options.exact_mode;
  // Unless told otherwise, the replaced file's permission bits survive.
  if (!exact_mode) {
    // A link is not followed here: the rename replaces the link and not its target, so the
    // target's permissions are not taken over and the mode in `options` applies.
    if (auto old = statAt(dir, name, false); old && old->isRegular()) {
      mode = old->mode & 07777;
      exact_mode = true;
    }
  }
  auto fd = ops.createTemp(dir, tmp, mode);
  if (!fd) return std::unexpected(fd.error());
  // Closes and removes the temporary, then returns the error that led here; a failing unlink does
  // not hide it.
  auto cleanup = [&](Error e) -> Result<void> {
    *fd = Fd();
    (void)ops.unlink(dir, tmp);
    return std::unexpected(e);
  };
  // The create applied the umask; set the bits exactly.
  if (exact_mode) {
    if (auto r = chmodFd(fd->get(), mode); !r) return cleanup(r.error());
  }
  if (auto r = write(fd->get()); !r) return cleanup(r.error());
  // The contents have to reach the disk before the rename does, or a crash could leave the new
  // name on an incomplete file.
  if (options.sync) {
    if (auto r = ops.fsync(fd->get()); !r) return cleanup(r.error());
  }
  // Some file systems report a failed write only at close, so the result is checked while the old
  // file is still in place.
  if (auto r = ops.close(*fd); !r) return cleanup(r.error());
  if (auto r = ops.rename(dir, tmp, name); !r) return cleanup(r.error());
  if (options.sync) {
    // The new name is durable only once the directory that holds it is.
    auto d = ops.openDir(dir, name);
    // `cleanup` is not used from here on: the temporary's name disappeared with the rename.
    if (!d) return std::unexpected(d.error());
    if (auto r = ops.syncDir(d->get()); !r) return r;
  }
  return {};
}

// ---- processes ---------------------------------------------------------------

Child::~Child() {
  // A child not waited for is collected here, so that it does not remain as a zombie. This blocks
  // until the child ends; it does not kill it.
  if (pid_ > 0) {
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

Result<int> Child::wait() {
  if (pid_ <= 0) return std::unexpected(Error{ErrorKind::other, ECHILD});
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) >= 0) break;
    if (errno != EINTR) return fail();
  }
  // Once collected, the process number can be given to another process. Forgetting it keeps kill
  // and the destructor away from that one, and makes a second wait fail with ECHILD.
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // As in a shell, death by a signal becomes 128 plus its number: SIGKILL, 9, gives 137.
  // waitEnding is for callers that must tell this from a child that exited with 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

Result<Ending> Child::waitEnding() {
  if (pid_ <= 0) return std::unexpected(Error{ErrorKind::other, ECHILD});
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) >= 0) break;
    if (errno != EINTR) return fail();
  }
  pid_ = -1;
  Ending e;
  if (WIFEXITED(status)) {
    e.exited = true;
    e.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    e.signal = WTERMSIG(status);
  }
  return e;
}

void Child::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

std::string defaultSearchPath() {
  size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string buf(n, '\0');
  ::confstr(_CS_PATH, buf.data(), n);
  // confstr counts the terminating NUL in its length, and a std::string keeps its own, so the last
  // byte is dropped.
  buf.resize(n - 1);
  return buf;
}

std::optional<std::string> findOnPath(std::string_view name,
                                      std::optional<std::string_view> path_set) {
  // A name with a slash is taken as a path and returned unchecked; whether it can be run shows
  // only when it is spawned.
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const std::string fallback = path_set ? std::string() : defaultSearchPath();
  const std::string_view path_var = path_set ? *path_set : std::string_view(fallback);
  size_t start = 0;
  while (start <= path_var.size()) {
    size_t colon = path_var.find(':', start);
    if (colon == std::string_view::npos) colon = path_var.size();
    std::string dir(path_var.substr(start, colon - start));
    // An empty entry means the current directory, so "/bin::/usr/bin" searches "." second. A PATH
    // that is set but empty is one such entry, unlike an absent one, which gives the default
    // search path.
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + std::string(name);
    struct stat st;
    // The type is checked as well because directories usually carry the execute bit too.
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
      return cand;
    start = colon + 1;
  }
  return std::nullopt;
}

Result<Child> spawn(const SpawnOptions& opts) {
  if (opts.argv.empty()) return std::unexpected(Error{ErrorKind::other, EINVAL});
  std::vector<std::string> envs;
  std::vector<char*> envp;
  if (opts.env) {
    // envp holds pointers into these strings, so `envs` must not change once they have been taken
    // and has to live until posix_spawn returns. `args` and `argv` below are tied in the same way.
    envs = *opts.env;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  // Resolve argv[0] on the PATH the child will see.
  std::optional<std::string> path_var;
  // When the caller gives an environment without a PATH, the default search path is used, not the
  // PATH of this process. With several PATH entries the last one counts.
  if (opts.env) {
    for (const auto& e : *opts.env)
      if (e.starts_with("PATH=")) path_var = e.substr(5);
  } else if (const char* p = ::getenv("PATH")) {
    path_var = p;
  }
  auto exe = findOnPath(opts.argv[0], path_var ? std::optional<std::string_view>(*path_var)
                                               : std::nullopt);
  if (!exe) return std::unexpected(Error{ErrorKind::not_found, ENOENT});

  std::vector<std::string> args = opts.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // -1 marks an end that is not open, so closeAll can run after any of the pipes failed to open.
  int pin[2] = {-1, -1}, pout[2] = {-1, -1}, perr[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* p : {pin, pout, perr})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) ::close(p[i]);
  };
  // Close-on-exec keeps the pipe ends made here out of the child. The copies that dup2 puts on 0,
  // 1 and 2 do not inherit that flag, so those stay open in it.
  if ((opts.pipe_stdin && ::pipe2(pin, O_CLOEXEC) != 0) ||
      (opts.pipe_stdout && ::pipe2(pout, O_CLOEXEC) != 0) ||
      (opts.pipe_stderr && ::pipe2(perr, O_CLOEXEC) != 0)) {
    int e = errno;
    closeAll();
    return std::unexpected(fromErrno(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (opts.pipe_stdin) posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
  if (opts.pipe_stdout) posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
  if (opts.pipe_stderr) posix_spawn_file_actions_adddup2(&fa, perr[1], 2);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());
  if (opts.cwd_fd) posix_spawn_file_actions_addfchdir_np(&fa, *opts.cwd_fd);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe->c_str(), &fa, nullptr, argv.data(),
                         opts.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns its error number instead of setting errno, so `rc` is what gets
  // translated.
  if (rc != 0) {
    closeAll();
    return std::unexpected(fromErrno(rc));
  }
  Child c;
  c.pid_ = pid;
  if (opts.pipe_stdin) {
    ::close(pin[0]);
    c.in_ = Fd(pin[1]);
  }
  // The child's end must be closed here: while this process still held a write end itself, a
  // reader of the pipe would never see its end.
  if (opts.pipe_stdout) {
    ::close(pout[1]);
    c.out_ = Fd(pout[0]);
  }
  if (opts.pipe_stderr) {
    ::close(perr[1]);
    c.err_ = Fd(perr[0]);
  }
  return c;
}

// Both pipes are read as data arrives, because reading one to its end first could leave the child
// blocked on the other, full one. `out_limit` applies to standard output only.
Result<Captured> runCaptured(SpawnOptions opts, uint64_t out_limit) {
  opts.pipe_stdout = true;
  opts.pipe_stderr = true;
  auto child = spawn(opts);
  if (!child) return std::unexpected(child.error());
  Captured cap;
  struct pollfd fds[2] = {{child->stdoutPipe().get(), POLLIN, 0}, {child->stderrPipe().get(), POLLIN, 0}};
  char buf[65536];
  int open_pipes = 2;
  while (open_pipes > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up included: read then returns what is still in the
      // pipe, and 0 once it is empty.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        // poll ignores negative descriptors, so a finished pipe stays in the array without being
        // reported again.
        fds[i].fd = -1;
        --open_pipes;
        continue;
      }
      if (i == 1) {
        cap.err.append(buf, static_cast<size_t>(got));
      } else if (cap.out.size() + static_cast<uint64_t>(got) > out_limit) {
        // Too much: the child is killed, and closing the pipes stops any
        // process it started from writing on or holding the capture open.
        cap.out_over_limit = true;
        child->kill();
        // The break below leaves only the inner loop; zero open pipes ends the outer one. The
        // chunk that crossed the limit is not added, so cap.out keeps what came before it.
        open_pipes = 0;
        break;
      } else {
        cap.out.append(buf, static_cast<size_t>(got));
      }
    }
  }
  // Closed before waiting, so that a child still writing gets an error or SIGPIPE rather than
  // blocking on a full pipe that nobody reads.
  child->stdoutPipe() = Fd();
  child->stderrPipe() = Fd();
  auto ending = child->waitEnding();
  if (!ending) return std::unexpected(ending.error());
  cap.ending = *ending;
  return cap;
}

Result<std::string> selfExecutable() { return readlinkAt(cwd, "/proc/self/exe"); }

Result<std::string> directoryPath(int dir_fd) {
  auto path = readlinkAt(cwd, "/proc/self/fd/" + std::to_string(dir_fd));
  if (!path) return path;
  // The kernel appends " (deleted)" to the path of a removed directory, and objects without a
  // path, such as pipes, show a text that does not start with a slash. Both are reported as not
  // found.
  if (!path->starts_with('/') || path->ends_with(" (deleted)"))
    return std::unexpected(Error{ErrorKind::not_found, ENOENT});
  return path;
}

// ---- clock and randomness ----------------------------------------------------

static Timespec clockOf(clockid_t id) {
  struct timespec ts;
  ::clock_gettime(id, &ts);
  return Timespec{ts.tv_sec, ts.tv_nsec};
}

Timespec realtime() { return clockOf(CLOCK_REALTIME); }
Timespec monotonic() { return clockOf(CLOCK_MONOTONIC); }

void sleepMs(uint64_t ms) {
  // nanosleep wants fewer than a billion nanoseconds, so whole seconds are split off: 1500 ms
  // becomes 1 s and 500000000 ns.
  struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  // An interrupted nanosleep stores the time left in its second argument, here the same variable,
  // so the loop sleeps the rest and does not start over.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void randomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  // getrandom may deliver fewer bytes than asked for when the request is large, so the rest is
  // requested again.
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // getrandom cannot fail on a supported kernel once the pool is ready.
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
}

std::string randomHex(size_t n) {
  // Two digits come from each byte, rounded up: for n = 5 three bytes give six digits, and the
  // last one is cut off below.
  std::vector<uint8_t> bytes((n + 1) / 2);
  randomBytes(bytes);
  std::string out = digest::toHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  out.resize(n);
  return out;
}

Result<std::string> currentDirectory() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    // ERANGE means that the path did not fit, so the buffer is doubled; other errors are returned.
    if (errno != ERANGE) return fail();
    buf.resize(buf.size() * 2);
  }
}

uint32_t effectiveUid() { return static_cast<uint32_t>(::geteuid()); }

void ignoreSigpipe() {
  struct sigaction sa{};
  // An empty handler is used rather than SIG_IGN because exec resets handlers to the default but
  // keeps ignored signals ignored. Here a write to a closed pipe fails with EPIPE, while spawned
  // programs start with the usual SIGPIPE behaviour.
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

MappedPages::~MappedPages() {
  if (addr_) ::munmap(addr_, len_);
}

Result<void> ZeroedPages::grow(size_t len) {
  // The mapping never shrinks. Growing keeps the contents and adds zeroed pages, but may move the
  // block, so pointers into it must be taken anew afterwards. On failure the old mapping remains
  // as it was.
  if (len <= len_) return {};
  void* a = addr_ ? ::mremap(addr_, len_, len, MREMAP_MAYMOVE)
                  : ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (a == MAP_FAILED) return fail();
  addr_ = a;
  len_ = len;
  return {};
}

Result<ZeroedPages> ZeroedPages::huge(size_t len) {
  constexpr size_t kHuge = size_t{2} << 20;
  // Keeps the rounding and the extra huge page below from overflowing.
  if (len > SIZE_MAX - 2 * kHuge) return std::unexpected(fromErrno(ENOMEM));
  // Rounds up to whole huge pages of 2 MiB, so 3 MiB becomes 4 MiB; the result's length is this
  // rounded size.
  const size_t want = (len + kHuge - 1) & ~(kHuge - 1);
  // Mapped one huge page longer, then cut to an aligned run.
  void* a = ::mmap(nullptr, want + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (a == MAP_FAILED) return fail();
  char* const first = static_cast<char*>(a);
  // mmap aligns only to ordinary pages, so the first 2 MiB boundary is looked for. With 4 MiB
  // wanted and a mapping from 5 to 11 MiB, the run kept is 6 to 10, and the pieces on either side
  // are unmapped.
  char* const start =
      reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(first) + kHuge - 1) & ~uintptr_t{kHuge - 1});
  if (start > first) ::munmap(first, static_cast<size_t>(start - first));
  char* const end = start + want;
  if (first + want + kHuge > end) ::munmap(end, static_cast<size_t>(first + want + kHuge - end));
  // Only a hint: refused, the pages are ordinary ones.
  (void)::madvise(start, want, MADV_HUGEPAGE);
  ZeroedPages z;
  z.addr_ = start;
  z.len_ = want;
  return z;
}

// `len` should not exceed the file's size: touching a page wholly past the end raises SIGBUS. The
// mapping stays valid after `fd` is closed.
Result<Mapping> mapReadOnly(int fd, uint64_t len) {
  Mapping m;
  // mmap refuses a length of zero, so an empty file yields an empty Mapping instead of an error.
  if (len == 0) return m;
  if (len > SIZE_MAX) return std::unexpected(fromErrno(ENOMEM));
  void* a = ::mmap(nullptr, static_cast<size_t>(len), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (a == MAP_FAILED) return fail();
  m.addr_ = a;
  m.len_ = static_cast<size_t>(len);
  return m;
}

}  // namespace yot::io
