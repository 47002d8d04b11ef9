// One export-git run: the Git checks, the prior state, the plan, the
// fast-import stream (written to git as each check-in is translated), the
// marks read back, the state and then every ref in one transaction.
//
// No ref a user can see moves before the state that vouches for it is
// durable: commit lines name a private ref, and the branch refs, HEAD's
// branch and the removal of the private ref go to git in one
// all-or-nothing `update-ref --stdin`. A run killed at any moment leaves
// either the old refs (which the old state, or the new one, recognises) or
// the new ones.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foreign/git/git_fast_import.hpp"
#include "model/repository.hpp"

namespace yot::git::git_export_cli {

enum class Error : uint8_t {
  GitMissing,
  DestNotARepository,
  ForeignRefMoved,
  TranslationFailed,
  FastImportFailed,
  MarksMalformed,
  MarkUnresolved,
  RefFinalizeFailed,
  StatePublishFailed,
  OutOfMemory,
};
std::string_view errorName(Error e);

// Why a git command could not be run.
enum class OpError : uint8_t { GitMissing, CommandFailed };

// A running fast-import: the stream goes in through `write`; `finish`
// closes its input, waits, and gives its exit code with the tail of its
// standard error.
class FastImport : public git_fast_import::Out {
 public:
  virtual std::expected<int, OpError> finish(std::string& stderr_tail) = 0;
};

// How git is run. Every command runs in DEST (`git -C DEST ...`, except
// init, which names it).
class GitOps {
 public:
  virtual ~GitOps() = default;
  // Runs git with `args`; its standard output is appended to `out`, at
  // most 1 MiB of it. `input`, when given, is its standard input.
  virtual std::expected<int, OpError> run(const std::vector<std::string>& args, std::string& out,
                                          std::string_view input = {}) = 0;
  // Starts `git -C DEST fast-import --done --quiet --export-marks=MARKS`.
  virtual std::expected<std::unique_ptr<FastImport>, OpError> startFastImport() = 0;
};

// The git of PATH, with an environment that cannot point it at another
// repository.
class ProductionGit final : public GitOps {
 public:
  // `git` is the program's path (none: every run is GitMissing); `dest_abs`
  // the destination's absolute path; `dest_dir` its open directory.
  ProductionGit(std::optional<std::string> git, std::vector<std::string> env, std::string dest_abs, int dest_dir)
      : git_(std::move(git)), env_(std::move(env)), dest_abs_(std::move(dest_abs)), dest_dir_(dest_dir) {}
  std::expected<int, OpError> run(const std::vector<std::string>& args, std::string& out,
                                  std::string_view input = {}) override;
  std::expected<std::unique_ptr<FastImport>, OpError> startFastImport() override;
  const std::string& destAbs() const { return dest_abs_; }

 private:
  std::optional<std::string> git_;
  std::vector<std::string> env_;
  std::string dest_abs_;
  int dest_dir_;
};

// Git operations whose first command was started before the session asked
// for it, on a thread of its own, so that git's start overlaps the caller's
// own work (opening the source). The session's first run with those
// arguments takes that result; every other command goes to the operations
// attached later, and only once the early one has ended, so commands still
// run one after another.
class EarlyStart final : public GitOps {
 public:
  // Starts `early` running `args` (or, when no thread can be had, leaves it
  // to be run when it is asked for).
  EarlyStart(std::unique_ptr<GitOps> early, std::vector<std::string> args);
  ~EarlyStart() override;
  EarlyStart(const EarlyStart&) = delete;
  EarlyStart& operator=(const EarlyStart&) = delete;
  // The operations for every other command; set before the session runs.
  void attach(GitOps& ops) { ops_ = &ops; }
  std::expected<int, OpError> run(const std::vector<std::string>& args, std::string& out,
                                  std::string_view input = {}) override;
  std::expected<std::unique_ptr<FastImport>, OpError> startFastImport() override;

 private:
  void settle();

  std::unique_ptr<GitOps> early_;
  std::vector<std::string> args_;
  std::thread thread_;
  std::optional<std::expected<int, OpError>> result_;
  std::string out_;
  bool taken_ = false;
  GitOps* ops_ = nullptr;
};

// Points at which a test can stop a run. Every point passes by default.
enum class Point : uint8_t { marks_readback = 0, finalize_refs = 1, state_rewrite = 2 };
using PublishHooks = std::function<bool(Point)>;

struct Outcome {
  uint64_t commits_emitted = 0;
  bool provisional_fixture = false;
};

struct Session {
  repository::Repository* repo = nullptr;
  std::string dest_path;  // as given, for messages
  std::string dest_abs;   // as handed to git
  int dest_dir = -1;
  GitOps* ops = nullptr;
  PublishHooks hooks;
  std::string email_domain;
  bool rebuild = false;
  std::string diagnostic;

  std::expected<Outcome, Error> run();

 private:
  std::unexpected<Error> fail(Error e, std::string message) {
    diagnostic = std::move(message);
    return std::unexpected(e);
  }
  bool check(Point p) const { return !hooks || hooks(p); }
};

}  // namespace yot::git::git_export_cli
