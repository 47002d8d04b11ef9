// Flattens trees of sub-manifests made from arbitrary bytes: the input is a
// list of node texts separated by NUL bytes, the first being the root
// manifest. An S card's hash picks a node by its first two digits, so that
// shared subtrees, cycles and deep chains come up often. Whatever the walk
// accepts must be in strictly ascending name order, and flattening through
// the memo must give the same outcome as flattening without it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/artifact.hpp"
#include "model/repostate/submanifest_memo.hpp"

using namespace yot;

namespace {

struct Nodes final : artifact::SubResolver {
  std::deque<artifact::Manifest> parsed;  // submanifests only; others are unresolvable
  std::vector<const artifact::Manifest*> by_index;

  std::optional<artifact::SubManifestView> resolveFn(std::string_view hash) override {
    if (by_index.empty() || hash.size() < 2) return std::nullopt;
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return 0;
    };
    const size_t i = size_t(digit(hash[0]) * 16 + digit(hash[1])) % by_index.size();
    const artifact::Manifest* m = by_index[i];
    if (!m) return std::nullopt;
    return artifact::SubManifestView{m->f, m->s};
  }
};

std::vector<std::string> names(const artifact::Manifest& m) {
  std::vector<std::string> out;
  for (const auto& f : *m.flattened) {
    std::string line;
    artifact::appendFCardTokens(line, f);
    out.push_back(line);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> texts;
  size_t at = 0;
  while (at <= input.size() && texts.size() < 64) {
    size_t nul = input.find('\0', at);
    if (nul == std::string_view::npos) nul = input.size();
    std::string t(input.substr(at, nul - at));
    artifact::appendZCard(t);
    texts.push_back(std::move(t));
    at = nul + 1;
  }
  if (texts.empty()) return 0;
  auto root = artifact::parseForImport(texts[0]);
  if (!root || root->manifest.s.empty()) return 0;

  Nodes nodes;
  for (size_t i = 1; i < texts.size(); ++i) {
    auto p = artifact::parseForImport(texts[i]);
    if (p && p->manifest.kind == artifact::ArtifactType::submanifest) {
      nodes.by_index.push_back(&nodes.parsed.emplace_back(std::move(p->manifest)));
    } else {
      nodes.by_index.push_back(nullptr);
    }
  }

  artifact::Manifest plain = root->manifest;
  auto a = plain.flattenTree(nodes);
  if (a) {
    const auto& f = *plain.flattened;
    for (size_t i = 1; i < f.size(); ++i) {
      if (artifact::compareBytes(f[i - 1].filename, f[i].filename) >= 0) std::abort();
    }
  } else if (plain.flattened) {
    std::abort();
  }

  // Twice through one memo: the second walk reads from the copies.
  repostate::SubManifestMemo memo;
  memo.floor = 0;
  for (int round = 0; round < 2; ++round) {
    artifact::Manifest viaMemo = root->manifest;
    memo.beginWalk(nodes);
    auto b = viaMemo.flattenTree(memo);
    memo.endWalk();
    if (a.has_value() != b.has_value()) std::abort();
    if (!a && a.error() != b.error()) std::abort();
    if (a && names(plain) != names(viaMemo)) std::abort();
  }
  return 0;
}
