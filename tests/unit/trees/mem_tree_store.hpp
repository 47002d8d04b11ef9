// An in-memory node store for the tree editor tests, with the faults a real
// store can show: a node replaced by other bytes under its name, a node
// that goes missing, and loads or puts that fail.
#pragma once

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "artifact/tree_fixture.hpp"
#include "trees/submanifest_editor.hpp"

namespace yot::submanifest_editor::fakes {

class MemTreeStore final : public TreeStore {
 public:
  Result<LoadedBytes> load_fn(std::string_view name) override {
    ++loads;
    if (failing_loads.contains(std::string(name))) return std::unexpected(Error::StorageFailure);
    auto it = nodes.find(std::string(name));
    if (it == nodes.end()) return std::unexpected(Error::MissingNode);
    return LoadedBytes{it->second};
  }
  Result<void> put_fn(std::string_view name, std::string_view bytes) override {
    if (fail_puts) return std::unexpected(Error::StorageFailure);
    nodes[std::string(name)] = std::string(bytes);
    return {};
  }
  Result<void> put_batch_fn(std::span<const StoreBatchNode> batch) override {
    ++batches;
    if (fail_puts) return std::unexpected(Error::StorageFailure);
    last_batch.clear();
    for (const auto& n : batch) {
      nodes[std::string(n.name)] = std::string(n.bytes);
      last_batch.emplace_back(n.name);
    }
    return {};
  }

  // Stores `bytes` under the name they hash to and returns the name.
  std::string add(std::string_view bytes, artifact::HashAlgo algo = artifact::HashAlgo::sha3_256) {
    std::string name = artifact::artifactName(algo, bytes);
    nodes[name] = std::string(bytes);
    return name;
  }
  // Puts other bytes under an existing name.
  void corrupt(const std::string& name, std::string bytes) { nodes[name] = std::move(bytes); }
  void drop(const std::string& name) { nodes.erase(name); }

  std::map<std::string, std::string> nodes;
  std::set<std::string> failing_loads;
  bool fail_puts = false;
  size_t loads = 0;
  size_t batches = 0;
  std::vector<std::string> last_batch;  // the names of the last batch put
};

// Node texts as the tree build writes them.
inline std::string leafText(std::span<const artifact::FCard> files) {
  std::string t;
  for (const auto& f : files) artifact::appendFCardTokens(t, f);
  artifact::appendZCard(t);
  return t;
}
inline std::string interiorText(std::span<const artifact::SCard> subs) {
  std::string t;
  for (const auto& s : subs) artifact::appendSCard(t, s);
  artifact::appendZCard(t);
  return t;
}

// A tree the full build made of `n` random names, its nodes in a store.
struct BuiltTree {
  artifact::treefix::FileSet files;
  artifact::TreeBuild build;
  MemTreeStore store;

  BuiltTree(size_t n, uint32_t seed, uint8_t k = 1, artifact::HashAlgo algo = artifact::HashAlgo::sha3_256)
      : files([&] {
          std::mt19937 rng(seed);
          return artifact::treefix::randomNames(rng, n);
        }()),
        build(artifact::buildTree(files.cards, k, algo)) {
    for (const auto& s : build.subs) store.nodes[std::string(s.name)] = std::string(s.bytes);
  }
  RootView root() const { return RootView::tree(build.s); }
};

}  // namespace yot::submanifest_editor::fakes
