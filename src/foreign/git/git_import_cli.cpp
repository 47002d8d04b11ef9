// The destination of import-git: where it goes and whether it is taken.
#include "foreign/git/git_import_cli.hpp"

namespace yot::git::git_import_cli {

DestinationSplit splitDestination(std::string_view dest) {
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    return s;
  };
  dest = strip(dest);
  if (dest == "/") return {"/", "/"};
  const size_t slash = dest.find_last_of('/');
  if (slash == std::string_view::npos) return {".", std::string(dest)};
  std::string_view parent = strip(dest.substr(0, slash));
  if (parent.empty()) parent = "/";
  return {std::string(parent), std::string(dest.substr(slash + 1))};
}

bool destinationExists(int parent, const std::string& name) {
  if (io::openAt(parent, name, io::directory)) return true;
  return io::openAt(parent, name, io::read_only | io::non_block).has_value();
}

std::string_view ioErrorName(const io::Error& e) {
  switch (e.kind) {
    case io::ErrorKind::permission_denied: return "AccessDenied";
    case io::ErrorKind::no_space: return "NoSpaceLeft";
    case io::ErrorKind::not_found: return "FileNotFound";
    case io::ErrorKind::read_only: return "ReadOnlyFileSystem";
    case io::ErrorKind::exists: return "PathAlreadyExists";
    case io::ErrorKind::not_directory: return "NotDir";
    case io::ErrorKind::is_directory: return "IsDir";
    case io::ErrorKind::symlink: return "SymLinkLoop";
    case io::ErrorKind::name_too_long: return "NameTooLong";
    case io::ErrorKind::interrupted: return "Interrupted";
    default: return "Unexpected";
  }
}

}  // namespace yot::git::git_import_cli
