// Fossil-mirror classification: whether a commit's "manifest",
// "manifest.uuid" and "manifest.tags" prove it a faithful copy of a Fossil
// check-in, and the bookkeeping of the mirror blobs that the packed
// generation may drop.
//
// The proof is the same for both tree shapes: the uuid names the cleaned
// manifest text, which parses as a plain check-in manifest whose files are
// the commit's other files, whose parents are the Fossil check-ins of the
// commit's Git parents, whose time is the attributed Git time, and whose
// tags file follows the tags grammar. Anything short of that keeps the
// files as ordinary tracked files.
#include <algorithm>

#include "foreign/git/git_import_impl.hpp"

namespace yot::git::git_import_impl {

namespace {

// Decides whether a commit's three mirror files may be left out, and keeps the counts that later
// tell which blobs are unneeded. A MirrorTrack starts from the parent's entries and follows the
// tree commands; classifyMirror then runs its checks in order, and the first that fails names the
// reason for keeping the files. Parent checks read the mirror state of already imported commits,
// so parents must be recorded before their children. Reference counts change in two stages: the
// record methods prepare a MirrorBookkeeping, and publishMirrorBookkeeping applies it.
constexpr std::string_view kCleaningLine = "# Remove this line to create a well-formed Fossil manifest.\n";
constexpr std::string_view kSignatureStart = "-----BEGIN PGP SIGNATURE-----\n";

// Accepts the digit counts of a 160-bit and a 256-bit digest, in lower case; the same digits in
// upper case are refused.
bool isNameHex(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && digest::hexDigitsOnly(text, digest::HexCase::lower);
}

}  // namespace

// Matches the whole path, so "src/manifest" is no mirror file. The index returned is also the slot
// in the track's shadow, which ties the order of kMirrorNames to the slot constants.
std::optional<size_t> mirrorSlot(std::string_view path) {
  for (size_t i = 0; i < kMirrorNames.size(); ++i)
    if (path == kMirrorNames[i]) return i;
  return std::nullopt;
}

// ---- the track ------------------------------------------------------------------------------

MirrorTrack::MirrorTrack(const MirrorState* parent) {
  if (!parent) return;
  for (size_t i = 0; i < 3; ++i)
    if (parent->entries[i]) {
      // The hash is borrowed from the parent's state, which must outlive the track.
      shadow[i] = MirrorEntry{parent->entries[i]->hash, parent->entries[i]->mode};
      active = true;
    }
}

bool MirrorTrack::observe(const sme::TreeCommand& command) {
  // False means the command edited a mirror file and was taken into the shadow; every other
  // command gives true. Later commands overwrite earlier ones, so the shadow ends up holding the
  // final state of each slot.
  return std::visit(
      [&](const auto& c) -> bool {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, sme::TreeCommand::Upsert>) {
          if (auto s = mirrorSlot(c.card.filename)) {
            // A card without a hash is stored with an empty one, so the slot still counts as
            // filled.
            shadow[*s] = MirrorEntry{c.card.hash.value_or(std::string_view()), c.card.mode};
            active = true;
            return false;
          }
        } else if constexpr (std::is_same_v<T, sme::TreeCommand::Delete>) {
          if (auto s = mirrorSlot(c.path)) {
            shadow[*s].reset();
            // Set even when the slot was already empty: the commit has touched a mirror name.
            active = true;
            return false;
          }
        } else if constexpr (std::is_same_v<T, sme::TreeCommand::Rename> ||
                             std::is_same_v<T, sme::TreeCommand::Copy>) {
          // Moves and copies involving a mirror name are not followed. The shadow stays as it was
          // and the flag records that it can no longer be relied on.
          if (mirrorSlot(c.old_path) || mirrorSlot(c.new_path)) active = unsupported = true;
        } else {
          // The remaining kind of command empties every slot but does not by itself make the track
          // active.
          for (auto& e : shadow) e.reset();
        }
        return true;
      },
      command.value);
}

// ---- texts ----------------------------------------------------------------------------------

std::string cleanMirrorManifest(std::string_view text) {
  // The last occurrence counts, and it is removed in two positions: at the very end of the text,
  // or directly before a signature block. Anywhere else the text is returned unchanged.
  const size_t at = text.rfind(kCleaningLine);
  if (at == std::string_view::npos) return std::string(text);
  const std::string_view rest = text.substr(at + kCleaningLine.size());
  if (rest.empty()) return std::string(text.substr(0, at));
  if (rest.size() >= kSignatureStart.size() && rest.starts_with(kSignatureStart)) {
    // The signature stays in the result, because the name is checked against the text that
    // includes it.
    std::string out(text.substr(0, at));
    out += rest;
    return out;
  }
  return std::string(text);
}

