// Ref finalisation: the finalized refs, the primary branch and its name in
// the destination, branch membership rebuilt from the commit graph (Git
// exports every commit once, under whichever ref reached it first), and the
// control artifacts that record branches and ref names.
#include <algorithm>

#include "foreign/git/git_import_impl.hpp"

namespace yot::git::git_import_impl {

namespace {

constexpr std::string_view kHeadsPrefix = "refs/heads/";
constexpr std::string_view kNoDate = "1970-01-01T00:00:00";
constexpr std::string_view kNoUser = "git-import";

// Compares bytes, so the order of branches does not depend on a locale.
bool bytesBefore(std::string_view a, std::string_view b) { return artifact::compareBytes(a, b) < 0; }

// The caller passes the manifest in because makeBranchControl composes its cards in that
// manifest's arena, which has to live until the text is made.
std::string controlText(artifact::Manifest& m, std::vector<artifact::TCard> cards, std::string_view date,
                        std::string_view user) {
  m.kind = artifact::ArtifactType::control;
  m.d = artifact::DCard{date};
  m.t = std::move(cards);
  m.u = artifact::UCard{user};
  return artifact::create(m);
}

// The D and U values a control at a check-in carries: the check-in's own,
// or the defaults when it has none.
struct Stamp {
  std::string date, user;
};
// The strings are copied out because the loaded manifest goes away on return.
Result<Stamp> stampOf(Importer& imp, std::string_view checkin) {
  auto root = imp.loadParentRoot(checkin);
  if (!root) return std::unexpected(root.error());
  const artifact::Manifest& m = root->manifest;
  return Stamp{std::string(m.d ? m.d->timestamp : kNoDate), std::string(m.u ? m.u->login : kNoUser)};
}

}  // namespace

bool NameOrder::before(const BranchHead& a, const BranchHead& b) const { return bytesBefore(a.name, b.name); }

// Shallower heads claim first, and equal depths are settled by name, so the result does not depend
// on the order in which refs arrived.
bool ClaimOrder::before(const BranchHead& a, const BranchHead& b) const {
  const uint32_t da = depths[a.commit_index], db = depths[b.commit_index];
  if (da != db) return da < db;
  return bytesBefore(a.name, b.name);
}

// Gives each node one branch and marks where branches start. The primary claims its first-parent
// line, then the other heads claim what is left. With parents 0-1-2 and 1-3, the primary at 2 and
// "dev" at 3, nodes 2, 1 and 0 get the destination name with 0 as segment root, and 3 gets "dev"
// and is its own root.
Result<std::vector<BranchLabel>> labelBranches(std::span<const std::optional<size_t>> parents,
                                               std::span<const BranchHead> heads, std::string_view primary_git_name,
                                               std::string_view destination) {
  const size_t n = parents.size();
  std::vector<BranchLabel> labels(n);
  std::vector<uint32_t> depths(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (!parents[i]) continue;
    // A parent must come before its child. That rules out cycles and lets depths, and the last
    // loop below, be worked out in a single forward pass.
    if (*parents[i] >= i) return std::unexpected(Error::InvalidCommitOrder);
    depths[i] = depths[*parents[i]] + 1;
  }
  const BranchHead* primary = nullptr;
  for (const BranchHead& h : heads) {
    if (h.name.empty() || h.commit_index >= n) return std::unexpected(Error::InvalidBranchHead);
    // Points into heads and not into the copy below, which is sorted twice and would move the
    // entry.
    if (!primary && h.name == primary_git_name) primary = &h;
  }
  std::vector<BranchHead> order(heads.begin(), heads.end());
  const NameOrder by_name;
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return by_name.before(a, b); });
  // After sorting by name, equal names stand side by side.
  for (size_t i = 1; i < order.size(); ++i)
    if (order[i - 1].name == order[i].name) return std::unexpected(Error::DuplicateBranchHead);
  if (!primary) return std::unexpected(Error::InvalidPrimaryBranch);

  // A claim labels the unclaimed run from `node` down its first parents;
  // the run's deepest node starts the branch.
  auto claim = [&](size_t node, std::string_view name) {
    // A head on a node that is already claimed gets no run of its own, and so no branch control;
    // its ref still gets a symbolic one.
    if (!labels[node].branch.empty()) return;
    size_t last = node;
    std::optional<size_t> at = node;
    while (at && labels[*at].branch.empty()) {
      labels[*at].branch = name;
      last = *at;
      at = parents[*at];
    }
    labels[last].is_segment_root = true;
  };
  // The primary goes first, whatever its depth, so that no other head can take part of its
  // first-parent line.
  claim(primary->commit_index, destination);
  const ClaimOrder by_claim{depths};
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return by_claim.before(a, b); });
  for (const BranchHead& h : order)
    if (h.name != primary_git_name) claim(h.commit_index, h.name);
  // What remains was reached by no head's first-parent line, such as the side of a merge whose
  // branch is gone. Such a node takes its parent's branch, already set because parents come first;
  // without a parent it starts a segment under the destination name.
  for (size_t i = 0; i < n; ++i) {
    if (!labels[i].branch.empty()) continue;
    if (parents[i]) {
      labels[i].branch = labels[*parents[i]].branch;
    } else {
      labels[i].branch = destination;
      labels[i].is_segment_root = true;
    }
  }
  return labels;
}

