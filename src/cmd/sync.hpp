// The sync verbs and their neighbours: serve, open, clone, pull, push, sync,
// remote, config, pack, shun, settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "store/logstore.hpp"
#include "settings/settings.hpp"

namespace yot::repository {
class Repository;
}

namespace yot::cmd::sync {

cli::Exit runServe(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runOpen(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runClone(cli::Args args, cli::Streams& s, std::optional<std::string_view> push_password);
cli::Exit runPull(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runPush(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runSync(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runRemote(cli::Args args, cli::Streams& s, std::optional<std::string_view> repo_override);
cli::Exit runConfig(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runPack(cli::Args args, cli::Streams& s);
cli::Exit runShun(cli::Args args, cli::Streams& s, int64_t now_epoch);
cli::Exit runSettings(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// ---- setting resolution -------------------------------------------------------

// Fills the environment and global candidates and chooses the tier.
settings::Resolved resolveSettingTiers(const cli::Ambient& ambient, settings::Setting s,
                                       settings::Candidates candidates);
// Reads the versioned files of a versionable setting below `root_dir` (the
// working-tree root, or the store directory under -R), then chooses.
settings::Resolved resolveSettingWith(int root_dir, const cli::Ambient& ambient, settings::Setting s,
                                      std::optional<std::string_view> repository_value);
// The text of a versioned setting file below `root_dir`, comments stripped
// and trimmed; none when it is missing, unreadable or too large.
std::optional<std::string> readVersionedFile(int root_dir, const std::string& rel_path);

// The repository tier's value of a setting in a configuration record; none
// when the field is empty (an empty field counts as unset).
std::optional<std::string> configValue(const logstore::Config& config, settings::Setting s);
// For callers that already hold the configuration.
settings::Resolved localSetting(int root_dir, const cli::Ambient& ambient,
                                const logstore::Config* config, settings::Setting s);
enum class ResolveError : uint8_t { Storage };
// Opens the store log to read the repository tier, then resolves.
std::expected<settings::Resolved, ResolveError> resolveSetting(int root_dir, const cli::Ambient& ambient,
                                                               settings::Setting s);
// crlf-glob, or crnl-glob when no tier supplies crlf-glob.
settings::Resolved resolveCrlfGlob(int root_dir, const cli::Ambient& ambient,
                                   const logstore::Config* config);

enum class Tier : uint8_t { repository = 0, global = 1 };
cli::Exit showSetting(int root_dir, cli::Streams& s, const cli::Ambient& ambient, settings::Setting setting,
                      bool only_changed, bool value_only);
cli::Exit writeSetting(int root_dir, cli::Streams& s, const cli::Ambient& ambient, settings::Setting setting,
                       std::string_view value, Tier tier);
// The notes of the settings verb, on standard error.
bool noteVersionedShadow(int root_dir, cli::Writer& err, settings::Setting setting,
                         const settings::Resolved& r);
void noteVersionedIgnored(int root_dir, cli::Writer& err, settings::Setting setting);
void noteGitignorePresent(int root_dir, cli::Writer& err);

// The content of one file of a check-in; none when the path is absent or
// deleted, its content is missing, any step fails, or it is longer than
// 65,536 bytes.
std::optional<std::string> checkinFileText(repository::Repository& repo, uint32_t rid,
                                           std::string_view path);
// A setting's value as of a check-in rather than a working tree: the
// versioned candidates come from the check-in's files.
settings::Resolved checkinSetting(repository::Repository& repo, uint32_t rid,
                                  const cli::Ambient& ambient, const logstore::Config* config,
                                  settings::Setting s);

// ---- changes to the repository configuration ---------------------------------

struct Credential {
  std::string user;
  std::string secret_hex;  // 40 lower-case hexadecimal digits
};

// New values of configuration fields; absent fields keep their values, a
// present empty string clears its field.
struct ConfigPatch {
  std::optional<std::string> manifest;
  std::optional<Credential> login;
  std::optional<std::string> remote_url, autosync_mode, editor, before_commit_trust, empty_dirs,
      ignore_glob, crlf_glob, pgp_command, crnl_glob, clean_glob, project_code, encoding_glob,
      dotfiles, mimetypes, attachment_size_limit, binary_glob, before_commit, keep_glob;
  std::optional<bool> autosync_off, clearsign_set, autosync_set, clearsign, submanifest_auto_retune;
  std::optional<uint8_t> submanifest_k;
  std::optional<bool> enable_submanifests;

  bool any() const;
  void applyTo(logstore::Config& c) const;
};

enum class PatchError : uint8_t {
  Corrupt,
  Storage,
  TooLong,  // the record would grow past what a reader accepts
};
// Applies a patch to the store of a checkout or store directory, under the
// exclusive store lock, made durable by one sync.
std::expected<void, PatchError> updateConfig(int root_dir, const ConfigPatch& patch);
// The same for a store already open for appending.
std::expected<void, PatchError> updateConfigOpen(logstore::LogStore& log, const ConfigPatch& patch);

}  // namespace yot::cmd::sync
