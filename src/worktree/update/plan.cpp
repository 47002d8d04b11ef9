// Check-in plans: the flat, sorted file list a check-in puts into the
// working tree, built from the content log.
#include <algorithm>
#include <unordered_map>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "model/repository/tree_resolver.hpp"
#include "workspace/checkout.hpp"
#include "workspace/control_paths.hpp"
#include "worktree/update.hpp"

namespace yot::update {

namespace {

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

Error fromStore(logstore::Error e) { return e == logstore::Error::Corrupt ? Error::Corrupt : Error::Storage; }

// How a failed flatten of a tree-shaped manifest is reported.
Error fromTree(repository::TreeError e) {
  using repository::TreeError;
  switch (e) {
    case TreeError::Corrupt: return Error::Corrupt;
    case TreeError::CannotRead: return Error::Storage;
    // A damaged tree is the check-in's own fault, not its baseline's.
    case TreeError::SubUnresolvable:
    case TreeError::DepthExceeded:
    case TreeError::ReferenceCycle:
    case TreeError::FirstFilenameMismatch:
    case TreeError::OrderViolation: return Error::Corrupt;
    case TreeError::BaselineUnresolvable: return Error::BaselineNotFound;
  }
  return Error::Storage;
}

std::span<const artifact::FCard> filesOf(const artifact::Manifest& m) {
  if (m.flattened) return *m.flattened;
  return m.f;
}

// The loaded baseline of a delta manifest, offered to the effective-file
// walk only under its own name.
class BaselineContext final : public artifact::BaselineResolver {
 public:
  std::optional<std::string_view> expected_hash;
  const artifact::Manifest* manifest = nullptr;
  std::optional<artifact::ManifestFiles> resolveFn(std::string_view name) override {
    if (!expected_hash || !manifest || name != *expected_hash) return std::nullopt;
    // A baseline that is itself a delta keeps its B card, so that the walk
    // refuses it.
    std::optional<std::string_view> own_base;
    if (manifest->b) own_base = manifest->b->hash;
    return artifact::ManifestFiles{own_base, filesOf(*manifest)};
  }
};

bool lessPath(const PlanEntry& e, std::string_view p) { return e.path < p; }

size_t lowerBound(const std::vector<PlanEntry>& v, std::string_view path) {
  return size_t(std::lower_bound(v.begin(), v.end(), path, lessPath) - v.begin());
}

}  // namespace

Result<uint8_t> decodeValidatedName(std::string_view name, std::array<uint8_t, 32>& out) {
  if (!digest::fromHexInto(name, {digest::HexCase::lower, digest::kNameLengths}, out))
    return fail(Error::InvalidCheckinId);
  return uint8_t(name.size() / 2);
}

Result<void> Plan::validateTopology(std::span<const PlanEntry> entries) {
  for (size_t i = 1; i < entries.size(); ++i)
    if (!(entries[i - 1].path < entries[i].path)) return fail(Error::InvalidPath);
  // Every directory above a file must not itself be a file of the plan.
  // Comparing neighbours alone misses "lib", "lib.rs", "lib/x". The paths
  // that begin with a given path follow it in one run, so the earlier
  // paths that begin the current one are a chain, each beginning the next;
  // a link of the chain followed by '/' in the current path is a file that
  // is also a directory.
  std::vector<std::string_view> chain;
  for (const PlanEntry& e : entries) {
    const std::string_view path = e.path;
    while (!chain.empty() && !path.starts_with(chain.back())) chain.pop_back();
    for (std::string_view link : chain)
      if (path[link.size()] == '/') return fail(Error::InvalidPath);
    chain.push_back(path);
  }
  return {};
}

void Plan::setCarried(std::string_view path, const Carry::Content& content) {
  const size_t at = lowerBound(entries, path);
  if (at < entries.size() && entries[at].path == path) {
    PlanEntry& e = entries[at];
    e.carry = std::string_view(content.bytes);
    e.mode = content.mode;
    e.unchanged = false;
    return;
  }
  PlanEntry e;
  e.path = std::string(path);
  e.carry = std::string_view(content.bytes);
  e.mode = content.mode;
  entries.insert(entries.begin() + ptrdiff_t(at), std::move(e));
}

void Plan::removePath(std::string_view path) {
  const size_t at = lowerBound(entries, path);
  if (at < entries.size() && entries[at].path == path) entries.erase(entries.begin() + ptrdiff_t(at));
}

const PlanEntry* Plan::find(std::string_view path) const {
  const size_t at = lowerBound(entries, path);
  if (at < entries.size() && entries[at].path == path) return &entries[at];
  return nullptr;
}

Result<Plan> buildPlan(const logstore::LogStore& log, std::string_view checkin,
                       const cone::Cone* sparse, PlanBaselineMemo* base_memo) {
  std::array<uint8_t, 32> raw{};
  auto len = decodeValidatedName(checkin, raw);
  if (!len) return fail(len.error());
  const std::string_view digest(reinterpret_cast<const char*>(raw.data()), *len);

  auto rid = log.lookup(digest);
  if (!rid) return fail(Error::CheckinNotFound);
  const auto& entry = log.entry(*rid);
  if (entry.phantom || log.shunned(digest)) return fail(Error::CheckinContentMissing);
  logstore::PlaintextCache* held = base_memo ? &base_memo->manifests : nullptr;
  const std::string* seen = held ? held->get(entry.offset) : nullptr;
  auto bytes = seen ? logstore::Result<std::string>(*seen) : [&]() -> logstore::Result<std::string> {
    auto read = log.contentAtOffset(entry.offset, 32, digest, held);
    if (read && held) held->put(entry.offset, *read);
    return read;
  }();
  if (!bytes) return fail(fromStore(bytes.error()));
  if (bytes->empty()) return fail(Error::CheckinContentMissing);
  if (!artifact::verify(checkin, *bytes)) return fail(Error::CheckinNameMismatch);

  auto parsed = artifact::parseForImport(*bytes);
  if (!parsed || parsed->manifest.kind != artifact::ArtifactType::manifest)
    return fail(Error::TargetNotManifest);
  artifact::Manifest& m = parsed->manifest;

  // Sub-manifests shared between the check-in and its baseline are read
  // once through the memo.
  repository::MemoSlot memo;
  if (!m.s.empty()) {
    if (auto f = repository::flattenTreeFromLogMemo(log, m, memo); !f) return fail(fromTree(f.error()));
  }

  BaselineContext baseline;
  std::optional<artifact::ImportedManifest> base_parsed;
  if (m.b && base_memo && base_memo->parsed && base_memo->hash == m.b->hash) {
    // Read, checked and flattened by an earlier plan of this run.
    baseline.expected_hash = m.b->hash;
    baseline.manifest = &base_memo->parsed->manifest;
  } else if (m.b) {
    std::array<uint8_t, 32> braw{};
    auto blen = decodeValidatedName(m.b->hash, braw);
    if (!blen) return fail(Error::BaselineNotFound);
    const std::string_view bdigest(reinterpret_cast<const char*>(braw.data()), *blen);
    auto brid = log.lookup(bdigest);
    if (!brid) return fail(Error::BaselineNotFound);
    auto bbytes = log.content(*brid);
    if (!bbytes) return fail(fromStore(bbytes.error()));
    if (!*bbytes || (*bbytes)->empty()) return fail(Error::BaselineContentMissing);
    if (!artifact::verify(m.b->hash, **bbytes)) return fail(Error::BaselineNameMismatch);
    auto bp = artifact::parseForImport(**bbytes);
    if (!bp || bp->manifest.kind != artifact::ArtifactType::manifest) return fail(Error::BaselineNotManifest);
    base_parsed = std::move(*bp);
    artifact::Manifest& bm = base_parsed->manifest;
    if (!bm.s.empty()) {
      if (auto f = repository::flattenTreeFromLogMemo(log, bm, memo); !f) return fail(fromTree(f.error()));
    }
    if (base_memo) {
      base_memo->hash = std::string(m.b->hash);
      base_memo->parsed = std::move(base_parsed);
      base_parsed.reset();
    }
    baseline.expected_hash = m.b->hash;
    baseline.manifest = base_memo ? &base_memo->parsed->manifest : &base_parsed->manifest;
  }

  artifact::ManifestFiles files;
  if (m.b) files.baseline_hash = m.b->hash;
  files.files = filesOf(m);
  auto walk = artifact::enumerate(files, baseline);
  if (!walk) {
    return fail(walk.error() == artifact::Error::BaselineUnresolvable ? Error::BaselineNotFound
                                                                      : Error::BaselineIsDelta);
  }
  if (sparse) walk->sparse = [sparse](std::string_view p) { return sparse->covers(p); };

  Plan plan;
  // At most every card of the check-in and of its baseline.
  plan.entries.reserve(files.files.size() + (baseline.manifest ? filesOf(*baseline.manifest).size() : 0));
  while (auto card = walk->next()) {
    if (!card->hash) continue;
    if (auto v = control_paths::validateWorktreePath(card->filename); !v)
      return fail(v.error() == control_paths::Error::ReservedPath ? Error::ReservedPath
                                                                   : Error::InvalidPath);
    PlanEntry e;
    auto dl = decodeValidatedName(*card->hash, e.digest);
    if (!dl) return fail(dl.error());
    e.digest_len = *dl;
    e.path = std::string(card->filename);
    e.name = std::string(*card->hash);
    e.mode = card->mode;
    plan.entries.push_back(std::move(e));
  }
  if (auto t = Plan::validateTopology(plan.entries); !t) return fail(t.error());
  if (m.r) plan.r_checksum = std::string(m.r->checksum);
  return plan;
}

Result<void> verifyPlanAggregate(const logstore::LogStore& log, const Plan& plan) {
  auto v = checkPlanAggregate(log, plan);
  if (!v) return fail(v.error());
  return {};
}

void KeptContents::keep(std::string_view digest, std::string bytes) {
  if (bytes.size() > budget_ - used_ || by_digest_.contains(std::string(digest))) return;
  used_ += bytes.size();
  by_digest_.emplace(std::string(digest), std::move(bytes));
}

const std::string* KeptContents::find(std::string_view digest) const {
  auto it = by_digest_.find(std::string(digest));
  return it == by_digest_.end() ? nullptr : &it->second;
}

Result<AggregateVerdict> checkPlanAggregate(const logstore::LogStore& log, const Plan& plan, KeptContents* kept) {
  constexpr auto skipped = AggregateVerdict::skipped;
  if (!plan.r_checksum) return skipped;
  // Every content is looked up before any is read: one missing file skips
  // the check, and the staging step names it.
  std::vector<logstore::Rid> rids;
  rids.reserve(plan.entries.size());
  for (const PlanEntry& e : plan.entries) {
    auto rid = log.lookup(e.digestBytes());
    if (!rid || log.isPhantom(*rid) || log.shunned(e.digestBytes())) return skipped;
    rids.push_back(*rid);
  }
  artifact::ChecksumAggregator agg;
  for (size_t i = 0; i < rids.size(); ++i) {
    auto bytes = log.content(rids[i]);
    if (!bytes) return fail(fromStore(bytes.error()));
    if (!*bytes) return skipped;
    agg.update(plan.entries[i].path, **bytes);
    if (kept) kept->keep(plan.entries[i].digestBytes(), std::move(**bytes));
  }
  if (agg.final() != *plan.r_checksum) return fail(Error::AggregateChecksumMismatch);
  return AggregateVerdict::matched;
}

void markUnchanged(Plan& target, Plan& old) {
  // Both plans are sorted by path: one merge pass pairs them.
  size_t i = 0, j = 0;
  while (i < target.entries.size() && j < old.entries.size()) {
    PlanEntry& t = target.entries[i];
    PlanEntry& o = old.entries[j];
    if (t.path < o.path) {
      ++i;
    } else if (o.path < t.path) {
      ++j;
    } else {
      if (!t.carry && !o.carry && t.mode == o.mode && t.digest_len == o.digest_len &&
          t.digestBytes() == o.digestBytes()) {
        t.unchanged = true;
        o.unchanged = true;
      }
      ++i;
      ++j;
    }
  }
}

Result<std::optional<cone::Cone>> readStoredCone(int worktree) {
  auto section = checkout::readSectionAlloc(worktree, checkout::SectionTag::cone);
  if (!section) return fail(section.error() == checkout::Error::Storage ? Error::Storage : Error::Corrupt);
  if (!*section) return std::optional<cone::Cone>();
  auto c = cone::Cone::parse(**section);
  if (!c) return fail(Error::Corrupt);
  return std::optional<cone::Cone>(std::move(*c));
}

}  // namespace yot::update
