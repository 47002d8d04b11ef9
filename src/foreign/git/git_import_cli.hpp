// The Git side of import-git: the child session that questions the source
// repository through short `git` commands (the preflight), starts
// `git fast-export` and collects what it writes on standard error, and the
// limit diagnostic the import leaves for its failure line. The event pump
// that feeds the export stream into the import engine is in
// git_import_pump.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/io.hpp"
#include "base/io_capture.hpp"
#include "cli/vocab.hpp"
#include "foreign/git/git_fast_export.hpp"
#include "maintenance/pack.hpp"

namespace yot::git::git_import_impl {
struct FinalizedRef;
struct RefCollision;
class Importer;
}

namespace yot::git::git_import_cli {

enum class Error : uint8_t {
  // preflight
  GitTooOld,
  NotGitRepository,
  MissingHead,
  UnsupportedObjectFormat,
  ShallowRepository,
  MissingObjects,
  DetachedHead,
  InvalidHead,
  PartialRepository,
  InvalidGitBoolean,
  GitPreflightFailed,
  PreflightOutputTooLarge,
  // starting and ending the exporter
  FileNotFound,      // git is not on PATH
  AccessDenied,      // git could not be run
  MissingStderr,
  ThreadStartFailed,
  ChildAlreadyExited,
  PermissionDenied,  // the kill was refused
  ReadFailed,
  Unexpected,
  // the event pump
  ExportPayloadLimitExceeded,
  ExportFileCommandLimitExceeded,
  ExportEventLimitExceeded,
  ImporterRetainedByteLimitExceeded,
  // the import transaction
  MirrorDropNameMalformed,
  DirectorySyncFailed,
  GitExportFailed,  // git failed after (or while) writing its stream
  InvalidSubmanifestK,
  SubmanifestEmittedUnderFlatImport,
  MirrorDropSetNotApplied,
  MissingCheckout,
};

// The error's own name ("GitTooOld", ...).
std::string_view errorName(Error e);

template <typename T>
using Result = std::expected<T, Error>;

// One explanatory text for the failure line (always ending in a newline),
// at most 512 bytes.
struct LimitDiagnostic {
  static constexpr size_t kCapacity = 512;
  size_t len = 0;
  std::array<char, kCapacity> buffer{};

  std::string_view text() const { return {buffer.data(), len}; }
  void clear() { len = 0; }
  // Keeps `text` when it fits, else `fallback` (which must fit).
  void set(std::string_view text, std::string_view fallback);
  // The sentence that names two source refs with one canonical name; ref
  // names too long for the buffer are cut (at a character boundary) and
  // end in "…", so that the sentence itself always fits.
  void retain(const git_import_impl::RefCollision& collision);
};

// ---- the exporter's pipes ------------------------------------------------------

class ProductionGit;
struct ExportPipes;
using DiagnosticsFn = void (*)(const ExportPipes& pipes, cli::Writer& writer, bool enabled);

// What a started exporter hands back. `stdout` is the fast-export stream;
// `stderr` is for factories without a `diagnostics` writer (the production
// one hands its standard error to a drain thread, so reading it fails).
struct ExportPipes {
  git_fast_export::Input* stdout = nullptr;
  git_fast_export::Input* stderr = nullptr;
  const uint8_t* exit_code_ref = nullptr;  // valid once the exporter is reaped
  ProductionGit* owner = nullptr;
  DiagnosticsFn diagnostics = nullptr;
  std::optional<std::string> detected_default_branch;
  std::optional<uint64_t> commit_total;
  uint8_t exit_code = 0;  // used when `exit_code_ref` is absent
  std::optional<uint8_t> analyzed_submanifest_k;

  // The exporter's terminal exit code.
  uint8_t terminalExitCode() const { return exit_code_ref ? *exit_code_ref : exit_code; }
};

// How the import starts, stops and reaps its exporter.
class ChildFactory {
 public:
  virtual ~ChildFactory() = default;
  // Runs the preflight against `source` and starts the exporter.
  virtual Result<ExportPipes> startExport(std::string_view source) = 0;
  // Kills the running exporter.
  virtual Result<void> terminate() = 0;
  // Waits until the exporter's standard error has been read to its end.
  virtual Result<void> drainStderr() = 0;
  // Waits for the exporter to exit and records its exit code.
  virtual Result<void> reap() = 0;
  // Writes what was retained while a start failed; false when the factory
  // has nothing of the kind.
  virtual bool startupDiagnostics(cli::Writer&) { return false; }
};

// ---- what the preflight decides from Git's answers --------------------------------

// The version line of `git --version`, and which options that git has.
struct GitVersion {
  bool known = false;  // "git version MAJOR.MINOR..." with both numbers parsed
  uint32_t major = 0, minor = 0;

