// Commit ingestion: one Git commit becomes one check-in manifest of the raw
// generation, its tree built by the tree editor over staging stores and
// handed to the store with the manifest in one batch. Nothing of the engine
// changes before that batch is written, and nothing that can fail comes
// after it.
#include <cstring>
#include <deque>

#include "base/io.hpp"
#include "foreign/git/git_import_impl.hpp"

namespace yot::git::git_import_impl {

namespace {

// Both places below that build a file card set its perm from its mode through this, so the two
// fields agree; a regular file gets no perm at all.
std::optional<std::string_view> permOf(artifact::FileMode m) {
  switch (m) {
    case artifact::FileMode::executable: return std::string_view("x");
    case artifact::FileMode::symlink: return std::string_view("l");
    default: return std::nullopt;
  }
}

// The tree policy: the editor rebound to the commit's staging store (its
// cache dropped, since cached nodes may belong to a staging store that is
// gone), then the edit.
struct IncrementalTreePolicy {
  // high_water is written only when the edit succeeds, so a failed build leaves the caller's
  // figure as it was. The editor stays bound to the given store on return; ingestCommit relies on
  // RebindOnExit to undo that.
  static sme::Result<sme::BuildResult> apply(sme::TreeEditor& editor, sme::TreeStore& store,
                                             const sme::RootView& parent,
                                             std::span<const sme::TreeCommand> commands, size_t& high_water) {
    editor.rebindStore(store);
    auto r = editor.apply(parent, commands);
    if (r) high_water = editor.cache_high_water;
    return r;
  }
};

// The CPU time of the calling thread as one count of nanoseconds. Only the difference of two
// readings on the same thread means anything.
int64_t cpuNs() {
  const io::Timespec t = io::threadCpu();
  return t.sec * 1000000000 + t.nsec;
}

// A commit that fails leaves no adopted time behind and takes back what
// its classification added to the mirror census.
struct MirrorOnFailure {
  std::optional<std::string>& adopted;
  MirrorCensus& census;
  // The snapshot is taken as the guard is built. It reads census, so census has to stay declared
  // above it: members are initialised in order of declaration.
  const MirrorCensus before = census;
  // Set in the last step of ingestCommit. Until then each return, early or by exception, rolls the
  // census back.
  bool recorded = false;
  ~MirrorOnFailure() {
    if (recorded) return;
    adopted.reset();
    census = before;
  }
};

// Puts the editor back on the base store whatever happens, since the
// staging stores it was bound to die with the call.
struct RebindOnExit {
  sme::TreeEditor& editor;
  sme::TreeStore& base;
  ~RebindOnExit() { editor.rebindStore(base); }
};

// Appends at most room characters. Control bytes, DEL, the quote and the backslash become a
// four-character hex escape; bytes from 0x80 up pass unchanged. Copying stops before the first
// byte whose form does not fit, so an escape is never cut in half. With room 5, a path of "a",
// newline, "b" yields the "a" and the whole escape, 1 + 4, and drops the "b".
void appendEscapedPath(std::string& out, std::string_view path, size_t room) {
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool escape = c < 0x20 || c == 0x7F || c == '\'' || c == '\\';
    const size_t need = escape ? 4 : 1;
    if (need > room) return;
    room -= need;
    if (escape) {
      out += "\\x";
      out += digest::hexDigit(c >> 4);
      out += digest::hexDigit(c & 15);
    } else {
      out += ch;
    }
  }
}

}  // namespace

