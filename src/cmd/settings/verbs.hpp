// The settings verb and the parts of it that other verbs reuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/locate.hpp"
#include "cli/vocab.hpp"
#include "settings/resolve.hpp"
#include "settings/settings.hpp"

namespace yot::cmd::settings {

// ---- the options of settings -----------------------------------------------------

struct SettingsArgs {
  std::optional<std::string_view> name, value;
  bool help = false, global = false, changed = false, value_only = false;
};
struct SettingsResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument } kind = Kind::ok;
  SettingsArgs args;
  std::string_view word;
};
SettingsResult parseSettingsArgs(cli::Args args);

// ---- the verb --------------------------------------------------------------------

cli::Exit runSettings(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

enum class Tier : uint8_t { repository = 0, global = 1 };
cli::Exit showSetting(const cli::Root& root, cli::Streams& s, const cli::Ambient& ambient,
                      yot::settings::Setting setting, bool only_changed, bool value_only);
cli::Exit writeSetting(const cli::Root& root, cli::Streams& s, const cli::Ambient& ambient,
                       yot::settings::Setting setting, std::string_view value, Tier tier);
// The notes of the settings verb, on standard error.
bool noteVersionedShadow(int root_dir, cli::Writer& err, yot::settings::Setting setting,
                         const yot::settings::Resolved& r);
void noteVersionedIgnored(int root_dir, cli::Writer& err, yot::settings::Setting setting);
void noteGitignorePresent(int root_dir, cli::Writer& err);

// The verbs' help texts.
extern const std::string_view kSettingsHelp;

}  // namespace yot::cmd::settings
