// The Git child session against real repositories made by git, and a
// small `git` shim for what a real git cannot be made to say.
#include <gtest/gtest.h>

#include <filesystem>

#include "foreign/git/git_fast_export.hpp"
#include "foreign/git/git_import_cli.hpp"
#include "foreign/git_harness.hpp"

namespace yot::git::git_import_cli {
namespace {

namespace gfe = git_fast_export;
using testgit::Scratch;
using testgit::sh;

// Drives ProductionGit from preflight to reaping and checks its errors, diagnostics and exit
// codes. The path is the same throughout: startExport asks git about the source and starts the
// export, a reader consumes the stdout of the pipes, and finishSession ends the child, after which
// the terminal exit code and the retained stderr can be checked. The first tests use real
// repositories built by shell commands in a scratch directory; later ones put the Shim script
// first on PATH, steer it through environment variables and read its call log. Options such as the
// default branch or refusing signatures must be set before the start.
constexpr const char* kOneCommit =
    "git init -q -b main src && cd src && echo a > a && mkdir d && echo b > d/b && "
    "git add . && git commit -qm one";

struct Session {
  ProductionGit git;
  std::string diagnostics;
  explicit Session(std::vector<std::string> env) : git(std::move(env)) {}
  // The startup diagnostics are collected only when the start fails, and flushed before returning
  // so that a test can compare them at once. The result passes through unchanged, for the error to
  // be checked next to the words.
  Result<ExportPipes> start(const std::string& source) {
    auto r = git.startExport(source);
    if (!r) {
      cli::Writer w(&diagnostics);
      git.startupDiagnostics(w);
      w.flush();
    }
    return r;
  }
};

// Reads the whole stream and ends the session; gives the events' count.
size_t drainStream(ExportPipes& pipes, ProductionGit& git, std::string& diag, bool* ok = nullptr) {
  gfe::Reader reader(*pipes.stdout, gfe::Limits{});
  size_t events = 0;
  bool good = true;
  for (;;) {
    // next() has three outcomes: an error, an empty value at the end of a complete stream, and an
    // event. Only the last is counted.
    auto e = reader.next();
    if (!e) {
      good = false;
      break;
    }
    if (!*e) break;
    ++events;
  }
  cli::Writer w(&diag);
  // The last two arguments are quiet and abort. A stream that broke is ended as an abort, since
  // nobody will read the rest and the child could block on a full pipe.
  auto fin = finishSession(pipes, w, git, false, !good);
  w.flush();
  EXPECT_TRUE(fin.has_value());
  if (ok) *ok = good;
  return events;
}

TEST(GitSession, WorkTreeStartsTheExport) {
  Scratch s;
  sh(s, kOneCommit);
  Session g(testgit::gitEnv(s.path.string()));
  auto pipes = g.start(s / "src");
  ASSERT_TRUE(pipes) << errorName(pipes.error()) << g.diagnostics;
  EXPECT_EQ(pipes->detected_default_branch, "main");
  EXPECT_EQ(pipes->commit_total, 1u);
  std::string diag;
  bool ok = false;
  // Two blobs, one commit, a reset of HEAD's branch is not written for a
  // single ref, and "done".
  EXPECT_GE(drainStream(*pipes, g.git, diag, &ok), 4u);
  EXPECT_TRUE(ok);
  // The exit code is read only after drainStream has finished the session, because the child must
  // have been reaped for it to be known.
  EXPECT_EQ(pipes->terminalExitCode(), 0);
  EXPECT_EQ(g.git.reapCalls(), 1u);
  EXPECT_FALSE(g.git.running());
}

TEST(GitSession, PreflightRefusals) {
  Scratch s;
  sh(s, kOneCommit);
  sh(s,
     "git init -q --bare bare && mkdir plain && "
     "git clone -q --depth 1 file://$PWD/src shallow && "
     "git -C src config uploadpack.allowFilter true && "
     "git clone -q --filter=blob:none file://$PWD/src partial && "
     "git init -q -b main --object-format=sha256 sha && "
     "(cd sha && echo x > x && git add x && git commit -qm x) && "
     "git clone -q src detached && git -C detached checkout -q --detach HEAD && "
     "git clone -q src feature && git -C feature checkout -q -b feature/x");
  // Either error or detected is set. A bare repository can answer the work-tree question, with
  // "false", and so gets its own error, while in a plain directory git itself fails. The detached
  // clone is listed twice: naming a branch makes it acceptable, and that name is then reported as
  // the detected one.
  struct Case {
    const char* dir;
    std::optional<Error> error;
    std::optional<std::string> branch_request;
    std::optional<std::string> detected;
  } cases[] = {
      {"bare", Error::NotGitRepository, {}, {}},
      {"plain", Error::GitPreflightFailed, {}, {}},
      {"shallow", Error::ShallowRepository, {}, {}},
      {"partial", Error::PartialRepository, {}, {}},
      {"sha", Error::UnsupportedObjectFormat, {}, {}},
      {"detached", Error::DetachedHead, {}, {}},
      {"detached", std::nullopt, "trunk", "trunk"},
      {"feature", std::nullopt, {}, "feature/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    Session g(testgit::gitEnv(s.path.string()));
    g.git.setDefaultBranch(c.branch_request);
    auto pipes = g.start(s / c.dir);
    if (c.error) {
      ASSERT_FALSE(pipes);
      EXPECT_EQ(errorName(pipes.error()), errorName(*c.error));
      // A refusal must leave no child behind, as the caller gets no pipes with which to finish the
      // session.
      EXPECT_FALSE(g.git.running());
      continue;
    }
    ASSERT_TRUE(pipes) << errorName(pipes.error()) << g.diagnostics;
    EXPECT_EQ(pipes->detected_default_branch, c.detected);
    std::string diag;
    drainStream(*pipes, g.git, diag);
  }
  // Git's own words come first for a directory that is no repository.
  Session g(testgit::gitEnv(s.path.string()));
  ASSERT_FALSE(g.start(s / "plain"));
  EXPECT_NE(g.diagnostics.find("not a git repository"), std::string::npos) << g.diagnostics;
}

TEST(GitSession, PromisorValues) {
  Scratch s;
  sh(s, kOneCommit);
  struct Case {
    const char* value;
    std::optional<Error> error;
  } cases[] = {{"Yes", Error::PartialRepository},
               {"off", std::nullopt},
               // git reads an integer as a boolean; this import does not.
               {"2", Error::InvalidGitBoolean},
               // git's own fsck refuses a word it cannot read as one.
               {"maybe", Error::MissingObjects}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // git config replaces the earlier value, so each round sees only its own setting in the shared
    // source.
    sh(s, std::string("git -C src config remote.origin.promisor ") + c.value);
    Session g(testgit::gitEnv(s.path.string()));
    auto pipes = g.start(s / "src");
    if (c.error) {
      ASSERT_FALSE(pipes);
      EXPECT_EQ(errorName(pipes.error()), errorName(*c.error));
    } else {
      ASSERT_TRUE(pipes) << errorName(pipes.error());
      std::string diag;
      drainStream(*pipes, g.git, diag);
    }
  }
  EXPECT_TRUE(isGitTrue("TRUE").value());
  EXPECT_FALSE(isGitTrue("0").value());
  // Blank lines are skipped, and a tab separates key and value as well as a space does. One true
  // value among several is enough, and a key without a value is an error rather than false.
  EXPECT_FALSE(containsGitTrue("remote.a.promisor false\n\nremote.b.promisor\tno\n").value());
  EXPECT_TRUE(containsGitTrue("remote.a.promisor off\nremote.b.promisor on\n").value());
  EXPECT_FALSE(containsGitTrue("remote.a.promisor").has_value());
}

TEST(GitSession, CallersGitDirDoesNotRedirectTheQuestions) {
  Scratch s;
  sh(s, kOneCommit);
  sh(s, "git init -q -b other elsewhere && cd elsewhere && echo z > z && git add z && git commit -qm z");
  auto env = testgit::gitEnv(s.path.string());
  // Each of these would make git answer for the repository in elsewhere if it reached the child,
  // even though the source is given as src.
  for (const char* v : {"GIT_DIR=", "GIT_WORK_TREE=", "GIT_INDEX_FILE=", "GIT_OBJECT_DIRECTORY=", "GIT_COMMON_DIR="})
    env.push_back(std::string(v) + (s / "elsewhere/.git"));
  env.emplace_back("GIT_NAMESPACE=x");
  Session g(env);
  auto child_env = g.git.childEnvironment();
  for (const auto& e : child_env) EXPECT_FALSE(e.starts_with("GIT_DIR=") || e.starts_with("GIT_NAMESPACE=")) << e;
  EXPECT_NE(std::find(child_env.begin(), child_env.end(), "GIT_TERMINAL_PROMPT=0"), child_env.end());
  EXPECT_NE(std::find(child_env.begin(), child_env.end(), "GIT_NO_LAZY_FETCH=1"), child_env.end());
  auto pipes = g.start(s / "src");
  ASSERT_TRUE(pipes) << errorName(pipes.error()) << g.diagnostics;
  // elsewhere was created on the branch "other", so "main" shows that the questions were answered
  // by src.
  EXPECT_EQ(pipes->detected_default_branch, "main");
  std::string diag;
  drainStream(*pipes, g.git, diag);
}

TEST(GitSession, AnalysedKNeedsTwoPaths) {
  // The list is NUL-separated, so the length is passed explicitly; a plain literal would end at
  // the first NUL.
  EXPECT_EQ(analyzeSubmanifestK(std::string_view("a\0", 2)), std::nullopt);
  // A repeated path and an empty entry do not count: these five bytes hold "a", "a" and an empty
  // name, which is one distinct path.
  EXPECT_EQ(analyzeSubmanifestK(std::string_view("a\0a\0\0", 5)), std::nullopt);
  std::string many;
  // Makes 400 distinct files spread evenly over 20 directories. The result is held only to the
  // range 1 to 12, not to an exact value.
  for (int i = 0; i < 400; ++i) many += "dir" + std::to_string(i % 20) + "/file" + std::to_string(i) + '\0';
  auto k = analyzeSubmanifestK(many);
  ASSERT_TRUE(k);
  EXPECT_GE(*k, 1);
  EXPECT_LE(*k, 12);
}

// ---- the shim -----------------------------------------------------------------

// A `git` first on PATH that logs every call, answers --version with
// SHIM_VERSION, plays SHIM_EXPORT for fast-export and hands everything
// else to the real git (without --no-lazy-fetch, which the system's git may
// not know).
struct Shim {
  Scratch& s;
  std::string dir, log;
  explicit Shim(Scratch& sc) : s(sc), dir(sc / "shim"), log(sc / "shim.log") {
    std::filesystem::create_directory(dir);
    // The real git is looked up on the PATH of the test process, which does not have the shim in
    // front. Its path is written into the script, so the final exec cannot find the shim again and
    // loop.
    auto real = io::findOnPath("git", std::getenv("PATH") ? std::optional<std::string_view>(std::getenv("PATH"))
                                                         : std::nullopt);
    // The order inside the script matters. The call is logged first, so version questions and
    // floods appear in the log too; the flood and export cases exit before the hand-over to the
    // real git. The flood writes 9000 bytes to the chosen descriptor when its text occurs anywhere
    // in the arguments. "hang" uses exec, so the process that gets cancelled is the sleep itself
    // and not a shell waiting for it.
    testgit::writeFile(dir + "/git", "#!/bin/bash\n"
                                     "printf '%s\\n' \"$*\" >> \"$SHIM_LOG\"\n"
                                     "if [ \"$1\" = --version ]; then printf '%s\\n' \"$SHIM_VERSION\"; exit 0; fi\n"
                                     "if [ -n \"$SHIM_FLOOD\" ] && [[ \"$*\" == *\"$SHIM_FLOOD\"* ]]; then\n"
                                     "  head -c 9000 /dev/zero | tr '\\0' e >&\"$SHIM_FLOOD_FD\"; exit 0; fi\n"
                                     "for a in \"$@\"; do [ \"$a\" = fast-export ] && case \"$SHIM_EXPORT\" in\n"
                                     "  noisy) for i in $(seq 1 500); do printf '%09d\\n' $i; done >&2;\n"
                                     "         printf 'feature done\\ndone\\n'; exit 0;;\n"
                                     "  controls) printf 'ref \\033[31mred\\r\\177\\tend\\n' >&2;\n"
                                     "         printf 'feature done\\ndone\\n'; exit 0;;\n"
                                     "  early) printf 'feature done\\n'; echo 'fatal: gone' >&2; exit 3;;\n"
                                     "  hang) printf 'feature done\\n'; exec sleep 100;;\n"
                                     "  *) printf 'feature done\\ndone\\n'; exit 0;;\n"
                                     "esac; done\n"
                                     "args=(); for a in \"$@\"; do [ \"$a\" = --no-lazy-fetch ] || args+=(\"$a\"); done\n"
                                     "exec " + real.value() + " \"${args[@]}\"\n");
    // Without the execute permission the script could not be run as git.
    std::filesystem::permissions(dir + "/git", std::filesystem::perms::owner_all);
  }
  // The settings travel as environment variables, so they work only as long as the session passes
  // names it does not know on to its children.
  std::vector<std::string> env(const std::string& version, const std::string& exp = "ok",
                               const std::string& flood = "", int flood_fd = 2) const {
    auto e = testgit::gitEnv(s.path.string(), dir);
    e.push_back("SHIM_FLOOD=" + flood);
    e.push_back("SHIM_FLOOD_FD=" + std::to_string(flood_fd));
    e.push_back("SHIM_LOG=" + log);
    e.push_back("SHIM_VERSION=" + version);
    e.push_back("SHIM_EXPORT=" + exp);
    return e;
  }
  // Reading also removes the log, so each call returns only what was run since the previous one. A
  // table test must therefore call it once per case, or the next case would see old lines.
  std::string calls() const {
    std::ifstream f(log);
    std::stringstream ss;
    ss << f.rdbuf();
    std::filesystem::remove(log);
    return ss.str();
  }
};

// The words of the logged fast-export call after "fast-export".
std::string exportLine(const std::string& calls) {
  auto at = calls.find("fast-export");
  if (at == std::string::npos) return "(none)";
  return calls.substr(at, calls.find('\n', at) - at);
}

TEST(GitSession, VersionTable) {
  Scratch s;
  sh(s, kOneCommit);
  Shim shim(s);
  const std::string strip = "fast-export --all --show-original-ids --mark-tags --signed-tags=strip --reencode=yes "
                            "--use-done-feature";
  const std::string strip_new = "fast-export --all --show-original-ids --mark-tags --signed-commits=strip "
                                "--signed-tags=strip --reencode=yes --use-done-feature";
  const std::string abort_new = "fast-export --all --show-original-ids --mark-tags --signed-commits=abort "
                                "--signed-tags=abort --reencode=yes --use-done-feature";
  // The rows sit on both sides of the limits: 2.39 as the minimum, and 2.50 for --signed-commits
  // and therefore for refusing signatures. Between 2.39.5 and 2.49.0 the preflight also starts to
  // pass --no-lazy-fetch. Version text that gives no minor number, or is not git's usual form, is
  // treated like a new git instead of being refused.
  struct Case {
    const char* version;
    bool refuse;
    std::optional<Error> error;
    std::string note;        // the ring's text on refusal
    bool no_lazy_fetch;      // the preflight passes --no-lazy-fetch
    std::string export_line;
  } cases[] = {
      {"git version 2.38.1", false, Error::GitTooOld, "yot import-git needs git >= 2.39; found: git version 2.38.1\n",
       false, "(none)"},
      {"git version 2.39.5", false, {}, "", false, strip},
      {"git version 2.39.5", true, Error::GitTooOld,
       "yot import-git --refuse-signed needs git >= 2.50 (for fast-export --signed-commits); found: git version "
       "2.39.5\n",
       false, "(none)"},
      {"git version 2.49.0", false, {}, "", true, strip},
      {"git version 2.49.0", true, Error::GitTooOld,
       "yot import-git --refuse-signed needs git >= 2.50 (for fast-export --signed-commits); found: git version "
       "2.49.0\n",
       false, "(none)"},
      {"git version 2.50.0", false, {}, "", true, strip_new},
      {"git version 2.50.0", true, {}, "", true, abort_new},
      {"git version 3.0", true, {}, "", true, abort_new},
      {"git version 2", false, {}, "", true, strip_new},
      {"some other git 1.0", true, {}, "", true, abort_new},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.refuse ? " --refuse-signed" : ""));
    Session g(shim.env(c.version));
    g.git.setRefuseSigned(c.refuse);
    auto pipes = g.start(s / "src");
    if (c.error) {
      const std::string calls = shim.calls();
      ASSERT_FALSE(pipes);
      EXPECT_EQ(errorName(pipes.error()), errorName(*c.error));
      EXPECT_EQ(g.diagnostics, c.note);
      // The version is the first question, and a refusal ends there: no command has touched the
      // repository yet.
      EXPECT_EQ(calls, "--version\n");
      continue;
    }
    ASSERT_TRUE(pipes) << errorName(pipes.error()) << g.diagnostics;
    std::string diag;
    // Drained before the log is read. The shim logs a call before it prints anything, so once the
    // stream has ended the export line is certain to be there.
    drainStream(*pipes, g.git, diag);
    const std::string calls = shim.calls();
    EXPECT_EQ(calls.find("--no-lazy-fetch rev-parse --is-inside-work-tree") != std::string::npos, c.no_lazy_fetch)
        << calls;
    // The export itself never carries --no-lazy-fetch.
    EXPECT_EQ(exportLine(calls), c.export_line);
    EXPECT_NE(calls.find("-C " + (s / "src") + " fast-export"), std::string::npos) << calls;
  }
}

TEST(GitSession, PreflightOutputOverTheLimit) {
  Scratch s;
  sh(s, kOneCommit);
  Shim shim(s);
  // The flood of 9000 bytes is over the limit of 8192, once on stderr and twice on stdout, so both
  // streams are covered. The fsck row keeps that check's own error, MissingObjects, but its
  // message names the limit like the others.
  struct Case {
    const char* command;
    int fd;
    Error error;
    const char* label;
  } cases[] = {{"rev-parse HEAD", 2, Error::PreflightOutputTooLarge, "rev-parse HEAD"},
               {"rev-parse --show-object-format", 1, Error::PreflightOutputTooLarge, "rev-parse --show-object-format"},
               {"fsck", 1, Error::MissingObjects, "fsck --connectivity-only"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Session g(shim.env("git version 2.50.0", "ok", c.command, c.fd));
    auto pipes = g.start(s / "src");
    ASSERT_FALSE(pipes);
    EXPECT_EQ(errorName(pipes.error()), errorName(c.error));
    EXPECT_EQ(g.diagnostics, std::string("import-git: preflight check 'git ") + c.label +
                                 "' produced more than 8192 bytes of output\n");
    shim.calls();
  }
}

TEST(GitSession, RetainedStderrShowsTheNewest3840Bytes) {
  Scratch s;
  sh(s, kOneCommit);
  Shim shim(s);
  Session g(shim.env("git version 2.50.0", "noisy"));
  auto pipes = g.start(s / "src");
  ASSERT_TRUE(pipes);
  std::string diag;
  drainStream(*pipes, g.git, diag);
  // All 500 lines of ten bytes are read even though only the tail is kept; a reader that stopped
  // at its capacity would leave the exporter blocked on a full pipe.
  EXPECT_EQ(g.git.stderrBytesDrained(), 5000u);
  // Quiet and successful: nothing shown at the end...
  std::string shown;
  {
    cli::Writer w(&shown);
    g.git.writeRetainedDiagnostics(w);
  }
  ASSERT_EQ(shown.size(), 3840u);
  EXPECT_TRUE(shown.starts_with("000000117\n")) << shown.substr(0, 20);
  EXPECT_TRUE(shown.ends_with("000000500\n"));
  // ... while an ordinary run shows the same tail.
  EXPECT_EQ(diag, shown);
}

TEST(GitSession, RetainedStderrIsShownWithoutControlBytes) {
  Scratch s;
  sh(s, kOneCommit);
  Shim shim(s);
  Session g(shim.env("git version 2.50.0", "controls"));
  auto pipes = g.start(s / "src");
  ASSERT_TRUE(pipes);
  std::string diag;
  drainStream(*pipes, g.git, diag);
  // Escape, carriage return and delete are shown as \x and two hex digits, so git's output cannot
  // steer a terminal. Tab and newline pass as they are.
  EXPECT_EQ(diag, "ref \\x1b[31mred\\x0d\\x7f\tend\n");
}

TEST(GitSession, ExporterThatEndsEarly) {
  Scratch s;
  sh(s, kOneCommit);
  Shim shim(s);
  Session g(shim.env("git version 2.50.0", "early"));
  auto pipes = g.start(s / "src");
  ASSERT_TRUE(pipes);
  gfe::Reader reader(*pipes->stdout, gfe::Limits{});
  // The very first call already fails: "feature done" produces no event of its own but makes the
  // missing "done" an error when the stream ends.
  auto e = reader.next();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), gfe::Error::MissingDone);
  EXPECT_TRUE(g.git.stdoutReachedEof());
  std::string diag;
  cli::Writer w(&diag);
  // Quiet, no abort: shown because the exporter failed.
  auto fin = finishSession(*pipes, w, g.git, true, false);
  w.flush();
  ASSERT_TRUE(fin);
  // The child's own exit code survives, because it ended by itself and was not cancelled.
  EXPECT_EQ(pipes->terminalExitCode(), 3);
  EXPECT_EQ(diag, "fatal: gone\n");
  // A second reap does nothing.
  EXPECT_TRUE(g.git.reap());
  // The count covers reaps that did some work, so the repeated call leaves it at 1.
  EXPECT_EQ(g.git.reapCalls(), 1u);
}

