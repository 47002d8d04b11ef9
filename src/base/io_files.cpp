// Operations on names relative to a directory handle: opens, status,
// links, renames, listings, tree removal and whole-file reads.
#include "base/io.hpp"
#include "base/io_internal.hpp"
#include "base/io_owner.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace yot::io {

// Works on names relative to an open directory: opening, status, links, renames, listing, removal
// and bounded whole-file reads. Regular files are opened through `openRegularStat`, whose status
// also gives `readFileAt` its starting size. Both listings run over one directory reader, and tree
// removal is built from the status, listing and unlink calls. Operations that change the file
// system pass through `mutationFails` first, while queries and plain opens are not counted.
int posixOpenFlags(uint32_t flags) {
  int f = O_CLOEXEC;
  // `read_write` wins over `write_only` when both are set, and with neither the file is opened for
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

Result<Fd> openAt(int dir, const std::string& name, uint32_t flags, uint32_t mode) {
  const int f = posixOpenFlags(flags);
  // An open counts as a change when it may create or empty a file.
  if ((flags & (create | truncate_)) && mutationFails()) return fail();
  for (;;) {
    int fd = ::openat(dir, name.c_str(), f, static_cast<mode_t>(mode));
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return fail();
  }
}

namespace {

// openRegularAt, also handing back the status it took of the open file.
Result<Fd> openRegularStat(int dir, const std::string& name, uint32_t flags, uint32_t mode, Stat& status) {
  // Without non-block, opening a FIFO could wait for a peer before its type can be checked below.
  auto fd = openAt(dir, name, flags | non_block, mode);
  if (!fd) {
    // A write-only open of a FIFO without a reader.
    if (fd.error().code == ENXIO) return std::unexpected(Error{ErrorKind::not_regular, ENXIO});
    return fd;
  }
  auto st = fstat(fd->get());
  if (!st) return std::unexpected(st.error());
  // The type is taken from the open descriptor, not from the name, so replacing the name meanwhile
  // cannot change which file was checked.
  if (!st->isRegular()) return std::unexpected(Error{ErrorKind::not_regular, EINVAL});
  // F_SETFL replaces only the status flags it may change (append, non-block,
  // direct, no-atime); of those this descriptor was opened with non-block
  // and perhaps append, so the flags it must keep are known without asking.
  if (::fcntl(fd->get(), F_SETFL, (flags & append) ? O_APPEND : 0) != 0) return fail();
  status = *st;
  return fd;
}

}  // namespace

Result<Fd> openRegularAt(int dir, const std::string& name, uint32_t flags, uint32_t mode) {
  Stat status;
  return openRegularStat(dir, name, flags, mode, status);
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
  // The kernel tests for the target and renames in one step, so no other process can create `to`
  // in between. An existing target fails with EEXIST, which becomes `exists`.
  if (::syscall(SYS_renameat2, from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) != 0)
    return fail();
  return {};
}

Result<std::string> readlinkAt(int dir, const std::string& name) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) return fail();
    // readlinkat cuts a long target silently, so a result that fills the buffer may be incomplete.
    // A count of 256 in 256 bytes is therefore asked again with 512; 255 is known to be whole.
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

Result<Owner> ownerOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail();
  return Owner{st.st_uid, st.st_gid};
}

Result<Owner> ownerAt(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, 0) != 0) return fail();
  return Owner{st.st_uid, st.st_gid};
}

Result<void> chownFd(int fd, uint32_t uid, uint32_t gid) {
  if (mutationFails()) return fail();
  if (::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) return fail();
  return {};
}

Result<void> reserveSpace(int fd, uint64_t len) {
  // fallocate rejects a length of zero, so nothing is asked and no change is counted.
  if (len == 0) return {};
  if (mutationFails()) return fail();
  // KEEP_SIZE sets blocks aside without changing the file's visible size.
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(len)) != 0) {
    // A file system that cannot reserve is no failure here, so success does not prove that space
    // was set aside. A full disk is still reported.
    if (errno == EOPNOTSUPP || errno == ENOSYS) return {};
    return fail();
  }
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
  // On success the stream owns `dup`, and closedir closes it; on failure it must be closed by
  // hand.
  DIR* d = ::fdopendir(dup);
  if (!d) {
    int e = errno;
    ::close(dup);
    return std::unexpected(fromErrno(e));
  }
  ::rewinddir(d);
  // readdir returns null both at the end and on an error, and errno alone tells them apart. It is
  // cleared again after each entry, since the callback may have changed it.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") each(n, e->d_type);
    errno = 0;
  }
  // Saved at once, because closedir may overwrite errno.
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
  // Set when an entry came without a type, so that the second pass and its status calls are
  // skipped otherwise.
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
      // An entry removed since it was listed fails the whole call with `not_found`.
      if (!st) return std::unexpected(st.error());
      e.kind = st->isRegular()     ? EntryKind::regular
               : st->isDirectory() ? EntryKind::directory
               : st->isSymlink()   ? EntryKind::symlink
                                   : EntryKind::other;
    }
  }
  return out;
}

// Removes depth first, holding one descriptor open per level of nesting. A name already gone at
// the status check, the unlink or the rmdir counts as removed, so that another remover at work
// does no harm there. Other errors stop the walk and leave the rest of the tree in place.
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
  // If the directory was swapped for a symbolic link since the status check, this open fails
  // instead of emptying the link's target.
  auto sub = openAt(dir, name, directory | no_follow);
  if (!sub) return std::unexpected(sub.error());
  // The names are collected before the first removal, so deleting does not disturb the directory
  // reading.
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
  Stat st;
  // The mode has no effect, because neither flag choice creates a file.
  auto fd = openRegularStat(dir, name, follow ? read_only : static_cast<uint32_t>(no_follow), 0666, st);
  if (!fd) return std::unexpected(fd.error());
  if (st.size > limit) return std::unexpected(fromErrno(EFBIG));
  // Read straight into a buffer of the size the file has now; a file that
  // grows meanwhile is read on to its end, still within `limit`.
  std::string out;
  // (The size is returned as asked: this library may offer a longer buffer.)
  const auto want = static_cast<size_t>(st.size);
  // Sets the length without first zeroing the bytes. They hold no meaningful data until read into,
  // and `have` marks how far that has got.
  out.resize_and_overwrite(want, [want](char*, size_t) { return want; });
  size_t have = 0;
  for (;;) {
    // The buffer is full, so a small probe finds either the end or growth. A file of 10 bytes that
    // grew to 15 gives 5 more here, which pass a limit of 15 but not one of 12. A file that
    // reports size 0 is read entirely this way.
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
  // Cuts off the unfilled tail left when the file shrank after its size was taken.
  out.resize(have);
  return out;
}

Result<std::string> readRegularAt(int dir, const std::string& name, uint64_t limit) {
  return readFileAt(dir, name, limit, false);
}

Result<std::string> finalLinkTarget(const std::string& path) {
  std::string cur = path;
  // Bounds the walk so that a loop of links ends. The last round must still find something that is
  // not a link, so a chain of 39 links resolves and one of 40 fails with ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    auto st = statAt(cwd, cur, false);
    if (!st) {
      // A missing name is an answer too: for a dangling link the result is the path it points to.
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
      // A relative target counts from the directory holding the link: `a/b` pointing to `c`
      // becomes `a/c`, while a bare `b` becomes `c`.
      cur = slash == std::string::npos ? std::move(*target) : cur.substr(0, slash + 1) + *target;
    }
  }
  return std::unexpected(Error{ErrorKind::symlink, ELOOP});
}

}  // namespace yot::io
