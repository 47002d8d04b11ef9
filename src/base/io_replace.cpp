// Whole-file replacement through a temporary in the same directory.
#include "base/io.hpp"
#include "base/io_internal.hpp"

#include <cerrno>
#include <fcntl.h>

#include <utility>

namespace yot::io {

// The exclusive create fails if the name already exists, so a file or link left there is never
// opened and overwritten as the temporary.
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
  if (auto slash = name.rfind('/'); slash != std::string::npos)
    return openAt(dir, slash == 0 ? "/" : name.substr(0, slash), directory);
  if (dir == cwd) return openAt(cwd, ".", directory);
  // Without a slash in the name, the holding directory is `dir` itself. It is duplicated because
  // the returned Fd closes what it owns, and the caller's descriptor must stay open.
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

// Takes over the duty to delete the temporary. Clearing `written_` in the source, along with
// moving its descriptor away, keeps the source's destructor from unlinking a file that now belongs
// to this object.
PreparedReplace::PreparedReplace(PreparedReplace&& o) noexcept
    : ops_(o.ops_),
      dir_(o.dir_),
      name_(std::move(o.name_)),
      tmp_(std::move(o.tmp_)),
      fd_(std::move(o.fd_)),
      sync_(o.sync_),
      written_(std::exchange(o.written_, false)) {}

PreparedReplace& PreparedReplace::operator=(PreparedReplace&& o) noexcept {
  if (this != &o) {
    // The temporary this object still holds goes first, while its own `dir_` and `tmp_` are there
    // to name it.
    discard();
    ops_ = o.ops_;
    dir_ = o.dir_;
    name_ = std::move(o.name_);
    tmp_ = std::move(o.tmp_);
    fd_ = std::move(o.fd_);
    sync_ = o.sync_;
    written_ = std::exchange(o.written_, false);
  }
  return *this;
}

PreparedReplace::~PreparedReplace() { discard(); }

void PreparedReplace::discard() {
  // A temporary is pending either while its descriptor is open or, once that is closed, while
  // `written_` is set. With neither, there is nothing to delete and `ops_` is not touched.
  if (!fd_.valid() && !written_) return;
  fd_ = Fd();
  written_ = false;
  (void)ops_->unlink(dir_, tmp_);
}

Result<PreparedReplace> prepareReplace(int dir, const std::string& name, const ReplaceOptions& options,
                                       ReplaceOps& ops) {
  // The temporary stays in the same directory as the target: it holds a "/"
  // only where `name` does.
  const size_t slash = name.rfind('/');
  // For "a/b/c" the holder is "a/b/" and the leaf "c", so a generated temporary starts with
  // "a/b/.c.tmp-". Sharing a directory keeps both names on one file system, which rename needs.
  const std::string holder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  PreparedReplace p;
  // Only the pointer and the descriptor number are stored, so `ops` and `dir` must stay usable
  // until the replacement is committed or dropped.
  p.ops_ = &ops;
  p.dir_ = dir;
  p.name_ = name;
  p.tmp_ = holder + (options.temp_name.empty() ? "." + leaf + ".tmp-" + randomHex(16) : options.temp_name);
  p.sync_ = options.sync;
  uint32_t mode = options.mode;
  bool exact_mode = options.exact_mode;
  // Unless told otherwise, the replaced file's permission bits survive.
  if (!exact_mode) {
    // With options.mode 0644 and an existing regular file of mode 0600, the temporary gets exactly
    // 0600. With no such file, 0644 goes to the create and the umask applies.
    if (auto old = statAt(dir, name, false); old && old->isRegular()) {
      mode = old->mode & 07777;
      exact_mode = true;
    }
  }
  auto fd = ops.createTemp(dir, p.tmp_, mode);
  if (!fd) return std::unexpected(fd.error());
  p.fd_ = std::move(*fd);
  // From here on `p` deletes the temporary when it fails or is dropped.
  // The create applied the umask; set the bits exactly.
  if (exact_mode) {
    if (auto r = chmodFd(p.fd_.get(), mode); !r) return std::unexpected(r.error());
  }
  if (auto r = reserveSpace(p.fd_.get(), options.reserve); !r) return std::unexpected(r.error());
  return p;
}

Result<void> finishReplace(PreparedReplace& p, const ReplaceWriter& write) {
  if (auto r = writePrepared(p, write); !r) return r;
  return commitPrepared(p);
}

// Fills, optionally syncs and closes the temporary, leaving the target untouched. On success
// `written_` replaces the open descriptor as the sign that a temporary is pending; on failure the
// temporary is removed.
Result<void> writePrepared(PreparedReplace& p, const ReplaceWriter& write) {
  if (!p.fd_.valid()) return std::unexpected(Error{});
  ReplaceOps& ops = *p.ops_;
  auto failed = [&](Error e) -> Result<void> {
    p.discard();
    return std::unexpected(e);
  };
  if (auto r = write(p.fd_.get()); !r) return failed(r.error());
  if (p.sync_) {
    // The data is synced before commitPrepared can rename, so that a crash cannot leave the
    // target's name on contents that never reached the disk.
    if (auto r = ops.fsync(p.fd_.get()); !r) return failed(r.error());
  }
  // Close can report a delayed write error, so its result decides whether the contents may be
  // committed.
  if (auto r = ops.close(p.fd_); !r) {
    p.fd_ = Fd();
    (void)ops.unlink(p.dir_, p.tmp_);
    return std::unexpected(r.error());
  }
  p.written_ = true;
  return {};
}

Result<void> commitPrepared(PreparedReplace& p) {
  // Refuses a commit without a successful writePrepared before it, and also a second commit,
  // because the first one clears the flag.
  if (!p.written_) return std::unexpected(Error{});
  ReplaceOps& ops = *p.ops_;
  // Cleared before the rename: afterwards the temporary's name is gone, and the destructor must
  // not unlink it. The failure branch below therefore deletes the temporary itself.
  p.written_ = false;
  if (auto r = ops.rename(p.dir_, p.tmp_, p.name_); !r) {
    (void)ops.unlink(p.dir_, p.tmp_);
    return std::unexpected(r.error());
  }
  if (p.sync_) {
    // The new name is durable only once the directory that holds it is.
    auto d = ops.openDir(p.dir_, p.name_);
    // The rename has already happened here, so an error from this step or the next means the new
    // contents are in place but may not survive a crash.
    if (!d) return std::unexpected(d.error());
    if (auto r = ops.syncDir(d->get()); !r) return r;
  }
  return {};
}

Result<void> atomicReplace(int dir, const std::string& name, const ReplaceWriter& write,
                           const ReplaceOptions& options, ReplaceOps& ops) {
  auto prepared = prepareReplace(dir, name, options, ops);
  if (!prepared) return std::unexpected(prepared.error());
  return finishReplace(*prepared, write);
}

}  // namespace yot::io
