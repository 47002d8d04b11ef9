// The verifier's checks of the refs, the provenance records and the
// repository view derived from the packed generation.
#include <string>
#include <unordered_set>
#include <vector>

#include "base/digest.hpp"
#include "foreign/git/git_import_verify.hpp"
#include "model/repoview.hpp"

namespace yot::git::git_import_verify {

namespace {

std::string hexOf(const std::array<uint8_t, 32>& d) {
  return digest::toHex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

std::string_view viewErrorName(repoview::Error e) {
  switch (e) {
    case repoview::Error::Corrupt: return "Corrupt";
    case repoview::Error::Storage: return "Storage";
  }
  return "Corrupt";
}

}  // namespace

std::string_view Verifier::publishedOf(std::string_view checkin) const {
  auto it = resolved.find(std::string(checkin));
  return it == resolved.end() ? checkin : std::string_view(it->second);
}

Clause Verifier::clauseForRef(std::string_view canonical) {
  return canonical.size() >= 9 && canonical.starts_with("sym-tags/") ? Clause::tag_mismatch
                                                                    : Clause::ref_target_mismatch;
}

// Each witnessed ref against the refs file, the packed generation and the
// map; then whatever the file and the map hold beyond the witness.
Result<void> Verifier::verifyRefs() {
  for (const auto& ref : input.witness.refs) {
    const Clause clause = clauseForRef(ref.canonical);
    const std::string_view expected = publishedOf(ref.target);
    const std::string name = quoted(ref.canonical);
    const RefRow* row = findRow(ref.canonical);
    if (!row) return fail(clause, name + " is missing from refs");
    if (row->target != expected)
      return fail(clause, name + " points at " + std::string(row->target) + ", imported at " + std::string(expected));
    if (!packed_names.set.contains(std::string(expected)))
      return fail(clause, name + " points at " + std::string(expected) + ", which the packed generation does not hold");
    // An annotated tag is recorded by a tag record, every other ref
    // (lightweight tags among them) by a ref record.
    const MapMapping* record = findMapping(ref.canonical, ref.annotated);
    if (!record) return fail(clause, name + " has no record in the import map");
    if (record->target != expected)
      return fail(clause, name + " is recorded at " + record->target + ", imported at " + std::string(expected));
  }
  for (const RefRow& row : ref_rows)
    if (!witnessedRef(row.canonical))
      return fail(clauseForRef(row.canonical), quoted(row.canonical) + " is in refs but was never imported");
  for (const MapMapping& m : map_refs)
    if (!witnessedRef(m.canonical))
      return fail(Clause::ref_target_mismatch,
                  "the import map records ref " + quoted(m.canonical) + ", which was never imported");
  for (const MapMapping& m : map_tags)
    if (!witnessedRef(m.canonical))
      return fail(Clause::tag_mismatch,
                  "the import map records tag " + quoted(m.canonical) + ", which was never imported");
  return {};
}

// The map's commit records and summary against digests recomputed from
// the witness alone.
Result<void> Verifier::verifyProvenance() {
  for (const auto& commit : input.witness.commits) {
    if (!commit.oid) continue;
    const std::string_view desc = describe(commit);
    const MapCommit* record = mapCommitOf(commit);
    if (!record)
      return fail(Clause::provenance_record_mismatch, std::string(desc) + " has no commit record in the import map");
    const std::string tree = hexOf(commit.tree_digest);
    if (record->tree_digest != tree)
      return fail(Clause::provenance_record_mismatch,
                  std::string(desc) + " records tree digest " + record->tree_digest + ", imported as " + tree);
    const std::string recomputed = hexOf(provenanceDigestOf(commit));
    const std::string witnessed = hexOf(commit.provenance_digest);
    if (recomputed != witnessed)
      return fail(Clause::provenance_digest_mismatch,
                  std::string(desc) + " recomputes to " + recomputed + ", imported as " + witnessed);
    if (record->provenance_digest != recomputed)
      return fail(Clause::provenance_digest_mismatch,
                  std::string(desc) + " records " + record->provenance_digest + ", recomputes to " + recomputed);
  }
  for (const MapCommit& record : map_commits)
    if (!witness_oid_index.contains(record.oid))
      return fail(Clause::provenance_record_mismatch,
                  "the import map records " + record.oid + ", which was never imported");
  if (!map_summary_digest)
    return fail(Clause::provenance_record_mismatch, "the import map carries no summary record");
  const std::string witnessed = hexOf(input.witness.provenance_digest);
  if (*map_summary_digest != witnessed)
    return fail(Clause::provenance_digest_mismatch,
                "the summary records " + *map_summary_digest + ", imported as " + witnessed);
  return {};
}

// The history the repository model derives afresh from the packed
// generation, and the branch of the staged checkout.
Result<void> Verifier::verifyRepositoryView() {
  const std::string& primary = input.witness.primary_branch;
  {
    // The view holds the whole derived history; it goes before the
    // checkout checks, which do not need it. What the sweep found to be no
    // card text is not read again: the derivation would only read it to
    // find that no parse takes it.
    repoview::Handover known;
    if (input.packed_not_cards_out) *input.packed_not_cards_out = packed_not_cards;
    known.not_cards = std::move(packed_not_cards);
    packed_not_cards.clear();
    auto view = repoview::RepoView::loadCapturingDispositions(input.packed_generation, nullptr, nullptr, nullptr,
                                                              nullptr, &known);
    if (!view)
      return fail(Clause::repository_view_mismatch,
                  "the packed generation does not crosslink: " + std::string(viewErrorName(view.error())));
    const std::string& main_branch = (*view)->main_branch();
    if (main_branch != primary)
      return fail(Clause::repository_view_mismatch,
                  "derives default branch " + quoted(main_branch) + ", imported as " + quoted(primary));
    std::unordered_set<std::string_view> examined;
    for (const auto& commit : input.witness.commits) {
      const std::string_view name = publishedOf(commit.checkin);
      if (!examined.insert(name).second) continue;
      const std::string_view desc = describe(commit);
      const auto rid = (*view)->lookup(name);
      if (!rid)
        return fail(Clause::repository_view_mismatch,
                    std::string(desc) + ": " + std::string(name) + " is not in the derived repository");
      if (!(*view)->state.mtimeOf(*rid))
        return fail(Clause::repository_view_mismatch,
                    std::string(desc) + ": " + std::string(name) + " crosslinks no check-in event");
    }
  }
  return verifyCheckout();
}

// An empty branch fails before the comparison, so that it fails even when
// the primary branch is empty too.
Result<void> Verifier::verifyCheckout() {
  const std::string& primary = input.witness.primary_branch;
  if (input.checkout_branch.empty()) return fail(Clause::checkout_invalid, "the published checkout names no branch");
  if (input.checkout_branch != primary)
    return fail(Clause::checkout_invalid, "the published checkout names " + quoted(input.checkout_branch) +
                                              ", imported as " + quoted(primary));
  return {};
}

// The provenance digest of a witnessed commit, rebuilt from the witness's
// own fields: the identity the import attributes, the mirror decision and
// its candidates, the importer's check-in name and the witnessed tree
// digest.
std::array<uint8_t, 32> Verifier::provenanceDigestOf(const git_import_impl::WitnessCommit& commit) const {
  using git_import_impl::Attribution;
  using git_import_impl::MirrorDecisionKind;
  const bool by_author = input.witness.attribution == Attribution::author;
  const git_import_impl::WitnessIdentity& who = by_author ? commit.author : commit.committer;
  std::vector<git_import_impl::ProvenanceCandidate> candidates;
  for (const auto& slot : commit.candidates) {
    if (!slot) continue;
    candidates.push_back({slot->path, slot->name, slot->oid ? std::string_view(*slot->oid) : std::string_view()});
  }
  git_import_impl::ProvenanceInputs in;
  in.oid = commit.oid ? std::string_view(*commit.oid) : std::string_view();
  in.parent_oids = commit.parent_oids;
  in.attribution = by_author ? "author" : "committer";
  in.identity_name = who.name;
  in.identity_email = who.email;
  in.identity_timestamp = who.timestamp;
  in.identity_zone_minutes = who.timezone_offset_minutes;
  in.decision = git_import_impl::decisionName(commit.decision);
  in.reason = commit.decision == MirrorDecisionKind::retained ? git_import_impl::reasonName(commit.reason)
                                                               : std::string_view();
  in.candidates = candidates;
  in.checkin = commit.checkin;
  in.tree_digest = commit.tree_digest;
  return git_import_impl::provenanceDigestOf(in);
}

}  // namespace yot::git::git_import_verify
