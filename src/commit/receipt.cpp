/*
 * Turns a commit's change lines and content notes into text on the given writer: a single change
 * is named with its word, several are counted by word, and the notes follow either way.
 */
#include "commit/receipt.hpp"

namespace yot::commit {

unsigned changeWordIndex(std::string_view word) {
  if (word == "ADDED") return 0;
  if (word == "EDITED") return 1;
  return 2;
}

std::string_view changeWordLower(std::string_view word) {
  static constexpr std::string_view kWords[] = {"added", "edited", "deleted"};
  return kWords[changeWordIndex(word)];
}

void commitReceipt(cli::Writer& w, std::span<const ChangeLine> lines, std::span<const ContentNote> notes) {
  if (lines.size() == 1) {
    w << lines[0].path << " " << changeWordLower(lines[0].word) << "\n";
  } else if (lines.size() > 1) {
    // Indexed by changeWordIndex, so the order must match kWords below. Two ADDED lines and one
    // deletion give {2, 0, 1} and print "3 files: 2 added, 1 deleted".
    uint64_t counts[3] = {0, 0, 0};
    for (const auto& l : lines) ++counts[changeWordIndex(l.word)];
    w << static_cast<uint64_t>(lines.size()) << " files:";
    static constexpr std::string_view kWords[] = {"added", "edited", "deleted"};
    // A flag rather than i == 0, since zero counts are skipped and the first one printed may stand
    // at index 1 or 2.
    bool first = true;
    for (unsigned i = 0; i < 3; ++i) {
      if (counts[i] == 0) continue;
      w << (first ? " " : ", ") << counts[i] << " " << kWords[i];
      first = false;
    }
    w << "\n";
  }
  for (const auto& n : notes) {
    w << "note: " << n.path;
    switch (n.fault) {
      case ContentFault::binary:
        w << " is binary (" << n.size << " bytes); declare binaries with 'yot settings binary-glob'";
        break;
      case ContentFault::unicode:
        w << " is UTF-16 (Unicode); declare its encoding with 'yot settings encoding-glob'";
        break;
      case ContentFault::invalid_utf8:
        w << " is not valid UTF-8; declare its encoding with 'yot settings encoding-glob'";
        break;
      case ContentFault::crlf: w << " has CRLF line endings; declare them with 'yot settings crlf-glob'"; break;
    }
    w << "\n";
  }
}

}  // namespace yot::commit
