// The command line of import-fossil.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/vocab.hpp"

namespace yot::cli {

enum class ImportFossilMode : uint8_t { compatible = 0, submanifest = 1 };

struct ImportFossilArgs {
  std::optional<std::string_view> source;
  std::optional<std::string_view> dir;
  std::optional<ImportFossilMode> mode;
  std::optional<uint8_t> k;
  bool help = false;
};

struct ImportFossilResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument, bad_k, both_modes } kind = Kind::ok;
  ImportFossilArgs args;
  std::string_view word;  // the offending argument
};

// Left to right, exact words only; the first error wins, but the scan goes
// on to the end so that a later -h still counts.
ImportFossilResult parseImportFossilArgs(Args args);

}  // namespace yot::cli
