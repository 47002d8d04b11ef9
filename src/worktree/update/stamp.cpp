// Build-stamp files and the facts about the target they are made from.
#include <algorithm>

#include "text/truth.hpp"
#include "model/repository.hpp"
#include "model/repostate.hpp"
#include "model/repoview.hpp"
#include "settings/settings.hpp"
#include "worktree/update.hpp"

namespace yot::update {

namespace {

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

// Whatever is not corruption counts as a storage failure.
Error fromStore(logstore::Error e) {
  return e == logstore::Error::Corrupt ? Error::Corrupt : Error::Storage;
}

// The stored manifest of the target, checked against its name.
Result<std::string> targetManifest(const logstore::LogStore& log, std::string_view target) {
  std::array<uint8_t, 32> raw{};
  auto len = decodeValidatedName(target, raw);
  if (!len) return fail(len.error());
  const std::string_view digest(reinterpret_cast<const char*>(raw.data()), *len);
  auto rid = log.lookup(digest);
  if (!rid) return fail(Error::CheckinNotFound);
  // A phantom or shunned artifact has a row id but may not be used, so this test comes before the
  // content is read.
  if (log.isPhantom(*rid) || log.shunned(digest)) return fail(Error::CheckinContentMissing);
  auto bytes = log.content(*rid);
  if (!bytes) return fail(fromStore(bytes.error()));
  // Empty content is reported as missing too, before the name is checked against it.
  if (!*bytes || (*bytes)->empty()) return fail(Error::CheckinContentMissing);
  if (!artifact::verify(target, **bytes)) return fail(Error::CheckinNameMismatch);
  return std::move(**bytes);
}

}  // namespace

// Settles the flags the next record keeps. A lone "-" means that no stamps are wanted, which
// differs from an empty string, where nothing was ever chosen.
std::string storedManifestFlags(const ManifestOpt& opt, const checkout::CheckoutState* record) {
  const std::string remembered = record ? record->manifest_flags : std::string();
  std::string raw;
  switch (opt.kind) {
    case ManifestOpt::Kind::inherit: raw = remembered; break;
    case ManifestOpt::Kind::set:
      // A value with no usable flag becomes "-". A later inherit then returns "-" unchanged, and
      // inherit_or keeps it over its own value because it is not empty.
      raw = truth::manifestFlags(opt.value).empty() ? std::string("-") : opt.value;
      break;
    case ManifestOpt::Kind::inherit_or:
      raw = (record && !remembered.empty()) ? remembered : opt.value;
      break;
  }
  // The marker is returned before the filter below, which is meant for flag letters.
  if (raw == "-") return raw;
  return std::string(truth::manifestFlags(raw));
}

// Callers take an empty result as an invalid state, so a new selector letter needs its case here
// before it can be written or preflighted.
std::optional<std::string_view> stampFileOf(char letter) {
  switch (letter) {
    case 'r': return kStampManifest;
    case 'u': return kStampUuid;
    case 't': return kStampTags;
    default: return std::nullopt;
  }
}

// Writes the branch line first, then one line for each symbolic tag in the order the state gives
// them. A tag "sym-release" becomes "tag release", as the four characters of the prefix are cut;
// other tags are left out.
std::string tagsListing(const repostate::RepoState& state, uint64_t rid, std::string_view branch) {
  std::string out = "branch ";
  out.append(branch).push_back('\n');
  for (const auto& tag : state.tagsOf(repostate::Rid(rid))) {
    if (!tag.name.starts_with("sym-")) continue;
    out.append("tag ").append(tag.name.substr(4)).push_back('\n');
  }
  return out;
}

Result<TargetFacts> deriveTargetFacts(const logstore::LogStore& log, std::string_view target,
                                      bool want_tags) {
  // The model's own derivation: every artifact in the order written, the
  // configured default branch as main branch.
  auto view = repoview::RepoView::load(log);
  if (!view) return fail(view.error() == repoview::Error::Storage ? Error::Storage : Error::Corrupt);
  auto rid = (*view)->lookup(target);
  // An artifact that is known but has no event has no branch to report, so it is refused like an
  // unknown one.
  if (!rid || !(*view)->state.hasEvent(*rid)) return fail(Error::StateRecordInvalid);
  TargetFacts facts;
  facts.branch = std::string((*view)->state.branchValueOf(*rid));
  if (want_tags) facts.tags = tagsListing((*view)->state, *rid, facts.branch);
  return facts;
}

// Takes the facts from the caller's repository, or from one opened here, and falls back to
// deriving them from the whole log when it cannot be opened or does not know the target as an
// event.
Result<TargetFacts> cachedTargetFacts(repository::Repository* repo, int worktree,
                                      const logstore::LogStore& log, std::string_view target,
                                      bool want_tags) {
  // Declared outside the branch because repo may point to it until the function returns.
  repository::Repository opened;
  if (!repo) {
    if (!opened.open(worktree, false, repocache::LoadMode::full)) return deriveTargetFacts(log, target, want_tags);
    repo = &opened;
  }
  auto rid = repo->view().lookup(target);
  if (!rid || !repo->state().hasEvent(*rid)) return deriveTargetFacts(log, target, want_tags);
  TargetFacts facts;
  facts.branch = std::string(repo->branchOf(*rid));
  if (want_tags) facts.tags = tagsListing(repo->state(), *rid, facts.branch);
  return facts;
}

// Writes the stamps one after another and stops at the first failure, leaving earlier ones in
// place. Undoing them takes the images that preflightStamps() collected beforehand.
Result<void> writeBuildStamps(int worktree, std::string_view flags, const managed::ManagedSet& desired,
                              const ManifestSource& source) {
  for (char letter : checkout::manifestSelectors(flags)) {
    auto name = stampFileOf(letter);
    if (!name) return fail(Error::CurrentStateInvalid);
    // A tracked file of that name wins.
    if (desired.contains(*name)) continue;
    std::string bytes;
    if (letter == 'u') {
      bytes = std::string(source.target_id) + "\n";
    } else if (letter == 't') {
      bytes = std::string(source.tags);
    } else {
      // The log is needed for the manifest stamp alone; the other two are made from the strings in
      // source.
      if (!source.log) return fail(Error::CurrentStateInvalid);
      auto text = targetManifest(*source.log, source.target_id);
      if (!text) return fail(text.error());
      bytes = std::move(*text);
      // The trailer is added after the stored text was verified, so the stamp on disk is not byte
      // for byte the artifact.
      bytes += kStampTrailer;
    }
    if (!writePayload(worktree, *name, bytes, artifact::FileMode::regular, false, nullptr, true, nullptr))
      return fail(Error::Storage);
  }
  return {};
}

// Decides, before anything is written, whether each wanted stamp may take its name, and pictures
// what stands there now. An image without bytes tells restoreStamps() to remove the file.
Result<std::vector<StampImage>> preflightStamps(int worktree, std::string_view next_flags,
                                                const managed::ManagedSet& desired,
                                                std::span<const PlanEntry> old,
                                                std::string_view current_flags,
                                                const managed::ManagedSet& current) {
  std::vector<StampImage> images;
  // The current selectors tell which files count as earlier stamps. With r now and r and u next,
  // an untracked regular file under the manifest name is saved and may be replaced, while one
  // under the uuid name is a collision.
  const std::string_view ours = checkout::manifestSelectors(current_flags);
  for (char letter : checkout::manifestSelectors(next_flags)) {
    auto name = stampFileOf(letter);
    if (!name) return fail(Error::CurrentStateInvalid);
    if (desired.contains(*name)) continue;
    StampImage image{*name, std::nullopt};
    auto st = statExistingCached(nullptr, worktree, *name);
    if (!st) return fail(st.error());
    if (*st) {
      // An old tracked file of that name is removed (and staged) first.
      auto removed = std::find_if(old.begin(), old.end(), [&](const PlanEntry& e) {
        // An unchanged entry is not removed by the update, so it does not free the name.
        return e.path == *name && !e.unchanged;
      });
      if (removed != old.end() && ((*st)->isRegular() || (*st)->isSymlink())) {
        // The image keeps no bytes: the tracked file's old content is staged with the old plan,
        // not here.
        images.push_back(std::move(image));
        continue;
      }
      // Otherwise only a stamp an earlier update wrote may be replaced.
      if (!(*st)->isRegular() || current.contains(*name) || ours.find(letter) == std::string_view::npos)
        return fail(Error::UnmanagedCollision);
      // The bytes are read now because the commit overwrites them and a rollback has no other
      // source for them.
      auto content = readWorktreeContent(worktree, *name);
      if (!content) return fail(content.error());
      if (content->kind != WorktreeContent::Kind::content) return fail(Error::UnmanagedCollision);
      image.bytes = std::move(content->content.bytes);
    }
    images.push_back(std::move(image));
  }
  return images;
}

// Puts each name back as its image shows it, and stops at the first failure with the later names
// untouched.
Result<void> restoreStamps(int worktree, std::span<const StampImage> images) {
  for (const StampImage& image : images) {
    auto r = image.bytes ? writePayload(worktree, image.name, *image.bytes, artifact::FileMode::regular, false,
                                        nullptr, true, nullptr)
                         : removeFile(worktree, image.name);
    if (!r) return fail(Error::Storage);
  }
  return {};
}

}  // namespace yot::update
