// The writer of a manifest that shares most of its F cards with one parsed
// before it: the lines of the shared cards are copied from the earlier text
// instead of being written anew.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "artifact/artifact.hpp"

namespace yot::artifact {

// The text `create(manifest, files)` gives, where `files` may share cards
// with a manifest parsed from `earlier` (its text, which its cards view): a
// card whose fields view one F line of `earlier`, laid out as the writer
// lays out that card, is written by copying the line, and neighbouring such
// lines in one copy. The text is the same whatever `earlier` holds.
std::string create(const Manifest& manifest, std::span<const FCard> files, std::string_view earlier);

}  // namespace yot::artifact
