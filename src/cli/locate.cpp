// Where a verb works: the working directory, the -R value, and operands as
// repository-relative keys.
#include <vector>

#include "cli/locate.hpp"

namespace yot::cli {

std::optional<std::string> currentPathAlloc() {
  auto p = io::currentDirectory();
  if (!p) return std::nullopt;
  return std::move(*p);
}

// Splits a path into its names, dropping empty parts and ".", while ".." removes the name before
// it. At the top ".." has nothing to remove and is ignored. The views point into the given path,
// which must outlive them.
static std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    auto c = path.substr(i, slash - i);
    if (c == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!c.empty() && c != ".") {
      out.push_back(c);
    }
    i = slash + 1;
  }
  return out;
}

static std::string join(const std::vector<std::string_view>& comps) {
  std::string out;
  for (auto c : comps) {
    out += '/';
    out += c;
  }
  return out.empty() ? "/" : out;
}

// Works on the text alone and never asks the file system, so symbolic links are not followed and
// the path need not exist. With cwd "/w/a", "../b" becomes "/w/b".
std::string lexicalAbsolute(std::string_view cwd, std::string_view path) {
  std::string whole = path.starts_with('/') ? std::string(path)
                                            : std::string(cwd) + "/" + std::string(path);
  return join(components(whole));
}

bool hasEntry(int dir, const std::string& name) { return io::statAt(dir, name, false).has_value(); }

// Compares whole names rather than characters, so "/w/repo2" is not taken to lie inside "/w/repo".
// With root "/w/repo" and cwd "/w/repo/src", the operand "../a.txt" gives the key "a.txt".
Resolved repoRelative(std::string_view root, std::string_view cwd, std::string_view operand) {
  std::string abs_root = lexicalAbsolute(cwd, root);
  std::string abs_op = lexicalAbsolute(cwd, operand);
  auto rc = components(abs_root), oc = components(abs_op);
  size_t k = 0;
  while (k < rc.size() && k < oc.size() && rc[k] == oc[k]) ++k;
  Resolved r;
  // Some name of the root was not matched, so the operand lies beside or above it; the key stays
  // empty.
  if (k < rc.size()) {
    r.kind = Resolved::Kind::outside;
    return r;
  }
  for (size_t i = k; i < oc.size(); ++i) {
    if (!r.key.empty()) r.key += '/';
    r.key += oc[i];
  }
  r.kind = r.key.empty() ? Resolved::Kind::root : Resolved::Kind::key;
  return r;
}

}  // namespace yot::cli

#include "workspace/checkout.hpp"

namespace yot::cli {

// The first directory holding ".yot-checkout" is the checkout, even when its
// store cannot be opened: going on upward would silently work on an
// enclosing checkout's repository.
static std::optional<Root> probeRoot(const std::string& candidate) {
  auto dir = io::openAt(io::cwd, candidate, io::directory);
  if (!dir) return std::nullopt;
  if (!hasEntry(dir->get(), ".yot-checkout")) return std::nullopt;
  return Root{candidate, std::move(*dir)};
}

// Tries the directory itself and then each parent, so the nearest checkout wins. From "/a/b" it
// tries "/a/b", "/a" and "/", and gives up after 256 candidates.
std::optional<Root> discoverRootFrom(std::string_view cwd) {
  std::string candidate(cwd);
  while (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
  for (int examined = 0; examined < 256; ++examined) {
    if (auto root = probeRoot(candidate)) return root;
    std::string parent = candidate;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    auto slash = parent.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    parent = slash == 0 ? "/" : parent.substr(0, slash);
    // The parent of "/" comes out as "/" again, which ends the climb.
    if (parent == candidate) return std::nullopt;
    candidate = std::move(parent);
  }
  return std::nullopt;
}

std::optional<Root> discoverRoot() {
  auto cwd = currentPathAlloc();
  if (!cwd) return std::nullopt;
  return discoverRootFrom(*cwd);
}

// Without a value the checkout is searched for upward; with one, only the named directory is
// tried, and it must hold ".yot".
std::optional<Root> resolveRoot(std::optional<std::string_view> repo_value) {
  if (!repo_value) return discoverRoot();
  auto cwd = currentPathAlloc();
  if (!cwd) return std::nullopt;
  std::string path = lexicalAbsolute(*cwd, *repo_value);
  if (path != "/" && path.ends_with("/.yot")) {
    // Cuts the five characters of "/.yot", so naming the store itself means its parent. "/.yot"
    // becomes empty and is set back to "/".
    path.resize(path.size() - 5);
    if (path.empty()) path = "/";
  }
  auto dir = io::openAt(io::cwd, path, io::directory);
  if (!dir || !hasEntry(dir->get(), ".yot")) return std::nullopt;
  return Root{path, std::move(*dir), checkout::StoreAt::here};
}

}  // namespace yot::cli
