// Resolution of a setting through its tiers, for verbs that read settings.
#include "settings/resolve.hpp"

#include "base/io.hpp"
#include "model/storelog.hpp"

namespace yot::settings {

// A file that holds only comment lines gives a present but empty string, while a missing parent or
// unreadable file gives none. Callers act on that difference.
std::optional<std::string> readVersionedFile(int root_dir, const std::string& rel_path) {
  // Working files are reached without following any symbolic link.
  auto parent = io::openParentNoFollow(root_dir, rel_path, false);
  if (!parent) return std::nullopt;
  auto text = io::readFileAt(parent->fd(root_dir), parent->leaf, settings::kMaxSettingsFile, false);
  if (!text) return std::nullopt;
  return settings::stripCommentLines(*text);
}

settings::Resolved resolveSettingTiers(const cli::Ambient& ambient, settings::Setting s,
                                       settings::Candidates c) {
  // Only pgp-command takes a value from the environment; for other settings this candidate stays
  // as the caller passed it.
  if (s == settings::Setting::pgp_command) {
    if (auto v = ambient.env("YOT_PGP_COMMAND")) c.environment = std::string(*v);
  }
  if (auto where = settings::globalPath(ambient.environ)) {
    if (auto text = settings::readGlobalFile(*where)) {
      // The lookup yields a view, so the value is copied into the candidate before `text` goes out
      // of scope.
      if (auto v = settings::globalLookup(*text, settings::name(s))) c.global = std::string(*v);
    }
  }
  return settings::resolve(s, c);
}

settings::Resolved resolveSettingWith(int root_dir, const cli::Ambient& ambient, settings::Setting s,
                                      std::optional<std::string_view> repository_value) {
  settings::Candidates c;
  if (repository_value) c.repository = std::string(*repository_value);
  // This test also guards the two dereferences below, since the path functions return none for a
  // setting that is not versionable.
  if (settings::versionable(s)) {
    // The fossil directory wins: the yot file is read only when this one gives none. An empty
    // fossil file therefore still hides a filled yot file.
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

namespace {

// Points into `c`, so the result must not outlive it. The two settings stored as flags give null
// and need their own handling in `configValue`.
const std::string* stringField(const logstore::Config& c, settings::Setting s) {
  using S = settings::Setting;
  switch (s) {
    case S::ignore_glob: return &c.ignore_glob;
    case S::keep_glob: return &c.keep_glob;
    case S::manifest: return &c.manifest;
    case S::pgp_command: return &c.pgp_command;
    case S::before_commit: return &c.before_commit;
    case S::binary_glob: return &c.binary_glob;
    case S::crlf_glob: return &c.crlf_glob;
    case S::crnl_glob: return &c.crnl_glob;
    case S::encoding_glob: return &c.encoding_glob;
    case S::clean_glob: return &c.clean_glob;
    case S::empty_dirs: return &c.empty_dirs;
    case S::dotfiles: return &c.dotfiles;
    case S::mimetypes: return &c.mimetypes;
    case S::attachment_size_limit: return &c.attachment_size_limit;
    case S::editor: return &c.editor;
    case S::autosync:
    case S::clearsign: return nullptr;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> configValue(const logstore::Config& c, settings::Setting s) {
  // The separate `_set` flag keeps an explicit "off" apart from a setting that was never stored.
  if (s == settings::Setting::clearsign) {
    if (!c.clearsign_set) return std::nullopt;
    return std::string(c.clearsign ? "on" : "off");
  }
  if (s == settings::Setting::autosync) {
    if (!c.autosync_set) return std::nullopt;
    // Off is tested before the mode, so a stored "pullonly" with `autosync_off` set gives "off". A
    // mode other than "pullonly" reads as "on".
    if (c.autosync_off) return std::string("off");
    return std::string(c.autosync_mode == "pullonly" ? "pullonly" : "on");
  }
  const std::string* f = stringField(c, s);
  if (!f || f->empty()) return std::nullopt;
  return *f;
}

settings::Resolved localSetting(int root_dir, const cli::Ambient& ambient,
                                const logstore::Config* config, settings::Setting s) {
  std::optional<std::string> repo;
  // Without a configuration the repository candidate stays unset and the other tiers decide.
  if (config) repo = configValue(*config, s);
  return resolveSettingWith(root_dir, ambient, s, repo);
}

// A storage failure ends the resolution instead of falling through to lower tiers, so a caller
// never mistakes an unreadable store for an unset value.
std::expected<settings::Resolved, ResolveError> resolveSetting(int root_dir,
                                                               const cli::Ambient& ambient,
                                                               settings::Setting s,
                                                               checkout::StoreAt at,
                                                               cli::StoreFault* fault) {
  auto opened = storelog::openStoreLogForRead(root_dir, at, fault);
  if (!opened) return std::unexpected(ResolveError::Storage);
  auto cfg = (*opened)->log->readConfig();
  if (!cfg) {
    // `fault` is optional. The cause is taken from the storage while the log is still open.
    if (fault) {
      fault->kind = cfg.error() == logstore::Error::Corrupt ? cli::StoreFault::Kind::corrupt
                                                           : cli::StoreFault::Kind::io;
      fault->cause = (*opened)->file.storage.lastError();
    }
    return std::unexpected(ResolveError::Storage);
  }
  std::optional<std::string> repo;
  // A successful read may still hold no record; that counts as an unset repository tier, not as an
  // error.
  if (*cfg) repo = configValue((*cfg)->config, s);
  // `repo` owns its text, so the log can be released before the versioned and global files are
  // read.
  opened->reset();
  return resolveSettingWith(root_dir, ambient, s, repo);
}

settings::Resolved resolveCrlfGlob(int root_dir, const cli::Ambient& ambient,
                                   const logstore::Config* config) {
  auto r = localSetting(root_dir, ambient, config, settings::Setting::crlf_glob);
  // The source is tested, not the value, so a crlf-glob equal to its default still wins if some
  // tier supplied it.
  if (r.source != settings::Source::default_) return r;
  return localSetting(root_dir, ambient, config, settings::Setting::crnl_glob);
}

}  // namespace yot::settings
