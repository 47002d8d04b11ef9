/*
 * Deletes and renames entries of a checkout by first opening the parent directory beneath the root
 * without following links, then acting on the leaf name within it. Paths without a leaf are
 * refused before anything is opened.
 */
#include "tracking/workfiles.hpp"

#include <string>

namespace yot::workfiles {

namespace {

// A path that names no entry: empty, or ending in "/".
bool noLeaf(std::string_view path) { return path.empty() || path.back() == '/'; }

std::unexpected<io::Error> noEntry() { return std::unexpected(io::Error{io::ErrorKind::other, 0}); }

}  // namespace

bool absent(const io::Error& e) {
  // A file or link standing where a directory is expected means the path itself cannot be there,
  // so `deleteFile` answers false rather than an error.
  return e.kind == io::ErrorKind::not_found || e.kind == io::ErrorKind::not_directory ||
         e.kind == io::ErrorKind::symlink;
}

io::Result<bool> deleteFile(int root, std::string_view path) {
  if (noLeaf(path)) return noEntry();
  auto parent = io::openParentNoFollow(root, path, false);
  if (!parent) {
    if (absent(parent.error())) return false;
    return std::unexpected(parent.error());
  }
  auto r = io::unlinkAt(parent->fd(root), parent->leaf);
  if (!r) {
    if (r.error().kind == io::ErrorKind::not_found) return false;
    return std::unexpected(r.error());
  }
  return true;
}

io::Result<void> removeEmptyDir(int root, std::string_view path) {
  if (noLeaf(path)) return noEntry();
  auto parent = io::openParentNoFollow(root, path, false);
  // Unlike in `deleteFile`, an absent parent is an error here.
  if (!parent) return std::unexpected(parent.error());
  return io::rmdirAt(parent->fd(root), parent->leaf);
}

io::Result<void> renameNoReplace(int root, std::string_view from, std::string_view to) {
  if (noLeaf(from) || noLeaf(to)) return noEntry();
  auto a = io::openParentNoFollow(root, from, false);
  if (!a) return std::unexpected(a.error());
  auto b = io::openParentNoFollow(root, to, false);
  if (!b) return std::unexpected(b.error());
  return io::renameNoReplace(a->fd(root), a->leaf, b->fd(root), b->leaf);
}

// False covers every failure to open the parent, not just its absence.
bool parentExists(int root, std::string_view path) { return io::openParentNoFollow(root, path, false).has_value(); }

}  // namespace yot::workfiles
