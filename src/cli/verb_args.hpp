// The arguments of the verbs whose scan is shared: submanifest, clone,
// open and settings; the build-stamp letter sets and cone files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cli/scan.hpp"

namespace yot::cli {

// ---- submanifest -----------------------------------------------------------------

enum class SubmanifestAction : uint8_t { show = 0, enable, disable, retune, analyze, convert };

struct SubmanifestArgs {
  std::optional<std::string_view> names_path;
  std::optional<std::string_view> src;
  std::optional<std::string_view> dest;
  SubmanifestAction action = SubmanifestAction::show;
  std::optional<uint8_t> k;
  bool replay_all = false;
  bool help = false;
};

struct SubmanifestResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument, bad_k, missing_value } kind =
      Kind::ok;
  SubmanifestArgs args;
  std::string_view word;
};
SubmanifestResult parseSubmanifestArgs(Args args);

// ---- clone and open ----------------------------------------------------------------

inline constexpr size_t kMaxCone = 255;

struct CloneArgs {
  std::string_view url;
  std::string_view dir;
  std::optional<std::string_view> user;
  std::optional<std::string_view> password;
  std::array<std::string_view, kMaxCone> cone_members{};
  size_t cone_len = 0;
  std::optional<std::string_view> cone_file;
  std::array<std::string_view, kMaxCone> cone_not_members{};
  size_t cone_not_len = 0;
  bool help = false;
  bool open = true;
  bool once = false;
};

struct CloneResult {
  enum class Kind : uint8_t {
    ok, unknown_option, extra_argument, no_url, no_dir, empty_value, too_many_cones
  } kind = Kind::ok;
  CloneArgs args;
  std::string_view word;
};
CloneResult parseCloneArgs(Args args);

struct OpenArgs {
  std::optional<std::string_view> manifest;
  std::optional<std::string_view> checkin;
  std::optional<std::string_view> store;
  std::array<std::string_view, kMaxCone> cone_members{};
  size_t cone_len = 0;
  std::optional<std::string_view> cone_file;
  std::array<std::string_view, kMaxCone> cone_not_members{};
  size_t cone_not_len = 0;
  bool help = false;
};

struct OpenResult {
  enum class Kind : uint8_t {
    ok, unknown_option, extra_argument, repeated_option, empty_value, bad_manifest, too_many_cones
  } kind = Kind::ok;
  OpenArgs args;
  std::string_view word;
};
OpenResult parseOpenArgs(Args args);

// ---- settings ------------------------------------------------------------------

struct SettingsArgs {
  std::optional<std::string_view> name, value;
  bool help = false, global = false, changed = false, value_only = false;
};
struct SettingsResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument } kind = Kind::ok;
  SettingsArgs args;
  std::string_view word;
};
SettingsResult parseSettingsArgs(Args args);


struct ConeFileLens {
  size_t members = 0;
  size_t not_members = 0;
};

// Reads a cone file (at most 1 MiB) and appends its members and exclusions
// to the caller's arrays. The arena keeps the file's bytes alive for the
// views appended. Absent on any failure; entries appended before it stay.
std::optional<ConeFileLens> appendConeFile(Arena& arena, std::string_view path,
                                           std::span<std::string_view, kMaxCone> members,
                                           size_t members_len,
                                           std::span<std::string_view, kMaxCone> not_members,
                                           size_t not_members_len);

}  // namespace yot::cli
