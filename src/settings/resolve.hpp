// Resolution of a setting through its tiers for the verbs that read
// settings: the versioned files below a working-tree root (or of a check-in),
// the repository tier from the store's configuration record, the
// environment, the global file and the default.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/vocab.hpp"
#include "workspace/checkout.hpp"
#include "settings/settings.hpp"
#include "store/logstore.hpp"

namespace yot::repository {
class Repository;
}

namespace yot::settings {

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
// `at` and `fault` as for openStoreLogForRead.
std::expected<settings::Resolved, ResolveError> resolveSetting(
    int root_dir, const cli::Ambient& ambient, settings::Setting s,
    yot::checkout::StoreAt at = yot::checkout::StoreAt::location, cli::StoreFault* fault = nullptr);
// crlf-glob, or crnl-glob when no tier supplies crlf-glob.
settings::Resolved resolveCrlfGlob(int root_dir, const cli::Ambient& ambient,
                                   const logstore::Config* config);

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

}  // namespace yot::settings
