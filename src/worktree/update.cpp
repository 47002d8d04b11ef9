#include "worktree/update.hpp"

#include <algorithm>

#include "workspace/control_paths.hpp"
#include "worktree/undo.hpp"

namespace yot::update {

namespace {

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

Result<void> checkPath(std::string_view path) {
  if (auto v = control_paths::validateWorktreePath(path); !v)
    return fail(v.error() == control_paths::Error::ReservedPath ? Error::ReservedPath
                                                                 : Error::InvalidPath);
  return {};
}

// Why a parent directory could not be opened.
enum class ParentFail : uint8_t {
  PathMissing,  // a directory on the way does not exist
  NotDir,       // an entry on the way is a file, link or other non-directory
  Storage,
};

struct OpenedParent {
  std::string_view name;  // the last component, a view into the path
  int dir = -1;           // the directory that holds `name`
  io::Fd owned;           // set when `dir` was opened for this result
};

// Opens the directory that holds the last component of `path`, one
// component at a time from `root`, never following a link. With `create`,
// missing directories are made (0777 before the umask) and recorded.
std::expected<OpenedParent, ParentFail> openParentNoFollow(int root, std::string_view path,
                                                           bool create,
                                                           CreatedDirectories* created) {
  OpenedParent out;
  out.dir = root;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.name = path.substr(start);
      return out;
    }
    const std::string comp(path.substr(start, slash - start));
    auto next = io::openAt(out.dir, comp, io::read_only | io::directory | io::no_follow);
    if (!next && next.error().kind == io::ErrorKind::not_found) {
      if (!create) return std::unexpected(ParentFail::PathMissing);
      auto mk = io::mkdirAt(out.dir, comp, 0777);
      if (mk) {
        if (created) created->record(path.substr(0, slash));
      } else if (mk.error().kind != io::ErrorKind::exists) {
        return std::unexpected(ParentFail::Storage);
      }
      next = io::openAt(out.dir, comp, io::read_only | io::directory | io::no_follow);
      if (!next) return std::unexpected(ParentFail::Storage);
    }
    if (!next) {
      auto st = io::statAt(out.dir, comp, false);
      if (st && !st->isDirectory()) return std::unexpected(ParentFail::NotDir);
      return std::unexpected(ParentFail::Storage);
    }
    out.owned = std::move(*next);  // closes the previous handle
    out.dir = out.owned.get();
    start = slash + 1;
  }
}

// The same through a one-entry cache; the cache keeps the handle.
std::expected<OpenedParent, ParentFail> openParentCached(ParentCache& cache, int root,
                                                         std::string_view path, bool create,
                                                         CreatedDirectories* created) {
  size_t slash = path.rfind('/');
  std::string_view prefix = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  if (cache.dir.valid() && cache.prefix == prefix) {
    OpenedParent hit;
    hit.name = path.substr(slash + 1);
    hit.dir = cache.dir.get();
    return hit;
  }
  auto p = openParentNoFollow(root, path, create, created);
  if (!p) return p;
  if (p->owned.valid()) {
    cache.dir = std::move(p->owned);
    cache.prefix = prefix;
    p->dir = cache.dir.get();
  } else {
    cache.dir = io::Fd();
    cache.prefix = {};
  }
  return p;
}

bool wantsExec(artifact::FileMode m) { return m == artifact::FileMode::executable; }

// Removes the directories above `path` that are empty, deepest first; a
// level that is missing or not empty is passed over.
Result<void> pruneEmptyAncestors(int root, std::string_view path) {
  for (size_t end = path.rfind('/'); end != std::string_view::npos && end > 0;
       end = path.rfind('/', end - 1)) {
    std::string_view dir = path.substr(0, end);
    auto parent = openParentNoFollow(root, dir, false, nullptr);
    if (!parent) {
      if (parent.error() == ParentFail::Storage) return fail(Error::Storage);
      continue;
    }
    auto r = io::rmdirAt(parent->dir, std::string(parent->name));
    if (!r && r.error().kind != io::ErrorKind::not_found && r.error().kind != io::ErrorKind::exists)
      return fail(Error::Storage);
  }
  return {};
}

}  // namespace

void CreatedDirectories::reserveFor(std::span<const std::string_view> plan_paths) {
  size_t n = 0;
  for (auto p : plan_paths) n += size_t(std::count(p.begin(), p.end(), '/'));
  paths.reserve(paths.size() + n);
}

