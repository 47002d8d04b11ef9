// Parsed manifests, effective file lists and single files of check-ins.
#include <algorithm>

#include "model/repository.hpp"
#include "model/repository/internal.hpp"

namespace yot::repository {

using artifact::FCard;

// Produces the file list of a check-in, or one file of it, from manifest bytes. A manifest is
// parsed, flattened if it refers to trees and, if it is a delta, paired with its baseline; an
// iterator then walks both lists as one. Single lookups first try fileInText on the raw text and
// fall back to filesOfBytes and a scan when that gives no verdict. A caller's BaselineMemo carries
// the last baseline between calls, either as text or parsed. Cards hold views, so a card that must
// outlive its manifest is copied into an OwnedFCard.
artifact::FCard OwnedFCard::card() const {
  FCard c;
  c.filename = filename;
  if (hash) c.hash = std::string_view(*hash);
  if (perm) c.perm = std::string_view(*perm);
  if (old_name) c.old_name = std::string_view(*old_name);
  c.mode = mode;
  return c;
}

// Copies every string the card views, so the result no longer depends on the manifest or arena
// behind it. Absent optionals stay absent, which keeps a missing hash distinct from an empty one.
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
  // There is no default case, so a compiler can warn about an enumerator left out; a value
  // matching none ends as Corrupt below.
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
    // Everything but Corrupt is folded together here: a NotARepo from opening the store also
    // reaches the tree reader as CannotRead.
    return std::unexpected(TreeError::CannotRead);
  }

 private:
  Repository& repo_;
};

Result<void> Repository::flattenIfTree(artifact::Manifest& m) {
  if (m.s.empty()) return {};
  Blobs source(*this);
  // sub_memo_ belongs to the repository, so what it holds carries over from one manifest to the
  // next until release() resets it.
  auto r = flattenIfTreeFrom(source, sub_memo_, m);
  if (!r) return std::unexpected(fromTree(r.error()));
  return {};
}

Result<void> Repository::flattenTreeFromLog(const logstore::LogStore& log, artifact::Manifest& m) {
  // The qualified name picks the free function; unqualified, the call would find this member and
  // recurse without end.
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

// Parsed cards are views, so the text and the manifest travel together in one object.
Repository::OwnedManifest own(std::string bytes, artifact::ImportedManifest im) {
  Repository::OwnedManifest o;
  o.bytes = std::move(bytes);
  o.normalized = std::move(im.normalized);
  o.manifest = std::move(im.manifest);
  return o;
}

// The span borrows from m and is good only while m's cards stay where they are. Take it after
// flattening, which can change which list is chosen.
std::span<const FCard> filesOf(const artifact::Manifest& m) {
  if (m.flattened) return *m.flattened;
  return m.f;
}

}  // namespace

Result<std::optional<Repository::OwnedManifest>> Repository::manifestImpl(Rid rid,
                                                                          logstore::PlaintextCache* cache) {
  // Counts attempts, so absent and failed reads are included. Relaxed order is enough because no
  // other data is published through the counter.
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
  manifest_reads.fetch_add(1, std::memory_order_relaxed);
  const std::string name(hashOf(rid));
  auto bytes = cache ? blobCached(name, *cache) : blob(name);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<FileList>{};
  return filesOfBytes(std::move(**bytes), memo);
}

Result<std::optional<Repository::FileList>> Repository::filesOfBytes(std::string bytes, BaselineMemo* memo) {
  auto parsed = artifact::parseForImport(bytes);
  if (!parsed) return std::unexpected(Error::Corrupt);
  FileList list;
  list.target = own(std::move(bytes), std::move(*parsed));
  artifact::Manifest& tm = list.target.manifest;
  // Checked before flattening, so another kind of artifact is refused as NotManifest and not with
  // a tree error.
  if (tm.kind != artifact::ArtifactType::manifest) return std::unexpected(Error::NotManifest);
  if (auto f = flattenIfTree(tm); !f) return std::unexpected(f.error());
  if (!tm.b) {
    list.base_files = filesOf(tm);
    return std::optional<FileList>(std::move(list));
  }
  const std::string_view base_name = tm.b->hash;
  // On a hit base_files points into the memo, not into the list, so the memo must outlive the list
  // and must not be refilled while the list is in use.
  if (memo && memo->owned && memo->hash == base_name) {
    list.base_files = filesOf(memo->owned->manifest);
    list.delta_files = tm.f;
    return std::optional<FileList>(std::move(list));
  }
  auto base_bytes = blob(base_name);
  if (!base_bytes) return std::unexpected(base_bytes.error());
  if (!*base_bytes) return std::unexpected(Error::BaselineUnresolvable);
  auto base_parsed = artifact::parseForImport(**base_bytes);
  // A baseline that is missing, does not parse or is of another kind gives the same error; a
  // failed read keeps its own.
  if (!base_parsed || base_parsed->manifest.kind != artifact::ArtifactType::manifest)
    return std::unexpected(Error::BaselineUnresolvable);
  OwnedManifest base = own(std::move(**base_bytes), std::move(*base_parsed));
  if (auto f = flattenIfTree(base.manifest); !f) return std::unexpected(f.error());
  // Baselines go one level deep: a base naming a further baseline is refused, so two lists are
  // enough for the walk.
  if (base.manifest.b) return std::unexpected(Error::BaselineIsDelta);
  if (memo) {
    memo->hash = std::string(base_name);
    // One hash labels both forms of the memo, so the text of an earlier baseline must not remain
    // under the new name.
    memo->text.reset();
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
  // The walk can yield cards without a hash, which stand for no file; they are skipped here so
  // that callers see only real files.
  while (auto c = walk.next()) {
    if (c->hash) return c;
  }
  return std::nullopt;
}

namespace {

// The effective card of a delta or baseline lookup: a card without a
// content name is no file.
Result<std::optional<OwnedFCard>> effective(const std::optional<FCard>& card) {
  if (!card || !card->hash) return std::optional<OwnedFCard>{};
  return std::optional<OwnedFCard>(dupFileCard(*card));
}

// The card of `path` in a parsed file list sorted by name.
std::optional<FCard> findSorted(std::span<const FCard> files, std::string_view path) {
  // lower_bound gives the first name not below path, which need not be equal: among "a" and "c",
  // looking for "b" lands on "c", and the comparison below turns that into no match.
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const FCard& c, std::string_view p) { return c.filename < p; });
  if (it != files.end() && it->filename == path) return *it;
  return std::nullopt;
}

}  // namespace

