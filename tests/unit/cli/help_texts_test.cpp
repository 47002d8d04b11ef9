// The verb help table: every verb from ui to landing has a text of the
// right shape, and a few texts are pinned byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "main/dispatch.hpp"
#include "cli/cli.hpp"

namespace {

using yot::cli::Verb;

// Both bounds are enumerator values and the loops include kLast, so coverage follows the order of
// the enum. A verb placed outside this range is not checked by the loops, and every value between
// the bounds must be a real verb with a text.
constexpr auto kFirst = static_cast<size_t>(Verb::ui);
constexpr auto kLast = static_cast<size_t>(Verb::landing);

TEST(HelpTexts, EveryVerbHasAWellFormedText) {
  for (size_t i = kFirst; i <= kLast; ++i) {
    const auto v = static_cast<Verb>(i);
    const std::string name(yot::cli::verbName(v));
    // Adds the verb's name to any failure below, since the checks in the loop don't print it
    // themselves.
    SCOPED_TRACE(name);
    const std::string_view text = yot::main::helpText(v);
    ASSERT_FALSE(text.empty());
    // The text for amend opens with its own form instead of "usage:", so NAME takes the place of
    // the verb as the last word of the head.
    const std::string head = v == Verb::amend ? "yot amend NAME" : "usage: yot " + name;
    ASSERT_TRUE(text.starts_with(head));
    // The name must be the whole verb word, not a prefix of a longer one.
    const char after = text.size() > head.size() ? text[head.size()] : '\0';
    // When the text ends right at the head, after is '\0' and this fails without indexing past the
    // view. If stat were given the text of status, starts_with would still pass, but the character
    // here would be 'u'.
    EXPECT_TRUE(after == ' ' || after == '\n');
    // Together with the next line this demands exactly one line feed at the end.
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_FALSE(text.ends_with("\n\n"));
    EXPECT_EQ(text.find('\t'), std::string_view::npos);
    EXPECT_EQ(text.find(" \n"), std::string_view::npos) << "trailing blank";
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
  }
}

// An empty view is how helpText says that it has no text. The loop above requires a text for every
// value from kFirst to kLast, so these three verbs must stay outside that range.
TEST(HelpTexts, NoTextForVersionHelpUnknown) {
  EXPECT_TRUE(yot::main::helpText(Verb::version).empty());
  EXPECT_TRUE(yot::main::helpText(Verb::help).empty());
  EXPECT_TRUE(yot::main::helpText(Verb::unknown).empty());
}

// Starting j at i + 1 compares each pair once and never a text with itself. It catches a table
// entry that was copied for a second verb and not changed.
TEST(HelpTexts, TextsAreDistinct) {
  for (size_t i = kFirst; i <= kLast; ++i)
    for (size_t j = i + 1; j <= kLast; ++j)
      EXPECT_NE(yot::main::helpText(static_cast<Verb>(i)), yot::main::helpText(static_cast<Verb>(j)))
          << yot::cli::verbName(static_cast<Verb>(i)) << " " << yot::cli::verbName(static_cast<Verb>(j));
}

// Texts whose length in bytes (UTF-8) is fixed.
TEST(HelpTexts, KnownLengths) {
  struct Case {
    Verb verb;
    size_t bytes;
  };
  // size() counts bytes, not characters, so an em dash adds 3. Any edit that changes the length of
  // one of these texts needs a new number here; an edit that keeps the length goes unnoticed by
  // this test.
  const Case cases[] = {
      {Verb::update, 2619}, {Verb::cone, 1933},   {Verb::worktrees, 1314},
      {Verb::stash, 1836},  {Verb::bisect, 1292},
  };
  for (const auto& c : cases)
    EXPECT_EQ(yot::main::helpText(c.verb).size(), c.bytes) << yot::cli::verbName(c.verb);
}

// The comparison covers every byte between the raw string's delimiters, including blanks and line
// breaks. The text therefore starts directly after the opening parenthesis, and the closing
// delimiter stands on its own line so that the literal ends with one line feed. Nothing can be
// indented or annotated inside it without changing the expected value.
TEST(HelpTexts, InitExact) {
  EXPECT_EQ(yot::main::helpText(Verb::init), R"yot(usage: yot init [-q|--quiet] [--] [directory]

Create an empty yot repository in <directory> (default: the current
directory). Writes two files there:

  .yot            the repository — a single, self-contained content log
  .yot-checkout   the working-state record (branch trunk, no check-in yet)

The new repository has no check-ins: the default branch 'trunk' is unborn
until your first `yot commit`, which records the root check-in. Artifacts
are named with SHA3-256 by default.

If <directory> does not exist it is created.

options:
  -q, --quiet   do not print the confirmation line
  -h, --help    show this help and exit

exit status:
  0  repository created
  1  a repository already exists, or the path could not be initialized
  2  usage error (unknown option or extra argument)

aliases: new
)yot");
}

// Escapes are not processed in a raw string, so the em dashes stand here as themselves and match
// only while this file and the help table are encoded alike.
TEST(HelpTexts, UiExact) {
  EXPECT_EQ(yot::main::helpText(Verb::ui), R"yot(usage: yot ui [-h|--help] [KESTLE-ARGS...]

Open this repository in a browser: timeline with a graph, side-by-side
diffs, a file browser, annotate, branches — Fossil's 'fossil ui'.

That view is kestle's, yot's forge, in its single-repository local mode:
this verb runs 'kestle ui <checkout root> KESTLE-ARGS...' with the
terminal inherited and returns its exit status. The binary is $YOT_KESTLE
when set, else 'kestle' on PATH. When it cannot be started the verb says
so and exits 1. The two pages people open most also render statically:

  yot diff --by            side-by-side HTML for any diff, opened in the
                           browser from a terminal
  yot timeline -F html     the timeline as a page on stdout

options:
  -h, --help    show this help and exit (anything else passes through)

exit status:
  0  kestle exited 0 (or help shown)
  1  kestle could not be started, its exit status otherwise, or this is
     not a yot repository
  2  usage error
)yot");
}

// The columns under actions and options are aligned with blanks. Turning them into tabs would
// break this comparison, and doing the same in the help table would also fail the tab check in
// EveryVerbHasAWellFormedText.
TEST(HelpTexts, CheckpointExact) {
  EXPECT_EQ(yot::main::helpText(Verb::checkpoint), R"yot(usage: yot checkpoint [show | build [CHECKIN] | verify | drop] [-h|--help]

Manage this checkout's rebuild checkpoint: a LOCAL, disposable accelerator
that lets a from-scratch derivation skip re-parsing the log's permanently
flat prefix. It is a sidecar file only — building one never writes the
repository, it is never synced and never history; deleting it changes no
answer, and --no-cache bypasses it entirely. The first full derivation
plants one automatically at no extra cost, and the ordinary open path
keeps it advanced as history grows; an explicit build only re-anchors it.

actions:
  show     print the stored claim and whether it still validates (default)
  build    build or rebuild the checkpoint, anchored at CHECKIN (a full
           artifact ID) or at the newest check-in in the repository
  verify   re-derive everything the checkpoint claims from real history
           and compare, byte for byte; nothing is trusted, nothing changes
  drop     delete the checkpoint (a missing one is success)

options:
  -h, --help      show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot");
}

// The text promises a single level of undo and exit status 1 when nothing is left to undo. A
// change to either in the command has to be made in the help table and in this literal together.
TEST(HelpTexts, UndoExact) {
  EXPECT_EQ(yot::main::helpText(Verb::undo), R"yot(usage: yot undo [-n|--dry-run] [-h|--help]

Undo the last working-file change made by 'yot update' or 'yot revert',
restoring every affected file and the checkout record to their state before
that change. Single level: only the most recent change can be undone; a second
'yot undo' in a row has nothing left to undo.

Use 'yot redo' to reapply a change you just undid. A new update or revert
clears the redo slot.

options:
  -n, --dry-run name the files (and the checkout record) a undo would
                restore; change nothing
  -h, --help    show this help and exit

exit status:
  0  the change was undone
  1  nothing to undo, the journal is damaged, or this is not a yot repository
  2  usage error (an unknown option or an unexpected argument)
)yot");
}

// The non-ASCII punctuation is UTF-8: the em dash of the exit-status block.
TEST(HelpTexts, EmDashIsUtf8) {
  // The dash is written as the bytes E2 80 94, the UTF-8 form of U+2014, so this check does not
  // depend on how the source file is encoded. The blank after \x94 matters: a hex escape runs on
  // for as long as hex digits follow.
  const std::string_view t = yot::main::helpText(Verb::worktrees);
  EXPECT_NE(t.find("action) \xE2\x80\x94 the diagnostic"), std::string_view::npos);
}

}  // namespace
