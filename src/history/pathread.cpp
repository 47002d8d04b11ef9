// One path's content through the per-path change index, each check-in it
// relies on proven once by a checked read of its file list.
#include "history/pathread.hpp"

#include <new>

#include "model/repocache.hpp"

namespace yot::history {

namespace {

// Two content names name the same digest (either may be absent).
bool sameName(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  auto da = repository::decodeName(*a), db = repository::decodeName(*b);
  return da && db && *da == *db;
}

}  // namespace

std::optional<std::string> ListProofKind::loadBytes(int dir, uint64_t limit) {
  return repocache::tryLoadMember(dir, kFile, limit);
}

void ListProofKind::storeBytes(int dir, std::string_view bytes) { repocache::storeMember(dir, kFile, bytes); }

PathReader::PathReader(repository::Repository& repo, std::string_view path, logstore::PlaintextCache& cache,
                       bool no_index)
    : repo_(repo), path_(path), cache_(cache) {
  if (no_index) return;
  try {
    auto log = repo_.logStore();
    if (!log) return;
    changes_ = loadPathChanges(repo_.rootDir(), **log, repo_, path_, false);
  } catch (const std::bad_alloc&) {
    changes_ = PathChanges{};
  }
}

PathReader::~PathReader() {
  if (proofs_added_) proofs_.store(repo_.rootDir());
}

std::optional<std::string> PathReader::digestOf(Rid rid) const { return repository::decodeName(repo_.hashOf(rid)); }

repository::Result<std::optional<std::string>> PathReader::listed(Rid rid) {
  auto card = repo_.fileAtMemo(rid, path_, &memo_, cache_);
  if (!card) return std::unexpected(card.error());
  if (!*card || !(*card)->hash) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(*(*card)->hash));
}

repository::Result<std::optional<std::string>> PathReader::prove(Rid rid, std::string_view digest,
                                                                 const std::optional<std::string>& recorded) {
  auto present = repo_.blobPresent(repo_.hashOf(rid));
  if (!present) return std::unexpected(present.error());
  auto checked = listed(rid);
  if (*present && checked && sameName(*checked, recorded)) {
    proofs_.add(digest);
    proofs_added_ = true;
  }
  return checked;
}

repository::Result<std::optional<std::string>> PathReader::hashAt(Rid rid) {
  auto found = indexedContentAt(repo_.state(), changes_, rid);
  if (!found) return listed(rid);
  const std::optional<std::string> own = digestOf(rid), source = digestOf(found->source);
  if (!own || !source) return listed(rid);
  if (!proofs_loaded_) {
    proofs_ = ListProofs::load(repo_.rootDir());
    proofs_loaded_ = true;
  }
  // The check-in asked about is read whole once, as without the index; its
  // answer is the one given, and proves it when the record agrees.
  if (!proofs_.holds(*own)) return prove(rid, *own, found->hash);
  // So is the check-in the record comes from, the next time it is needed.
  if (!proofs_.holds(*source)) {
    auto checked = prove(found->source, *source, found->hash);
    if (!checked || !sameName(*checked, found->hash)) return listed(rid);
  }
  return found->hash;
}

}  // namespace yot::history
