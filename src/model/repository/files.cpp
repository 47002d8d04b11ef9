// Parsed manifests, effective file lists and single files of check-ins.
#include "model/repository.hpp"
#include "model/repository/internal.hpp"

namespace yot::repository {

using artifact::FCard;

artifact::FCard OwnedFCard::card() const {
  FCard c;
  c.filename = filename;
  if (hash) c.hash = std::string_view(*hash);
  if (perm) c.perm = std::string_view(*perm);
  if (old_name) c.old_name = std::string_view(*old_name);
  c.mode = mode;
  return c;
}

OwnedFCard dupFileCard(const FCard& card) {
  OwnedFCard o;
  o.filename = std::string(card.filename);
  if (card.hash) o.hash = std::string(*card.hash);
  if (card.perm) o.perm = std::string(*card.perm);
  if (card.old_name) o.old_name = std::string(*card.old_name);
  o.mode = card.mode;
  return o;
}

Error fromTree(TreeError e) {
  switch (e) {
    case TreeError::CannotRead: return Error::CannotRead;
    case TreeError::Corrupt: return Error::Corrupt;
    case TreeError::SubUnresolvable: return Error::SubUnresolvable;
    case TreeError::DepthExceeded: return Error::DepthExceeded;
    case TreeError::ReferenceCycle: return Error::ReferenceCycle;
    case TreeError::FirstFilenameMismatch: return Error::FirstFilenameMismatch;
    case TreeError::OrderViolation: return Error::OrderViolation;
    case TreeError::BaselineUnresolvable: return Error::BaselineUnresolvable;
  }
  return Error::Corrupt;
}

// The repository's bytes as the tree reader asks for them.
class Repository::Blobs final : public BlobSource {
 public:
  explicit Blobs(Repository& repo) : repo_(repo) {}
  std::expected<std::optional<std::string>, TreeError> blob(std::string_view name) override {
    auto b = repo_.blob(name);
    if (b) return std::move(*b);
    if (b.error() == Error::Corrupt) return std::unexpected(TreeError::Corrupt);
    return std::unexpected(TreeError::CannotRead);
  }

 private:
  Repository& repo_;
};

Result<void> Repository::flattenIfTree(artifact::Manifest& m) {
  if (m.s.empty()) return {};
  Blobs source(*this);
  auto r = flattenIfTreeFrom(source, sub_memo_, m);
  if (!r) return std::unexpected(fromTree(r.error()));
  return {};
}

Result<void> Repository::flattenTreeFromLog(const logstore::LogStore& log, artifact::Manifest& m) {
  auto r = repository::flattenTreeFromLog(log, m);
  if (!r) return std::unexpected(fromTree(r.error()));
  return {};
}

Result<void> Repository::flattenTreeFromLogMemo(const logstore::LogStore& log, artifact::Manifest& m,
                                                MemoSlot& slot) {
  auto r = repository::flattenTreeFromLogMemo(log, m, slot);
  if (!r) return std::unexpected(fromTree(r.error()));
  return {};
}

namespace {

Repository::OwnedManifest own(std::string bytes, artifact::ImportedManifest im) {
  Repository::OwnedManifest o;
  o.bytes = std::move(bytes);
  o.normalized = std::move(im.normalized);
  o.manifest = std::move(im.manifest);
  return o;
}

std::span<const FCard> filesOf(const artifact::Manifest& m) {
  if (m.flattened) return *m.flattened;
  return m.f;
}

}  // namespace

Result<std::optional<Repository::OwnedManifest>> Repository::manifestImpl(Rid rid,
                                                                          logstore::PlaintextCache* cache) {
  manifest_reads.fetch_add(1, std::memory_order_relaxed);
  const std::string name(hashOf(rid));
  auto bytes = cache ? blobCached(name, *cache) : blob(name);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<OwnedManifest>{};
  auto parsed = artifact::parseForImport(**bytes);
  if (!parsed) return std::unexpected(Error::Corrupt);
  return std::optional<OwnedManifest>(own(std::move(**bytes), std::move(*parsed)));
}

Result<std::optional<Repository::FileList>> Repository::filesImpl(Rid rid, BaselineMemo* memo,
                                                                  logstore::PlaintextCache* cache) {
  auto target = manifestImpl(rid, cache);
  if (!target) return std::unexpected(target.error());
  if (!*target) return std::optional<FileList>{};
  FileList list;
  list.target = std::move(**target);
  artifact::Manifest& tm = list.target.manifest;
  if (tm.kind != artifact::ArtifactType::manifest) return std::unexpected(Error::NotManifest);
  if (auto f = flattenIfTree(tm); !f) return std::unexpected(f.error());
  if (!tm.b) {
    list.base_files = filesOf(tm);
    return std::optional<FileList>(std::move(list));
  }
  const std::string_view base_name = tm.b->hash;
  if (memo && memo->owned && memo->hash == base_name) {
    list.base_files = filesOf(memo->owned->manifest);
    list.delta_files = tm.f;
    return std::optional<FileList>(std::move(list));
  }
  auto bytes = blob(base_name);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::unexpected(Error::BaselineUnresolvable);
  auto parsed = artifact::parseForImport(**bytes);
  if (!parsed || parsed->manifest.kind != artifact::ArtifactType::manifest)
    return std::unexpected(Error::BaselineUnresolvable);
  OwnedManifest base = own(std::move(**bytes), std::move(*parsed));
  if (auto f = flattenIfTree(base.manifest); !f) return std::unexpected(f.error());
  if (base.manifest.b) return std::unexpected(Error::BaselineIsDelta);
  if (memo) {
    memo->hash = std::string(base_name);
    memo->owned = std::move(base);
    list.base_files = filesOf(memo->owned->manifest);
  } else {
    list.baseline = std::move(base);
    list.base_files = filesOf(list.baseline->manifest);
  }
  list.delta_files = tm.f;
  return std::optional<FileList>(std::move(list));
}

Repository::EffectiveFiles Repository::FileList::iterator() const {
  EffectiveFiles it;
  it.walk.baseline = base_files;
  it.walk.delta = delta_files;
  return it;
}

std::optional<FCard> Repository::EffectiveFiles::next() {
  while (auto c = walk.next()) {
    if (c->hash) return c;
  }
  return std::nullopt;
}

Result<std::optional<OwnedFCard>> Repository::fileAtImpl(Rid rid, std::string_view path,
                                                         BaselineMemo* memo,
                                                         logstore::PlaintextCache* cache) {
  auto list = filesImpl(rid, memo, cache);
  if (!list) return std::unexpected(list.error());
  if (!*list) return std::optional<OwnedFCard>{};
  auto it = (*list)->iterator();
  while (auto c = it.next()) {
    if (c->filename == path) return std::optional<OwnedFCard>(dupFileCard(*c));
  }
  return std::optional<OwnedFCard>{};
}

}  // namespace yot::repository
