// The artifact verb's summary of one artifact's bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "artifact/artifact.hpp"
#include "cli/cli.hpp"

namespace yot::cmd::history {

// Writes the summary of the artifact `name` (full lower-case hexadecimal)
// with stored bytes `bytes` to standard output: the name, the type and
// size, and for card text its cards (values in the card escapes) and the Z
// verdict; for anything else whether it is binary and what an attachment
// stub describes. Ok, or failure when memory ran out while parsing.
cli::Exit renderArtifactSummary(cli::Streams& s, std::string_view name, std::string_view bytes);
void renderCardLines(cli::Writer& out, const artifact::Manifest& m);
// A hash operand folded to lower case, when it is 4 to 64 hexadecimal digits.
std::optional<std::string> canonicalizeHexPrefix(std::string_view hash);

}  // namespace yot::cmd::history
