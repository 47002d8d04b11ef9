#include "commit/manifest.hpp"

#include <algorithm>

#include "commit/capture.hpp"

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

}  // namespace yot::cmd::checkout
