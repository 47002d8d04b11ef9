// Resolution of a setting through its tiers, for verbs that read settings.
#include "cmd/sync.hpp"
#include "io.hpp"

namespace yot::cmd::sync {

// Nullopt covers an unreachable parent directory, a failed read and a file refused by the
// `kMaxSettingsFile` limit alike, so callers treat each as a tier without a value.
std::optional<std::string> readVersionedFile(int root_dir, const std::string& rel_path) {
  // Working files are reached without following any symbolic link.
  auto parent = io::openParentNoFollow(root_dir, rel_path, false);
  if (!parent) return std::nullopt;
  auto text = io::readFileAt(parent->fd(root_dir), parent->leaf, settings::kMaxSettingsFile, false);
  if (!text) return std::nullopt;
  return settings::stripCommentLines(*text);
}

// Adds the environment and global values to the candidates the caller filled in, then leaves the
// choice between tiers to `settings::resolve`.
settings::Resolved resolveSettingTiers(const cli::Ambient& ambient, settings::Setting s,
                                       settings::Candidates c) {
  // Only `pgp_command` takes a value from the environment here; for other settings `c.environment`
  // stays as the caller passed it.
  if (s == settings::Setting::pgp_command) {
    if (auto v = ambient.env("YOT_PGP_COMMAND")) c.environment = std::string(*v);
  }
  if (auto where = settings::globalPath(ambient.environ)) {
    if (auto text = settings::readGlobalFile(*where)) {
      if (auto v = settings::globalLookup(*text, settings::name(s))) c.global = std::string(*v);
    }
  }
  return settings::resolve(s, c);
}

settings::Resolved resolveSettingWith(int root_dir, const cli::Ambient& ambient, settings::Setting s,
                                      std::optional<std::string_view> repository_value) {
  settings::Candidates c;
  if (repository_value) c.repository = std::string(*repository_value);
  if (settings::versionable(s)) {
    // The fossil file is tried first and the yot file is read only when that gives nullopt. A file
    // that reads as empty text still counts as found, so it ends the search.
    if (auto v = readVersionedFile(root_dir, *settings::fossilVersionedPath(s))) {
      c.versioned = std::move(*v);
      c.versioned_dir = settings::VersionedDir::fossil;
    } else if (auto y = readVersionedFile(root_dir, *settings::versionedPath(s))) {
      c.versioned = std::move(*y);
      c.versioned_dir = settings::VersionedDir::yot;
    }
  }
  return resolveSettingTiers(ambient, s, std::move(c));
}

}  // namespace yot::cmd::sync