Result<void> writePayload(int root, std::string_view path, std::string_view bytes,
                          artifact::FileMode mode, bool exclusive, CreatedDirectories* created,
                          bool sync, ParentCache* parents) {
  if (auto r = checkPath(path); !r) return r;
  auto parent = parents ? openParentCached(*parents, root, path, true, created)
                        : openParentNoFollow(root, path, true, created);
  if (!parent) return fail(Error::Storage);
  const int dir = parent->dir;
  const std::string name(parent->name);

  if (mode == artifact::FileMode::symlink) {
    if (bytes.empty() || bytes.find('\0') != std::string_view::npos) return fail(Error::Storage);
    if (!exclusive) {
      auto gone = io::unlinkAt(dir, name);
      if (!gone && gone.error().kind != io::ErrorKind::not_found) return fail(Error::Storage);
    }
    if (!io::symlinkAt(std::string(bytes), dir, name)) return fail(Error::Storage);
    return {};
  }

  const uint32_t bits = wantsExec(mode) ? 0777 : 0666;
  uint32_t flags = io::write_only | io::create | io::truncate_ | io::no_follow;
  if (exclusive) flags |= io::exclusive;
  auto fd = io::openAt(dir, name, flags, bits);
  if (!fd && !exclusive && fd.error().kind == io::ErrorKind::symlink) {
    // A link stands where the file goes: replace the link itself.
    if (!io::unlinkAt(dir, name)) return fail(Error::Storage);
    fd = io::openAt(dir, name, flags | io::exclusive, bits);
  }
  if (!fd) return fail(Error::Storage);
  // A file that already existed keeps its permission bits; give it the
  // execute bits its mode asks for.
  auto st = io::fstat(fd->get());
  if (!st || !st->isRegular()) return fail(Error::Storage);
  const uint32_t perm = st->mode & 07777;
  const bool has_exec = (perm & 0111) != 0;
  if (has_exec != wantsExec(mode)) {
    uint32_t want = wantsExec(mode) ? perm | ((perm & 0444) >> 2) : perm & ~0111u;
    if (!io::chmodFd(fd->get(), want)) return fail(Error::Storage);
  }
  if (!io::pwriteAll(fd->get(), bytes, 0)) return fail(Error::Storage);
  if (sync && !io::fsync(fd->get())) return fail(Error::Storage);
  if (!fd->close()) return fail(Error::Storage);
  return {};
}

Result<void> restoreFile(int root, const undo::FileEntry& file) {
  return writePayload(root, file.path, file.blob, file.mode, false, nullptr, true, nullptr);
}

Result<void> removeFile(int root, std::string_view path) {
  if (auto r = checkPath(path); !r) return r;
  auto parent = openParentNoFollow(root, path, false, nullptr);
  if (!parent) {
    // Nothing can be at a path whose parent is missing or is no directory.
    if (parent.error() == ParentFail::Storage) return fail(Error::Storage);
    return {};
  }
  auto r = io::unlinkAt(parent->dir, std::string(parent->name));
  if (!r) {
    if (r.error().kind == io::ErrorKind::not_found) return {};
    return fail(Error::Storage);
  }
  parent->owned = io::Fd();
  return pruneEmptyAncestors(root, path);
}

// ---- pending-merge overlay -------------------------------------------------------

Result<std::string> encodeOverlay(std::span<const OverlayEntry> entries) {
  if (entries.size() > 65535) return fail(Error::Overflow);
  std::string out(kOverlayMagic);
  auto u16 = [&](size_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
  };
  u16(entries.size());
  for (const OverlayEntry& e : entries) {
    if (e.path.empty() || e.path.size() > 65535) return fail(Error::Overflow);
    out.push_back(e.hash ? '\1' : '\0');
    u16(e.path.size());
    out += e.path;
    if (!e.hash) continue;
    if (e.hash->empty() || e.hash->size() > 255) return fail(Error::Overflow);
    out.push_back(char(e.hash->size()));
    out += *e.hash;
    std::string_view perm = e.perm.value_or(std::string_view());
    if (perm.size() > 255) return fail(Error::Overflow);
    out.push_back(char(perm.size()));
    out += perm;
  }
  return out;
}

Result<std::vector<OverlayEntry>> decodeOverlay(std::string_view b) {
  auto corrupt = fail(Error::Corrupt);
  if (b.size() < 10 || b.substr(0, 8) != kOverlayMagic) return corrupt;
  size_t count = size_t(uint8_t(b[8])) | size_t(uint8_t(b[9])) << 8;
  if (count == 0) return corrupt;
  std::vector<OverlayEntry> out;
  out.reserve(std::min(count, (b.size() - 10) / 3));
  size_t pos = 10;
  for (size_t i = 0; i < count; ++i) {
    if (b.size() - pos < 3) return corrupt;
    uint8_t kind = uint8_t(b[pos]);
    size_t plen = size_t(uint8_t(b[pos + 1])) | size_t(uint8_t(b[pos + 2])) << 8;
    pos += 3;
    if (kind > 1 || plen == 0 || b.size() - pos < plen) return corrupt;
    OverlayEntry e;
    e.path = b.substr(pos, plen);
    pos += plen;
    if (kind == 1) {
      if (b.size() - pos < 1) return corrupt;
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
  if (pos != b.size()) return corrupt;
  return out;
}

}  // namespace yot::update