TEST(GitSession, ExporterKilledMidStream) {
  Scratch s;
  sh(s, kOneCommit);
  Shim shim(s);
  Session g(shim.env("git version 2.50.0", "hang"));
  auto pipes = g.start(s / "src");
  ASSERT_TRUE(pipes);
  char buf[16];
  // Reading first makes sure that the child is up and has written its opening line, so the
  // cancellation hits a running exporter and not one still starting.
  auto got = pipes->stdout->read(buf);
  ASSERT_TRUE(got);
  EXPECT_GT(*got, 0u);
  std::string diag;
  cli::Writer w(&diag);
  // The abort must end the child. Waiting for it to finish would take the 100 seconds of its
  // sleep.
  auto fin = finishSession(*pipes, w, g.git, true, true);
  w.flush();
  ASSERT_TRUE(fin);
  EXPECT_FALSE(fin->child_finished_before_cancellation);
  // A child that was cancelled has no exit code of its own to report, and reads as 1.
  EXPECT_EQ(pipes->terminalExitCode(), 1);
  EXPECT_FALSE(g.git.running());
  // The production stderr reader belongs to the drain thread.
  EXPECT_FALSE(pipes->stderr->read(buf));
}

TEST(GitSession, GitMissingFromPath) {
  Scratch s;
  sh(s, kOneCommit);
  std::filesystem::create_directory(s / "empty");
  // An empty or relative PATH entry never finds a git of the current
  // directory.
  testgit::writeFile(s / "git", "#!/bin/sh\necho planted\n");
  std::filesystem::permissions(s / "git", std::filesystem::perms::owner_all);
  // This PATH has three entries: the empty directory, an entry of zero length and ".". None of
  // them may yield a git, so the start fails before any question is asked.
  Session g({"PATH=" + (s / "empty") + "::.", "HOME=" + s.path.string()});
  auto pipes = g.start(s / "src");
  ASSERT_FALSE(pipes);
  EXPECT_EQ(errorName(pipes.error()), "FileNotFound");
}

