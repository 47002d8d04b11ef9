// Reading parsed check-in manifests and control artifacts into the records
// the history model folds.
#include "model/repostate.hpp"

namespace yot::repostate {

// The kind is not copied: link has already branched on it before asking for a record.
Record LinkedArtifact::record(std::string_view hash) const {
  Record r;
  r.hash = hash;
  r.mtime = mtime;
  r.parents = parents;
  r.tags = tags;
  r.comment = comment;
  r.user = user;
  r.picks = picks;
  return r;
}

// Checks run in a fixed order, so an artifact of another kind that also lacks a timestamp reports
// NotLinkable, not MissingTimestamp.
std::expected<LinkedArtifact, LinkError> readForLink(const artifact::Manifest& m) {
  using artifact::ArtifactType;
  if (m.kind != ArtifactType::manifest && m.kind != ArtifactType::control) {
    return std::unexpected(LinkError::NotLinkable);
  }
  if (!m.d) return std::unexpected(LinkError::MissingTimestamp);
  auto mtime = parseMtime(m.d->timestamp);
  if (!mtime) return std::unexpected(LinkError::UnparsableTimestamp);

  LinkedArtifact out;
  out.kind = m.kind;
  out.mtime = *mtime;
  out.tags.reserve(m.t.size());
  for (const artifact::TCard& t : m.t) {
    TagOp op;
    op.name = t.name;
    op.target = t.target;
    op.value = t.value;
    switch (t.sign) {
      case artifact::TSign::add:
        op.type = TagType::singleton;
        break;
      case artifact::TSign::cancel:
        op.type = TagType::cancel;
        break;
      case artifact::TSign::propagate:
        op.type = TagType::propagate;
        break;
    }
    out.tags.push_back(op);
  }
  // Control artifacts leave here with kind, time and tags set; parents, comment, user and picks
  // keep their defaults.
  if (m.kind == ArtifactType::control) return out;

  for (const artifact::PCard& p : m.p) {
    if (!p.parents) continue;
    artifact::TokenIterator it(*p.parents);
    while (auto tok = it.next()) {
      // Parents keep card and token order, duplicates included; empty tokens are dropped so none
      // becomes a parent hash.
      if (!tok->empty()) out.parents.push_back(*tok);
    }
  }
  // Unlike the timestamp, a missing comment or user is no error and leaves the field at its
  // default.
  if (m.c) out.comment = m.c->comment;
  if (m.u) out.user = m.u->login;
  out.picks.reserve(m.q.size());
  for (const artifact::QCard& q : m.q) out.picks.push_back(Pick{q.target, q.sign});
  return out;
}

std::expected<void, LinkError> link(RepoState& state, std::string_view hash, const artifact::Manifest& m) {
  auto linked = readForLink(m);
  // Reading finishes before the state is touched, so a rejected artifact changes nothing.
  if (!linked) return std::unexpected(linked.error());
  if (linked->kind == artifact::ArtifactType::control) {
    // Control tags go in without a record; a check-in's own tags travel inside its record.
    state.ingestControlTags(hash, linked->mtime, linked->tags);
  } else {
    state.crosslink(linked->record(hash));
  }
  return {};
}

}  // namespace yot::repostate
