#include "commit/manifest.hpp"

#include <algorithm>

#include "commit/capture.hpp"
#include "model/repocache.hpp"

namespace yot::cmd::checkout {

namespace {

bool byName(const artifact::FCard& a, const artifact::FCard& b) { return a.filename < b.filename; }

std::string_view orEmpty(const std::optional<std::string_view>& v) { return v ? *v : std::string_view(); }

}  // namespace

std::vector<artifact::FCard> applyOverlay(std::span<const artifact::FCard> effective,
                                          std::span<const update::OverlayEntry> overlay) {
  std::vector<artifact::FCard> out;
  out.reserve(effective.size() + overlay.size());
  auto firstEntry = [&](std::string_view path) -> const update::OverlayEntry* {
    for (const auto& e : overlay)
      if (e.path == path) return &e;
    return nullptr;
  };
  for (const auto& card : effective) {
    const update::OverlayEntry* e = firstEntry(card.filename);
    if (!e) {
      out.push_back(card);
      continue;
    }
    if (!e->hash) continue;  // the merge deletes the path
    artifact::FCard c = card;
    c.hash = e->hash;
    c.perm = e->perm;
    out.push_back(c);
  }
  for (const auto& e : overlay) {
    if (!e.hash) continue;
    const bool known = std::any_of(effective.begin(), effective.end(),
                                   [&](const artifact::FCard& c) { return c.filename == e.path; });
    if (known) continue;
    artifact::FCard c;
    c.filename = e.path;
    c.hash = e.hash;
    c.perm = e.perm;
    out.push_back(c);
  }
  std::stable_sort(out.begin(), out.end(), byName);
  return out;
}

std::vector<artifact::FCard> deltaList(std::span<const artifact::FCard> next,
                                       std::span<const artifact::FCard> baseline) {
  std::vector<artifact::FCard> out;
  size_t n = 0, b = 0;
  while (n < next.size() || b < baseline.size()) {
    if (n == next.size() || (b < baseline.size() && baseline[b].filename < next[n].filename)) {
      artifact::FCard gone;
      gone.filename = baseline[b].filename;
      out.push_back(gone);
      ++b;
    } else if (b == baseline.size() || next[n].filename < baseline[b].filename) {
      out.push_back(next[n]);
      ++n;
    } else {
      const auto& nc = next[n];
      const auto& bc = baseline[b];
      if (nc.old_name || nc.mode != bc.mode || orEmpty(nc.hash) != orEmpty(bc.hash) ||
          orEmpty(nc.perm) != orEmpty(bc.perm))
        out.push_back(nc);
      ++n;
      ++b;
    }
  }
  return out;
}

uint64_t listCost(std::span<const artifact::FCard> cards) {
  uint64_t total = 0;
  for (const auto& c : cards) total += fCardCost(c);
  return total;
}

bool deltaIsCheaper(std::span<const artifact::FCard> full, std::span<const artifact::FCard> delta) {
  return listCost(delta) < listCost(full);
}

bool seenDeltaManifest(const logstore::LogStore& store) {
  auto cfg = store.readConfig();
  return cfg && *cfg && (*cfg)->config.seen_delta_manifest;
}

logstore::Result<void> setSeenDelta(logstore::LogStore& store) {
  auto cfg = store.readConfig();
  if (!cfg) return std::unexpected(cfg.error());
  logstore::Config next;
  if (*cfg) {
    if ((*cfg)->config.seen_delta_manifest) return {};
    next = (*cfg)->config;
  }
  next.seen_delta_manifest = true;
  return store.putConfig(next);
}

std::vector<std::string_view> applyRenames(cli::Arena& arena, std::span<artifact::FCard> captured,
                                           std::span<const managed::Rename> renames) {
  std::vector<std::string_view> moved;
  const auto before = [](const artifact::FCard& c, std::string_view name) {
    return artifact::compareBytes(c.filename, name) < 0;
  };
  for (const auto& r : renames) {
    // The first card of that name, as the list is sorted.
    const auto c = std::lower_bound(captured.begin(), captured.end(), std::string_view(r.new_), before);
    if (c == captured.end() || c->filename != r.new_) continue;
    c->old_name = arena.keep(r.old);
    if (!c->perm) c->perm = "w";
    moved.push_back(c->filename);
  }
  return moved;
}

void StreamedChecksum::feed(std::string_view name, std::string_view hash, std::string_view bytes) {
  agg_.update(name, bytes);
  fed_.emplace_back(name, hash);
}

std::optional<std::string> StreamedChecksum::finalFor(std::span<const artifact::FCard> files) {
  if (spent_ || files.size() != fed_.size()) return std::nullopt;
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].filename != fed_[i].first || files[i].hash != fed_[i].second) return std::nullopt;
  spent_ = true;
  return agg_.final();
}

