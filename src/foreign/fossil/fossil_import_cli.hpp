// The Fossil import front end: "submanifest convert SRC DEST" re-mints a
// flat store as sub-manifest trees.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/vocab.hpp"

namespace yot::fossil::fossil_import_cli {

// `label` is the verb name its messages carry ("submanifest convert").
cli::Exit runSubmanifestImport(std::string_view src, std::string_view dest,
                               std::optional<uint8_t> k, std::string_view label,
                               cli::Streams& s, const cli::Ambient& ambient);

}  // namespace yot::fossil::fossil_import_cli
