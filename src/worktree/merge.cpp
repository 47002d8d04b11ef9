/*
 * Merges file trees three ways, path by path, and predicts how such merges would end. Content
 * names settle what they can; stored bytes are read only when names are not enough, and the file
 * merge then classifies them. For a real merge, the divergences found in the working tree take the
 * place of the current check-in's files, and the outcome is returned as lists of entries, overlay
 * changes and conflicts. The probes work from stored content alone, and the one for a stack
 * carries merged bytes in memory from one rung to the next.
 */
#include "worktree/merge.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "workspace/managed.hpp"

namespace yot::merge {

namespace {

using artifact::FCard;
using NameOpt = std::optional<std::string_view>;

bool nameEql(NameOpt a, NameOpt b) {
  // Two absent sides are equal, so a file deleted on both sides counts as agreement.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// A missing card and a card without a hash both read as an absent file.
NameOpt hashOf(const std::optional<FCard>& c) { return c ? c->hash : std::nullopt; }

// A check-in's effective file list, kept alive while its cards are used.
std::expected<std::optional<repository::Repository::FileList>, ComputeError> listOf(
    repository::Repository& repo, std::optional<Rid> rid) {
  // No check-in at all means a side without files, whereas a check-in whose list is missing is an
  // error.
  if (!rid) return std::optional<repository::Repository::FileList>{};
  auto list = repo.files(*rid);
  if (!list) return std::unexpected(ComputeError{ComputeError::Kind::files_failed, list.error()});
  if (!*list) return std::unexpected(ComputeError{ComputeError::Kind::no_file_list, {}});
  return std::move(*list);
}

// The stored bytes of a side; none for an absent side.
std::expected<std::optional<std::string>, ComputeError> storedOf(repository::Repository& repo, NameOpt hash) {
  // An absent side gives none, but a named blob that the repository lacks is an error, so callers
  // can tell a deletion from lost content.
  if (!hash) return std::optional<std::string>{};
  auto bytes = repo.blob(*hash);
  if (!bytes) return std::unexpected(ComputeError{ComputeError::Kind::blob_failed, bytes.error()});
  if (!*bytes) return std::unexpected(ComputeError{ComputeError::Kind::content_missing, {}});
  return std::move(*bytes);
}

NameOpt view(const std::optional<std::string>& s) {
  return s ? NameOpt(*s) : std::nullopt;
}

// Copies the text so that results do not depend on the file lists they came from.
std::optional<std::string> ownedOpt(NameOpt v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

struct Slot {
  std::optional<FCard> base, current, other;
};

using artifact::FileMode;
using ModeOpt = std::optional<FileMode>;

// The mode of a side, its card's permission token read as the artifact
// format reads it; none for a side without a file.
ModeOpt modeOf(const std::optional<FCard>& c) {
  if (!c || !c->hash) return std::nullopt;
  return artifact::fileModeOf(c->perm);
}

// The mode bytes are written with: a link only for the bytes of a side that
// is one (`source`; none for bytes a merge produced), else a regular file.
FileMode writtenMode(FileMode merged, ModeOpt source) {
  // Merged text has no source side, so it is written as a regular file even when the merged mode
  // is a link.
  if (merged == FileMode::symlink && source != FileMode::symlink) return FileMode::regular;
  return merged;
}

using update::permOfMode;

}  // namespace

// ---- the local side -------------------------------------------------------------

std::expected<LocalSide, LocalSideFailure> localSide(int root, const logstore::LogStore& log) {
  auto tracked = managed::ManagedSet::read(root);
  if (!tracked) {
    LocalSideFailure f;
    f.error = tracked.error() == managed::Error::Storage ? update::Error::Storage
                                                           : update::Error::CurrentStateInvalid;
    return std::unexpected(std::move(f));
  }
  // The scan is run for the divergences it collects here; of its own result only the error is
  // used.
  std::vector<update::Divergence> found;
  if (auto plan = update::scanTree(root, log, *tracked, &found); !plan)
    return std::unexpected(LocalSideFailure{plan.error(), {}});
  LocalSide local;
  std::vector<std::string> refused;
  for (update::Divergence& d : found) {
    update::WorktreeContent content;
    // Other kinds of divergence have no bytes to read. They are still recorded, with a default
    // content, so that the merge sees that the path diverges.
    if (d.kind == update::DivergenceKind::modified || d.kind == update::DivergenceKind::added) {
      auto read = update::readWorktreeContent(root, d.path);
      if (!read) return std::unexpected(LocalSideFailure{read.error(), {}});
      content = std::move(*read);
      if (content.kind == update::WorktreeContent::Kind::unsupported) {
        // Goes on after an unsupported file so that the failure names all such paths, not just the
        // first.
        refused.push_back(std::move(d.path));
        continue;
      }
    }
    local.by_path.insert_or_assign(std::move(d.path), std::move(content));
  }
  if (!refused.empty()) return std::unexpected(LocalSideFailure{update::Error::WorktreeNotClean, std::move(refused)});
  return local;
}

// ---- the merge -----------------------------------------------------------------------

std::vector<update::OverlayEntry> overlayViews(std::span<const OverlayChange> changes) {
  std::vector<update::OverlayEntry> out;
  out.reserve(changes.size());
  // The entries view into `changes`, which must outlive them.
  for (const OverlayChange& c : changes) out.push_back({c.path, view(c.hash), view(c.perm)});
  return out;
}

FileMode mergeMode(ModeOpt base, ModeOpt current, ModeOpt other) {
  // A side without a file has no say. Otherwise the other side's mode is taken only when the
  // current side kept the base's: regular, regular and symlink give symlink. If the current side
  // changed it, or there is no base, the current mode wins.
  if (!current) return other.value_or(FileMode::regular);
  if (!other) return *current;
  if (base && *current == *base) return *other;
  return *current;
}

std::expected<Computed, ComputeError> computeMerge(repository::Repository& repo, std::optional<Rid> base,
                                                   Rid current, std::optional<Rid> other,
                                                   const LocalSide& local, const cone::Cone* sparse,
                                                   merge3::Strategy strategy) {
  // All three lists stay in scope to the end because the slots keep cards and path views taken
  // from them.
  auto base_list = listOf(repo, base);
  if (!base_list) return std::unexpected(base_list.error());
  auto current_list = listOf(repo, current);
  if (!current_list) return std::unexpected(current_list.error());
  auto other_list = listOf(repo, other);
  if (!other_list) return std::unexpected(other_list.error());

  // Path order, so that results come out sorted and the first out-of-cone
  // conflict named is the smallest path.
  std::map<std::string_view, Slot> slots;
  auto fill = [&](const std::optional<repository::Repository::FileList>& list, std::optional<FCard> Slot::*side) {
    if (!list) return;
    // Each path gets one slot, and the member pointer picks which side of it this list fills.
    for (auto it = list->iterator(); auto card = it.next();) slots[card->filename].*side = *card;
  };
  fill(*base_list, &Slot::base);
  fill(*current_list, &Slot::current);
  fill(*other_list, &Slot::other);

  Computed out;
  // Only paths from the three lists are visited, so a file that exists solely in the working tree
  // gets no entry and is left alone.
  for (const auto& [path, slot] : slots) {
    const NameOpt b = hashOf(slot.base), c = hashOf(slot.current), o = hashOf(slot.other);
    const ModeOpt mb = modeOf(slot.base), mo = modeOf(slot.other);

    if (sparse && !sparse->covers(path)) {
      // The content the path takes, decided on names alone.
      NameOpt result;
      // The current name stands when the other side agrees with it or did not change the base; the
      // other name is taken when only that side changed.
      if (nameEql(o, c) || nameEql(o, b)) result = c;
      else if (nameEql(c, b)) result = o;
      else {
        // Both sides changed the file in different ways and its contents are not merged outside
        // the cone, so the path is reported instead.
        out.cross_cone.emplace_back(path);
        continue;
      }
      const ModeOpt mc = modeOf(slot.current);
      if (!result) {
        // An overlay entry without a hash records a removal; if the current side lacks the file
        // too, there is nothing to record.
        if (c) out.overlay.push_back({std::string(path), std::nullopt, std::nullopt});
        continue;
      }
      const bool stays = nameEql(result, c);
      // The link rule is applied with the mode of the side whose content is taken.
      const FileMode mode = writtenMode(mergeMode(mb, mc, mo), stays ? mc : mo);
      // Same content and same mode as the current check-in need no overlay entry.
      if (stays && mc == mode) continue;
      out.overlay.push_back({std::string(path), ownedOpt(result), permOfMode(mode)});
      continue;
    }

    const auto localIt = local.by_path.find(std::string(path));
    // Non-null means that the working tree diverges at this path. If it then has no content, the
    // current side counts as absent, whatever the check-in holds.
    const update::WorktreeContent* wt = localIt == local.by_path.end() ? nullptr : &localIt->second;
    const bool wt_content = wt && wt->kind == update::WorktreeContent::Kind::content;

    // The current side's mode: the working file's where the tree diverges.
    ModeOpt mc;
    // Stays none for a divergence without content, so a file gone from the tree does not lend its
    // old mode to the merge.
    if (wt_content) mc = wt->content.mode;
    else if (!wt) mc = modeOf(slot.current);
    const FileMode mode = mergeMode(mb, mc, mo);

    // The current content stays; it is written again only when its mode
    // moves.
    auto keepCurrent = [&]() -> std::expected<void, ComputeError> {
      // No current file means nothing to keep, so no write may bring it back.
      if (!mc) return {};
      const FileMode keep = writtenMode(mode, mc);
      if (keep == *mc) return {};
      std::string bytes;
      if (wt_content) {
        // The working bytes are used where the tree diverges; the stored blob would undo the local
        // edit.
        bytes = wt->content.bytes;
      } else {
        // A mode taken from the card implies that a hash is present, so the bytes exist once this
        // read succeeds.
        auto r = storedOf(repo, c);
        if (!r) return std::unexpected(r.error());
        bytes = std::move(**r);
      }
      out.entries.push_back({std::string(path), update::MergeAction::write(std::move(bytes), permOfMode(keep))});
      return {};
    };

    // The names decide when the other side is the base (nothing to take),
    // and, when the current side is the stored one, when it equals the
    // other side (nothing to take) or the base (take the other side).
    if (nameEql(o, b) || (!wt && nameEql(c, o))) {
      // Where the tree diverges, only an unchanged other side is settled here: `c` names stored
      // bytes that the working file no longer stands for.
      if (auto r = keepCurrent(); !r) return std::unexpected(r.error());
      continue;
    }

    std::optional<std::string> other_bytes;
    if (auto r = storedOf(repo, o); !r) return std::unexpected(r.error());
    else other_bytes = std::move(*r);

    // Bytes taken whole from the other side, and bytes a merge produced.
    const auto otherPerm = permOfMode(writtenMode(mode, mo));
    // Passing no source turns a link mode into a regular one, since merged bytes are not a link
    // target.
    const auto mergedPerm = permOfMode(writtenMode(mode, std::nullopt));

    merge3::FileOutcome outcome;
    // The current side is the base and the other side differs, so its version is taken or the file
    // deleted without reading the base.
    if (!wt && nameEql(c, b)) {
      outcome.tag = o ? merge3::FileOutcome::Tag::take_other : merge3::FileOutcome::Tag::delete_;
    } else {
      std::optional<std::string> base_bytes, stored_current;
      if (auto r = storedOf(repo, b); !r) return std::unexpected(r.error());
      else base_bytes = std::move(*r);
      // Remains empty when the tree diverges without content, which presents the file to the
      // classifier as deleted on the current side.
      NameOpt current_view;
      if (wt) {
        if (wt_content) current_view = wt->content.bytes;
      } else {
        if (auto r = storedOf(repo, c); !r) return std::unexpected(r.error());
        else stored_current = std::move(*r);
        current_view = view(stored_current);
      }
      outcome = merge3::classifyFile(view(base_bytes), current_view, view(other_bytes), strategy);
      // Handled inside this block because the envelope needs the base and current bytes, which go
      // out of scope at its end. The path is both written and listed as a conflict.
      if (outcome.tag == merge3::FileOutcome::Tag::whole_file_conflict) {
        out.entries.push_back(
            {std::string(path),
             update::MergeAction::write(merge3::writeEnvelope(current_view, view(base_bytes), view(other_bytes)),
                                        mergedPerm)});
        out.conflicts.emplace_back(path);
        continue;
      }
    }

    using Tag = merge3::FileOutcome::Tag;
    switch (outcome.tag) {
      case Tag::unchanged:
        // Unchanged content can still need a write when the mode moves.
        if (auto r = keepCurrent(); !r) return std::unexpected(r.error());
        break;
      case Tag::take_other:
        // Moving the bytes out is fine, as each path loads its own copy and nothing reads them
        // again.
        out.entries.push_back({std::string(path), update::MergeAction::write(std::move(*other_bytes), otherPerm)});
        break;
      case Tag::delete_: out.entries.push_back({std::string(path), update::MergeAction::remove()}); break;
      case Tag::clean_merge:
        out.entries.push_back(
            {std::string(path), update::MergeAction::write(std::move(outcome.result.bytes), mergedPerm)});
        break;
      case Tag::text_conflict:
        out.entries.push_back(
            {std::string(path), update::MergeAction::write(std::move(outcome.result.bytes), mergedPerm)});
        // The conflicted text is written as an entry as well, so a listed conflict does not mean
        // that the path was skipped.
        out.conflicts.emplace_back(path);
        break;
      case Tag::whole_file_conflict: break;  // handled above
    }
  }
  return out;
}

// ---- the probe -----------------------------------------------------------------------

namespace {

std::unexpected<ProbeError> probeFail(repository::Error e) {
  return std::unexpected(ProbeError{ProbeError::Kind::repo, e});
}
std::unexpected<ProbeError> unreadable() { return std::unexpected(ProbeError{ProbeError::Kind::unreadable, {}}); }

std::optional<std::string_view> lookup(const SideMap& m, const std::string& path) {
  auto it = m.find(path);
  // The result views into the map, which must stay unchanged while it is in use.
  return it == m.end() ? std::nullopt : std::optional<std::string_view>(it->second);
}

// Stored content of a present name: the bytes, none when the repository
// lacks them.
ProbeResult<std::optional<std::string>> readName(repository::Repository& repo, std::string_view name) {
  auto bytes = repo.blob(name);
  // A failed read is an error for the whole probe; a blob that is merely missing comes back as
  // none for the caller to judge.
  if (!bytes) return probeFail(bytes.error());
  return std::move(*bytes);
}

// The contents of the present sides; none when a present side's content
// is missing (which makes the path a conflict).
struct Sides {
  std::optional<std::string> b, o, t;
};
ProbeResult<std::optional<Sides>> readSides(repository::Repository& repo, NameOpt b, NameOpt o, NameOpt t) {
  Sides s;
  for (auto [name, into] : {std::pair{b, &s.b}, std::pair{o, &s.o}, std::pair{t, &s.t}}) {
    // An absent side stays none inside `Sides`, while missing content empties the whole result;
    // callers must keep these two cases apart.
    if (!name) continue;
    auto r = readName(repo, *name);
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<Sides>{};
    *into = std::move(**r);
  }
  return std::optional<Sides>(std::move(s));
}

bool conflicting(merge3::FileOutcome::Tag tag) {
  return tag == merge3::FileOutcome::Tag::text_conflict || tag == merge3::FileOutcome::Tag::whole_file_conflict;
}

// The content of one path while a stack is probed: a stored blob by name,
// or bytes an earlier rung merged in memory.
struct ChainContent {
  // Both alternatives have the same type, so only the index tells a name from bytes. That is why
  // values are built by index and not by type.
  std::variant<std::string, std::string> v;  // index 0: hash, 1: bytes
  static ChainContent hash(std::string h) { return {std::variant<std::string, std::string>(std::in_place_index<0>, std::move(h))}; }
  static ChainContent bytes(std::string b) { return {std::variant<std::string, std::string>(std::in_place_index<1>, std::move(b))}; }
  bool isHash() const { return v.index() == 0; }
  const std::string& text() const { return v.index() == 0 ? std::get<0>(v) : std::get<1>(v); }
};
using ChainMap = std::unordered_map<std::string, ChainContent>;

// The bytes of a chain content; none when a stored one is missing.
ProbeResult<std::optional<std::string>> chainBytes(repository::Repository& repo, const ChainContent& c) {
  if (!c.isHash()) return std::optional<std::string>(c.text());
  return readName(repo, c.text());
}

// Two absent contents are equal, one absent is unequal; two names compare
// as names; otherwise by bytes, where stored content must be readable.
ProbeResult<bool> chainEql(repository::Repository& repo, const ChainContent* a, const ChainContent* b) {
  if (!a || !b) return !a && !b;
  // Two names are settled without reading, so this holds even for blobs that the repository lacks.
  if (a->isHash() && b->isHash()) return a->text() == b->text();
  auto x = chainBytes(repo, *a);
  if (!x) return std::unexpected(x.error());
  // Equality cannot be decided without the bytes, so missing content fails the probe instead of
  // counting as unequal.
  if (!*x) return unreadable();
  auto y = chainBytes(repo, *b);
  if (!y) return std::unexpected(y.error());
  if (!*y) return unreadable();
  return **x == **y;
}

// Whether some landed check-in is `rid` or descends from it.
bool chainHolds(const repository::Repository& repo, std::span<const Rid> landed, Rid rid) {
  for (Rid l : landed) {
    // Each landed check-in gets its own full ancestor walk, so the cost grows with the number of
    // rungs already landed.
    std::unordered_set<Rid> set;
    repo.state().collectAncestors(l, set);
    if (set.contains(rid)) return true;
  }
  return false;
}

std::optional<Rid> chainBase(const repository::Repository& repo, std::span<const Rid> landed, Rid rid) {
  // Finds the merge base of `rid` with each landed check-in and keeps the latest one. If the
  // target gives A and a landed rung gives B, a descendant of A, then B wins, and changes that
  // already landed are not counted again. Candidates on unrelated lines leave the earlier choice
  // in place.
  std::optional<Rid> base;
  for (Rid l : landed) {
    auto m = repo.state().mergeBaseOf(l, rid);
    if (!m) continue;
    if (!base || repo.state().isAncestorOf(*base, *m)) base = m;
  }
  return base;
}

}  // namespace

ProbeResult<SideMap> sideMapOf(repository::Repository& repo, Rid rid) {
  SideMap m;
  auto list = repo.files(rid);
  if (!list) return probeFail(list.error());
  // A check-in without a file list reads as an empty tree here, while `computeMerge` treats it as
  // an error.
  if (!*list) return m;
  for (auto it = (*list)->iterator(); auto card = it.next();) m.insert_or_assign(std::string(card->filename), std::string(*card->hash));
  return m;
}

ProbeResult<Probe> probeMergeability(repository::Repository& repo, Rid target, Rid other) {
  Probe p;
  // Tested before the merge base is looked up: if the target already contains the other check-in,
  // there is nothing to merge.
  if (repo.state().isAncestorOf(other, target)) {
    p.verdict.kind = Mergeability::Kind::up_to_date;
    return p;
  }
  const auto base = repo.state().mergeBaseOf(target, other);
  if (!base) {
    p.verdict.kind = Mergeability::Kind::unrelated;
    return p;
  }
  auto bm = sideMapOf(repo, *base);
  if (!bm) return std::unexpected(bm.error());
  auto om = sideMapOf(repo, target);
  if (!om) return std::unexpected(om.error());
  auto tm = sideMapOf(repo, other);
  if (!tm) return std::unexpected(tm.error());

  // A path can be in all three maps; this makes sure it is judged once.
  std::unordered_set<std::string> seen;
  std::vector<std::string> conflicts;
  for (const SideMap* m : {&*bm, &*om, &*tm}) {
    for (const auto& [path, ignored] : *m) {
      if (!seen.insert(path).second) continue;
      const NameOpt b = lookup(*bm, path), o = lookup(*om, path), t = lookup(*tm, path);
      // When two of the three sides agree, the names settle the path. With base x, a deletion on
      // one side and y on the other, no pair agrees and the path goes on. Modes play no part in
      // the verdict.
      if (nameEql(o, t) || nameEql(b, o) || nameEql(b, t)) continue;
      // Recorded before the contents are merged, so the list also holds paths that turn out to
      // merge cleanly.
      p.both_modified.push_back(path);
      auto sides = readSides(repo, b, o, t);
      if (!sides) return std::unexpected(sides.error());
      if (!*sides ||
          conflicting(merge3::classifyFile(view((*sides)->b), view((*sides)->o), view((*sides)->t),
                                           merge3::Strategy::conflict)
                          .tag))
        conflicts.push_back(path);
    }
  }
  // The maps are walked one after another, so the paths need sorting to come out in a stable
  // order.
  std::sort(p.both_modified.begin(), p.both_modified.end());
  if (conflicts.empty()) {
    p.verdict.kind = Mergeability::Kind::clean;
  } else {
    std::sort(conflicts.begin(), conflicts.end());
    p.verdict.kind = Mergeability::Kind::conflicts;
    p.verdict.paths = std::move(conflicts);
  }
  return p;
}

ProbeResult<std::vector<ChainVerdict>> probeChain(repository::Repository& repo, Rid target,
                                                  std::span<const Rid> rids) {
  std::vector<ChainVerdict> out;
  out.reserve(rids.size());
  // The target and every rung that merged cleanly so far; ancestry and merge bases are worked out
  // against all of them.
  std::vector<Rid> landed{target};
  // The tree as it would stand after the landed rungs. It begins as the target's stored names and
  // gains in-memory bytes as rungs merge.
  ChainMap ours;
  {
    auto tm = sideMapOf(repo, target);
    if (!tm) return std::unexpected(tm.error());
    for (auto& [path, hash] : *tm) ours.insert_or_assign(path, ChainContent::hash(std::move(hash)));
  }
  bool stopped = false;
  for (Rid rid : rids) {
    ChainVerdict v;
    // Later rungs still get a verdict each, so the output lines up with `rids` by position.
    if (stopped) {
      v.kind = ChainVerdict::Kind::not_reached;
      out.push_back(std::move(v));
      continue;
    }
    if (chainHolds(repo, landed, rid)) {
      // A rung that is already contained changes nothing and does not stop the chain.
      v.kind = ChainVerdict::Kind::up_to_date;
      out.push_back(std::move(v));
      continue;
    }
    const auto base = chainBase(repo, landed, rid);
    if (!base) {
      v.kind = ChainVerdict::Kind::unrelated;
      out.push_back(std::move(v));
      // Later rungs would have to build on this one, so none of them is probed.
      stopped = true;
      continue;
    }
    auto bm = sideMapOf(repo, *base);
    if (!bm) return std::unexpected(bm.error());
    auto tm = sideMapOf(repo, rid);
    if (!tm) return std::unexpected(tm.error());

    // Built apart from `ours`, which is being walked and read during the rung, and put in its
    // place only if the whole rung is clean. A path left out of it is deleted.
    ChainMap next;
    std::vector<std::string> conflicts;
    std::unordered_set<std::string> seen;
    // One path of the rung (paths only in the base were deleted on both
    // sides and stay deleted).
    auto mergePath = [&](const std::string& path) -> ProbeResult<void> {
      // Both loops below call this, so a path present on both sides comes by twice and only the
      // first visit counts.
      if (!seen.insert(path).second) return {};
      const NameOpt b = lookup(*bm, path), t = lookup(*tm, path);
      const auto oi = ours.find(path);
      const ChainContent* o = oi == ours.end() ? nullptr : &oi->second;
      // The stored names are wrapped so that they can be compared with `o`, which may be bytes
      // merged by an earlier rung.
      std::optional<ChainContent> bc, tc;
      if (b) bc = ChainContent::hash(std::string(*b));
      if (t) tc = ChainContent::hash(std::string(*t));
      auto keepOurs = [&] {
        // Copied rather than moved, because `ours` must survive intact if the rung ends in a
        // conflict. An absent side adds nothing, which keeps a deletion.
        if (o) next.insert_or_assign(path, *o);
      };
      auto takeTheirs = [&] {
        if (tc) next.insert_or_assign(path, *tc);
      };
      // The three comparisons run in a fixed order: ours with theirs, base with ours, base with
      // theirs. If an earlier rung merged new bytes and this rung still has the base's content,
      // the first two fail and the third keeps the merged bytes.
      auto eq = chainEql(repo, o, tc ? &*tc : nullptr);
      if (!eq) return std::unexpected(eq.error());
      if (*eq) {
        keepOurs();
        return {};
      }
      eq = chainEql(repo, bc ? &*bc : nullptr, o);
      if (!eq) return std::unexpected(eq.error());
      if (*eq) {
        takeTheirs();
        return {};
      }
      eq = chainEql(repo, bc ? &*bc : nullptr, tc ? &*tc : nullptr);
      if (!eq) return std::unexpected(eq.error());
      if (*eq) {
        keepOurs();
        return {};
      }
      std::optional<std::string> bb, ob, tb;
      bool readable = true;
      using Read = std::pair<const ChainContent*, std::optional<std::string>*>;
      for (auto [c, into] : {Read{bc ? &*bc : nullptr, &bb}, Read{o, &ob}, Read{tc ? &*tc : nullptr, &tb}}) {
        if (!c) continue;
        auto r = chainBytes(repo, *c);
        if (!r) return std::unexpected(r.error());
        if (!*r) {
          // Reached only while ours is absent or still a stored name. Where ours is merged bytes,
          // a missing blob has already failed the probe in `chainEql`.
          readable = false;
          break;
        }
        *into = std::move(**r);
      }
      if (!readable) {
        conflicts.push_back(path);
        return {};
      }
      merge3::FileOutcome outcome = merge3::classifyFile(view(bb), view(ob), view(tb), merge3::Strategy::conflict);
      using Tag = merge3::FileOutcome::Tag;
      switch (outcome.tag) {
        case Tag::unchanged: keepOurs(); break;
        case Tag::take_other: takeTheirs(); break;
        // Leaving the path out of `next` is the deletion.
        case Tag::delete_: break;
        // Merged text has no stored name, so the bytes themselves are carried to the next rung.
        case Tag::clean_merge: next.insert_or_assign(path, ChainContent::bytes(std::move(outcome.result.bytes))); break;
        case Tag::text_conflict:
        case Tag::whole_file_conflict: conflicts.push_back(path); break;
      }
      return {};
    };
    // Paths in our tree come first, then those of the rung, which adds its new files.
    for (const auto& [path, ignored] : ours)
      if (auto r = mergePath(path); !r) return std::unexpected(r.error());
    for (const auto& [path, ignored] : *tm)
      if (auto r = mergePath(path); !r) return std::unexpected(r.error());

    if (conflicts.empty()) {
      v.kind = ChainVerdict::Kind::clean;
      ours = std::move(next);
      // The next rung can now find its merge base through this one, so a stacked check-in is
      // judged by its own changes only.
      landed.push_back(rid);
    } else {
      std::sort(conflicts.begin(), conflicts.end());
      v.kind = ChainVerdict::Kind::conflicts;
      v.paths = std::move(conflicts);
      // The merged tree is undefined past a conflict, so `ours` is left as it was and the rungs
      // after this one are marked as not reached.
      stopped = true;
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace yot::merge
