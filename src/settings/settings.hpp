// Settings: the registry of the seventeen settings, the global settings
// file and the versioned setting files, the choice among the five tiers,
// the consent verdict of a versioned before-commit check, and the truth
// rules that every reader of a setting or option text shares.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yot::settings {

enum class Setting : uint8_t {
  autosync, ignore_glob, keep_glob, manifest, clearsign, pgp_command, before_commit,
  binary_glob, crlf_glob, crnl_glob, encoding_glob, clean_glob, empty_dirs, dotfiles,
  mimetypes, attachment_size_limit, editor,
};
inline constexpr size_t kSettingCount = 17;

enum class Kind : uint8_t { boolean = 0, string = 1 };
enum class Tier : uint8_t { data = 0, local = 1, executable = 2, consented = 3 };
enum class Source : uint8_t { environment = 0, versioned = 1, repository = 2, global = 3, default_ = 4 };
enum class VersionedDir : uint8_t { fossil = 0, yot = 1 };
enum class TrustVerdict : uint8_t { none = 0, self_authored, trusted, untrusted, changed };

std::string_view name(Setting s);  // "ignore-glob"
Kind kind(Setting s);
Tier tier(Setting s);
bool versionable(Setting s);
std::string_view defaultValue(Setting s);
std::optional<Setting> byName(std::string_view name);
// The 17 names in registry order joined by ", ".
std::string_view knownNames();
std::string_view label(Source s);
std::string_view dirName(VersionedDir d);  // ".fossil-settings", ".yot-settings"
// ".yot-settings/NAME" and ".fossil-settings/NAME"; none for settings that
// are not versionable.
std::optional<std::string> versionedPath(Setting s);
std::optional<std::string> fossilVersionedPath(Setting s);

struct Candidates {
  std::optional<std::string> environment;
  std::optional<std::string> versioned;
  std::optional<std::string> repository;
  std::optional<std::string> global;
  std::optional<VersionedDir> versioned_dir;
};

struct Resolved {
  std::string value;
  Source source = Source::default_;
  std::optional<VersionedDir> versioned_dir;  // only when the source is versioned
  std::optional<Source> shadowed;             // the stored tier a versioned value hides
};

// Chooses among the candidates: environment (pgp-command only), versioned
// (versionable settings only), repository, global, default.
Resolved resolve(Setting s, const Candidates& c);

// ---- the global settings file ---------------------------------------------

struct GlobalPath {
  std::string path;
  std::string dir;
};
// From YOT_CONFIG, else XDG_CONFIG_HOME, else HOME, in the environment list
// ("NAME=value" entries); none when there is no global file.
std::optional<GlobalPath> globalPath(const std::vector<std::string>& environ);
struct GlobalLine {
  std::string_view name, value;
};
// None for an empty or comment line.
std::optional<GlobalLine> parseGlobalLine(std::string_view line);
// The last line naming the setting wins.
std::optional<std::string_view> globalLookup(std::string_view text, std::string_view name);
// The text with the setting's line replaced (or appended).
std::string globalSet(std::string_view text, std::string_view name, std::string_view value);
// The whole global file, or none when missing, unreadable or too large.
std::optional<std::string> readGlobalFile(const GlobalPath& where);

// ---- versioned setting files ----------------------------------------------

// Removes the lines that begin with "#" and trims the rest.
std::string stripCommentLines(std::string_view text);
// The files are at most this long; a longer one counts as absent.
inline constexpr size_t kMaxSettingsFile = 65535;

// ---- before-commit consent ---------------------------------------------------

std::string declarationHash(std::string_view text);
TrustVerdict trustVerdict(std::string_view declaration, Source source, std::string_view consent);

enum class Error : uint8_t { BadByteLimit };
// A byte count: trimmed; empty means 1 MiB; an unsigned decimal with an
// optional "+" and "_" between digits.
std::expected<uint64_t, Error> parseByteLimit(std::string_view s);


}  // namespace yot::settings