// Turns Unix seconds into the 19 characters YYYY-MM-DDTHH:MM:SS in UTC. Times outside the years
// 0000 to 9999 are refused, because the year is written with exactly four digits.
Result<std::string> formatWriterTimestamp(int64_t epoch) {
  constexpr int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00
  constexpr int64_t kLast = 253402300799;   // 9999-12-31T23:59:59
  if (epoch < kFirst || epoch > kLast) return std::unexpected(Error::InvalidTimestamp);
  int64_t days = epoch / 86400;
  int64_t secs = epoch % 86400;
  // C++ division truncates toward zero, so a time before 1970 can leave a negative remainder.
  // Epoch -1 gives day 0 and second -1, which becomes day -1 and second 86399:
  // 1969-12-31T23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Days since 1970-01-01 to a proleptic Gregorian date (eras of 400 years).
  const int64_t z = days + 719468;
  // Here z counts days from 0000-03-01; a year that starts in March has its leap day last. An era
  // is 146097 days, and the subtraction for negative z makes the division round down. Epoch 0 has
  // z = 719468, so era 4, day of era 135080, year of era 369 and day of year 306.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March as 0, so January and February are 10 and 11 and belong to the
  // next civil year, hence the increment of y below. For epoch 0, day of year 306 gives mp 10, d 1
  // and m 1, and y goes from 1969 to 1970.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[20];
  // Writes v with leading zeros, last digit first. It needs a value that is not negative and fits
  // the width, which the range check at the top ensures for the year.
  auto put = [&](size_t at, int64_t v, size_t width) {
    for (size_t i = width; i-- > 0;) {
      buf[at + i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  };
  put(0, y, 4);
  buf[4] = '-';
  put(5, m, 2);
  buf[7] = '-';
  put(8, d, 2);
  buf[10] = 'T';
  put(11, secs / 3600, 2);
  buf[13] = ':';
  put(14, secs / 60 % 60, 2);
  buf[16] = ':';
  put(17, secs % 60, 2);
  // No terminator is written into buf, so the length has to be passed.
  return std::string(buf, 19);
}

// The fixed text is measured first and the path gets what is left of the capacity, so a long path
// is shortened and the end of the sentence survives. If the fixed text alone fills the capacity,
// room is 0 and the path is left out.
void Importer::pathDiagnostic(const std::optional<std::string>& oid, std::string_view path) {
  std::string line = "import-git: commit ";
  line += oid ? *oid : "(without object id)";
  line += " holds the path '";
  constexpr std::string_view kTail = "', which a check-in cannot carry\n";
  const size_t cap = git_import_cli::LimitDiagnostic::kCapacity;
  const size_t room = line.size() + kTail.size() < cap ? cap - line.size() - kTail.size() : 0;
  appendEscapedPath(line, path, room);
  line += kTail;
  diagnostic.set(line, "import-git: a commit holds a path which a check-in cannot carry\n");
}

// A root in tree form is digested from its child cards alone, without loading file contents, and
// leaves both counters untouched. A flat root is digested file by file from path, mode, length and
// SHA-256 of the content. A file without a hash, or whose bytes are not found, is a malformed
// node.
Result<std::array<uint8_t, 32>> Importer::treeDigestOf(const sme::RootRun& root, uint64_t& entries,
                                                       uint64_t& reloads) {
  if (const auto* t = root.asTree()) return structuralTreeDigest(t->subs);
  TreeDigestBuilder b(kTreeDomain);
  for (const auto& f : root.asFlat()->files) {
    if (!f.hash) return std::unexpected(Error::MalformedNode);
    ++entries;
    // The length and digest noted for a blob spare loading it again. Without them the bytes are
    // loaded and hashed here, and the reload is counted.
    if (auto it = blob_facts.find(std::string(*f.hash)); it != blob_facts.end()) {
      b.entry(f.filename, f.mode, it->second.length, it->second.content);
      continue;
    }
    auto bytes = loadCandidateBytes(*f.hash);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::unexpected(Error::MalformedNode);
    const std::string sum = digest::raw(digest::Algo::sha256, **bytes);
    std::array<uint8_t, 32> content{};
    std::memcpy(content.data(), sum.data(), 32);
    b.entry(f.filename, f.mode, (*bytes)->size(), content);
    ++reloads;
  }
  return b.final();
}

// The work runs in a fixed order: resolve the parents, turn the file commands into tree edits,
// build the tree, digest it, write the manifest text, reserve room, prepare the ref, flush,
// record. The commit's record, mark and object id are inserted only after the flush, so an early
// return leaves none of them behind.
Result<void> Importer::ingestCommit(gfe::Commit& c) {
  // 1. Nothing of the previous commit carries over; known marks and ids
  // are refused.
  adopted_timestamp.reset();
  if (marks.contains(c.mark)) return std::unexpected(Error::DuplicateMark);
  std::optional<std::string> oid;
  if (c.original_oid) {
    // The canonical form is both looked up here and stored in step 15, so the duplicate check
    // compares like with like.
    auto canon = canonicalOid(*c.original_oid);
    if (!canon) return std::unexpected(canon.error());
    if (oids.contains(*canon)) return std::unexpected(Error::ConflictingOid);
    oid = std::move(*canon);
  }
  // The staging stores are declared further down and so are destroyed before this guard runs.
  // Rebinding must therefore not read the store that the editor is leaving.
  RebindOnExit rebind_on_exit{*tree_editor_, *tree_store_};
  MirrorOnFailure mirror_on_failure{adopted_timestamp, mirror_census};

  // 2-4. Parents, the first parent's root.
  std::vector<std::string> parent_hashes, parent_oids;
  std::optional<size_t> first_parent_index;
  std::optional<ParentRoot> parent_root;
  // The index is kept beside the hash because later steps need the first parent's record: its
  // mirror state, its tree height and its place in the commit graph.
  if (c.from) {
    auto idx = resolveCommitObjectIndex(*c.from);
    if (!idx) return std::unexpected(idx.error());
    first_parent_index = *idx;
    parent_hashes.push_back(objects[*idx].hash);
    auto root = loadParentRoot(objects[*idx].hash);
    // A parent name that cannot be loaded as an artifact name is reported as an unresolved mark;
    // other load errors pass through unchanged.
    if (!root) return std::unexpected(root.error() == Error::InvalidArtifactName ? Error::UnresolvedMark : root.error());
    parent_root = std::move(*root);
  }
  // Merge parents contribute a hash and an object id but no tree: the file commands apply to the
  // first parent's tree.
  for (const auto& m : c.merges) {
    auto h = resolveCommit(m);
    if (!h) return std::unexpected(h.error());
    parent_hashes.push_back(std::move(*h));
  }
  // A parent without a known object id yields an empty string instead of being skipped, so
  // parent_oids stays in step with parent_hashes: the first parent, then the merges in their
  // order.
  auto oidOfParent = [&](const gfe::ObjectRef& ref) -> std::string {
    auto i = resolveCommitObjectIndex(ref);
    return i && objects[*i].oid ? *objects[*i].oid : std::string();
  };
  if (c.from) parent_oids.push_back(oidOfParent(*c.from));
  for (const auto& m : c.merges) parent_oids.push_back(oidOfParent(m));
  if (auto f = fault(FaultPoint::parents_resolved); !f) return f;

  // Without a first parent the edits start from an empty flat tree. The view is taken from
  // parent_root, which has to live until the last build is done.
  const sme::RootView root_view = parent_root ? parent_root->view() : sme::RootView::flat({});
  // This points into objects, whose elements may move when room is reserved in step 15, so it must
  // not be read after that.
  const MirrorState* parent_mirror = first_parent_index ? &objects[*first_parent_index].mirror : nullptr;

  // 5. Mirror tracking from the first parent's state.
  MirrorTrack track(parent_mirror);

  // 6. Submodule lookups read the parent's nodes through the base store.
  std::unordered_set<std::string> new_gitlinks;
  // Submodule paths found in this commit wait in new_gitlinks and join gitlink_paths only in step
  // 20. A commit that fails therefore leaves no paths behind, and both sets have to be asked.
  auto knownSubmodule = [&](std::string_view p) {
    const std::string key(p);
    return gitlink_paths.contains(key) || new_gitlinks.contains(key);
  };
  // A first pass finds out whether an existence lookup can be needed, so that the editor is
  // rebound, and its cache dropped, only then. A path that first becomes a submodule in this
  // commit is covered too, since the modify that makes it one already sets the flag.
  bool needs_lookup = false;
  for (const auto& cmd : c.commands) {
    if (const auto* m = std::get_if<gfe::Modify>(&cmd)) needs_lookup |= m->mode == gfe::FileMode::gitlink;
    else if (const auto* d = std::get_if<gfe::Delete>(&cmd)) needs_lookup |= knownSubmodule(d->path);
    else if (const auto* r = std::get_if<gfe::Rename>(&cmd)) needs_lookup |= knownSubmodule(r->old);
    else if (const auto* p = std::get_if<gfe::Copy>(&cmd)) needs_lookup |= knownSubmodule(p->old);
  }
  if (needs_lookup) tree_editor_->rebindStore(*tree_store_);

  // 7. The file commands as tree edits.
  std::deque<std::string> held;  // blob names the commands point into
  // tree_commands is the full edit. base_commands leaves out the commands that track keeps from
  // the base, and is filled only while the track is active.
  std::vector<sme::TreeCommand> tree_commands, base_commands;
  tree_commands.reserve(c.commands.size());
  bool lookup_empty = false;  // after a delete-all
  uint64_t skipped_submodules = 0;
  // Tells whether a file stands at the path. The mirror names are answered by the track, which has
  // observed the earlier commands of this commit; other paths are looked up in the first parent's
  // tree, or count as absent once a delete-all has been seen.
  auto holdsFile = [&](std::string_view p) -> Result<bool> {
    if (auto s = mirrorSlot(p)) return track.present(*s);
    if (lookup_empty) return false;
    auto found = tree_editor_->lookup(root_view, p);
    if (!found) return std::unexpected(fromEditor(found.error()));
    return found->has_value();
  };
  // A submodule entry is counted and its path remembered, but it is not stored. If a file stood at
  // the path, that file must go: a commit that turns the file "lib" into a submodule yields a
  // remove of "lib". If nothing stood there, no command results.
  auto omitSubmodule = [&](std::string_view p) -> Result<std::optional<sme::TreeCommand>> {
    if (!gitlink_paths.contains(std::string(p))) new_gitlinks.emplace(p);
    ++skipped_submodules;
    auto holds = holdsFile(p);
    if (!holds) return std::unexpected(holds.error());
    if (*holds) return sme::TreeCommand::remove(p);
    return std::nullopt;
  };
  // True when the path is known as a submodule and the tree holds no file there, so a command
  // naming it as its source would address something that was never stored. A path that was a
  // submodule once but is a file now answers false and gets the ordinary edit.
  auto omittedSubmodule = [&](std::string_view p) -> Result<bool> {
    if (!knownSubmodule(p)) return false;
    auto holds = holdsFile(p);
    if (!holds) return std::unexpected(holds.error());
    return !*holds;
  };
  auto checked = [&](std::string_view p) -> Result<void> {
    if (auto ok = checkImportPath(p); !ok) {
      pathDiagnostic(oid, p);
      return ok;
    }
    return {};
  };
  for (const auto& cmd : c.commands) {
    std::optional<sme::TreeCommand> tc;
    if (const auto* m = std::get_if<gfe::Modify>(&cmd)) {
      if (auto ok = checked(m->path); !ok) return ok;
      if (m->mode == gfe::FileMode::gitlink) {
        auto r = omitSubmodule(m->path);
        if (!r) return std::unexpected(r.error());
        tc = std::move(*r);
      } else {
        auto blob = resolveBlob(m->data);
        if (!blob) return std::unexpected(blob.error());
        // The card keeps a view of this string. A deque does not move its elements when it grows
        // at the end; a vector would, and the views into short strings would dangle.
        const std::string_view hash = held.emplace_back(std::move(*blob));
        artifact::FCard card;
        card.filename = m->path;
        card.hash = hash;
        // Submodules were dealt with in the branch above, so what is neither executable nor a
        // symlink is a regular file.
        card.mode = m->mode == gfe::FileMode::executable ? artifact::FileMode::executable
                    : m->mode == gfe::FileMode::symlink  ? artifact::FileMode::symlink
                                                         : artifact::FileMode::regular;
        card.perm = permOf(card.mode);
        tc = sme::TreeCommand::upsert(card);
      }
    } else if (const auto* d = std::get_if<gfe::Delete>(&cmd)) {
      if (auto ok = checked(d->path); !ok) return ok;
      auto omitted = omittedSubmodule(d->path);
      if (!omitted) return std::unexpected(omitted.error());
      if (!*omitted) tc = sme::TreeCommand::remove(d->path);
    } else if (std::holds_alternative<gfe::Rename>(cmd) || std::holds_alternative<gfe::Copy>(cmd)) {
      const bool is_rename = std::holds_alternative<gfe::Rename>(cmd);
      const std::string& from = is_rename ? std::get<gfe::Rename>(cmd).old : std::get<gfe::Copy>(cmd).old;
      const std::string& to = is_rename ? std::get<gfe::Rename>(cmd).new_ : std::get<gfe::Copy>(cmd).new_;
      if (auto ok = checked(from); !ok) return ok;
      if (auto ok = checked(to); !ok) return ok;
      auto omitted = omittedSubmodule(from);
      if (!omitted) return std::unexpected(omitted.error());
      // Only the source decides here. A known submodule path that holds a file now is renamed or
      // copied like other files.
      if (*omitted) {
        // The source is a submodule: the submodule rule for the new path.
        auto o = omitSubmodule(to);
        if (!o) return std::unexpected(o.error());
        tc = std::move(*o);
      } else {
        tc = is_rename ? sme::TreeCommand::rename(from, to) : sme::TreeCommand::copy(from, to);
      }
    } else {
      tc = sme::TreeCommand::deleteAll();
      lookup_empty = true;
    }
    if (!tc) continue;
    // When a command first makes the track active, the commands before it are copied to
    // base_commands. This has to happen before the push below, or the current command could enter
    // the base twice. With edits A and B followed by M, which activates the track, the base
    // becomes A, B, and M joins it only if observe says so.
    const bool was_active = track.active;
    const bool to_base = track.observe(*tc);
    if (track.active && !was_active) base_commands = tree_commands;
    tree_commands.push_back(*tc);
    if (track.active && to_base) base_commands.push_back(*tc);
  }

  // 8-9. The tree, on one of two staging stores.
  StagingStore staged_primary(*tree_store_), staged_fallback(*tree_store_);
  // The first commit of an import is left out of the apply count and the CPU time.
  const bool timed = !objects.empty();
  const int64_t cpu_start = timed ? cpuNs() : 0;
  size_t applications = 0;
  size_t high_water = 0;
  MirrorDecision decision;
  MirrorDecisionKind decision_kind = MirrorDecisionKind::none;
  std::optional<sme::BuildResult> built;
  // The fallback store is the default; only a decision to omit the mirror files switches to the
  // other one. The two builds never share a store, so nodes of a rejected build cannot reach the
  // flush.
  StagingStore* chosen = &staged_fallback;
  MirrorBookkeeping bookkeeping;
  // The parent's record may list mirror files which its stored tree does not hold. Both builds
  // below have to allow for that.
  const bool parent_omitted = parent_mirror && parent_mirror->omitted;
  // With both the manifest and the uuid file present, the tree is first built without the mirror
  // files, and classifyMirror decides on that result whether they can be left out.
  if (track.active && !track.unsupported && track.present(kMirrorManifest) && track.present(kMirrorUuid)) {
    std::vector<sme::TreeCommand> speculative;
    // A parent that kept its mirror files still has them in its tree, so they are removed first.
    // If the parent omitted them there is nothing to remove.
    if (parent_mirror && !parent_omitted)
      for (size_t i = 0; i < 3; ++i)
        if (parent_mirror->entries[i]) speculative.push_back(sme::TreeCommand::remove(kMirrorNames[i]));
    speculative.insert(speculative.end(), base_commands.begin(), base_commands.end());
    auto r = IncrementalTreePolicy::apply(*tree_editor_, staged_primary, root_view, speculative, high_water);
    ++applications;
    if (!r) return std::unexpected(fromEditor(r.error()));
    auto classified = classifyMirror(track, r->root, staged_primary, c);
    if (!classified) return std::unexpected(classified.error());
    decision = std::move(*classified);
    // Only an accepted build is kept and its references noted. Otherwise the result is dropped and
    // the fallback below builds the tree again from the full command list.
    if (decision.omit) {
      built = std::move(*r);
      chosen = &staged_primary;
      recordRetainedReferences(speculative, bookkeeping);
      recordOmittedCandidates(track, bookkeeping);
    }
  } else if (track.active) {
    // An unsupported command outranks the other reasons. Without one, a manifest file that lacks
    // its uuid file gives incomplete_pair, and no mirror file at all gives no_candidates.
    decision = MirrorDecision::retain(track.unsupported   ? MirrorRetainReason::unsupported_command
                                      : track.anyPresent() ? MirrorRetainReason::incomplete_pair
                                                           : MirrorRetainReason::no_candidates);
  }
  // Ordinary commits, whose track never became active, come this way too, with the default
  // decision.
  if (!decision.omit) {
    std::vector<sme::TreeCommand> fallback;
    // The parent's tree lacks the files it omitted, so they are put back from its record. They go
    // in before the commit's own commands; the other way round, a restored file would overwrite a
    // newer version or undo a delete.
    if (parent_omitted) {
      for (size_t i = 0; i < 3; ++i) {
        const auto& e = parent_mirror->entries[i];
        if (!e) continue;
        artifact::FCard card;
        card.filename = kMirrorNames[i];
        card.hash = e->hash;
        card.mode = e->mode;
        card.perm = permOf(e->mode);
        fallback.push_back(sme::TreeCommand::upsert(card));
      }
    }
    fallback.insert(fallback.end(), tree_commands.begin(), tree_commands.end());
    size_t hw = 0;
    auto r = IncrementalTreePolicy::apply(*tree_editor_, staged_fallback, root_view, fallback, hw);
    ++applications;
    if (!r) return std::unexpected(fromEditor(r.error()));
    // Covers both builds when the speculative one was rejected.
    high_water = std::max(high_water, hw);
    built = std::move(*r);
    recordRetainedReferences(fallback, bookkeeping);
  }
  // The clamp keeps a negative difference from turning into a huge unsigned value.
  const uint64_t cpu_spent = timed ? static_cast<uint64_t>(std::max<int64_t>(0, cpuNs() - cpu_start)) : 0;
  if (track.active) decision_kind = decision.omit ? MirrorDecisionKind::omitted : MirrorDecisionKind::retained;
  if (auto f = fault(FaultPoint::tree_built); !f) return f;

  // 11. The record's mirror state.
  MirrorState mirror;
  // Omitted files are not in the built tree, so their state comes from the track. Retained ones
  // are read back from the tree. Without an active track the state stays empty.
  if (decision.omit) {
    mirror = mirrorStateFromTrack(track, decision);
  } else if (track.active) {
    auto state = mirrorStateFromTree(built->root);
    if (!state) return std::unexpected(state.error());
    mirror = std::move(*state);
    mirror.attested_uuid = std::move(decision.attested_uuid);
  }

  // 12-13. Height and tree digest.
  const uint8_t tree_height = built->tree_height ? *built->tree_height
                              : first_parent_index ? objects[*first_parent_index].tree_height
                                                   : uint8_t{0};
  // Counted locally and added to work only in step 20, so a commit that fails does not change the
  // totals.
  uint64_t digest_entries = 0, digest_reloads = 0;
  auto tree_digest = treeDigestOf(built->root, digest_entries, digest_reloads);
  if (!tree_digest) return std::unexpected(tree_digest.error());
  if (auto f = fault(FaultPoint::digest_made); !f) return f;

  // 14. The manifest.
  const gfe::Identity& who = attribution == Attribution::author ? c.author : c.committer;
  std::string when;
  // A time adopted during classification replaces the identity's own, which is then neither
  // formatted nor checked for range.
  if (adopted_timestamp) {
    when = *adopted_timestamp;
  } else {
    auto t = formatWriterTimestamp(who.timestamp);
    if (!t) return std::unexpected(t.error());
    when = std::move(*t);
  }
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::manifest;
  // An empty commit message is replaced by a fixed text.
  m.c = artifact::CCard{c.message.empty() ? std::string_view("git import") : std::string_view(c.message)};
  m.d = artifact::DCard{when};
  std::string parents_text;
  // The hashes go into a single card, separated by one space, with their number beside them: two
  // parents give "h1 h2" and 2. A commit without parents gets no such card.
  if (!parent_hashes.empty()) {
    for (const auto& h : parent_hashes) {
      if (!parents_text.empty()) parents_text += ' ';
      parents_text += h;
    }
    m.p.push_back(artifact::PCard{parents_text, static_cast<uint32_t>(parent_hashes.size())});
  }
  m.u = artifact::UCard{who.name};
  std::string text;
  // A root in tree form puts only its child cards in the manifest, while a flat root has its files
  // listed there.
  if (const auto* t = built->root.asTree()) {
    m.s = t->subs;
    text = artifact::create(m);
  } else {
    text = artifact::create(m, built->root.asFlat()->files);
  }
  // The name is the hash of the text, so two commits with identical manifests share one check-in.
  // finalizeRefs folds such commits into one node.
  const std::string name = artifact::artifactName(artifact::HashAlgo::sha3_256, text);
  // A false result is not an error: the import goes on, but no entry for the object id is made.
  auto bind = canBindOid(oid, ObjectKind::commit, name);
  if (!bind) return std::unexpected(bind.error());
  if (auto f = fault(FaultPoint::manifest_made); !f) return f;

  // 15. Room for everything recorded below.
  const size_t index = objects.size();
  // Growing the containers may allocate and so may fail, which must happen before the flush.
  reserveOneMore(objects);
  reserveOneMore(marks);
  if (*bind) reserveOneMore(oids);
  gitlink_paths.reserve(gitlink_paths.size() + new_gitlinks.size());
  // The new entries are built in throwaway maps and taken out as nodes. Inserting a node only
  // links it in, so with the room reserved above, step 20 needs no allocation. The index stored is
  // the place the record will take in objects.
  std::unordered_map<uint64_t, MarkState> mark_src;
  mark_src.emplace(c.mark, MarkState(std::in_place_index<1>, CommitMarkState{name, index}));
  auto mark_node = mark_src.extract(c.mark);
  std::unordered_map<std::string, OidState> oid_src;
  decltype(oid_src)::node_type oid_node;
  if (*bind) {
    oid_src.emplace(*oid, OidState{name, index, ObjectKind::commit});
    oid_node = oid_src.extract(*oid);
  }
  if (auto f = fault(FaultPoint::room_reserved); !f) return f;

  // 16. The provenance digest.
  std::vector<ProvenanceCandidate> candidates;
  // Candidates follow the fixed order of kMirrorNames, so the digest does not depend on the order
  // of the commands. A blob without a known object id gets an empty one.
  for (size_t i = 0; i < 3; ++i) {
    if (!mirror.entries[i]) continue;
    std::string_view blob_oid;
    if (auto it = blob_facts.find(mirror.entries[i]->hash); it != blob_facts.end() && it->second.oid)
      blob_oid = *it->second.oid;
    candidates.push_back({kMirrorNames[i], mirror.entries[i]->hash, blob_oid});
  }
  ProvenanceInputs in;
  in.oid = oid ? std::string_view(*oid) : std::string_view();
  in.parent_oids = parent_oids;
  in.attribution = attribution == Attribution::author ? "author" : "committer";
  in.identity_name = who.name;
  in.identity_email = who.email;
  in.identity_timestamp = who.timestamp;
  in.identity_zone_minutes = who.timezone_offset_minutes;
  in.decision = decisionName(decision_kind);
  // Only a retained decision has a reason to record; the others contribute an empty field.
  in.reason = decision_kind == MirrorDecisionKind::retained ? reasonName(decision.reason) : std::string_view();
  in.candidates = candidates;
  in.checkin = name;
  in.tree_digest = *tree_digest;
  // Has to be computed before step 17, which moves away the parent ids and the mirror state that
  // the inputs are drawn from.
  const auto provenance = provenanceDigestOf(in);

  // 17. The record.
  ImportedObject record;
  record.oid = oid;
  record.hash = name;
  record.first_parent_index = first_parent_index;
  record.is_merge = !c.merges.empty();
  record.parents = std::move(parent_hashes);
  record.parent_oids = std::move(parent_oids);
  record.author = OwnedIdentity::of(c.author);
  record.committer = OwnedIdentity::of(c.committer);
  record.mirror = std::move(mirror);
  record.tree_height = tree_height;
  record.tree_digest = *tree_digest;
  record.provenance_digest = provenance;
  record.decision = decision_kind;
  // Meaningful only when the decision above is retained.
  record.retain_reason = decision.reason;

  // 18. The ref update, prepared.
  auto pending = prepareRef(c.ref, name, RefOrigin::commit);
  if (!pending) {
    // Exports of a detached HEAD use this ref name, so the user is told how to get those commits
    // onto a branch.
    if (pending.error() == Error::InvalidRef && c.ref == "HEAD")
      diagnostic.set(
          "import-git: commits reachable only from a detached HEAD cannot be imported; put them on a branch and "
          "re-run\n",
          "import-git: commits reachable only from a detached HEAD cannot be imported\n");
    return std::unexpected(pending.error());
  }
  if (auto f = fault(FaultPoint::ref_prepared); !f) return f;

  // 19. The flush: the kept tree's nodes and the manifest in one batch.
  auto observed = chosen->observation(text);
  if (!observed) return std::unexpected(observed.error());
  if (auto f = fault(FaultPoint::before_flush); !f) return f;
  // Only the chosen store is flushed; nodes staged in the other one are dropped with it.
  if (auto flushed = chosen->flush(name, text); !flushed) return std::unexpected(fromEditor(flushed.error()));

  // 20. Recording; nothing here allocates or fails.
  objects.push_back(std::move(record));
  marks.insert(std::move(mark_node));
  // The node is empty when no object id is to be bound.
  if (oid_node) oids.insert(std::move(oid_node));
  pending->publish(*this);
  // The chain takes commits in import order, so the same commits in another order give a different
  // repository digest.
  provenance_chain.fixed(provenance);
  gitlink_paths.merge(new_gitlinks);
  publishMirrorBookkeeping(bookkeeping);
  // A commit can be retained for no_candidates and still not be counted here, since this asks for
  // a mirror file or an unsupported command.
  if (track.active && (track.anyPresent() || track.unsupported)) ++mirror_census.commits_with_candidates;
  if (decision_kind == MirrorDecisionKind::omitted) {
    ++mirror_census.commits_validated;
  } else if (decision_kind == MirrorDecisionKind::retained) {
    ++mirror_census.commits_retained;
    ++mirror_census.retained_by_reason[static_cast<size_t>(decision.reason)];
  }
  // Disarms the guard. Without this its destructor would undo the census increments just made.
  mirror_on_failure.recorded = true;
  work.skipped_submodule_entries += skipped_submodules;
  work.changed_paths += built->changed_paths;
  work.emitted_nodes += built->emitted_nodes;
  work.reused_nodes += built->reused_nodes;
  work.max_tree_height = std::max(work.max_tree_height, tree_height);
  work.cache_high_water_bytes = std::max<uint64_t>(work.cache_high_water_bytes, high_water);
  work.tree_digest_entries += digest_entries;
  work.tree_digest_reloads += digest_reloads;
  if (timed) {
    // Two when a speculative build was rejected and the fallback followed, otherwise one.
    work.tree_apply_count += applications;
    work.tree_apply_cpu_ns += cpu_spent;
  }
  return {};
}

}  // namespace yot::git::git_import_impl
