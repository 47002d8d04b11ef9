// Access beneath a root: openat2 where the kernel offers it, else a walk
// that opens each component in turn without following a link.
#include "base/io.hpp"
#include "base/io_internal.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace yot::io {

namespace {

// Beneath the root no link is followed, whatever the caller asked.
int openFlagsOf(uint32_t flags) { return posixOpenFlags(flags | no_follow); }

// 0: not known yet, 1: openat2 works, 2: refused here (old kernel or a
// sandbox that filters it).
std::atomic<int> g_openat2_state{0};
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
  how.mode = (oflags & O_CREAT) ? (mode & 07777) : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  if ((oflags & (O_CREAT | O_TRUNC)) && mutationFails()) return Result<Fd>(std::unexpected(fromErrno(errno)));
  for (;;) {
    long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    if (fd >= 0) {
      g_openat2_state.store(1, std::memory_order_relaxed);
      return Result<Fd>(Fd(static_cast<int>(fd)));
    }
    int e = errno;
    if (e == EINTR || e == EAGAIN) continue;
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
  if (e.kind == ErrorKind::not_directory || e.kind == ErrorKind::symlink) {
    auto st = statAt(at, comp, false);
    if (st) e.kind = st->isSymlink() ? ErrorKind::symlink : ErrorKind::not_directory;
  }
  return e;
}

Result<Fd> walkDirs(int root, std::string_view rel, bool create, uint32_t mode,
                    const std::function<void(size_t)>& on_created) {
  Fd cur;
  size_t start = 0;
  while (start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    const std::string comp(rel.substr(start, slash - start));
    const size_t end = slash;
    start = slash + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") return std::unexpected(Error{ErrorKind::other, EINVAL});
    const int at = cur.valid() ? cur.get() : root;
    auto next = openAt(at, comp, read_only | directory | no_follow);
    if (!next && create && next.error().kind == ErrorKind::not_found) {
      auto mk = mkdirAt(at, comp, mode);
      if (mk) {
        if (on_created) on_created(end);
      } else if (mk.error().kind != ErrorKind::exists) {
        return std::unexpected(mk.error());
      }
      next = openAt(at, comp, read_only | directory | no_follow);
    }
    if (!next) return std::unexpected(dirOpenError(at, comp, next.error()));
    cur = std::move(*next);
  }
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
  auto clean = cleanRelative(rel);
  if (!clean) return std::unexpected(Error{ErrorKind::other, EINVAL});
  if (!clean->empty()) {
    // One step when the whole way exists; creation walks, since it must make
    // and report each missing directory in turn.
    auto quick = tryOpenat2(root, *clean, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (quick) {
      if (*quick) return std::move(**quick);
      const Error e = quick->error();
      if (!(create && e.kind == ErrorKind::not_found) && e.kind != ErrorKind::not_directory &&
          e.kind != ErrorKind::symlink)
        return std::unexpected(e);
      // A link or a non-directory on the way: the walk tells which.
    }
  }
  return walkDirs(root, rel, create, mode, on_created);
}

Result<Fd> openBeneath(int root, std::string_view rel, uint32_t flags, uint32_t mode) {
  auto clean = cleanRelative(rel);
  if (!clean || clean->empty()) return std::unexpected(Error{ErrorKind::other, EINVAL});
  const int oflags = openFlagsOf(flags);
  if (auto quick = tryOpenat2(root, *clean, oflags, mode)) {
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
  auto parent = openParentNoFollow(root, *clean, false);
  if (!parent) return std::unexpected(parent.error());
  return statAt(parent->fd(root), parent->leaf, false);
}

Result<ParentRef> openParentNoFollow(int base, std::string_view rel, bool create_dirs, uint32_t mode,
                                     const std::function<void(size_t)>& on_created) {
  ParentRef ref;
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

}  // namespace yot::io