  static GitVersion parse(std::string_view trimmed);
  bool atLeast(uint32_t ma, uint32_t mi) const {
    return !known || major > ma || (major == ma && minor >= mi);
  }
  bool hasNoLazyFetch() const { return atLeast(2, 45); }
  bool hasSignedCommits() const { return atLeast(2, 50); }
};

// Git's spelling of a boolean, ignoring letter case.
std::expected<bool, Error> isGitTrue(std::string_view value);
// Whether any "NAME VALUE" line of `config --get-regexp` output has a true
// value.
std::expected<bool, Error> containsGitTrue(std::string_view text);
// Spaces, tabs, carriage returns and line feeds off both ends.
std::string_view trimGitOutput(std::string_view text);
// The sub-manifest k that suits a tree of these NUL-separated paths (the
// output of `ls-tree -r -z --name-only`), when any tree shape does.
std::optional<uint8_t> analyzeSubmanifestK(std::string_view nul_separated_paths);
// Git's retained bytes made safe to show: bytes below 0x20 other than line
// feed and tab, and 0x7F, as \xHH.
void appendShown(std::string& out, std::string_view raw);

// ---- the production factory ------------------------------------------------------

class ProductionGit final : public ChildFactory {
 public:
  static constexpr size_t kRingBytes = 4096;
  static constexpr size_t kShownBytes = 3840;
  static constexpr size_t kQueryLimit = 8192;
  static constexpr size_t kListingLimit = 64ull * 1024 * 1024;

  // `environ`: "NAME=value" entries the children inherit (adjusted by
  // `childEnvironment`).
  explicit ProductionGit(std::vector<std::string> environ);
  ~ProductionGit() override;
  ProductionGit(const ProductionGit&) = delete;
  ProductionGit& operator=(const ProductionGit&) = delete;

  void setDefaultBranch(std::optional<std::string> name);
  void setRefuseSigned(bool refuse) { refuse_signed_ = refuse; }

  Result<ExportPipes> startExport(std::string_view source) override;
  Result<void> terminate() override;
  Result<void> drainStderr() override;
  Result<void> reap() override;
  bool startupDiagnostics(cli::Writer& w) override {
    writeRetainedDiagnostics(w);
    return true;
  }

  // The children's environment: the inherited one without the variables
  // that would point git at another repository, with prompts and lazy
  // fetches switched off.
  std::vector<std::string> childEnvironment() const;
  // Runs one git command to completion: its standard output on exit 0,
  // else its standard error goes to the ring and GitPreflightFailed.
  Result<std::string> query(std::string_view label, const std::vector<std::string>& argv);
  // The same, with exit status 1 meaning "nothing".
  Result<std::optional<std::string>> optionalQuery(std::string_view label, const std::vector<std::string>& argv);
  // The export's argument vector for `source`, given the version of git.
  std::vector<std::string> exportCommand(std::string_view source, const GitVersion& v) const;

  // Appends bytes to the ring (under its lock), keeping the newest 4096.
  void retainDiagnostics(std::string_view bytes);
  // Writes the newest 3840 retained bytes, oldest first, made safe to show.
  void writeRetainedDiagnostics(cli::Writer& w);
  static void writeDiagnostics(const ExportPipes& pipes, cli::Writer& w, bool enabled);

  const std::optional<std::string>& defaultBranch() const { return default_branch_; }
  std::optional<uint64_t> commitTotal() const { return commit_total_; }
  std::optional<uint8_t> analyzedSubmanifestK() const { return analyzed_submanifest_k_; }
  uint64_t stderrBytesDrained();
  uint8_t exitCode() const { return exit_code_; }
  uint64_t reapCalls() const { return reap_calls_; }
  bool stdoutReachedEof() const { return stdout_reached_eof_; }
  bool running() const { return child_.has_value(); }

 private:
  class StdoutInput final : public git_fast_export::Input {
   public:
    explicit StdoutInput(ProductionGit& g) : g_(g) {}
    io::Result<size_t> read(std::span<char> buf) override;

   private:
    ProductionGit& g_;
  };
  class StderrInput final : public git_fast_export::Input {
   public:
    io::Result<size_t> read(std::span<char>) override { return std::unexpected(io::Error{io::ErrorKind::other, EBADF}); }
  };

