// The verifier's commit-by-commit checks: every witnessed commit's
// published check-in is rebuilt from the packed generation and must carry
// the witnessed tree, parents and attribution.
#include <cstring>
#include <string>

#include "base/digest.hpp"
#include "foreign/git/git_import_verify.hpp"

namespace yot::git::git_import_verify {

namespace {

namespace gii = git_import_impl;

// The artifact type's own name, as the verifier's lines name it.
std::string_view typeName(artifact::ArtifactType kind) {
  using T = artifact::ArtifactType;
  // No default case: a value outside these enumerators falls through to the empty name below, and
  // a compiler that checks enum switches can point out an enumerator added later.
  switch (kind) {
    case T::manifest: return "manifest";
    case T::cluster: return "cluster";
    case T::control: return "control";
    case T::wiki: return "wiki";
    case T::ticket: return "ticket";
    case T::attachment: return "attachment";
    case T::event: return "event";
    case T::forum: return "forum";
    case T::submanifest: return "submanifest";
  }
  return "";
}

// The 32 raw bytes are viewed as characters without a copy, and come out as 64 hexadecimal digits.
std::string hexOf(const std::array<uint8_t, 32>& d) {
  return digest::toHex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// "DESC: NAME" with which most lines of this step begin.
std::string about(std::string_view desc, std::string_view name) {
  std::string text(desc);
  text += ": ";
  text += name;
  return text;
}

// A timestamp in decimal, "-" first when negative.
void appendSigned(std::string& out, int64_t n) {
  if (n < 0) {
    out += '-';
    // Negating in unsigned arithmetic keeps the smallest int64_t defined, where -n would overflow:
    // -5 becomes 2^64 - 5 and then 5, and the minimum prints as 9223372036854775808 after its
    // sign.
    out += std::to_string(0 - static_cast<uint64_t>(n));
  } else {
    out += std::to_string(static_cast<uint64_t>(n));
  }
}

// "NAME <EMAIL> TIMESTAMP"; the offset is left out.
template <typename Identity>
void appendIdentity(std::string& out, const Identity& id) {
  // Serves the map's and the witness's identity types alike, so both halves of a mismatch line
  // read the same way, such as "A <a> -5".
  out += id.name;
  out += " <";
  out += id.email;
  out += "> ";
  appendSigned(out, id.timestamp);
}

}  // namespace

// The map's record decides the name when the commit has an object id and the map knows it;
// otherwise the witnessed check-in name stands.
std::string_view Verifier::publishedNameOf(const gii::WitnessCommit& commit) const {
  if (commit.oid)
    if (const MapCommit* record = mapCommitOf(commit)) return record->yot;
  return commit.checkin;
}

// Trees of successive commits share most of their files, so each content is rebuilt and hashed
// once and then answered from `facts`.
std::optional<ContentFacts> Verifier::contentFacts(std::string_view name) {
  // Keyed by the lower-case name: a card may write its hash in either case.
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  if (auto it = facts.find(key); it != facts.end()) return it->second;
  auto bytes = contentByName(input.packed_generation, name);
  // A failed reconstruction and an absent artifact both give none, and neither is remembered;
  // verifyTreeDigest ends the run on the first one.
  if (!bytes || !*bytes) return std::nullopt;
  ContentFacts f;
  f.length = (*bytes)->size();
  // The digest is taken over the reconstructed content itself, not derived from the artifact's
  // name. The raw form is the 32 bytes that the copy below expects, not hexadecimal text.
  const std::string sum = digest::raw(digest::Algo::sha256, **bytes);
  std::memcpy(f.digest.data(), sum.data(), f.digest.size());
  facts.emplace(std::move(key), f);
  return f;
}

Result<void> Verifier::expectIdentity(std::string_view desc, std::string_view member, const MapIdentity& recorded,
                                      const gii::WitnessIdentity& imported) {
  // The offset is compared in 64 bits, so an outsized value in the map cannot wrap into a match.
  // Since the message omits the offset, two identities that differ in nothing else print alike.
  if (recorded.name == imported.name && recorded.email == imported.email &&
      recorded.timestamp == imported.timestamp &&
      recorded.timezone_offset_minutes == static_cast<int64_t>(imported.timezone_offset_minutes))
    return {};
  std::string text(desc);
  text += ": recorded ";
  text += member;
  text += " '";
  appendIdentity(text, recorded);
  text += "' but imported '";
  appendIdentity(text, imported);
  text += "'";
  return fail(Clause::attribution_mismatch, text);
}

Result<void> Verifier::verifyStructuralTreeDigest(const gii::WitnessCommit& commit, std::string_view name,
                                                  const artifact::Manifest& manifest) {
  // Works from the S cards alone, so no file content is read here. It can only match when the
  // witness's tree_digest was computed in the same structural form.
  const auto computed = gii::structuralTreeDigest(manifest.s);
  if (computed == commit.tree_digest) return {};
  return fail(Clause::normalized_tree_digest_mismatch, about(describe(commit), name) + " carries S-run digest " +
                                                           hexOf(computed) + ", imported as " +
                                                           hexOf(commit.tree_digest));
}

Result<void> Verifier::verifyTreeDigest(const gii::WitnessCommit& commit, std::string_view name,
                                        const artifact::Manifest& manifest) {
  const std::string_view desc = describe(commit);
  gii::TreeDigestBuilder builder(gii::kTreeDomain);
  // Names must rise strictly, so a repeated name is refused like a misplaced one: after 'b', both
  // 'b' and 'a' fail. The first card has nothing to be compared with.
  std::optional<std::string_view> previous;
  for (const auto& card : manifest.f) {
    // Bytewise: the traits of char compare as unsigned bytes.
    if (previous && card.filename.compare(*previous) <= 0)
      return fail(Clause::checkin_unresolvable,
                  about(desc, name) + " enumerates '" + std::string(card.filename) + "' out of canonical order");
    previous = card.filename;
    // An F card can parse without a hash, but it then offers no length or digest to feed the
    // builder, so it must be refused before the dereference below.
    if (!card.hash)
      return fail(Clause::checkin_unresolvable,
                  about(desc, name) + " has no content for '" + std::string(card.filename) + "'");
    const auto f = contentFacts(*card.hash);
    if (!f)
      return fail(Clause::normalized_tree_digest_mismatch, about(desc, name) + " names absent content " +
                                                               std::string(*card.hash) + " at '" +
                                                               std::string(card.filename) + "'");
    // The card's hash does not enter the entry; the length and SHA-256 of the content it names do,
    // so the comparison rests on the actual bytes as well as on path and mode.
    builder.entry(card.filename, card.mode, f->length, f->digest);
  }
  const auto computed = builder.final();
  if (computed == commit.tree_digest) return {};
  return fail(Clause::normalized_tree_digest_mismatch,
              about(desc, name) + " flattens to " + hexOf(computed) + ", imported as " + hexOf(commit.tree_digest));
}

Result<void> Verifier::verifyParents(const gii::WitnessCommit& commit, std::string_view name,
                                     const artifact::Manifest& manifest) {
  const std::string_view desc = describe(commit);
  // No P card at all is acceptable, as for a root commit, and leaves the list empty; a second one
  // is refused because only the first is read below.
  if (manifest.p.size() > 1)
    return fail(Clause::parent_order_mismatch,
                about(desc, name) + " carries " + std::to_string(manifest.p.size()) + " P cards");
  std::string_view list;
  if (!manifest.p.empty() && manifest.p.front().parents) list = *manifest.p.front().parents;
  const size_t witnessed = commit.parents.size();
  size_t count = 0;
  while (!list.empty()) {
    // Takes one name per turn: "aa bb" yields "aa" and leaves "bb", then finds no blank, yields
    // "bb" and leaves nothing, which ends the loop.
    const size_t blank = list.find(' ');
    const std::string_view piece = list.substr(0, blank);
    list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
    // Doubled or outer blanks give empty pieces; skipping them before the count keeps "aa  bb" at
    // two parents.
    if (piece.empty()) continue;
    // Must come before the lookup below, which would otherwise index past the witnessed parents.
    if (count >= witnessed)
      return fail(Clause::parent_order_mismatch,
                  about(desc, name) + " names more than the " + std::to_string(witnessed) + " imported parents");
    // The witness lists parents by check-in name while the P card carries published names, so each
    // is translated through `resolved` first. Position matters: the same parents in another order
    // fail.
    const std::string_view expected = publishedOf(commit.parents[count]);
    if (piece != expected)
      return fail(Clause::parent_order_mismatch, about(desc, name) + " names " + std::string(piece) +
                                                     " as parent " + std::to_string(count) + ", imported with " +
                                                     std::string(expected));
    ++count;
  }
  // The loop catches surplus and misplaced names; this catches missing ones, such as one name
  // where two parents were imported.
  if (count != witnessed)
    return fail(Clause::parent_order_mismatch, about(desc, name) + " names " + std::to_string(count) +
                                                   " parents, imported with " + std::to_string(witnessed));
  return {};
}

Result<void> Verifier::verifyAttribution(const gii::WitnessCommit& commit, std::string_view name,
                                         const artifact::Manifest& manifest) {
  const std::string_view desc = describe(commit);
  // The witness's attribution setting picks which identity the U card must show. The card is held
  // only to the name; email, timestamp and offset are compared through the map's record below.
  const gii::WitnessIdentity& identity =
      input.witness.attribution == gii::Attribution::author ? commit.author : commit.committer;
  if (!manifest.u) return fail(Clause::attribution_mismatch, about(desc, name) + " carries no U card");
  if (manifest.u->login != identity.name)
    return fail(Clause::attribution_mismatch, about(desc, name) + " is attributed to '" +
                                                  std::string(manifest.u->login) + "', imported as '" +
                                                  identity.name + "'");
  if (!commit.oid) return {};
  // Without a map record there are no recorded identities to compare, and the check ends with the
  // U card alone.
  const MapCommit* record = mapCommitOf(commit);
  if (!record) return {};
  // Both identities are compared, whichever one the U card was drawn from.
  if (auto r = expectIdentity(desc, "author", record->author, commit.author); !r) return r;
  return expectIdentity(desc, "committer", record->committer, commit.committer);
}

// Relies on readMap having filled the map's commit records. It leaves behind `resolved`, which
// publishedOf answers from, and `deferred`, which reportDeferred reads at the end.
Result<void> Verifier::verifyCommits() {
  // Witness order matters: a commit enters `resolved` before its parents are checked, so a parent
  // published under another name is translated only if it stands earlier in this list.
  for (const auto& commit : input.witness.commits) {
    const std::string_view desc = describe(commit);
    const std::string_view name = publishedNameOf(commit);
    // A later commit of the same check-in name replaces the entry.
    resolved.insert_or_assign(commit.checkin, name);
    // A differing name is only noted, so the checks below can still report a more specific
    // failure; without one, reportDeferred raises it at the end.
    if (name != commit.checkin) deferred.push_back(Deferred{std::string(name), Clause::checkin_name_mismatch});

    auto bytes = contentByName(input.packed_generation, name);
    // The outer result fails when the store cannot rebuild the artifact; an empty optional inside
    // a good result means it has no such content. The two get separate messages.
    if (!bytes) return fail(Clause::checkin_unresolvable, about(desc, name) + " cannot be reconstructed");
    if (!*bytes)
      return fail(Clause::checkin_unresolvable, about(desc, name) + " is absent from the packed generation");
    auto manifest = artifact::parseOwned(**bytes);
    if (!manifest)
      return fail(Clause::checkin_unresolvable,
                  about(desc, name) + " does not parse: " + std::string(artifact::errorName(manifest.error())));
    // Other artifact types parse just as well, so the type is tested before any card is read as a
    // check-in's.
    if (manifest->kind != artifact::ArtifactType::manifest)
      return fail(Clause::checkin_unresolvable,
                  about(desc, name) + " is a " + std::string(typeName(manifest->kind)) + ", not a check-in");

    // One S card is enough to choose the structural digest; the F cards are walked only when there
    // are none.
    if (!manifest->s.empty()) {
      if (auto r = verifyStructuralTreeDigest(commit, name, *manifest); !r) return r;
    } else if (auto r = verifyTreeDigest(commit, name, *manifest); !r) {
      return r;
    }
    // The order of the checks settles which clause is reported when several would fail: tree
    // first, then parents, then attribution.
    if (auto r = verifyParents(commit, name, *manifest); !r) return r;
    if (auto r = verifyAttribution(commit, name, *manifest); !r) return r;
    // The manifest and its bytes are released here, before the next commit.
  }
  return {};
}

}  // namespace yot::git::git_import_verify