// Compares whole seconds and ignores a fraction without rounding: "2020-01-02T03:04:05.678"
// matches "2020-01-02T03:04:05". A point with no digit after it is refused.
bool mirrorTimestampMatches(std::string_view value, std::string_view formatted) {
  if (value.size() < 19 || formatted.size() != 19 || value.substr(0, 19) != formatted) return false;
  if (value.size() == 19) return true;
  if (value[19] != '.' || value.size() == 20) return false;
  return std::all_of(value.begin() + 20, value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One branch line must come first, followed by at least one tag line and nothing else. "branch
// trunk\ntag trunk\n" passes; "branch trunk\n" alone leaves the tag count at 0 and fails.
bool mirrorTagsGrammar(std::string_view text) {
  if (text.empty() || text.back() != '\n') return false;
  size_t tags = 0;
  bool first = true;
  while (!text.empty()) {
    // A line feed is found on each pass, since the text ends in one and is cut just after one each
    // time.
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::string_view word = first ? "branch " : "tag ";
    // The length test also refuses a keyword with no value after it, such as "tag ".
    if (line.size() <= word.size() || !line.starts_with(word)) return false;
    if (!first) ++tags;
    first = false;
  }
  return tags >= 1;
}

// ---- the decision ---------------------------------------------------------------------------

Result<MirrorDecision> Importer::classifyMirror(const MirrorTrack& track, const sme::RootRun& root,
                                                StagingStore& staged, const gfe::Commit& commit) {
  using R = MirrorRetainReason;
  // 1. Only regular files can be mirror files.
  for (const auto& e : track.shadow)
    if (e && e->mode != artifact::FileMode::regular) return MirrorDecision::retain(R::non_regular_mode);

  // 2. The name, less one final line feed.
  auto uuid_bytes = loadCandidateBytes(track.shadow[kMirrorUuid]->hash);
  // Two outcomes are kept apart: an error from loading stops the import, while missing bytes
  // merely keep the files. The uuid and manifest slots are read without a check, so the caller
  // must ensure both are filled.
  if (!uuid_bytes) return std::unexpected(uuid_bytes.error());
  if (!*uuid_bytes) return MirrorDecision::retain(R::candidate_unreadable);
  std::string uuid = std::move(**uuid_bytes);
  // Only one line feed is removed; a second one, or a carriage return, makes the syntax check
  // fail.
  if (!uuid.empty() && uuid.back() == '\n') uuid.pop_back();
  if (!isNameHex(uuid)) return MirrorDecision::retain(R::uuid_syntax);

  // 3-5. The manifest text, cleaned, must be the artifact of that name.
  auto manifest_bytes = loadCandidateBytes(track.shadow[kMirrorManifest]->hash);
  if (!manifest_bytes) return std::unexpected(manifest_bytes.error());
  if (!*manifest_bytes) return MirrorDecision::retain(R::candidate_unreadable);
  const std::string cleaned = cleanMirrorManifest(**manifest_bytes);
  // The raw text is released as soon as the cleaned copy exists, so large manifests are not held
  // twice during the checks.
  manifest_bytes->reset();
  if (!artifact::verify(uuid, cleaned)) return MirrorDecision::retain(R::uuid_mismatch);

  // From here on the manifest file is known to be that artifact.
  auto attested = [&](R reason) {
    // The files are kept, but the uuid travels with the decision. mirrorParentProven accepts an
    // attested uuid, so a kept commit need not break the proof for its children.
    MirrorDecision d = MirrorDecision::retain(reason);
    d.attested_uuid = uuid;
    return d;
  };

  // 6. A plain check-in manifest: no delta, no sub-manifest tree.
  auto parsed = artifact::parseForImport(cleaned);
  if (!parsed) return attested(R::manifest_parse);
  const artifact::Manifest& m = parsed->manifest;
  if (m.kind != artifact::ArtifactType::manifest || m.b || !m.s.empty()) return attested(R::manifest_shape);

  // 7. The files, the parents, the time.
  if (!mirrorTreeMatches(root, m.f, staged)) return attested(R::tree_mismatch);
  if (!mirrorParentProven(m, commit)) return attested(R::parent_unproven);
  // A manifest without a time passes this step, and then no Fossil time is adopted either.
  if (m.d) {
    const gfe::Identity& who = attribution == Attribution::author ? commit.author : commit.committer;
    auto formatted = formatWriterTimestamp(who.timestamp);
    // A Git time that cannot be formatted counts as a mismatch, not as an error.
    if (!formatted || !mirrorTimestampMatches(m.d->timestamp, *formatted)) return attested(R::timestamp_mismatch);
  }

  // 8. The tags file, when there is one.
  if (track.present(kMirrorTags)) {
    auto ok = mirrorTagsAcceptable(track.shadow[kMirrorTags]->hash);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return MirrorDecision::retain(R::tags_malformed);
  }

  // Proven: the check-in takes the Fossil time as written.
  if (m.d) adopted_timestamp = std::string(m.d->timestamp);
  MirrorDecision d;
  d.omit = true;
  // The attested lambda holds this string by reference, so it may be moved out only after the
  // lambda's last use.
  d.uuid = std::move(uuid);
  return d;
}

// A flat root is compared directly. A tree root is first expanded through a temporary manifest
// whose subtrees are read from the staging store; if that expansion fails, the trees count as
// different.
bool Importer::mirrorTreeMatches(const sme::RootRun& root, std::span<const artifact::FCard> cards,
                                 StagingStore& staged) {
  if (const auto* flat = root.asFlat()) return mirrorFilesMatch(cards, flat->files);
  artifact::Manifest tree;
  tree.s = root.asTree()->subs;
  StagedSubResolver resolver(staged);
  if (!tree.flattenTree(resolver) || !tree.flattened) return false;
  return mirrorFilesMatch(cards, *tree.flattened);
}

// Compares the lists position by position, so both must be in the same order. The census counters
// advance even when a later pair fails.
bool Importer::mirrorFilesMatch(std::span<const artifact::FCard> cards, std::span<const artifact::FCard> files) {
  if (cards.size() != files.size()) return false;
  for (size_t i = 0; i < cards.size(); ++i) {
    const artifact::FCard& card = cards[i];
    const artifact::FCard& file = files[i];
    ++mirror_census.f_cards_compared;
    // Names must strictly increase, which refuses duplicates as well as wrong order.
    if (i > 0 && !(cards[i - 1].filename < card.filename)) return false;
    if (card.filename != file.filename || card.mode != file.mode) return false;
    if (mirrorSlot(card.filename)) return false;
    if (!card.hash || !file.hash || !isNameHex(*card.hash)) return false;
    // A 64-digit name is compared with the file's own hash. A 40-digit name goes on to the second
    // digest kept in blob_facts.
    if (card.hash->size() == 64) {
      ++mirror_census.name_comparisons;
      if (*card.hash != *file.hash) return false;
      continue;
    }
    auto facts = blob_facts.find(std::string(*file.hash));
    // Without recorded facts there is no second digest to compare, so the match is unproven and
    // the files are kept.
    if (facts == blob_facts.end()) {
      ++mirror_census.digest_cache_misses;
      return false;
    }
    ++mirror_census.digest_cache_hits;
    // Twenty bytes give the 40 digits of the card's name.
    const std::string alternate =
        digest::toHex(std::string_view(reinterpret_cast<const char*>(facts->second.alternate.data()), 20));
    if (alternate != *card.hash) return false;
  }
  return true;
}

// Git parents are taken as the from commit and then the merges, and must pair in that order with
// the manifest's parent tokens. With one parent and one merge, a single token leaves matched at 1
// against 2 and fails. A root commit with no tokens passes as 0 against 0.
bool Importer::mirrorParentProven(const artifact::Manifest& manifest, const gfe::Commit& commit) const {
  std::vector<const gfe::ObjectRef*> parents;
  if (commit.from) parents.push_back(&*commit.from);
  for (const auto& ref : commit.merges) parents.push_back(&ref);
  size_t matched = 0;
  for (const auto& p : manifest.p) {
    if (!p.parents) continue;
    artifact::TokenIterator tokens(*p.parents);
    while (auto token = tokens.next()) {
      if (matched >= parents.size()) return false;
      auto index = resolveCommitObjectIndex(*parents[matched]);
      if (!index) return false;
      const MirrorState& state = objects[*index].mirror;
      // The validated uuid is preferred over the attested one. A parent with neither cannot be
      // tied to a Fossil check-in.
      const std::optional<std::string>& fossil = state.validated_uuid ? state.validated_uuid : state.attested_uuid;
      if (!fossil || *fossil != *token) return false;
      ++matched;
    }
  }
  return matched == parents.size();
}

// The verdict is remembered by content hash, so an unchanged tags file need not be read again for
// each commit.
Result<bool> Importer::mirrorTagsAcceptable(std::string_view hash) {
  const std::string key(hash);
  if (auto it = mirror_tags_grammar.find(key); it != mirror_tags_grammar.end()) return it->second;
  auto bytes = loadCandidateBytes(hash);
  if (!bytes) return std::unexpected(bytes.error());
  // Unreadable bytes are refused without being remembered, so a later call tries again.
  if (!*bytes) return false;
  const bool verdict = mirrorTagsGrammar(**bytes);
  if (blob_facts.contains(key)) mirror_tags_grammar.emplace(key, verdict);
  return verdict;
}

// ---- the record's state ---------------------------------------------------------------------

MirrorState Importer::mirrorStateFromTrack(const MirrorTrack& track, const MirrorDecision& decision) {
  MirrorState state;
  // The hashes are copied into owned strings here, since the track merely borrows them.
  for (size_t i = 0; i < 3; ++i)
    if (track.shadow[i]) state.entries[i] = OwnedMirrorEntry{std::string(track.shadow[i]->hash), track.shadow[i]->mode};
  state.validated_uuid = decision.uuid;
  state.omitted = true;
  return state;
}

// Reads the entries from the finished tree. A name that is absent or has no hash leaves its slot
// empty, and no uuid is set here.
Result<MirrorState> Importer::mirrorStateFromTree(const sme::RootRun& root) {
  MirrorState state;
  const sme::RootView view = root.view();
  for (size_t i = 0; i < 3; ++i) {
    auto found = tree_editor_->lookup(view, kMirrorNames[i]);
    if (!found) return std::unexpected(fromEditor(found.error()));
    if (*found && (*found)->hash) state.entries[i] = OwnedMirrorEntry{std::string(*(*found)->hash), (*found)->mode};
  }
  return state;
}

// ---- drop bookkeeping -----------------------------------------------------------------------

void Importer::recordRetainedReferences(std::span<const sme::TreeCommand> commands, MirrorBookkeeping& out) {
  for (const auto& cmd : commands) {
    const auto* u = std::get_if<sme::TreeCommand::Upsert>(&cmd.value);
    // Only an upsert that names a hash adds a reference.
    if (!u || !u->card.hash) continue;
    std::string key(*u->card.hash);
    if (!blob_facts.contains(key)) continue;
    // The importer's counts are not changed yet. A new key gets a zero entry to be counted at
    // publication; a key used twice is listed twice and so counts twice.
    if (!mirror_retained_refs.contains(key)) out.new_retained.emplace(key, 0);
    out.retained_keys.push_back(std::move(key));
  }
  // Room is made now, while a failed allocation can still be handled, because publication is
  // noexcept.
  mirror_retained_refs.reserve(mirror_retained_refs.size() + out.new_retained.size());
}

void Importer::recordOmittedCandidates(const MirrorTrack& track, MirrorBookkeeping& out) {
  for (const auto& e : track.shadow) {
    if (!e) continue;
    std::string key(e->hash);
    if (!blob_facts.contains(key)) continue;
    // A candidate needs a count entry even at zero: buildProvenance reports a drop only when it
    // finds one.
    if (!mirror_retained_refs.contains(key)) out.new_retained.emplace(key, 0);
    if (!mirror_candidates.contains(key)) out.new_candidates.insert(key);
    out.candidate_keys.push_back(std::move(key));
  }
  mirror_retained_refs.reserve(mirror_retained_refs.size() + out.new_retained.size());
  mirror_candidates.reserve(mirror_candidates.size() + out.new_candidates.size());
}

// Increments first, then merges. A new key prepared at 0 and listed twice reaches 2 before its
// entry moves into the main map; a key already there is incremented in place.
void Importer::publishMirrorBookkeeping(MirrorBookkeeping& prepared) noexcept {
  for (const auto& key : prepared.retained_keys) {
    if (auto it = mirror_retained_refs.find(key); it != mirror_retained_refs.end()) {
      ++it->second;
    } else if (auto n = prepared.new_retained.find(key); n != prepared.new_retained.end()) {
      ++n->second;
    }
  }
  mirror_retained_refs.merge(prepared.new_retained);
  // Counted before the merge, which moves the new entries out of the prepared set.
  mirror_census.candidate_artifacts += prepared.new_candidates.size();
  mirror_candidates.merge(prepared.new_candidates);
}

}  // namespace yot::git::git_import_impl
