// The receipt a commit prints on standard error after its check-in line: a
// summary of the changed files and a note for every captured file whose
// content no glob setting declares.
#pragma once

#include <span>
#include <string_view>

#include "cli/vocab.hpp"
#include "commit/capture.hpp"
#include "commit/message.hpp"

namespace yot::commit {

// 0 for ADDED, 1 for EDITED, 2 for anything else (read as deleted).
unsigned changeWordIndex(std::string_view word);
// "added", "edited" or "deleted".
std::string_view changeWordLower(std::string_view word);

// Writes the summary line (none without changes) and the notes.
void commitReceipt(cli::Writer& w, std::span<const ChangeLine> lines, std::span<const ContentNote> notes);

}  // namespace yot::commit
