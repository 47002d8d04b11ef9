// The check-in comment: the change list, the template byte for byte, the
// strip rule, the -M file, the choice of a source and the editor run with
// fake editors, and what becomes of the template afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/io.hpp"
#include "commit/message.hpp"
#include "workspace/checkout_testutil.hpp"

namespace yot::commit {
namespace {

using testutil::ScratchDir;

// Sets mode directly and leaves perm and old_name unset, so two cards can differ in mode alone.
artifact::FCard card(std::string_view name, std::optional<std::string_view> hash,
                     artifact::FileMode mode = artifact::FileMode::regular) {
  artifact::FCard c;
  c.filename = name;
  c.hash = hash;
  c.mode = mode;
  return c;
}

// One line per change in list order, so the string comparison checks the order of the changes as
// well as their words and paths.
std::string render(const std::vector<ChangeLine>& lines) {
  std::string s;
  for (const auto& l : lines) s += std::string(l.word) + " " + std::string(l.path) + "\n";
  return s;
}

// Both lists are given in path order, and cards are paired by path alone. A path in one list only
// is ADDED or DELETED; a path in both is EDITED when hash or mode differs, and otherwise yields no
// line.
TEST(ChangeLines, MergeWalkOverBothLists) {
  using M = artifact::FileMode;
  struct Case {
    const char* what;
    std::vector<artifact::FCard> before, after;
    std::string want;
  };
  // A rename is not recognised as such: b and z share hash "1", yet they come out as DELETED b and
  // ADDED z, each at its own place in the order. The prefix case pins byte order: a, then a/b,
  // then a0, because '/' (0x2f) sorts just below '0' (0x30).
  const std::vector<Case> cases = {
      {"no parent", {}, {card("a", "1"), card("b", "2")}, "ADDED a\nADDED b\n"},
      {"all gone", {card("a", "1")}, {}, "DELETED a\n"},
      {"unchanged", {card("a", "1")}, {card("a", "1")}, ""},
      {"content", {card("a", "1")}, {card("a", "2")}, "EDITED a\n"},
      {"mode only", {card("a", "1")}, {card("a", "1", M::executable)}, "EDITED a\n"},
      {"absent hash is empty", {card("a", std::nullopt)}, {card("a", "")}, ""},
      {"rename in path order",
       {card("b", "1"), card("m", "2")},
       {card("m", "2"), card("z", "1")},
       "DELETED b\nADDED z\n"},
      {"proper prefix sorts first",
       {card("a", "1")},
       {card("a", "1"), card("a/b", "2"), card("a0", "3")},
       "ADDED a/b\nADDED a0\n"},
      {"interleaved",
       {card("a", "1"), card("c", "3"), card("e", "5")},
       {card("b", "2"), card("c", "4"), card("d", "4")},
       "DELETED a\nADDED b\nEDITED c\nADDED d\nDELETED e\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(commitChangeLines(c.before, c.after)), c.want) << c.what;
}

TEST(CommentTemplate, ByteForByte) {
  // The words are padded to the width of DELETED so that the paths line up: ADDED takes three
  // blanks, EDITED two, DELETED one. The 20-digit parent is cut to its first 12 digits.
  std::vector<ChangeLine> changes = {{"ADDED", "new.txt"}, {"DELETED", "old/file"}, {"EDITED", "x y"}};
  EXPECT_EQ(commentTemplate("trunk", "0123456789abcdef0123", changes),
            "\n"
            "# Enter a check-in comment. Lines starting with '#' are ignored;\n"
            "# an empty comment aborts the commit.\n"
            "#\n"
            "# branch: trunk\n"
            "# parent: 0123456789ab\n"
            "#\n"
            "# ADDED   new.txt\n"
            "# DELETED old/file\n"
            "# EDITED  x y\n");
  // No parent: the "#" line follows the branch line; a short parent is whole.
  EXPECT_EQ(commentTemplate("feature", "", {}),
            "\n# Enter a check-in comment. Lines starting with '#' are ignored;\n"
            "# an empty comment aborts the commit.\n#\n# branch: feature\n#\n");
  // With fewer than 12 digits there is nothing to cut, so "abc" must appear as it is, followed
  // directly by the bare "#" line.
  EXPECT_NE(commentTemplate("b", "abc", {}).find("# parent: abc\n#\n"), std::string::npos);
}

TEST(CommentTemplate, StripKeepsWhatIsNotACommentLine) {
  struct Case {
    std::string_view in, want;
  };
  // A line is dropped only when '#' is its very first byte; after that, whitespace is trimmed from
  // both ends of the whole text. So "  # indented stays" survives but loses its leading blanks to
  // the trim, while the blanks before "#y" lie inside the text and stay. The same trim takes the
  // final "\r\n" and leaves the inner "\r" alone.
  const Case cases[] = {
      {"", ""},
      {"\n# only\n#\n\n  \n", ""},
      {"Fix it\n# ADDED   a\n", "Fix it"},
      {"\n\nsubject\n\nbody line\n#c\n\n", "subject\n\nbody line"},
      {"  # indented stays\n", "# indented stays"},
      {"x\n  #y\n", "x\n  #y"},
      {"cr\r inside\r\n", "cr\r inside"},
      {"no newline at end", "no newline at end"},
      {"#a\nb\n#c\nd", "b\nd"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripCommentTemplate(c.in), c.want) << c.in;
  // An untouched template has to strip to nothing, since that is how an editor run in which the
  // user wrote nothing is recognised as an empty message.
  EXPECT_TRUE(stripCommentTemplate(commentTemplate("trunk", "abc", {})).empty());
}

TEST(MessageFile, ReadsUpToOneMebibyte) {
  ScratchDir d;
  // The limit is inclusive: a file of exactly kMessageFileLimit bytes is read whole, and one byte
  // more is refused rather than cut short.
  d.put("exact", std::string(kMessageFileLimit, 'm'));
  d.put("over", std::string(kMessageFileLimit + 1, 'm'));
  auto exact = readMessageFile(d.path() + "/exact");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), kMessageFileLimit);
  EXPECT_FALSE(readMessageFile(d.path() + "/over"));
  EXPECT_FALSE(readMessageFile(d.path() + "/missing"));
  EXPECT_FALSE(readMessageFile(d.path()));  // a directory
}

// Members are initialised in declaration order, so the strings must stay above the writers that
// take their addresses, and the writers above streams. The constructor replaces the environment
// with a fixed one, which keeps a VISUAL or EDITOR of the person running the tests from deciding a
// result.
struct Env {
  cli::Ambient amb;
  std::string out_s, err_s;
  cli::Writer out{&out_s}, err{&err_s};
  cli::Streams streams{out, err};
  cli::Arena arena;
  Env() { amb.environ = {"PATH=/usr/bin:/bin", "HOME=/nonexistent-home"}; }
  // Flushes first, because text may still sit in the writer. The string is not cleared, so later
  // calls return earlier messages too unless the test empties err_s itself.
  std::string errText() {
    err.flush();
    return err_s;
  }
};

TEST(CommentSource, GivenTextsAndRefusals) {
  ScratchDir d;
  Env e;
  // -m wins; the -M file is not read (it does not exist).
  auto m = chooseCommentSource(e.arena, e.err, e.amb, "  msg \n", d.path() + "/missing", "vi",
                               false, d.fd());
  EXPECT_EQ(m.kind, CommentSource::Kind::given);
  // The text is handed on exactly as given, outer blanks and newline included; choosing a source
  // does not trim it.
  EXPECT_EQ(m.text, "  msg \n");
  d.put("msg", "from file\n");
  auto f = chooseCommentSource(e.arena, e.err, e.amb, std::nullopt, d.path() + "/msg", std::nullopt,
                               false, d.fd());
  EXPECT_EQ(f.kind, CommentSource::Kind::given);
  EXPECT_EQ(f.text, "from file\n");
  EXPECT_EQ(e.errText(), "");

  auto missing = chooseCommentSource(e.arena, e.err, e.amb, std::nullopt, "/nonexistent/m",
                                     std::nullopt, false, d.fd());
  EXPECT_EQ(missing.kind, CommentSource::Kind::refused);
  EXPECT_EQ(missing.exit, cli::Exit::failure);
  EXPECT_EQ(e.errText(), "yot commit: cannot read the message file '/nonexistent/m'\n");

  // The preceding errText() has flushed the writer, so emptying the string is enough to start
  // afresh.
  e.err_s.clear();
  d.put("blank", " \t\r\n\n");
  // Blank text is refused from either source, even with the flag set that lets a run without any
  // message pass in the next test. Each of the two rounds adds one identical line to the error
  // text.
  for (auto [msg, file] : {std::pair<std::optional<std::string_view>, std::optional<std::string>>{
                               " \t\n", std::nullopt},
                           {std::nullopt, d.path() + "/blank"}}) {
    auto b = chooseCommentSource(e.arena, e.err, e.amb, msg, file, std::nullopt, true, d.fd());
    EXPECT_EQ(b.kind, CommentSource::Kind::refused);
    EXPECT_EQ(b.exit, cli::Exit::failure);
  }
  EXPECT_EQ(e.errText(),
            "yot commit: aborting \xe2\x80\x94 empty check-in message\n"
            "yot commit: aborting \xe2\x80\x94 empty check-in message\n");
}

TEST(CommentSource, EditorOrUsageError) {
  ScratchDir d;
  Env e;
  // With that flag set and no text or editor given, the answer is none: no error and nothing to
  // compose.
  auto dry = chooseCommentSource(e.arena, e.err, e.amb, std::nullopt, std::nullopt, std::nullopt,
                                 true, d.fd());
  EXPECT_EQ(dry.kind, CommentSource::Kind::none);
  // An editor named by the caller is enough by itself, terminal or not, so this check can stand
  // before the skip below.
  auto ed = chooseCommentSource(e.arena, e.err, e.amb, std::nullopt, std::nullopt, "vi", false,
                                d.fd());
  EXPECT_EQ(ed.kind, CommentSource::Kind::editor);
  EXPECT_EQ(e.errText(), "");
  // The usage error below arises only off a terminal. The skip comes this late so that the checks
  // above still run everywhere.
  if (io::isTerminal(0) && io::isTerminal(2)) GTEST_SKIP() << "run from a terminal";
  // EDITOR in the environment does not count off a terminal.
  e.amb.environ.push_back("EDITOR=vi");
  auto none = chooseCommentSource(e.arena, e.err, e.amb, std::nullopt, std::nullopt, std::nullopt,
                                  false, d.fd());
  EXPECT_EQ(none.kind, CommentSource::Kind::refused);
  EXPECT_EQ(none.exit, cli::Exit::usage);
  EXPECT_EQ(e.errText(),
            "yot commit: a check-in message is required\n"
            "  give one with -m <message>,\n"
            "  run from a terminal to compose it in $EDITOR,\n"
            "  or set an editor: yot settings editor <command>\n"
            "try 'yot commit --help'\n");
}

// A checkout root whose path holds the characters a shell would act on.
struct EditorFixture {
  // The order of the members matters: root_path is built from scratch, and root is closed before
  // scratch is destroyed, as destruction runs in reverse.
  ScratchDir scratch;
  std::string root_path = scratch.path() + "/it's a \"dir\" $HOME `x`";
  io::Fd root;
  Env e;
  std::vector<ChangeLine> changes = {{"EDITED", "src/a.c"}};
  // ASSERT macros return from the function and cannot be used in a constructor, so the open is
  // checked with EXPECT and the descriptor is moved only when there is one.
  EditorFixture() {
    EXPECT_TRUE(io::mkdirAt(io::cwd, root_path, 0755));
    auto fd = io::openAt(io::cwd, root_path, io::read_only | io::directory);
    EXPECT_TRUE(fd);
    if (fd) root = std::move(*fd);
    // The store of the checkout, owned by the user running the test.
    EXPECT_TRUE(io::atomicReplace(root.get(), ".yot", "store", 0600));
  }
  // Without an editor argument the command must come from cfg or the environment in e. Repeated
  // runs on one fixture share the root, and so the same template file, and their messages pile up
  // in e.
  std::optional<std::string_view> run(std::optional<std::string_view> editor,
                                      const logstore::Config* cfg = nullptr) {
    return composeMessageInEditor(e.arena, root.get(), root_path, e.err, e.amb, cfg, editor,
                                  "trunk", "0123456789abcdef", changes);
  }
  // A file that cannot be read gives a marker string, so a failed comparison shows the absence
  // instead of ending the test.
  std::string file(const std::string& name) {
    auto s = io::readFileAt(root.get(), name);
    return s ? *s : std::string("<absent>");
  }
};

TEST(EditorRun, TemplateGoesInAndTheCommentComesBack) {
  EditorFixture f;
  f.e.amb.environ.push_back("YOT_PASSWORD=secret");
  f.e.amb.environ.push_back("MARK=here");
  // The editor runs in the root (its copy lands there), is handed the
  // template's absolute path as one word, and sees no YOT_PASSWORD.
  auto got = f.run("cp \"$1\" seen; env > envdump; printf 'Fix the parser\\n\\n# note\\nbody\\n' >>");
  ASSERT_TRUE(got) << f.e.errText();
  // The command ends in ">>" and the template's path is appended to it, so printf writes after the
  // template's own lines. Stripping removes those and "# note", and the blank line between subject
  // and body remains.
  EXPECT_EQ(*got, "Fix the parser\n\nbody");
  // The copy was made before printf ran, so it shows the template as the editor first received it.
  EXPECT_EQ(f.file("seen"), commentTemplate("trunk", "0123456789abcdef", f.changes));
  std::string env = f.file("envdump");
  EXPECT_NE(env.find("MARK=here\n"), std::string::npos);
  EXPECT_EQ(env.find("YOT_PASSWORD"), std::string::npos);
  EXPECT_EQ(f.e.errText(), "");
}

// Each candidate ends in ">" and overwrites the template with its own name, so the returned
// comment tells which one ran. The sources are taken away one at a time, in order of precedence:
// argument, stored setting, VISUAL, EDITOR, then none.
TEST(EditorRun, ChoiceOfTheEditorCommand) {
  EditorFixture f;
  logstore::Config cfg;
  cfg.editor = "printf 'from setting\\n' >";
  f.e.amb.environ.push_back("VISUAL=printf 'from visual\\n' >");
  f.e.amb.environ.push_back("EDITOR=printf 'from editor\\n' >");
  EXPECT_EQ(f.run("printf 'from override\\n' >", &cfg).value_or("-"), "from override");
  EXPECT_EQ(f.run(std::nullopt, &cfg).value_or("-"), "from setting");
  cfg.editor.clear();  // an empty stored value counts as unset
  EXPECT_EQ(f.run(std::nullopt, &cfg).value_or("-"), "from visual");
  f.e.amb.environ = {"PATH=/usr/bin:/bin", "EDITOR=printf 'from editor\\n' >"};
  EXPECT_EQ(f.run(std::nullopt).value_or("-"), "from editor");
  f.e.amb.environ = {"PATH=/usr/bin:/bin"};
  EXPECT_FALSE(f.run(std::nullopt));
  EXPECT_EQ(f.e.errText(),
            "yot commit: no editor: set $VISUAL or $EDITOR, 'yot settings editor PROG', pass "
            "--editor PROG, or give the comment with -m\n");
}

TEST(EditorRun, FailuresKeepTheTemplate) {
  struct Case {
    const char* editor;
    const char* err;
  };
  // The path is appended to each command, so the semicolon after "exit 3" and "kill -9 $$" keeps
  // it from becoming an argument of theirs. The kill ends the shell by a signal, which leaves no
  // exit status to report. "true" ignores the path and leaves the template as it was. 1048577 is
  // one byte over the limit, and the fifo has no writer, so an ordinary blocking open for reading
  // would hang.
  const Case cases[] = {
      {"exit 3;", "yot commit: the editor exited with status 3; comment kept in .yot-ci-comment\n"},
      {"kill -9 $$;", "yot commit: the editor did not exit normally; comment kept in .yot-ci-comment\n"},
      {"true", "yot commit: aborting \xe2\x80\x94 empty check-in message (template kept in "
               ".yot-ci-comment)\n"},
      {"printf '# only\\n\\n  \\n' >",
       "yot commit: aborting \xe2\x80\x94 empty check-in message (template kept in "
       ".yot-ci-comment)\n"},
      {"head -c 1048577 /dev/zero | tr '\\0' x >",
       "yot commit: cannot read .yot-ci-comment back\n"},
      {"rm -f \"$1\"; mkfifo \"$1\"; true", "yot commit: cannot read .yot-ci-comment back\n"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, as both the error text and the kept file would otherwise
    // carry over into the next.
    EditorFixture f;
    EXPECT_FALSE(f.run(c.editor)) << c.editor;
    EXPECT_EQ(f.e.errText(), c.err) << c.editor;
    // Whatever the editor left under that name must still be there, even the fifo.
    EXPECT_TRUE(io::statAt(f.root.get(), ".yot-ci-comment", false)) << c.editor;
  }
  // Exactly the limit is read back.
  EditorFixture f;
  auto got = f.run("head -c 1048576 /dev/zero | tr '\\0' x >");
  ASSERT_TRUE(got) << f.e.errText();
  EXPECT_EQ(got->size(), kMessageFileLimit);
}

TEST(EditorRun, TemplateThatCannotBeWritten) {
  EditorFixture f;
  // A directory of that name blocks the write even for root, whom permission bits would not stop.
  ASSERT_TRUE(io::mkdirAt(f.root.get(), ".yot-ci-comment", 0755));
  EXPECT_FALSE(f.run("true"));
  EXPECT_EQ(f.e.errText(), "yot commit: cannot write .yot-ci-comment\n");
}

TEST(EditorRun, RepositoryEditorOfAStoreOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the store away";
  EditorFixture f;
  logstore::Config cfg;
  cfg.editor = "printf 'ran\\n' >";
  // Run before the chown as the control: the same setting is accepted while the store belongs to
  // the user running the test.
  EXPECT_EQ(f.run(std::nullopt, &cfg).value_or("-"), "ran");
  // Only the store file changes hands, not the checkout root, so the refusal below depends on the
  // owner of .yot.
  ASSERT_EQ(::chown((f.root_path + "/.yot").c_str(), 54321, 54321), 0);
  EXPECT_FALSE(f.run(std::nullopt, &cfg));
  EXPECT_EQ(f.e.errText(),
            "yot commit: not running the editor configured in a repository owned by another user "
            "(54321); set it in your global settings\n");
  // An editor named by the user still runs.
  EXPECT_EQ(f.run("printf 'mine\\n' >", &cfg).value_or("-"), "mine");
}

TEST(SettleCommentFile, DeletedAfterSuccessKeptAfterFailure) {
  ScratchDir d;
  Env e;
  d.put(".yot-ci-comment", "msg\n");
  settleCommentFile(d.fd(), cli::Exit::failure, e.streams);
  EXPECT_EQ(d.get(".yot-ci-comment"), "msg\n");
  EXPECT_EQ(e.errText(),
            "yot commit: your comment is kept in .yot-ci-comment; pass -M .yot-ci-comment to reuse "
            "it\n");
  // The error text accumulates, so an unchanged copy at the end proves that neither of the two
  // successful calls printed a message.
  const std::string said = e.errText();
  settleCommentFile(d.fd(), cli::Exit::ok, e.streams);
  EXPECT_FALSE(d.exists(".yot-ci-comment"));
  settleCommentFile(d.fd(), cli::Exit::ok, e.streams);  // already gone: nothing said
  EXPECT_EQ(e.errText(), said);
}

}  // namespace
}  // namespace yot::commit
