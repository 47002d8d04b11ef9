// What the tarball and zip verbs share: their options, which files of the
// check-in an archive may and does take, its top-level directory, and the
// one entry point both verbs run.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/cli.hpp"
#include "cmd/archive/writer.hpp"

namespace yot::cmd::archive {

struct ArchiveArgs {
  std::optional<std::string_view> version;
  std::optional<std::string_view> output;
  std::optional<std::string_view> name;
  std::optional<std::string_view> include;
  std::optional<std::string_view> exclude;
  bool list = false;
  bool no_cache = false;
  bool help = false;
};

struct ArchiveResult {
  ArchiveArgs args;
  std::optional<cli::UsageFault> fault;  // the first one met
};

// The value options take the next word whatever it is, or the value joined
// by "="; an empty value (also the option as the last word) is
// `empty_value` and a second use `repeated_option`, each naming the option.
// Two operands at most: VERSION and OUTPUTFILE. The first fault is kept;
// the help request is recorded whatever else was wrong.
ArchiveResult parseArchiveArgs(cli::Args args);

// Why a file of the check-in keeps the whole check-in out of an archive.
enum class Refusal : uint8_t { none, too_long, reserved, unsafe };

// Every file of the check-in, selected or not, must be admissible: at most
// 4,096 bytes, no reserved control name, and a path that stays inside the
// directory it is unpacked in (relative, no empty, "." or ".." component,
// no backslash or NUL).
Refusal admit(std::string_view path);

// Whether an admissible file goes in: not when the exclude list matches
// it; otherwise only when the include list, if given, matches it.
bool selected(std::string_view path, std::optional<std::string_view> include,
              std::optional<std::string_view> exclude);

// The top-level directory from the output's last component less one
// archive suffix (".tar.gz", ".tar.bz2", ".tgz", ".tar", ".zip", in any
// case); the check-in's 16-digit short name when that leaves nothing, more
// than 255 bytes, "." or "..", or the component is "null".
std::string defaultTopDir(std::optional<std::string_view> output, std::string_view checkin_hash);

// A name `--name` may give: 1 to 255 bytes, no "/", not "." or "..".
bool validTopName(std::string_view name);

// The path of the first member that another member's path also needs as a
// directory ("a" beside "a/b"), when there is one.
std::optional<std::string_view> fileAndDirectory(std::span<const Member> members);

// The tarball and zip verbs.
cli::Exit run(Kind kind, cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

}  // namespace yot::cmd::archive
