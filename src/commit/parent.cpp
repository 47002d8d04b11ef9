#include "commit/parent.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/digest.hpp"
#include "commit/manifest.hpp"
#include "model/repository/tree_resolver.hpp"
#include "workspace/checkout.hpp"

namespace yot::commit {

namespace {

ParentError defect(std::string_view detail) { return {ParentError::Kind::defect, std::string(detail)}; }

ParentError contentFailure(logstore::Error e) {
  return {e == logstore::Error::Storage ? ParentError::Kind::storage : ParentError::Kind::unreadable, {}};
}

std::span<const artifact::FCard> filesOf(const artifact::Manifest& m) {
  if (m.flattened) return *m.flattened;
  return m.f;
}

// The resolver of the parent's walk: it always answers with the baseline
// already loaded, whatever name it is asked for.
class BaselineCtx final : public artifact::BaselineResolver {
 public:
  explicit BaselineCtx(const artifact::Manifest& baseline) : baseline_(baseline) {}
  std::optional<artifact::ManifestFiles> resolveFn(std::string_view) override {
    return artifact::ManifestFiles{baseline_.b ? std::optional(baseline_.b->hash) : std::nullopt,
                                   filesOf(baseline_)};
  }

 private:
  const artifact::Manifest& baseline_;
};

// Reads and parses one stored manifest; the detail texts differ between the
// parent and its baseline.
struct Words {
  std::string_view undecodable, absent, no_bytes;
};

ParentResult<artifact::Manifest> readManifest(logstore::LogStore& log, std::string_view name,
                                              const Words& words, logstore::Rid* rid_out,
                                              size_t* size_out = nullptr) {
  auto digest = fullNameDigest(name);
  if (!digest) return std::unexpected(defect(words.undecodable));
  auto rid = log.lookup(*digest);
  if (!rid) return std::unexpected(defect(words.absent));
  if (rid_out) *rid_out = *rid;
  // Bytes the base memo holds already (the model's open rebuilt them) are
  // parsed where they stand.
  const logstore::LogStore::Entry e = log.entry(*rid);
  const std::string* held = nullptr;
  if (!e.phantom && !log.shunned(e.hash())) held = log.base_memo.get(e.offset);
  std::optional<std::string> read;
  if (!held) {
    // The parent's chain passes through the older check-ins the new
    // manifest's put tries as bases next (`base_memo.wanted`): read through
    // the memo, the rebuild keeps them on the way instead of leaving each
    // to be rebuilt from the log again.
    auto bytes = rid_out ? log.contentCached(*rid, log.base_memo) : log.content(*rid);
    if (!bytes) return std::unexpected(contentFailure(bytes.error()));
    if (!bytes->has_value()) return std::unexpected(defect(words.no_bytes));
    read = std::move(**bytes);
  }
  const std::string_view bytes = held ? std::string_view(*held) : std::string_view(*read);
  auto parsed = artifact::parseForImport(bytes);
  if (!parsed) return std::unexpected(defect(artifact::errorName(parsed.error())));
  if (size_out) *size_out = bytes.size();
  // The parent is the new manifest's delta base: its bytes are kept where
  // the store looks for bases, so that they are not rebuilt from the log.
  // The parsed manifest holds a copy of its own.
  if (rid_out && read) log.base_memo.putOwned(e.offset, std::move(*read));
  return std::move(parsed->manifest);
}

}  // namespace

std::span<const artifact::FCard> Parent::ownFiles() const { return filesOf(manifest); }

std::string_view Parent::storedText() const {
  // The reader keeps a copy of the card text, which is a slice of the
  // bytes it was given, or the repaired text, which is shorter than them:
  // of the same length, it is the bytes themselves.
  if (!manifest.arena_state) return {};
  const std::string_view text = manifest.arena_state->text();
  if (text.size() != stored_size || text.empty()) return {};
  return text;
}

std::optional<std::string> fullNameDigest(std::string_view name) {
  return digest::fromHex(name, {digest::HexCase::either, digest::kNameLengths});
}

size_t fullNameDigestInto(std::string_view name, std::array<char, 32>& out) {
  // Every file of a commit is named twice this way.
  if (!digest::fromHexInto(name, {digest::HexCase::either, digest::kNameLengths}, out)) return 0;
  return name.size() / 2;
}

ParentResult<Parent> loadParent(logstore::LogStore& log, std::string_view name) {
  Parent p;
  p.name = std::string(name);
  auto m = readManifest(log, name,
                        {"the checkout names it in a form this build cannot decode", "not present in this repository",
                         "its content is unreadable"},
                        &p.rid, &p.stored_size);
  if (!m) return std::unexpected(m.error());
  p.manifest = std::move(*m);
  if (p.manifest.kind != artifact::ArtifactType::manifest) return std::unexpected(defect("it is not a check-in manifest"));
  if (!p.manifest.s.empty()) {
    if (auto f = repository::flattenTreeFromLog(log, p.manifest); !f)
      return std::unexpected(defect(repository::treeErrorName(f.error())));
  }
  if (!p.manifest.b) return p;
  auto b = readManifest(log, p.manifest.b->hash,
                        {"its baseline is named in a form this build cannot decode",
                         "its baseline is not present in this repository", "its baseline content is unreadable"},
                        nullptr);
  if (!b) return std::unexpected(b.error());
  if (b->kind != artifact::ArtifactType::manifest || b->b)
    return std::unexpected(defect("its baseline is not a baseline manifest"));
  p.baseline = std::move(*b);
  BaselineCtx ctx(*p.baseline);
  auto walk = artifact::enumerate(artifact::ManifestFiles{p.manifest.b->hash, p.ownFiles()}, ctx);
  if (!walk) return std::unexpected(defect("its baseline does not enumerate"));
  p.merged.reserve(p.baseline->f.size() + p.ownFiles().size());
  while (auto c = walk->next()) p.merged.push_back(*c);
  return p;
}

ParentResult<Overlay> readOverlay(int root_dir) {
  Overlay o;
  auto payload = yot::checkout::readSectionAlloc(root_dir, yot::checkout::SectionTag::merge_overlay);
  if (!payload) return std::unexpected(ParentError{ParentError::Kind::storage, {}});
  if (!payload->has_value()) return o;
  o.payload = std::make_unique<const std::string>(std::move(**payload));
  auto entries = update::decodeOverlay(*o.payload);
  if (!entries) return std::unexpected(defect("the pending merge's overlay record is unreadable"));
  o.entries = std::move(*entries);
  return o;
}

ParentResult<BaseList> baseList(int root_dir, std::span<const artifact::FCard> effective, bool merge_pending) {
  BaseList out;
  if (merge_pending) {
    auto o = readOverlay(root_dir);
    if (!o) return std::unexpected(o.error());
    out.overlay = std::move(*o);
  }
  if (out.overlay.entries.empty()) {
    out.cards = effective;
  } else {
    out.merged = applyOverlay(effective, out.overlay.entries);
    out.cards = out.merged;
  }
  return out;
}

BlobIndex::Hit BlobIndex::find(std::string_view path, Cursor& cursor) const {
  size_t& next = cursor.next;
  // No card before `next` sorts after the previous path; when that path
  // sorts before this one, neither do they, and the search starts there.
  size_t from = 0;
  if (next > 0 && next <= base_.size() && base_[next - 1].filename < path) from = next;
  size_t at = from;
  if (at < base_.size() && base_[at].filename < path) {
    const auto it = std::lower_bound(base_.begin() + static_cast<std::ptrdiff_t>(at), base_.end(), path,
                                     [](const artifact::FCard& c, std::string_view p) { return c.filename < p; });
    at = static_cast<size_t>(it - base_.begin());
  }
  if (at == base_.size() || base_[at].filename != path) {
    next = at;
    return {};
  }
  while (at + 1 < base_.size() && base_[at + 1].filename == path) ++at;
  next = at + 1;
  Hit hit;
  hit.card = &base_[at];
  if (!rids_.empty()) {
    if (rids_[at] != 0) hit.rid = rids_[at];
    return hit;
  }
  hit.rid = lookupCard(*hit.card);
  return hit;
}

std::optional<logstore::Rid> BlobIndex::lookupCard(const artifact::FCard& card) const {
  if (!card.hash) return std::nullopt;
  std::array<char, 32> raw;
  const size_t n = fullNameDigestInto(*card.hash, raw);
  if (n == 0) return std::nullopt;
  return log_.lookup(std::string_view(raw.data(), n));
}

void BlobIndex::lookupAll(unsigned workers) {
  // Each lookup waits on memory far apart from the last one; a few run
  // side by side.
  constexpr size_t kPerWorker = 8192;
  workers = static_cast<unsigned>(std::min<size_t>(workers, base_.size() / kPerWorker));
  if (workers == 0) return;
  std::vector<logstore::Rid> rids(base_.size(), 0);
  const auto run = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) rids[i] = lookupCard(base_[i]).value_or(0);
  };
  const size_t share = base_.size() / (workers + 1) + 1;
  std::vector<std::thread> pool;
  pool.reserve(workers);
  size_t from = 0;
  try {
    for (unsigned w = 0; w < workers; ++w, from += share) pool.emplace_back(run, from, std::min(base_.size(), from + share));
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the caller does the rest.
  }
  run(std::min(from, base_.size()), base_.size());
  for (auto& t : pool) t.join();
  rids_ = std::move(rids);
}

}  // namespace yot::commit
