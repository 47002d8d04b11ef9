/*
 * Merges uncommitted work onto the target check-in in memory and hands back the results; nothing
 * here writes to the working tree. CarryPolicy::build indexes the file lists of the current and
 * target check-ins, then gathers up to three sides for each diverged path and lets decideCarry
 * judge them. decideCarry is a pure function of its sides, so it can be reasoned about without a
 * repository. A path that cannot be merged is noted and the loop goes on, while a read or store
 * failure ends the build at once. Call report after the move has succeeded, since it speaks from
 * what build left in the public fields.
 */
#include "cmd/worktree/carry.hpp"

#include <unordered_map>

#include "base/textutil.hpp"
#include "text/merge3.hpp"
#include "worktree/merge.hpp"

namespace yot::cmd::worktree {

namespace {

using Content = update::Carry::Content;

// The files of a check-in by path; the cards view the list, which must
// outlive the index.
using FileIndex = std::unordered_map<std::string_view, artifact::FCard>;

// Cards without a hash are left out, which is what lets storedSide dereference the hash unchecked.
// emplace keeps the first card if a name occurs twice.
void indexFiles(const repository::Repository::FileList& list, FileIndex& out) {
  for (auto it = list.iterator(); auto card = it.next();)
    if (card->hash) out.emplace(card->filename, *card);
}

}  // namespace

// The checks run from the cheapest refusal to the full merge: unsupported entry, cone, mode, then
// bytes. The returned content owns its bytes, so the views in the sides need to live only for the
// call.
CarryDecision decideCarry(std::optional<CarrySide> base, std::optional<CarrySide> current,
                          std::optional<CarrySide> other, bool unsupported, bool outside_cone) {
  using K = CarryDecision::Kind;
  if (unsupported) return {K::refuse, std::nullopt};
  if (outside_cone) {
    // Judging the path again with no target side tells whether anything would have to be written
    // there. The recursion goes one level deep, because both flags fall back to false. A result
    // with content becomes a refusal; a removal, or a refusal already made, passes through
    // unchanged.
    CarryDecision d = decideCarry(base, current, std::nullopt);
    if (d.after) return {K::refuse, std::nullopt};
    return d;
  }
  auto modeOf = [](const std::optional<CarrySide>& side) {
    return side ? std::optional(side->mode) : std::nullopt;
  };
  // The mode merges three-way: where the working file kept the current
  // check-in's mode it takes the target's, and a file the tree lacks takes
  // the target's (a link stays a link). A working file the target turns
  // into a link changed type there and cannot be carried.
  const artifact::FileMode mode = merge::mergeMode(modeOf(base), modeOf(current), modeOf(other));
  // The test needs a working side: with none, the target's link is simply what the path takes.
  if (current && mode == artifact::FileMode::symlink) return {K::refuse, std::nullopt};
  const std::optional<std::string_view> bas = base ? std::optional(base->bytes) : std::nullopt;
  const std::optional<std::string_view> cur = current ? std::optional(current->bytes) : std::nullopt;
  const std::optional<std::string_view> oth = other ? std::optional(other->bytes) : std::nullopt;
  merge3::FileOutcome outcome = merge3::classifyFile(bas, cur, oth, merge3::Strategy::conflict);
  using T = merge3::FileOutcome::Tag;
  switch (outcome.tag) {
    case T::unchanged:
      // No working file and nothing to change means the path stays absent, which an empty `after`
      // expresses.
      if (!current) return {K::carry, std::nullopt};
      return {K::carry, Content{std::string(current->bytes), mode}};
    case T::take_other:
      if (!other) return {K::carry, std::nullopt};
      return {K::carry, Content{std::string(other->bytes), mode}};
    case T::delete_: return {K::carry, std::nullopt};
    case T::clean_merge: return {K::carry, Content{std::move(outcome.result.bytes), mode}};
    case T::text_conflict: return {K::conflict, Content{std::move(outcome.result.bytes), mode}};
    case T::whole_file_conflict:
      // An envelope shows two versions of a file, so an edit on one side against a removal on the
      // other has nothing to put in it and is refused. A missing base is no obstacle.
      if (!current || !other) return {K::refuse, std::nullopt};
      return {K::conflict, Content{merge3::writeEnvelope(cur, bas, oth), mode}};
  }
  return {K::refuse, std::nullopt};
}

// Returns the error value itself so that a caller can print, mark the refusal and leave in one
// return statement.
std::unexpected<update::CarryResolver::Refusal> CarryPolicy::fault(std::string_view reason) {
  streams_.err << "yot update: cannot merge local changes: " << reason << "\n";
  refused = true;
  return std::unexpected(Refusal::Refused);
}

// All or nothing: either every divergence gets a carry or none is returned. `conflicts` and
// `merged` fill while the loop runs, but `carried` is set only at the very end, so a refused build
// leaves it as it was.
std::expected<std::vector<update::Carry>, update::CarryResolver::Refusal> CarryPolicy::build(
    std::span<const update::Divergence> divergences) {
  constexpr std::string_view kCorrupt = "repository is corrupt";
  const auto target = repo_.resolve(target_id_);
  if (!target) return fault(kCorrupt);

  // The list is moved to its final place before it is indexed, because the index keys view it.
  // Declared ahead of the indexes, it is also destroyed after them.
  std::optional<repository::Repository::FileList> base_list;
  FileIndex base_files, other_files;
  // Without a current check-in the base index stays empty, and every path is merged as having no
  // base.
  if (const auto current = repo_.currentCheckoutRid()) {
    auto list = repo_.files(*current);
    if (!list || !*list) return fault(kCorrupt);
    base_list = std::move(**list);
    indexFiles(*base_list, base_files);
  }
  auto other_list = repo_.files(*target);
  if (!other_list || !*other_list) return fault(kCorrupt);
  indexFiles(**other_list, other_files);

  // A stored side of the path: its bytes, or a fault when the store cannot
  // give them.
  struct Stored {
    std::string bytes;
    artifact::FileMode mode = artifact::FileMode::regular;
  };
  // A path missing from the index is a valid answer: it returns true and leaves `out` empty. False
  // is kept for a blob the store could not deliver.
  auto storedSide = [&](const FileIndex& files, std::string_view path,
                        std::optional<Stored>& out) -> bool {
    const auto it = files.find(path);
    if (it == files.end()) return true;
    auto bytes = repo_.blob(*it->second.hash);
    if (!bytes || !*bytes) return false;
    out = Stored{std::move(**bytes), artifact::fileModeOf(it->second.perm)};
    return true;
  };

  std::vector<update::Carry> carries;
  std::vector<std::string> refusals;
  for (const update::Divergence& d : divergences) {
    std::string path = d.path;
    std::optional<Content> working;
    // Other kinds of divergence leave `working` empty, so the merge sees the current side as
    // absent.
    if (d.kind == update::DivergenceKind::modified || d.kind == update::DivergenceKind::added) {
      auto read = update::readWorktreeContent(root_dir_, path);
      if (!read) return fault("cannot read the working tree");
      // An unsupported entry is filtered here, before its sides are loaded, which is why
      // decideCarry is later called with `unsupported` false.
      if (read->kind == update::WorktreeContent::Kind::unsupported) {
        refusals.push_back(std::move(path));
        continue;
      }
      if (read->kind == update::WorktreeContent::Kind::content) working = std::move(read->content);
    }
    // Outside the result's cone the tree holds nothing of the target.
    const bool outside = cone_ && !cone_->covers(path);
    std::optional<Stored> base, other;
    if (!storedSide(base_files, path, base) || (!outside && !storedSide(other_files, path, other)))
      return fault(kCorrupt);

    // These sides are views into `base`, `working` and `other`, so none of those may be moved from
    // before decideCarry returns. `working` is given away only when the carry is built.
    std::optional<CarrySide> base_side, cur_side, other_side;
    if (base) base_side = CarrySide{base->bytes, base->mode};
    if (working) cur_side = CarrySide{working->bytes, working->mode};
    if (other) other_side = CarrySide{other->bytes, other->mode};
    CarryDecision decision = decideCarry(base_side, cur_side, other_side, false, outside);
    if (decision.kind == CarryDecision::Kind::refuse) {
      refusals.push_back(std::move(path));
      continue;
    }
    // Both lists take copies of the path first, because the carry below moves it away.
    if (decision.kind == CarryDecision::Kind::conflict) conflicts.push_back(path);
    merged.push_back(path);
    carries.push_back(update::Carry{std::move(path), std::move(decision.after), std::move(working)});
  }

  // Checked after the loop so that one run names every path the user has to settle.
  if (!refusals.empty()) {
    for (const std::string& p : refusals)
      streams_.err << "yot update: cannot merge local changes to " << textutil::escapeControls(p) << "\n";
    streams_.err << "yot update: " << uint64_t(refusals.size())
                 << " path(s) changed here and changed type or were removed there;\n"
                 << "commit or revert them, then update again\n";
    refused = true;
    return std::unexpected(Refusal::Refused);
  }
  carried = carries.size();
  return carries;
}

cli::Exit CarryPolicy::report(cli::Writer& out, cli::Writer& err) const {
  // This test comes first so that a policy that carried nothing stays silent, whatever the lists
  // hold.
  if (carried == 0) return cli::Exit::ok;
  if (!conflicts.empty()) {
    for (const std::string& p : conflicts) err << "yot update: conflict in " << textutil::escapeControls(p) << "\n";
    err << "yot update: " << uint64_t(conflicts.size()) << " conflict(s); resolve them and commit\n";
    return cli::Exit::failure;
  }
  out << "carried " << carried << " local change(s) onto the new check-in\n";
  return cli::Exit::ok;
}

}  // namespace yot::cmd::worktree
