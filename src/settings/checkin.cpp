// Settings as of a check-in, for verbs that run before a working tree
// exists (open reads the manifest setting this way).
#include <new>

#include "settings/resolve.hpp"
#include "model/repository.hpp"

namespace yot::settings {

// Every failure gives none: no such file at the check-in, a card without a hash, a blob that
// cannot be read, or memory running out. The caller then simply tries its next source.
std::optional<std::string> checkinFileText(repository::Repository& repo, uint32_t rid,
                                           std::string_view path) {
  try {
    auto card = repo.fileAt(rid, path);
    if (!card || !*card || !(*card)->hash) return std::nullopt;
    auto bytes = repo.blob(*(*card)->hash);
    // Content of exactly 65536 bytes still passes; one byte more counts as no file.
    if (!bytes || !*bytes || (*bytes)->size() > 65536) return std::nullopt;
    return std::move(**bytes);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

settings::Resolved checkinSetting(repository::Repository& repo, uint32_t rid,
                                  const cli::Ambient& ambient, const logstore::Config* config,
                                  settings::Setting s) {
  settings::Candidates c;
  if (config) c.repository = configValue(*config, s);
  if (settings::versionable(s)) {
    // The second directory is read only when the first gives no text. A file holding nothing but
    // comment lines still counts as found and yields a present, empty candidate.
    if (auto v = checkinFileText(repo, rid, *settings::fossilVersionedPath(s))) {
      c.versioned = settings::stripCommentLines(*v);
      c.versioned_dir = settings::VersionedDir::fossil;
    } else if (auto y = checkinFileText(repo, rid, *settings::versionedPath(s))) {
      c.versioned = settings::stripCommentLines(*y);
      c.versioned_dir = settings::VersionedDir::yot;
    }
  }
  return resolveSettingTiers(ambient, s, std::move(c));
}

}  // namespace yot::settings
