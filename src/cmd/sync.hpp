// The sync verbs and their neighbours: serve, open, clone, pull, push, sync,
// remote, config, pack, shun, settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "settings.hpp"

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

}  // namespace yot::cmd::sync
