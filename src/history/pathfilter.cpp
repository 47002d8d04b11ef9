// The path filter: content of one path in a check-in, the change test
// against the primary parent, and the per-path change index.
#include "history/pathfilter.hpp"

#include <algorithm>

#include "base/digest.hpp"
#include "model/fileindex.hpp"
#include "model/repocache.hpp"
#include "model/repoview.hpp"

namespace yot::history {

namespace {

constexpr uint64_t kChunk = 8192;

PathError fromRepo(repository::Error e) {
  return e == repository::Error::CannotRead ? PathError::Storage : PathError::Corrupt;
}

// The first parent named by the first P card that carries parent text.
std::optional<std::string_view> primaryParentText(const artifact::Manifest& m) {
  for (const auto& p : m.p) {
    if (!p.parents) continue;
    const std::string_view t = *p.parents;
    return t.substr(0, t.find(' '));
  }
  return std::nullopt;
}

}  // namespace

std::expected<PathContent, PathError> effectivePathContent(repository::Repository& repo, PathProbe& probe,
                                                           std::string_view name, std::string_view path) {
  auto rid = repo.lookup(name);
  if (!rid) return PathContent{};
  if (auto it = probe.content.find(*rid); it != probe.content.end()) return it->second;
  auto card = repo.fileAtMemo(*rid, path, &probe.baseline, *probe.plaintext);
  if (!card) return std::unexpected(fromRepo(card.error()));
  PathContent pc;
  if (*card && (*card)->hash) {
    pc.present = true;
    pc.hash = *(*card)->hash;
  }
  probe.content.emplace(*rid, pc);
  return pc;
}

std::expected<bool, PathError> logChangesPath(repository::Repository& repo, PathProbe& probe,
                                              std::string_view name, const artifact::Manifest& m,
                                              std::string_view path) {
  auto own = effectivePathContent(repo, probe, name, path);
  if (!own) return std::unexpected(own.error());
  PathContent parent;
  if (auto p = primaryParentText(m)) {
    auto pc = effectivePathContent(repo, probe, *p, path);
    if (!pc) return std::unexpected(pc.error());
    parent = std::move(*pc);
  }
  if (own->present != parent.present) return true;
  return own->present && own->hash != parent.hash;
}

std::optional<Rid> ridOfLogRid(const repository::Repository& repo, const logstore::LogStore& log,
                               uint32_t pos) {
  if (pos == 0 || pos > log.entryCount()) return std::nullopt;
  const std::string_view digest = log.hashOf(pos);
  if (digest.size() != 20 && digest.size() != 32) return std::nullopt;
  return repo.lookup(yot::digest::toHex(digest));
}

namespace {

// The bytes an index views: the member as loaded (its base mapped, since
// appends never cut it off) or an image made afresh.
struct IndexBytes {
  std::optional<repocache::LoadedMember> file;
  std::string image;
};

// The per-path change index of the store in `dir` brought up to the whole
// log (`held` holds the bytes the index views); nothing without a usable
// one.
std::optional<fileindex::Index> currentIndex(int dir, const logstore::LogStore& log, IndexBytes& held) {
  held.file = repocache::tryLoadFileIndexForAppend(dir);
  std::optional<fileindex::Index> idx;
  if (held.file) idx = fileindex::parse(held.file->base.bytes(), held.file->rest, log);
  const uint64_t covered = idx ? idx->n_rids : 0;
  const uint64_t total = log.entryCount();
  if (idx && covered >= total) return idx;
  fileindex::Builder builder;
  if (idx) builder.absorb(*idx);
  idx.reset();
  std::optional<std::string> image;
  for (uint64_t from = covered; from < total;) {
    const uint64_t to = std::min(total, from + kChunk);
    repoview::eachChangeSet(log, from, to, builder);
    image = fileindex::serialize(log, builder, to);
    if (!image) break;
    repocache::storeFileIndex(dir, *image);
    from = to;
  }
  if (!image) return std::nullopt;
  held.file.reset();
  held.image = std::move(*image);
  return fileindex::parse(held.image, log);
}

}  // namespace

PathChanges loadPathChanges(int dir, const logstore::LogStore& log, const repository::Repository& repo,
                            std::string_view path, bool no_index) {
  PathChanges out;
  if (no_index) return out;
  IndexBytes held;
  std::optional<fileindex::Index> idx = currentIndex(dir, log, held);
  if (!idx) return out;
  out.changed.emplace();
  out.unknown.emplace();
  for (uint32_t pos : idx->unknownRids()) {
    ++out.unknown_count;
    if (auto r = ridOfLogRid(repo, log, pos)) out.unknown->insert(*r);
  }
  if (auto touches = idx->touchesOf(path)) {
    for (const fileindex::Touch& t : *touches) {
      auto r = ridOfLogRid(repo, log, t.rid);
      if (!r) continue;
      out.changed->insert(*r);
      if (t.content == fileindex::Touch::Content::named)
        out.content.insert_or_assign(*r, yot::digest::toHex(t.digest));
      else if (t.content == fileindex::Touch::Content::removed)
        out.content.insert_or_assign(*r, std::nullopt);
    }
  }
  return out;
}

std::optional<IndexedContent> indexedContentAt(const repostate::RepoState& state, const PathChanges& pc,
                                               Rid rid) {
  if (!pc.changed || !pc.unknown) return std::nullopt;
  // Each step goes to a parent, so a walk longer than the rids there are
  // has met a damaged history.
  for (uint64_t steps = 0, limit = state.ridCount(); steps <= limit; ++steps) {
    if (pc.unknown->contains(rid)) return std::nullopt;
    if (pc.changed->contains(rid)) {
      auto it = pc.content.find(rid);
      if (it == pc.content.end()) return std::nullopt;
      return IndexedContent{rid, it->second};
    }
    auto parent = state.primaryParentOf(rid);
    if (!parent) return std::nullopt;
    rid = *parent;
  }
  return std::nullopt;
}

std::optional<ChangeSets> loadChangeSets(int dir, const logstore::LogStore& log,
                                         const repository::Repository& repo, bool no_index,
                                         const std::function<bool(std::string_view)>& wanted) {
  if (no_index) return std::nullopt;
  IndexBytes held;
  std::optional<fileindex::Index> idx = currentIndex(dir, log, held);
  if (!idx) return std::nullopt;
  ChangeSets out;
  for (uint32_t pos : idx->unknownRids())
    if (auto r = ridOfLogRid(repo, log, pos)) out.unknown.insert(*r);
  // Model rids of log positions, looked up once each.
  std::unordered_map<uint32_t, std::optional<Rid>> rid_of;
  idx->eachEntry([&](std::string_view path, std::span<const uint32_t> rids, std::string_view facts) {
    if (!wanted(path)) return;
    const std::string& kept = *out.paths.emplace(path).first;
    size_t at = 0;
    for (uint32_t pos : rids) {
      const fileindex::Touch t = fileindex::factAt(facts, at, pos);
      at += *fileindex::factLength(facts, at);
      auto [it, fresh] = rid_of.try_emplace(pos);
      if (fresh) it->second = ridOfLogRid(repo, log, pos);
      if (!it->second) continue;
      ChangedPath c{kept, t.content != fileindex::Touch::Content::unrecorded, std::nullopt};
      if (t.content == fileindex::Touch::Content::named) c.hash = yot::digest::toHex(t.digest);
      out.changed[*it->second].push_back(std::move(c));
    }
  });
  // A path may come once per part of the index: one entry per check-in,
  // the later part's record kept (the sort is stable).
  for (auto& [rid, paths] : out.changed) {
    std::stable_sort(paths.begin(), paths.end(),
                     [](const ChangedPath& x, const ChangedPath& y) { return x.path < y.path; });
    size_t keep = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (keep > 0 && paths[keep - 1].path == paths[i].path) paths[keep - 1] = std::move(paths[i]);
      else if (keep++ != i) paths[keep - 1] = std::move(paths[i]);
    }
    paths.resize(keep);
  }
  return out;
}

}  // namespace yot::history
