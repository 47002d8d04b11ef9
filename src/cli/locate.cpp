// Where a verb works: the working directory, the -R value, and operands as
// repository-relative keys.
#include <vector>

#include "cli.hpp"

namespace yot::cli {

std::optional<std::string> currentPathAlloc() {
  auto p = io::currentDirectory();
  if (!p) return std::nullopt;
  return std::move(*p);
}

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

std::string lexicalAbsolute(std::string_view cwd, std::string_view path) {
  std::string whole = path.starts_with('/') ? std::string(path)
                                            : std::string(cwd) + "/" + std::string(path);
  return join(components(whole));
}

bool hasEntry(int dir, const std::string& name) { return io::statAt(dir, name, false).has_value(); }

Resolved repoRelative(std::string_view root, std::string_view cwd, std::string_view operand) {
  std::string abs_root = lexicalAbsolute(cwd, root);
  std::string abs_op = lexicalAbsolute(cwd, operand);
  auto rc = components(abs_root), oc = components(abs_op);
  size_t k = 0;
  while (k < rc.size() && k < oc.size() && rc[k] == oc[k]) ++k;
  Resolved r;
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