// The same signed-commit history through the system's git and the new one.
TEST(GitSession, SignedCommitsOnBothGits) {
  Scratch s;
  sh(s, "python3 " + testgit::sourceRoot() + "/tests/tools/mkgitrepos.py repos --only history");
  const std::string src = s / "repos/history";
  auto new_git = testgit::newGitDir();
  struct Run {
    std::string path_front;
    bool refuse;
  };
  // The system git is always tried, and the newer one only where the harness finds it, so the test
  // still checks something on a machine with a single git.
  std::vector<Run> runs{{"", false}, {"", true}};
  if (new_git) {
    runs.push_back({*new_git, false});
    runs.push_back({*new_git, true});
  }
  for (const auto& r : runs) {
    SCOPED_TRACE((r.path_front.empty() ? "system git" : "new git") + std::string(r.refuse ? " refusing" : ""));
    Session g(testgit::gitEnv(s.path.string(), r.path_front));
    g.git.setRefuseSigned(r.refuse);
    auto pipes = g.start(src);
    // Expects the system git to be older than 2.50. On a machine where it is newer the refusal
    // would not come at the start, and this branch would fail.
    if (r.refuse && r.path_front.empty()) {
      ASSERT_FALSE(pipes);
      EXPECT_EQ(errorName(pipes.error()), "GitTooOld");
      EXPECT_TRUE(g.diagnostics.starts_with(
          "yot import-git --refuse-signed needs git >= 2.50 (for fast-export --signed-commits); found: git version "))
          << g.diagnostics;
      continue;
    }
    ASSERT_TRUE(pipes) << errorName(pipes.error()) << g.diagnostics;
    gfe::Reader reader(*pipes->stdout, gfe::Limits{});
    size_t commits = 0;
    bool good = true;
    for (;;) {
      auto e = reader.next();
      if (!e) {
        good = false;
        break;
      }
      if (!*e) break;
      if (auto* c = std::get_if<gfe::Commit>(&(*e)->value)) {
        ++commits;
        // With signatures stripped, no armored block may end up in the commit message.
        EXPECT_EQ(c->message.find("-----BEGIN"), std::string::npos);
      }
    }
    std::string diag;
    cli::Writer w(&diag);
    ASSERT_TRUE(finishSession(*pipes, w, g.git, false, !good));
    w.flush();
    if (r.refuse) {
      // Here the refusal comes from git itself during the export: the start succeeds, then the
      // stream breaks off and the reason arrives on stderr.
      EXPECT_FALSE(good);
      EXPECT_NE(diag.find("signed"), std::string::npos) << diag;
    } else {
      EXPECT_TRUE(good) << diag;
      EXPECT_EQ(pipes->terminalExitCode(), 0) << diag;
      // Without a commit total the comparison is against 0, so a missing total fails as soon as
      // one commit has been read.
      EXPECT_EQ(commits, pipes->commit_total.value_or(0));
    }
  }
  // Skips only at the end, after the runs on the system git. A failure recorded in those still
  // makes the test fail.
  if (!new_git) GTEST_SKIP() << "no git 2.50 or later to compare with";
}

}  // namespace
}  // namespace yot::git::git_import_cli
