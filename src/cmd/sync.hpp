// The sync verbs and their neighbours: serve, open, clone, pull, push, sync,
// remote, config, pack, shun, settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "settings/configpatch.hpp"
#include "settings/resolve.hpp"
#include "settings/settings.hpp"

namespace yot::cmd::sync {

cli::Exit runServe(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runOpen(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
// Receives the push password alone and not the whole ambient, so no repository override reaches it
// through its parameters.
cli::Exit runClone(cli::Args args, cli::Streams& s, std::optional<std::string_view> push_password);
// Also run by the autosync step, with empty arguments, so that the address comes from the saved
// remote. Both streams are then standard error, and the ambient carries no repository override,
// push password or user.
cli::Exit runPull(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
// Also run by the autosync step with empty arguments and both streams on standard error. Unlike
// the pull, it keeps the caller's push password and user; only the repository override is removed.
cli::Exit runPush(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runSync(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
// Of the ambient, only the repository override is passed in.
cli::Exit runRemote(cli::Args args, cli::Streams& s, std::optional<std::string_view> repo_override);
cli::Exit runConfig(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runPack(cli::Args args, cli::Streams& s);
// The caller supplies the time as an argument.
cli::Exit runShun(cli::Args args, cli::Streams& s, int64_t now_epoch);
cli::Exit runSettings(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// ---- the settings verb ---------------------------------------------------------

enum class Tier : uint8_t { repository = 0, global = 1 };
cli::Exit showSetting(const cli::Root& root, cli::Streams& s, const cli::Ambient& ambient,
                      settings::Setting setting, bool only_changed, bool value_only);
cli::Exit writeSetting(const cli::Root& root, cli::Streams& s, const cli::Ambient& ambient,
                       settings::Setting setting, std::string_view value, Tier tier);
// The notes of the settings verb, on standard error.
bool noteVersionedShadow(int root_dir, cli::Writer& err, settings::Setting setting,
                         const settings::Resolved& r);
void noteVersionedIgnored(int root_dir, cli::Writer& err, settings::Setting setting);
void noteGitignorePresent(int root_dir, cli::Writer& err);

}  // namespace yot::cmd::sync
