// The memo of sub-manifest views in front of another sub-manifest resolver.
// Flattening consecutive check-ins reads mostly the same subtrees; the memo
// keeps deep copies of the views it has handed out so that a later walk
// reads only the subtrees that changed.
//
// Sizing: every entry is charged the total length of the strings it copied.
// Lookups never evict, so one walk may hold more than the budget; the budget
// is enforced when the next walk starts (`beginWalk`), by evicting least
// recently used entries. When `adaptive`, each walk's budget is 1.25 times
// the charges of the distinct entries the previous walk used, but never
// below `floor`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "artifact/artifact.hpp"

namespace yot::repostate {

class SubManifestMemo final : public artifact::SubResolver {
 public:
  static constexpr uint64_t kDefaultBudget = uint64_t{64} << 20;

  struct Entry {
    std::string key;  // owned copy of the name
    artifact::SubManifestView view;  // points into `strings`, `files` and `subs`
    uint64_t bytes = 0;              // the charge: total length of the copied strings
    uint64_t touched_gen = 0;        // the walk that last used it
    Entry* newer = nullptr;
    Entry* older = nullptr;

    std::unique_ptr<char[]> strings;
    std::vector<artifact::FCard> files;
    std::vector<artifact::SCard> subs;
  };

  // A memo with budget and floor 64 MiB, adaptive, reading through nothing
  // until the first `beginWalk`.
  SubManifestMemo() = default;
  // A moved-from memo is empty.
  SubManifestMemo(SubManifestMemo&& o) noexcept;
  SubManifestMemo& operator=(SubManifestMemo&& o) noexcept;
  SubManifestMemo(const SubManifestMemo&) = delete;
  SubManifestMemo& operator=(const SubManifestMemo&) = delete;
  ~SubManifestMemo() override;

  // Starts a walk that reads misses through `seam`, which must outlive the
  // walk; sizes the budget and evicts down to it.
  void beginWalk(artifact::SubResolver& seam);
  // Forgets the walk's resolver (misses then give nothing) without touching
  // the entries. Callers do this before the resolver goes away.
  void endWalk() { inner = nullptr; }
  // A hit moves the entry to the most recently used end; a miss asks the
  // walk's resolver and keeps a copy of its answer. When the copy runs out
  // of memory the memo is marked degraded and the uncopied view is given.
  std::optional<artifact::SubManifestView> resolveFn(std::string_view hash) override;

  size_t size() const { return entries_.size(); }
  bool contains(std::string_view hash) const { return entries_.contains(hash); }

  artifact::SubResolver* inner = nullptr;
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t evicted = 0;
  uint64_t retained = 0;  // sum of the entries' charges
  uint64_t budget = kDefaultBudget;
  uint64_t floor = kDefaultBudget;
  uint64_t walk_touched = 0;  // charges of the distinct entries the current walk used
  uint64_t walk_gen = 1;
  bool degraded = false;
  bool adaptive = true;

 private:
  std::unique_ptr<Entry> copyOf(std::string_view hash, const artifact::SubManifestView& view) const;
  void unlink(Entry* e);
  void pushMru(Entry* e);
  void touch(Entry* e);
  // Unlinks, unmaps and frees one entry.
  void destroy(Entry* e);

  // Keys are views of the entries' own `key`.
  std::unordered_map<std::string_view, std::unique_ptr<Entry>> entries_;
  Entry* mru_ = nullptr;
  Entry* lru_ = nullptr;
};

}  // namespace yot::repostate