  Result<void> preflight(std::string_view source, GitVersion& version);
  std::vector<std::string> gitArgv(std::string_view source, const GitVersion& v,
                                   std::initializer_list<std::string_view> words) const;
  Result<io::BoundedCapture> run(const std::vector<std::string>& argv, uint64_t out_limit);
  Result<std::optional<std::string>> runQuery(std::string_view label, const std::vector<std::string>& argv,
                                              bool one_is_nothing);
  void preflightOverran(std::string_view label);
  Result<ExportPipes> startSession(const std::vector<std::string>& argv);
  void cleanupFailedStart();
  void joinDrain();
  void drainLoop(io::Fd fd);
  void appendRingLocked(std::string_view bytes);

  std::vector<std::string> environ_;
  std::string git_path_ = "git";  // found on PATH by startExport
  std::optional<io::Child> child_;
  uint64_t reap_calls_ = 0;
  std::optional<std::string> default_branch_;
  std::optional<uint64_t> commit_total_;
  std::optional<uint8_t> analyzed_submanifest_k_;
  bool refuse_signed_ = false;
  std::optional<std::thread> stderr_thread_;
  io::Fd stderr_file_;
  std::mutex stderr_lock_;
  std::array<char, kRingBytes> stderr_ring_{};
  size_t stderr_ring_start_ = 0, stderr_ring_len_ = 0;
  uint64_t stderr_bytes_drained_ = 0;
  uint8_t exit_code_ = 1;
  bool reaped_ = false;
  bool stdout_reached_eof_ = false;
  StdoutInput stdout_input_{*this};
  StderrInput stderr_input_;
};

// Ends a session on every path: with `abort` the exporter is killed first;
// its standard error is drained, it is reaped, and its diagnostics are
// written when enabled (always with `abort`, else unless quiet or when the
// exporter failed). The outcome: whether the exporter had finished its
// stream before an abort killed it.
struct FinishOutcome {
  bool child_finished_before_cancellation = false;
};
Result<FinishOutcome> finishSession(const ExportPipes& pipes, cli::Writer& writer, ChildFactory& factory, bool quiet,
                                    bool abort);

// ---- the refs file ------------------------------------------------------------------

// The refs file of finalized refs: the header line "# yot packed-refs v1",
// then "CANONICAL TARGET" per ref, sorted by canonical name (bytewise, a
// proper prefix first). The caller's list is not reordered.
std::string refsText(std::span<const git_import_impl::FinalizedRef> refs);
// Writes that text as the file `refs` in the directory `dir`, synced.
io::Result<void> writeRefs(int dir, std::span<const git_import_impl::FinalizedRef> refs);

// ---- the import transaction's helpers ------------------------------------------------

// The mirror artifacts that packing leaves out: the engine's candidates
// that no stored tree names.
struct MirrorDropSet {
  std::vector<std::array<uint8_t, 32>> digests;  // name order; a SHA-1 fills the first 20 bytes
  pack::NameSet set;                             // the same digests, 20 or 32 bytes each
  std::vector<std::string> names;                // hexadecimal, ascending bytewise

  // Copies the engine's drop names, sorted; MirrorDropNameMalformed for a
  // name that is not 40 or 64 hexadecimal digits.
  static Result<MirrorDropSet> capture(const git_import_impl::Importer& importer);
  // Drops exactly the names of the set, which must outlive the filter.
  pack::Filter filter() const { return set.filter(); }
};

// Flushes the directory `dir` to stable storage through a handle of its
// own; DirectorySyncFailed when it cannot be opened or flushed.
Result<void> syncDirectory(int dir);

// ---- the destination ----------------------------------------------------------------

// DEST as the directory that will hold it and its final name: trailing
// slashes do not count, and a DEST without a directory part lies in ".".
// A DEST of slashes alone is "/" in "/".
struct DestinationSplit {
  std::string parent;
  std::string name;
};
DestinationSplit splitDestination(std::string_view dest);

// True when `name` opens in `parent` as a directory or else as a file (a
// symbolic link is followed, so a dangling one counts as absent). Each
// handle is closed at once; when both opens fail the name is absent.
bool destinationExists(int parent, const std::string& name);

// The name of a file-system failure in the verb's lines ("FileNotFound",
// "AccessDenied", ...).
std::string_view ioErrorName(const io::Error& e);

}  // namespace yot::git::git_import_cli
