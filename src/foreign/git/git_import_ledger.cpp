// The verification ledger of a finished import and the witness: a copy of
// the importer's account that owns every byte of its own, so that the
// verifier never compares the importer with itself.
#include <algorithm>

#include "foreign/git/git_import_impl.hpp"

namespace yot::git::git_import_impl {

namespace {

// The mirror files present in a commit, with their blobs' Git object ids
// from the blob facts.
std::array<std::optional<LedgerCandidate>, 3> candidatesOf(const ImportedObject& obj,
                                                           const std::unordered_map<std::string, BlobFacts>& facts) {
  // Slots line up with kMirrorNames by index, so an empty slot means that the commit lacks that
  // particular file. The three slots here must cover every entry of kMirrorNames, or the loop
  // would write past the end.
  std::array<std::optional<LedgerCandidate>, 3> out;
  for (size_t i = 0; i < kMirrorNames.size(); ++i) {
    const auto& e = obj.mirror.entries[i];
    if (!e) continue;
    LedgerCandidate c{kMirrorNames[i], e->hash, std::nullopt};
    // A blob with no facts, or facts without an object id, still yields a candidate; only its oid
    // stays empty.
    if (auto it = facts.find(e->hash); it != facts.end() && it->second.oid) c.oid = *it->second.oid;
    out[i] = c;
  }
  return out;
}

WitnessIdentity copyIdentity(const OwnedIdentity& id) {
  return {id.name, id.email, id.timestamp, id.timezone_offset_minutes};
}

}  // namespace

// Commits are pushed in the order of objects, one for each. captureWitness pairs the two lists by
// index, so skipping or reordering entries here would give its commits the wrong candidates.
VerificationLedger Importer::buildLedger(const std::array<uint8_t, 32>& repository_digest) const {
  VerificationLedger ledger;
  ledger.commits.reserve(objects.size());
  for (const ImportedObject& obj : objects) {
    LedgerCommit c;
    if (obj.oid) c.oid = *obj.oid;
    c.name = obj.hash;
    c.candidates = candidatesOf(obj, blob_facts);
    c.tree_digest = obj.tree_digest;
    c.provenance_digest = obj.provenance_digest;
    c.decision = obj.decision;
    c.reason = obj.retain_reason;
    ledger.commits.push_back(c);
  }
  ledger.candidates.reserve(mirror_candidates.size());
  for (const std::string& name : mirror_candidates) {
    // Starts as dropped with zero references, which is what a name without an entry in
    // mirror_retained_refs keeps. With an entry the count decides: 2 gives dropped = false, 0
    // gives dropped = true.
    LedgerArtifact a{name, 0, true};
    if (auto it = mirror_retained_refs.find(name); it != mirror_retained_refs.end()) {
      a.retained_references = it->second;
      a.dropped = it->second == 0;
    }
    ledger.candidates.push_back(a);
  }
  // Byte order of the names makes the list independent of the order in which mirror_candidates
  // yields them.
  std::sort(ledger.candidates.begin(), ledger.candidates.end(),
            [](const LedgerArtifact& a, const LedgerArtifact& b) { return artifact::compareBytes(a.name, b.name) < 0; });
  ledger.provenance_digest = repository_digest;
  return ledger;
}

// Lists a candidate only when a count is recorded for it and that count is zero. The names come
// out in the iteration order of mirror_candidates, unlike the sorted ledger list.
std::vector<std::string> Importer::mirrorDropNames() const {
  std::vector<std::string> names;
  for (const std::string& name : mirror_candidates)
    if (auto it = mirror_retained_refs.find(name); it != mirror_retained_refs.end() && it->second == 0)
      names.push_back(name);
  return names;
}

// Needs the ledger inside refs to be filled in first, since the provenance digest and, where
// present, the commit candidates are read from it. The rest of each commit comes straight from
// objects.
ImportWitness Importer::captureWitness(const FinalizedRefs& refs) const {
  ImportWitness w;
  w.commits.reserve(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    const ImportedObject& obj = objects[i];
    WitnessCommit c;
    c.oid = obj.oid;
    c.checkin = obj.hash;
    c.parents = obj.parents;
    c.parent_oids = obj.parent_oids;
    c.author = copyIdentity(obj.author);
    c.committer = copyIdentity(obj.committer);
    // The ledger's candidates when it has this commit, else the record's.
    const auto cands = i < refs.ledger.commits.size() ? refs.ledger.commits[i].candidates : candidatesOf(obj, blob_facts);
    for (size_t k = 0; k < cands.size(); ++k)
      if (cands[k]) {
        // Path and name are copied into new strings, so the witness does not depend on the storage
        // behind the ledger's candidate.
        WitnessCandidate wc{std::string(cands[k]->path), std::string(cands[k]->name), std::nullopt};
        if (cands[k]->oid) wc.oid.emplace(*cands[k]->oid);
        c.candidates[k] = std::move(wc);
      }
    c.tree_digest = obj.tree_digest;
    c.provenance_digest = obj.provenance_digest;
    c.decision = obj.decision;
    c.reason = obj.retain_reason;
    w.commits.push_back(std::move(c));
  }
  w.refs.reserve(refs.refs.size());
  for (const FinalizedRef& r : refs.refs) {
    // A ref whose source is not in ref_index is recorded as not annotated.
    bool annotated = false;
    if (auto it = ref_index.find(r.source); it != ref_index.end())
      annotated = ref_states[it->second].origin == RefOrigin::annotated_tag;
    w.refs.push_back(WitnessRef{r.source, r.canonical, r.target, annotated});
  }
  w.primary_branch = refs.primary_branch;
  w.attribution = attribution;
  w.provenance_digest = refs.ledger.provenance_digest;
  return w;
}

}  // namespace yot::git::git_import_impl
