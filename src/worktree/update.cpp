/*
 * Reads, writes, stats and deletes single working files beneath an open checkout root descriptor,
 * and encodes and decodes the pending-merge overlay. Writes, deletes and cached stats first
 * resolve the parent directory through openParentNoFollow or its one-entry cached form, then act
 * on the last component relative to that descriptor; content reads and empty-directory creation
 * resolve beneath the root in one call. I/O errors are folded into the small Error set, with
 * absence often an ordinary result rather than a failure. restoreFile goes through writePayload,
 * and removeFile hands over to pruneEmptyPlanAncestors once the file is gone. State passes between
 * calls only through the caller's ParentCache and CreatedDirectories, both of which hold views
 * into the paths given.
 */
#include "worktree/update.hpp"

#include <algorithm>
#include <cerrno>

#include "base/bytes.hpp"
#include "text/ignore.hpp"
#include "workspace/control_paths.hpp"
#include "worktree/undo.hpp"

namespace yot::update {

namespace {

// Returns the bare unexpected value, which converts to a Result of any value type, so functions
// with different results share it.
std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

// Keeps a reserved name distinct from the other validation failures, which all become InvalidPath.
Result<void> checkPath(std::string_view path) {
  if (auto v = control_paths::validateWorktreePath(path); !v)
    return fail(v.error() == control_paths::Error::ReservedPath ? Error::ReservedPath
                                                                 : Error::InvalidPath);
  return {};
}

bool wantsExec(artifact::FileMode m) { return m == artifact::FileMode::executable; }

// Whether a failed open of the way to a file means that nothing can stand
// at the file: a missing directory, or a link or a file where a directory
// belongs (a link is never traversed, so what it points at does not count).
bool wayAbsent(const io::Error& e) {
  return e.kind == io::ErrorKind::not_found || e.kind == io::ErrorKind::not_directory ||
         e.kind == io::ErrorKind::symlink;
}

// Replaces whatever non-regular entry stands at `name` (a link, a FIFO, a
// socket, a device) by nothing; a directory stays and fails.
Result<void> clearEntry(int dir, const std::string& name) {
  // An entry that vanished in the meantime is as good as one removed here, so not_found is
  // success.
  auto gone = io::unlinkAt(dir, name);
  if (!gone && gone.error().kind != io::ErrorKind::not_found) return fail(Error::Storage);
  return {};
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new enumerator lacks a case; the
// final return only serves values outside the enumeration.
std::string_view errorName(Error e) {
  switch (e) {
    case Error::Storage: return "Storage";
    case Error::InvalidPath: return "InvalidPath";
    case Error::ReservedPath: return "ReservedPath";
    case Error::Corrupt: return "Corrupt";
    case Error::Overflow: return "Overflow";
    case Error::PathMissing: return "PathMissing";
    case Error::InvalidCheckinId: return "InvalidCheckinId";
    case Error::CheckinNotFound: return "CheckinNotFound";
    case Error::CheckinContentMissing: return "CheckinContentMissing";
    case Error::CheckinNameMismatch: return "CheckinNameMismatch";
    case Error::TargetNotManifest: return "TargetNotManifest";
    case Error::BaselineNotFound: return "BaselineNotFound";
    case Error::BaselineContentMissing: return "BaselineContentMissing";
    case Error::BaselineNameMismatch: return "BaselineNameMismatch";
    case Error::BaselineNotManifest: return "BaselineNotManifest";
    case Error::BaselineIsDelta: return "BaselineIsDelta";
    case Error::AggregateChecksumMismatch: return "AggregateChecksumMismatch";
    case Error::WorktreeNotClean: return "WorktreeNotClean";
    case Error::CurrentStateInvalid: return "CurrentStateInvalid";
    case Error::FileContentMissing: return "FileContentMissing";
    case Error::StateRecordInvalid: return "StateRecordInvalid";
    case Error::UnmanagedCollision: return "UnmanagedCollision";
    case Error::TransactionUnavailable: return "TransactionUnavailable";
    case Error::RollbackFailed: return "RollbackFailed";
    case Error::CleanupFailed: return "CleanupFailed";
    case Error::SparseMergeUnsupported: return "SparseMergeUnsupported";
  }
  return "Storage";
}

void CreatedDirectories::reserveFor(std::span<const std::string_view> plan_paths) {
  size_t n = 0;
  // "a/b/c.txt" counts 2, for "a" and "a/b". Directories shared by several paths are counted once
  // per path, so the sum is an upper bound.
  for (auto p : plan_paths) n += size_t(std::count(p.begin(), p.end(), '/'));
  paths.reserve(paths.size() + n);
}

Result<OpenedParent> openParentNoFollow(int root, std::string_view path, bool create,
                                        CreatedDirectories* created) {
  // `end` is the length of the prefix just created: for "a/b/f", 1 records "a" and 3 records
  // "a/b". The recorded views point into `path`, not into a copy.
  auto parent = io::openParentNoFollow(root, path, create, 0777, [&](size_t end) {
    if (created) created->record(path.substr(0, end));
  });
  if (!parent) {
    // Without `create`, a missing way is an answer that removeFile and statExistingCached turn
    // into a normal result. With `create`, the same errors mean the way could not be made, so they
    // stay Storage.
    if (!create && wayAbsent(parent.error())) return fail(Error::PathMissing);
    return fail(Error::Storage);
  }
  OpenedParent out;
  // Cut from the caller's path by the leaf's length, so the view does not depend on the local
  // `parent`, which ends with this call.
  out.name = path.substr(path.size() - parent->leaf.size());
  // Taken before the handle moves to `owned`; the move changes the owner, not the descriptor
  // number.
  out.dir = parent->fd(root);
  out.owned = std::move(parent->dir);
  return out;
}

Result<OpenedParent> openParentCached(ParentCache& cache, int root, std::string_view path,
                                      bool create, CreatedDirectories* created) {
  const size_t slash = path.rfind('/');
  const std::string_view prefix =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  // Compares the directory text only: after "src/a.c", "src/b.c" hits and "src/x/c.c" does not. A
  // hit creates and records nothing, because the directory is already open.
  if (cache.dir.valid() && cache.prefix == prefix) {
    OpenedParent hit;
    hit.name = path.substr(slash + 1);
    hit.dir = cache.dir.get();
    return hit;
  }
  auto p = openParentNoFollow(root, path, create, created);
  if (!p) return p;
  if (p->owned.valid()) {
    // Ownership passes to the cache, so the returned `dir` is borrowed and lasts only until the
    // cache takes another directory or is emptied.
    cache.dir = std::move(p->owned);
    cache.prefix = prefix;
    p->dir = cache.dir.get();
  } else {
    // The parent is the root itself, whose handle belongs to the caller, so there is nothing to
    // keep.
    cache.dir = io::Fd();
    cache.prefix = {};
  }
  return p;
}

std::optional<std::string> permOfMode(artifact::FileMode mode) {
  switch (mode) {
    case artifact::FileMode::executable: return std::string("x");
    case artifact::FileMode::symlink: return std::string("l");
    case artifact::FileMode::regular: break;
  }
  return std::nullopt;
}

Result<ExistingPath> statExistingCached(ParentCache* cache, int root, std::string_view path) {
  auto parent = cache ? openParentCached(*cache, root, path, false, nullptr)
                      : openParentNoFollow(root, path, false, nullptr);
  if (!parent) {
    // Both forms of absence, no directory on the way and no entry in it, give an empty optional,
    // so callers need not tell them apart.
    if (parent.error() == Error::PathMissing) return ExistingPath();
    return fail(parent.error());
  }
  auto st = io::statAt(parent->dir, std::string(parent->name), false);
  if (!st) {
    if (st.error().kind == io::ErrorKind::not_found) return ExistingPath();
    return fail(Error::Storage);
  }
  return ExistingPath(*st);
}

Result<void> writePayload(int root, std::string_view path, std::string_view bytes,
                          artifact::FileMode mode, bool exclusive, CreatedDirectories* created,
                          bool sync, ParentCache* parents) {
  // Must come before the parent is opened: the openers do not validate, and with `create` they
  // would already have made directories for a refused path.
  if (auto r = checkPath(path); !r) return r;
  auto parent = parents ? openParentCached(*parents, root, path, true, created)
                        : openParentNoFollow(root, path, true, created);
  if (!parent) return fail(Error::Storage);
  const int dir = parent->dir;
  const std::string name(parent->name);

  if (mode == artifact::FileMode::symlink) {
    // The target is handed to the system as a NUL-terminated string, so an embedded NUL would
    // silently shorten it.
    if (bytes.empty() || bytes.find('\0') != std::string_view::npos) return fail(Error::Storage);
    // Creating a link never replaces an existing entry, so even a regular file has to be unlinked
    // first. When `exclusive`, that same failure is the wanted refusal.
    if (!exclusive) {
      if (auto r = clearEntry(dir, name); !r) return r;
    }
    if (!io::symlinkAt(std::string(bytes), dir, name)) return fail(Error::Storage);
    return {};
  }

  const uint32_t bits = wantsExec(mode) ? 0777 : 0666;
  // no_follow turns a link at the name into an error instead of opening its target, and non_block
  // keeps the open from waiting on a FIFO that has no reader.
  uint32_t flags = io::write_only | io::create | io::truncate_ | io::no_follow | io::non_block;
  if (exclusive) flags |= io::exclusive;
  auto fd = io::openAt(dir, name, flags, bits);
  if (!fd && !exclusive && fd.error().kind != io::ErrorKind::is_directory &&
      (fd.error().kind == io::ErrorKind::symlink || fd.error().code == ENXIO)) {
    // A link, or a FIFO or socket nobody reads, stands where the file goes:
    // replace the entry itself.
    if (auto r = clearEntry(dir, name); !r) return r;
    // The retry is exclusive so that an entry appearing at the name after the unlink fails the
    // write rather than being opened.
    fd = io::openAt(dir, name, flags | io::exclusive, bits);
  }
  if (!fd) return fail(Error::Storage);
  auto st = io::fstat(fd->get());
  if (!st) return fail(Error::Storage);
  if (!st->isRegular()) {
    // A FIFO with a reader or a device: never written through.
    *fd = io::Fd();
    if (exclusive) return fail(Error::Storage);
    if (auto r = clearEntry(dir, name); !r) return r;
    fd = io::openAt(dir, name, flags | io::exclusive, bits);
    if (!fd) return fail(Error::Storage);
    st = io::fstat(fd->get());
    if (!st || !st->isRegular()) return fail(Error::Storage);
  }
  // A file that already existed keeps its permission bits; give it the
  // execute bits its mode asks for.
  const uint32_t perm = st->mode & 07777;
  // Any one execute bit counts as executable, so a file with 0744 is left as it is when the mode
  // asks for execution.
  const bool has_exec = (perm & 0111) != 0;
  if (has_exec != wantsExec(mode)) {
    // Execute bits are granted only where read bits stand: 0640 & 0444 is 0440, shifted right by 2
    // gives 0110, and the result is 0750. In the other direction 0755 loses 0111 and becomes 0644.
    uint32_t want = wantsExec(mode) ? perm | ((perm & 0444) >> 2) : perm & ~0111u;
    if (!io::chmodFd(fd->get(), want)) return fail(Error::Storage);
  }
  if (!io::pwriteAll(fd->get(), bytes, 0)) return fail(Error::Storage);
  if (sync && !io::fsync(fd->get())) return fail(Error::Storage);
  // Closed explicitly and checked, because some file systems report a failed write only at close.
  if (!fd->close()) return fail(Error::Storage);
  return {};
}

Result<void> restoreFile(int root, const undo::FileEntry& file) {
  // The blob is file content or a link target depending on the mode, exactly as writePayload reads
  // its bytes.
  return writePayload(root, file.path, file.blob, file.mode, false, nullptr, true, nullptr);
}

Result<void> removeFile(int root, std::string_view path) {
  if (auto r = checkPath(path); !r) return r;
  auto parent = openParentNoFollow(root, path, false, nullptr);
  if (!parent) {
    // Nothing can be at a path whose way is missing, a link or a file.
    if (parent.error() == Error::PathMissing) return {};
    return fail(Error::Storage);
  }
  auto r = io::unlinkAt(parent->dir, std::string(parent->name));
  if (!r) {
    // Returns before pruning: directories above are only considered when this call actually
    // removed the file.
    if (r.error().kind == io::ErrorKind::not_found) return {};
    return fail(Error::Storage);
  }
  // Pruning opens every level afresh from the root, so this handle is released first.
  parent->owned = io::Fd();
  return pruneEmptyPlanAncestors(root, path);
}

Result<void> pruneEmptyPlanAncestors(int root, std::string_view path) {
  // For "a/b/c.txt" `end` is 3, then 1, giving "a/b" and then "a". The `end > 0` test stops at a
  // leading slash, before `end - 1` could wrap.
  for (size_t end = path.rfind('/'); end != std::string_view::npos && end > 0;
       end = path.rfind('/', end - 1)) {
    const std::string_view dir = path.substr(0, end);
    auto parent = openParentNoFollow(root, dir, false, nullptr);
    if (!parent) {
      // Goes on instead of stopping, since a higher directory may still exist and be empty when a
      // deeper one is gone.
      if (parent.error() == Error::PathMissing) continue;
      return fail(Error::Storage);
    }
    auto r = io::rmdirAt(parent->dir, std::string(parent->name));
    // `exists` is how a directory that still has entries shows up here; it is kept and the walk
    // continues upward.
    if (!r && r.error().kind != io::ErrorKind::not_found && r.error().kind != io::ErrorKind::exists)
      return fail(Error::Storage);
  }
  return {};
}

Result<WorktreeContent> readWorktreeContent(int dir, std::string_view path) {
  WorktreeContent out;
  // non_block keeps the open from waiting for a writer on a FIFO; whatever opens without being a
  // regular file is sorted out by the status check below.
  auto fd = io::openBeneath(dir, path, io::read_only | io::non_block);
  if (!fd) {
    const auto& e = fd.error();
    if (e.kind == io::ErrorKind::not_found || e.kind == io::ErrorKind::not_directory) return out;
    if (e.kind == io::ErrorKind::symlink) {
      // A link at the name itself is unsupported; one on the way means
      // nothing stands at the path.
      auto st = io::statBeneath(dir, path);
      // The open error does not tell which component was the link, so the entry itself is looked
      // up. If that lookup finds no link, the result stays absent.
      if (st && st->isSymlink()) out.kind = WorktreeContent::Kind::unsupported;
      return out;
    }
    if (e.code == ENXIO) {  // a socket, or a FIFO without a writer
      out.kind = WorktreeContent::Kind::unsupported;
      return out;
    }
    return fail(Error::Storage);
  }
  auto st = io::fstat(fd->get());
  if (!st) return fail(Error::Storage);
  if (!st->isRegular() || st->size > kMaxWorktreeFile) {
    out.kind = WorktreeContent::Kind::unsupported;
    return out;
  }
  // The limit is passed again because the file may grow after its size was taken.
  auto bytes = io::readToEnd(fd->get(), kMaxWorktreeFile);
  if (!bytes) return fail(Error::Storage);
  out.kind = WorktreeContent::Kind::content;
  out.content.bytes = std::move(*bytes);
  out.content.mode = (st->mode & 0111) ? artifact::FileMode::executable : artifact::FileMode::regular;
  return out;
}

void ensureEmptyDirs(int root, std::string_view value, cli::Writer& warn) {
  ignore::PatternIter it{value};
  while (auto tok = it.next()) {
    const std::string_view t = *tok;
    auto line = [&](std::string_view a, std::string_view b) {
      std::string l;
      l.append(a).append(t).append(b).push_back('\n');
      warn.write(l);
    };
    if (!control_paths::validateWorktreePath(t)) {
      line("yot: empty-dirs: '", "' is not a directory this checkout may create");
      continue;
    }
    auto st = io::statBeneath(root, t);
    if (st) {
      if (!st->isDirectory()) line("yot: empty-dirs: '", "' exists and is not a directory");
      continue;
    }
    const auto kind = st.error().kind;
    // not_found is the ordinary case. The other two also go on to the creation attempt, whose
    // failure then produces the warning.
    if (kind != io::ErrorKind::not_found && kind != io::ErrorKind::not_directory &&
        kind != io::ErrorKind::symlink) {
      line("yot: empty-dirs: cannot inspect '", "'");
      continue;
    }
    // Made one component at a time beneath the root: a link or a file on the
    // way makes the creation fail, never redirects it.
    if (!io::openDirBeneath(root, t, true, 0777))
      line("yot: empty-dirs: cannot create directory '", "'");
  }
}

// ---- pending-merge overlay -------------------------------------------------------

Result<std::string> encodeOverlay(std::span<const OverlayEntry> entries) {
  if (entries.size() > 65535) return fail(Error::Overflow);
  std::string out(kOverlayMagic);
  auto u16 = [&](size_t v) { bytes::put16(out, static_cast<uint16_t>(v)); };
  u16(entries.size());
  for (const OverlayEntry& e : entries) {
    if (e.path.empty() || e.path.size() > 65535) return fail(Error::Overflow);
    // The kind byte follows from `hash` alone: an entry without one is a removal and ends after
    // its path, so any `perm` on it is not written.
    out.push_back(e.hash ? '\1' : '\0');
    u16(e.path.size());
    out += e.path;
    if (!e.hash) continue;
    if (e.hash->empty() || e.hash->size() > 255) return fail(Error::Overflow);
    // The check above keeps the length within 1 to 255, so it fits the single byte. A set entry
    // with path "a", a 40-digit name and permission "x" takes 1+2+1+1+40+1+1 = 47 bytes.
    out.push_back(char(e.hash->size()));
    out += *e.hash;
    // No permission and an empty one both encode as length 0, and decodeOverlay gives both back as
    // none.
    std::string_view perm = e.perm.value_or(std::string_view());
    if (perm.size() > 255) return fail(Error::Overflow);
    out.push_back(char(perm.size()));
    out += perm;
  }
  return out;
}

Result<std::vector<OverlayEntry>> decodeOverlay(std::string_view b) {
  auto corrupt = fail(Error::Corrupt);
  // The fixed header is 10 bytes: 8 of magic and 2 of count.
  if (b.size() < 10 || b.substr(0, 8) != kOverlayMagic) return corrupt;
  size_t count = bytes::get16(b, 8);
  if (count == 0) return corrupt;
  std::vector<OverlayEntry> out;
  // The count is not yet proven by the data, so the reservation is capped at 3 bytes per entry,
  // less than any entry needs. A 16-byte payload claiming 65535 entries reserves only 2.
  out.reserve(std::min(count, (b.size() - 10) / 3));
  size_t pos = 10;
  for (size_t i = 0; i < count; ++i) {
    // `pos` never passes the end, because each advance follows a check of the remaining length;
    // that keeps this unsigned subtraction from wrapping, here and below.
    if (b.size() - pos < 3) return corrupt;
    uint8_t kind = uint8_t(b[pos]);
    size_t plen = bytes::get16(b, pos + 1);
    pos += 3;
    if (kind > 1 || plen == 0 || b.size() - pos < plen) return corrupt;
    OverlayEntry e;
    e.path = b.substr(pos, plen);
    pos += plen;
    if (kind == 1) {
      if (b.size() - pos < 1) return corrupt;
      // Goes through uint8_t because char may be signed, and a length of 200 would otherwise turn
      // negative and then huge as a size_t.
      size_t hlen = uint8_t(b[pos++]);
      if (hlen == 0 || b.size() - pos < hlen) return corrupt;
      e.hash = b.substr(pos, hlen);
      pos += hlen;
      if (b.size() - pos < 1) return corrupt;
      size_t qlen = uint8_t(b[pos++]);
      if (b.size() - pos < qlen) return corrupt;
      if (qlen > 0) e.perm = b.substr(pos, qlen);
      pos += qlen;
    }
    out.push_back(e);
  }
  // The entries must use up the payload exactly; leftover bytes mean the count or a length is
  // wrong.
  if (pos != b.size()) return corrupt;
  return out;
}

}  // namespace yot::update