// The outer nullopt means the text alone gives no verdict and the caller must parse the whole
// list. Otherwise the Result is final: an error, a card, or an empty optional when the path is no
// file.
std::optional<Result<std::optional<OwnedFCard>>> Repository::fileInText(std::string_view bytes,
                                                                        std::string_view path,
                                                                        BaselineMemo* memo) {
  auto run = artifact::locateFileCards(bytes);
  if (!run || run->tree) return std::nullopt;
  artifact::Arena arena;
  auto own_card = artifact::findFileCard(*run, path, arena);
  if (!own_card) return std::nullopt;
  if (!run->baseline) return effective(*own_card);

  // A delta manifest: its baseline is read and checked as the whole list
  // would read it, whether or not the delta names the path.
  const std::string_view base_name = *run->baseline;
  std::optional<std::string> fetched;
  std::string_view base_text;
  if (memo && memo->hash == base_name && memo->owned) {
    // The delta's own card wins even without a hash: effective() then reports no file, and the
    // baseline's card for that path is not consulted.
    if (*own_card) return effective(*own_card);
    return effective(findSorted(filesOf(memo->owned->manifest), path));
  }
  if (memo && memo->hash == base_name && memo->text) {
    base_text = *memo->text;
  } else {
    auto b = blob(base_name);
    if (!b) return Result<std::optional<OwnedFCard>>(std::unexpected(b.error()));
    if (!*b) return Result<std::optional<OwnedFCard>>(std::unexpected(Error::BaselineUnresolvable));
    fetched = std::move(**b);
    base_text = *fetched;
  }
  auto base_run = artifact::locateFileCards(base_text);
  if (!base_run || base_run->tree || base_run->baseline) return std::nullopt;
  std::optional<FCard> base_card;
  if (!*own_card) {
    auto found = artifact::findFileCard(*base_run, path, arena);
    if (!found) return std::nullopt;
    base_card = *found;
  }
  Result<std::optional<OwnedFCard>> out = effective(*own_card ? *own_card : base_card);
  // The memo is filled only after the base text has passed the checks above, and only if it was
  // read in this call. The order matters: base_card may view fetched, so effective() has to copy
  // it before the string is moved away.
  if (memo && fetched) {
    memo->hash = std::string(base_name);
    memo->owned.reset();
    memo->text = std::move(fetched);
  }
  return out;
}

Result<std::optional<OwnedFCard>> Repository::fileAtImpl(Rid rid, std::string_view path,
                                                         BaselineMemo* memo,
                                                         logstore::PlaintextCache* cache) {
  manifest_reads.fetch_add(1, std::memory_order_relaxed);
  const std::string name(hashOf(rid));
  auto bytes = cache ? blobCached(name, *cache) : blob(name);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<OwnedFCard>{};
  // An error from the quick way is final too; only nullopt goes on. fileInText got just a view, so
  // the bytes are still whole and can be moved into filesOfBytes.
  if (auto quick = fileInText(**bytes, path, memo)) return std::move(*quick);
  auto list = filesOfBytes(std::move(**bytes), memo);
  if (!list) return std::unexpected(list.error());
  if (!*list) return std::optional<OwnedFCard>{};
  auto it = (*list)->iterator();
  while (auto c = it.next()) {
    if (c->filename == path) return std::optional<OwnedFCard>(dupFileCard(*c));
  }
  return std::optional<OwnedFCard>{};
}

}  // namespace yot::repository
