#include "tracking/workfiles.hpp"

#include <string>

namespace yot::workfiles {

namespace {

struct Split {
  std::string_view dir;  // empty for the root
  std::string leaf;
};

Split split(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, std::string(path)};
  return {path.substr(0, slash), std::string(path.substr(slash + 1))};
}

}  // namespace

bool absent(const io::Error& e) {
  return e.kind == io::ErrorKind::not_found || e.kind == io::ErrorKind::not_directory ||
         e.kind == io::ErrorKind::symlink;
}

io::Result<bool> deleteFile(int root, std::string_view path) {
  const Split s = split(path);
  if (s.leaf.empty()) return std::unexpected(io::Error{io::ErrorKind::other, 0});
  auto dir = io::openDirBeneath(root, s.dir);
  if (!dir) {
    if (absent(dir.error())) return false;
    return std::unexpected(dir.error());
  }
  auto r = io::unlinkAt(dir->get(), s.leaf);
  if (!r) {
    if (r.error().kind == io::ErrorKind::not_found) return false;
    return std::unexpected(r.error());
  }
  return true;
}

io::Result<void> removeEmptyDir(int root, std::string_view path) {
  const Split s = split(path);
  if (s.leaf.empty()) return std::unexpected(io::Error{io::ErrorKind::other, 0});
  auto dir = io::openDirBeneath(root, s.dir);
  if (!dir) return std::unexpected(dir.error());
  return io::rmdirAt(dir->get(), s.leaf);
}

io::Result<void> renameNoReplace(int root, std::string_view from, std::string_view to) {
  const Split a = split(from), b = split(to);
  if (a.leaf.empty() || b.leaf.empty()) return std::unexpected(io::Error{io::ErrorKind::other, 0});
  auto from_dir = io::openDirBeneath(root, a.dir);
  if (!from_dir) return std::unexpected(from_dir.error());
  auto to_dir = io::openDirBeneath(root, b.dir);
  if (!to_dir) return std::unexpected(to_dir.error());
  return io::renameNoReplace(from_dir->get(), a.leaf, to_dir->get(), b.leaf);
}

bool parentExists(int root, std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return true;
  return io::openDirBeneath(root, path.substr(0, slash)).has_value();
}

}  // namespace yot::workfiles