ParentResult<std::optional<std::string>> aggregateChecksum(const logstore::LogStore& log, int store_dir,
                                                           std::span<const artifact::FCard> files,
                                                           std::span<const logstore::Rid> known) {
  auto defect = [](std::string_view d) {
    return std::unexpected(ParentError{ParentError::Kind::defect, std::string(d)});
  };
  artifact::ChecksumAggregator agg;
  std::optional<std::optional<cone::Cone>> store_cone;  // read at the first absent blob
  if (known.size() != files.size()) known = {};
  for (size_t i = 0; i < files.size(); ++i) {
    const artifact::FCard& c = files[i];
    if (!c.hash) return defect("a parent F card carries no hash");
    std::array<char, 32> raw;
    const size_t raw_len = fullNameDigestInto(*c.hash, raw);
    if (raw_len == 0) return defect("a parent F card names a blob in an undecodable form");
    const std::string_view digest(raw.data(), raw_len);
    std::optional<logstore::Rid> rid;
    if (!known.empty() && known[i] >= 1 && known[i] <= log.entryCount() && log.hashOf(known[i]) == digest)
      rid = known[i];
    else
      rid = log.lookup(digest);
    if (!rid || log.isPhantom(*rid)) {
      if (!store_cone) store_cone = repocache::readStoreCone(store_dir);
      if (*store_cone && !(*store_cone)->covers(c.filename)) return std::optional<std::string>();
      if (!rid) return defect("a parent F card names a blob this repository lacks");
    }
    auto bytes = log.content(*rid);
    if (!bytes)
      return std::unexpected(ParentError{bytes.error() == logstore::Error::Storage ? ParentError::Kind::storage
                                                                                  : ParentError::Kind::unreadable,
                                         {}});
    if (!bytes->has_value()) return defect("a parent F card's blob is unreadable");
    agg.update(c.filename, **bytes);
  }
  return std::optional<std::string>(agg.final());
}

FileCards chooseFileCards(const Parent* parent, std::span<const artifact::FCard> next, bool tree,
                          bool seen_delta) {
  FileCards out;
  if (tree) return out;
  out.f = next;
  if (!parent || parent->hasTree()) return out;
  std::optional<std::string_view> base_name;
  std::span<const artifact::FCard> base_files;
  if (parent->isDelta()) {
    base_name = parent->manifest.b->hash;
    if (parent->baseline) base_files = parent->baseline->f;
  } else if (seen_delta) {
    base_name = parent->name;
    base_files = parent->manifest.f;
  } else {
    return out;
  }
  std::vector<artifact::FCard> delta = deltaList(next, base_files);
  if (!deltaIsCheaper(next, delta)) return out;
  out.baseline = base_name;
  out.delta_f = std::move(delta);
  out.f = out.delta_f;
  out.delta = true;
  return out;
}

std::string composeManifestText(const ManifestCards& cards, const FileCards& files,
                                std::span<const artifact::SCard> tree_root) {
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::manifest;
  if (files.baseline) m.b = artifact::BCard{*files.baseline};
  m.c = artifact::CCard{cards.comment};
  m.d = artifact::DCard{cards.timestamp};
  if (cards.parent) {
    artifact::PCard p;
    if (cards.merge_parent.empty()) {
      p.parents = *cards.parent;
      p.count = 1;
    } else {
      p.parents = m.keep(std::string(*cards.parent) + " " + std::string(cards.merge_parent));
      p.count = 2;
    }
    m.p.push_back(p);
  }
  if (!cards.special_op.empty()) {
    artifact::QCard q;
    q.target = cards.special_op.substr(1);
    q.sign = cards.special_op[0] == '+' ? artifact::QSign::cherrypick : artifact::QSign::backout;
    m.q.push_back(q);
  }
  if (cards.r) m.r = artifact::RCard{*cards.r};
  m.s.assign(tree_root.begin(), tree_root.end());
  m.t = artifact::composeCommitTags(*m.arena_state, {cards.branch, cards.inherited, cards.close});
  m.u = artifact::UCard{cards.author};
  return artifact::create(m, files.f);
}

}  // namespace yot::cmd::checkout
