// The commit receipt: the summary line by number and kind of changes, and
// the notes for undeclared content.
#include <gtest/gtest.h>

#include "commit/receipt.hpp"

namespace yot::commit {
namespace {

// Gathers what commitReceipt writes for the given changes and notes. The inner scope destroys the
// Writer before the string is returned, so text it still holds has reached `out` by then.
std::string receipt(std::vector<ChangeLine> lines, std::vector<ContentNote> notes = {}) {
  std::string out;
  {
    cli::Writer w(&out);
    commitReceipt(w, lines, notes);
  }
  return out;
}

TEST(CommitReceipt, SummaryLines) {
  EXPECT_EQ(receipt({}), "");
  EXPECT_EQ(receipt({{"ADDED", "a"}}), "a added\n");
  // One change is named by its path; from two on, the line gives the total and the number per
  // kind.
  EXPECT_EQ(receipt({{"EDITED", "a"}, {"EDITED", "b"}}), "2 files: 2 edited\n");
  // The kinds come out as added, edited, deleted, although the input has the deletion before the
  // edit.
  EXPECT_EQ(receipt({{"ADDED", "a"}, {"DELETED", "b"}, {"EDITED", "c"}}), "3 files: 1 added, 1 edited, 1 deleted\n");
  // A kind with no changes is left out: 3 + 1 = 4 files and no "0 edited".
  EXPECT_EQ(receipt({{"ADDED", "a"}, {"ADDED", "b"}, {"ADDED", "c"}, {"DELETED", "d"}}),
            "4 files: 3 added, 1 deleted\n");
  // An unknown word falls through to "deleted".
  EXPECT_EQ(changeWordLower("SOMETHING"), "deleted");
}

TEST(CommitReceipt, NotesFollowTheSummaryOrStandAlone) {
  const std::vector<ContentNote> notes = {{"img", 1024, ContentFault::binary},
                                          {"u16", 4, ContentFault::unicode},
                                          {"bad", 3, ContentFault::invalid_utf8},
                                          {"dos", 6, ContentFault::crlf}};
  // No changes means no summary line, and the size is shown just for the binary note.
  EXPECT_EQ(receipt({}, notes),
            "note: img is binary (1024 bytes); declare binaries with 'yot settings binary-glob'\n"
            "note: u16 is UTF-16 (Unicode); declare its encoding with 'yot settings encoding-glob'\n"
            "note: bad is not valid UTF-8; declare its encoding with 'yot settings encoding-glob'\n"
            "note: dos has CRLF line endings; declare them with 'yot settings crlf-glob'\n");
  EXPECT_EQ(receipt({{"ADDED", "img"}}, {notes[0]}),
            "img added\nnote: img is binary (1024 bytes); declare binaries with 'yot settings binary-glob'\n");
}

}  // namespace
}  // namespace yot::commit
