// The command line of import-git: its options, operands and usage errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/vocab.hpp"

namespace yot::cli {

enum class ImportGitAttribution : uint8_t { committer = 0, author = 1 };

// The usage errors of import-git, named in its invalid-arguments line.
enum class ImportGitArgsError : uint8_t {
  MissingOptionValue,
  RepeatedOption,
  EmptyOptionValue,
  InvalidSubmanifestK,
  InvalidExportPayloadBytes,
  InvalidAttribution,
  UnknownOption,
  ExtraArgument,
  MissingSource,
  MissingDestination,
};

std::string_view errorName(ImportGitArgsError e);

// Views into the argument words, which outlive the parse.
struct ImportGitArgs {
  std::string_view source;
  std::string_view destination;
  std::optional<std::string_view> default_branch;
  std::optional<uint64_t> max_export_payload_bytes;
  std::optional<uint8_t> submanifest_k;  // 1 to 12
  bool no_submanifests = false;
  ImportGitAttribution attribution = ImportGitAttribution::committer;
  bool refuse_signed = false;
  bool provenance = false;
  bool quiet = false;
  bool help = false;
};

struct ImportGitParse {
  ImportGitArgs args;
  // The first usage error of the scan, else (when there is no conflict) a
  // missing operand. A help request is answered before either.
  std::optional<ImportGitArgsError> error;
  // Both --no-submanifests and --submanifest-k were given and the scan found
  // no usage error.
  bool submanifest_conflict = false;
};

// Scans left to right to the end: the first usage error is kept and later
// words still count, so that a later -h wins.
ImportGitParse parseImportGitArgs(Args args);

}  // namespace yot::cli