std::string makeSymbolicControl(std::string_view target, std::string_view tag, std::string_view date,
                                std::string_view user) {
  artifact::Manifest m;
  return controlText(m, {artifact::TCard{tag, target, std::nullopt, artifact::TSign::add}}, date, user);
}

std::string makeBranchControl(std::string_view target, std::string_view branch,
                              std::optional<std::string_view> parent_branch, std::string_view date,
                              std::string_view user) {
  artifact::Manifest m;
  artifact::ComposeCommitTagsInput in;
  in.branch = branch;
  std::string parent_sym;
  // The string is declared outside this block so that it lives until the tags are composed.
  if (parent_branch) {
    parent_sym = "sym-" + std::string(*parent_branch);
    in.parent_syms.push_back(parent_sym);
  }
  std::vector<artifact::TCard> cards = artifact::composeCommitTags(*m.arena_state, in);
  // The composing call is not told which check-in is meant, so the cards get their target here.
  artifact::retargetTCards(cards, target);
  return controlText(m, std::move(cards), date, user);
}

// Stops at the first error. On success the control texts are returned in out.controls, branch
// controls first and then the symbolic ones.
Result<FinalizedRefs> Importer::finalizeRefs(std::optional<std::string_view> requested_primary) {
  FinalizedRefs out;

  // 1. The targeted refs, with no two sharing a canonical name.
  for (size_t i = 0; i < ref_states.size(); ++i) {
    const RefState& r = ref_states[i];
    if (!r.target) continue;
    // The count detects the collision; the inner search runs only then, to find the other ref for
    // the report.
    if (canonical_ref_index.at(r.canonical).active_count >= 2) {
      for (size_t j = 0; j < ref_states.size(); ++j) {
        const RefState& o = ref_states[j];
        if (j == i || !o.target || o.source == r.source || o.canonical != r.canonical) continue;
        ref_collision = RefCollision{r.source, o.source, r.canonical};
        break;
      }
      return std::unexpected(Error::CanonicalRefCollision);
    }
    out.refs.push_back(FinalizedRef{r.source, r.canonical, *r.target});
  }

  // 2. The primary branch, by its Git name.
  const FinalizedRef* primary = nullptr;
  // Comparing the length first makes prefix and suffix together an exact match without building a
  // string: "main" needs 11 + 4 = 15 characters. The pointer returned leads into out.refs, which
  // must not grow from here on.
  auto findHead = [&](std::string_view name) -> const FinalizedRef* {
    for (const auto& r : out.refs)
      if (r.source.size() == kHeadsPrefix.size() + name.size() && r.source.starts_with(kHeadsPrefix) &&
          r.source.ends_with(name))
        return &r;
    return nullptr;
  };
  if (requested_primary) {
    if (requested_primary->empty()) return std::unexpected(Error::InvalidPrimaryBranch);
    primary = findHead(*requested_primary);
  } else {
    // Without a request, "main" is preferred, then the first head in ref order. Tags and other
    // refs are not considered.
    primary = findHead("main");
    if (!primary)
      for (const auto& r : out.refs)
        if (r.source.starts_with(kHeadsPrefix)) {
          primary = &r;
          break;
        }
  }
  if (!primary) return std::unexpected(Error::InvalidPrimaryBranch);
  const std::string primary_git_name = primary->source.substr(kHeadsPrefix.size());

  // 3. Its name in the destination: "trunk", unless another head already
  // is trunk.
  const bool other_trunk = primary_git_name != "trunk" && findHead("trunk") != nullptr;
  // A primary "main" becomes "trunk", but stays "main" if the import also has a head named
  // "trunk".
  out.primary_branch = other_trunk ? primary_git_name : std::string("trunk");
  if (out.primary_branch.size() > kMaxPrimaryBranchBytes) {
    diagnostic.set(
        "import-git: the primary branch name is longer than 255 bytes; pass --default-branch with a shorter "
        "branch\n",
        "import-git: the primary branch name is longer than 255 bytes\n");
    return std::unexpected(Error::InvalidPrimaryBranch);
  }

  // 4. The node graph: one node per distinct check-in, in the order of the
  // first commit that made it.
  if (objects.size() >= (uint64_t{1} << 32)) return std::unexpected(Error::TooManyCommits);
  // The keys are views into the hashes of objects, which must not change while the map is in use.
  std::unordered_map<std::string_view, size_t> node_of_name;
  node_of_name.reserve(objects.size());
  std::vector<size_t> node_of_object(objects.size());
  std::vector<size_t> representative;
  std::vector<std::optional<size_t>> parents;
  for (size_t i = 0; i < objects.size(); ++i) {
    auto [it, fresh] = node_of_name.emplace(objects[i].hash, representative.size());
    // Recorded for repeated check-ins too, because a child may name a repeat as its first parent.
    // Hashes A, B, A give nodes 0, 1, 0 and two representatives.
    node_of_object[i] = it->second;
    if (!fresh) continue;
    representative.push_back(i);
    const auto& fp = objects[i].first_parent_index;
    // Also makes sure that the parent's entry in node_of_object has been filled before it is read
    // below.
    if (fp && *fp >= i) return std::unexpected(Error::InvalidCommitOrder);
    parents.push_back(fp ? std::optional<size_t>(node_of_object[*fp]) : std::nullopt);
  }
  std::vector<BranchHead> heads;
  for (const auto& r : out.refs) {
    if (!r.source.starts_with(kHeadsPrefix)) continue;
    // A branch head has to point at a check-in made by this import.
    auto it = node_of_name.find(r.target);
    if (it == node_of_name.end()) return std::unexpected(Error::UnresolvedBranchHead);
    heads.push_back(BranchHead{std::string_view(r.source).substr(kHeadsPrefix.size()), it->second});
  }

  // 5. The branch of every node.
  auto labels = labelBranches(parents, heads, primary_git_name, out.primary_branch);
  if (!labels) return std::unexpected(labels.error());

  // 6. One branch control at the deepest check-in of each run, from the
  // newest node down.
  for (size_t node = representative.size(); node-- > 0;) {
    const BranchLabel& label = (*labels)[node];
    if (!label.is_segment_root) continue;
    const std::string& checkin = objects[representative[node]].hash;
    auto stamp = stampOf(*this, checkin);
    if (!stamp) return std::unexpected(stamp.error());
    std::optional<std::string_view> parent_branch;
    // At a segment root the parent, if there is one, belongs to another run, and the control needs
    // that run's branch name.
    if (parents[node]) parent_branch = (*labels)[*parents[node]].branch;
    out.controls.push_back(makeBranchControl(checkin, label.branch, parent_branch, stamp->date, stamp->user));
  }

  // 7. One symbolic control per ref; the primary's head also carries the
  // destination name.
  for (const auto& r : out.refs) {
    auto stamp = stampOf(*this, r.target);
    if (!stamp) return std::unexpected(stamp.error());
    out.controls.push_back(makeSymbolicControl(r.target, r.canonical, stamp->date, stamp->user));
    // The loop runs by reference over the vector that primary points into, so comparing addresses
    // finds it.
    if (&r == primary)
      out.controls.push_back(makeSymbolicControl(r.target, "sym-" + out.primary_branch, stamp->date, stamp->user));
  }

  // 8. The repository digest, the ledger and the map.
  std::vector<FinalRefView> views;
  views.reserve(out.refs.size());
  for (const auto& r : out.refs) views.push_back({r.source, r.canonical, r.target});
  // The number of commits counts repeated check-ins as well, as the chain does.
  auto digest = repositoryProvenanceDigest(provenance_chain, objects.size(), views, tags);
  if (!digest) return std::unexpected(digest.error());
  out.ledger = buildLedger(*digest);
  auto map = buildProvenance(out, out.ledger);
  if (!map) return std::unexpected(map.error());
  out.provenance_jsonl = std::move(*map);
  out.stored_submanifest = work.emitted_nodes != 0;
  return out;
}

}  // namespace yot::git::git_import_impl
