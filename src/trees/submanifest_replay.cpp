// History replay: the recent check-ins rebuilt as trees at candidate k
// values and priced with the log's own frame encoding.
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/digest.hpp"
#include "model/repository.hpp"
#include "store/container.hpp"
#include "store/delta.hpp"
#include "store/logstore/frame.hpp"
#include "trees/submanifest.hpp"

namespace yot::repository::submanifest {

namespace {

// What one arm remembers across the window: the nodes it has emitted
// (free from then on), the last node text at each position (the delta base
// of the next node there) and its last root.
struct ArmState {
  // Grows for the whole replay and is never pruned, so a node stays free even after check-ins that
  // did without it.
  std::unordered_set<std::string> seen;
  std::unordered_map<std::string, std::string> prev_by_pos;
  std::optional<std::string> prev_root;
};

// "HEIGHT:KEY": where a node sits, whatever its content.
std::string positionKey(const artifact::SubArtifact& node) {
  // A height is digits only, so the first colon ends it whatever the key holds: height 1 and key
  // `src` give `1:src`.
  std::string key = std::to_string(node.height);
  key += ':';
  key += node.key;
  return key;
}

// The root manifest an arm writes for a check-in: its cards without the
// baseline and the F cards, and the build's S cards.
std::string rootText(const artifact::Manifest& manifest, const artifact::TreeBuild& build) {
  artifact::Manifest root = manifest;
  root.b.reset();
  root.f.clear();
  root.flattened.reset();
  root.s = build.s;
  return artifact::create(root);
}

}  // namespace

// Picks the arm with the least steady full text; a tie keeps the earlier arm. An arm that never
// produced a tree is passed over, and nothing is returned if that leaves none.
std::optional<ReplayArm> Replay::bestArm() const {
  const ReplayArm* best = nullptr;
  for (const ReplayArm& arm : arms) {
    if (arm.all_flat) continue;
    if (!best || arm.steady_full < best->steady_full) best = &arm;
  }
  if (!best) return std::nullopt;
  return *best;
}

// The first replayed check-in is kept out of the steady sums, so the divisor is one less than the
// count: 4,000 bytes over 5 check-ins give 1,000. Fewer than two give 0, which
// `insideDesignEnvelope` counts as inside.
uint64_t Replay::flatFullSteadyPerCommit() const {
  return commits >= 2 ? flat_full_steady / (commits - 1) : 0;
}

bool Replay::insideDesignEnvelope() const { return flatFullSteadyPerCommit() < 1048576; }

// Prices the smaller of the encoded whole text and the encoded delta against `prev`. A delta that
// cannot be made or packed falls back to the whole, and if the whole cannot be encoded the raw
// length is priced.
uint64_t replayFrameCost(size_t digest_len, std::string_view bytes, std::optional<std::string_view> prev) {
  auto whole = container::encode(bytes);
  if (!whole) return logstore::frameSpan(digest_len, bytes.size());
  uint64_t best = whole->size();
  if (prev) {
    if (auto d = delta::create(*prev, bytes)) {
      if (auto packed = container::encode(*d); packed && packed->size() < best) best = packed->size();
    }
  }
  return logstore::frameSpan(digest_len, best);
}

std::expected<Replay, ReplayError> replay(Repository& repo, size_t window, std::span<const uint8_t> ks) {
  Replay out;
  const auto events = repo.state().events();
  if (events.empty() || window == 0) return out;
  // With 10 events and a window of 4 the replay starts at index 6; a window of 10 or more takes
  // them all.
  const size_t first = events.size() > window ? events.size() - window : 0;

  // A hex name of 40 characters is a 20-byte SHA-1 digest; the newest event decides the algorithm
  // for the whole window.
  const bool sha1 = repo.hashOf(events.back().rid).size() == 40;
  const artifact::HashAlgo algo = sha1 ? artifact::HashAlgo::sha1 : artifact::HashAlgo::sha3_256;
  const size_t digest_len = sha1 ? 20 : 32;

  auto opened = repo.logStore();
  if (!opened) return std::unexpected(ReplayError::Storage);
  const logstore::LogStore& log = **opened;

  // `states[a]` belongs to `out.arms[a]`, so both must keep the order of `ks`.
  std::vector<ArmState> states(ks.size());
  for (uint8_t k : ks) {
    ReplayArm arm;
    arm.k = k;
    out.arms.push_back(arm);
  }

  for (size_t e = first; e < events.size(); ++e) {
    const Repository::Rid rid = events[e].rid;
    const auto raw = digest::fromHex(repo.hashOf(rid));
    if (!raw) continue;
    const auto stored = log.lookup(*raw);
    if (!stored || log.isPhantom(*stored)) continue;
    // Memory runs out as std::bad_alloc; every other failure skips.
    auto list = repo.files(rid);
    if (!list || !*list) continue;
    const Repository::FileList& files = **list;
    std::vector<artifact::FCard> cards;
    auto it = files.iterator();
    while (auto c = it.next()) cards.push_back(*c);

    // Skipped events do not raise `commits`, so the bootstrap is the first check-in actually
    // replayed, not the first in the window.
    const bool bootstrap = out.commits == 0;
    const uint64_t span = log.frameSpanOf(*stored);
    const uint64_t own_text = files.target.bytes.size();
    const uint64_t full = own_text + (files.baseline ? files.baseline->bytes.size() : 0);
    out.flat_store += span;
    out.flat_full += full;
    if (!bootstrap) {
      out.flat_store_steady += span;
      out.flat_full_steady += full;
    }

    for (size_t a = 0; a < out.arms.size(); ++a) {
      ReplayArm& arm = out.arms[a];
      ArmState& st = states[a];
      const artifact::TreeBuild build = artifact::buildTree(cards, arm.k, algo);
      uint64_t store_bytes = 0, full_bytes = 0;
      if (build.flat()) {
        store_bytes = span;
        full_bytes = own_text;
      } else {
        arm.all_flat = false;
        std::string root = rootText(files.target.manifest, build);
        store_bytes += replayFrameCost(digest_len, root,
                                       st.prev_root ? std::optional<std::string_view>(*st.prev_root)
                                                    : std::nullopt);
        full_bytes += root.size();
        st.prev_root = std::move(root);
        for (const artifact::SubArtifact& node : build.subs) {
          // This skip comes before the base is updated, so a node that returns later does not
          // become the delta base at its position.
          if (st.seen.contains(std::string(node.name))) continue;
          std::string pos = positionKey(node);
          auto prev = st.prev_by_pos.find(pos);
          store_bytes += replayFrameCost(digest_len, node.bytes,
                                         prev == st.prev_by_pos.end()
                                             ? std::nullopt
                                             : std::optional<std::string_view>(prev->second));
          full_bytes += node.bytes.size();
          st.seen.emplace(node.name);
          // Done after pricing: until here the entry at this position still holds the older text
          // that served as the base.
          st.prev_by_pos.insert_or_assign(std::move(pos), std::string(node.bytes));
        }
      }
      if (bootstrap) {
        arm.bootstrap_store += store_bytes;
        arm.bootstrap_full += full_bytes;
      } else {
        arm.steady_store += store_bytes;
        arm.steady_full += full_bytes;
      }
    }
    ++out.commits;
  }
  return out;
}

}  // namespace yot::repository::submanifest
