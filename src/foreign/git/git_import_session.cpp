// The Git child session of import-git: the preflight questions, the
// sub-manifest analysis of HEAD's file names, the exporter with its
// standard-error drain thread and ring, and the one way a session ends.
#include <algorithm>
#include <csignal>
#include <system_error>

#include "artifact/artifact.hpp"
#include "base/io_capture.hpp"
#include "base/digest.hpp"
#include "base/textutil.hpp"
#include "foreign/git/git_import_cli.hpp"
#include "foreign/git/git_program.hpp"
#include "trees/submanifest.hpp"

namespace yot::git::git_import_cli {

namespace {

Error spawnError(const io::Error& e) {
  switch (e.kind) {
    case io::ErrorKind::not_found: return Error::FileNotFound;
    case io::ErrorKind::permission_denied: return Error::AccessDenied;
    default: return Error::Unexpected;
  }
}

std::optional<uint32_t> parseU32(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// A note for the ring: `text` when it fits `cap` bytes with its newline,
// else `fallback`.
std::string fitted(std::string text, std::string_view fallback, size_t cap) {
  text += '\n';
  if (text.size() <= cap) return text;
  std::string f(fallback);
  f += '\n';
  return f;
}

}  // namespace

std::string_view errorName(Error e) {
  switch (e) {
    case Error::GitTooOld: return "GitTooOld";
    case Error::NotGitRepository: return "NotGitRepository";
    case Error::MissingHead: return "MissingHead";
    case Error::UnsupportedObjectFormat: return "UnsupportedObjectFormat";
    case Error::ShallowRepository: return "ShallowRepository";
    case Error::MissingObjects: return "MissingObjects";
    case Error::DetachedHead: return "DetachedHead";
    case Error::InvalidHead: return "InvalidHead";
    case Error::PartialRepository: return "PartialRepository";
    case Error::InvalidGitBoolean: return "InvalidGitBoolean";
    case Error::GitPreflightFailed: return "GitPreflightFailed";
    case Error::PreflightOutputTooLarge: return "PreflightOutputTooLarge";
    case Error::FileNotFound: return "FileNotFound";
    case Error::AccessDenied: return "AccessDenied";
    case Error::MissingStderr: return "MissingStderr";
    case Error::ThreadStartFailed: return "ThreadStartFailed";
    case Error::ChildAlreadyExited: return "ChildAlreadyExited";
    case Error::PermissionDenied: return "PermissionDenied";
    case Error::ReadFailed: return "ReadFailed";
    case Error::Unexpected: return "Unexpected";
    case Error::ExportPayloadLimitExceeded: return "ExportPayloadLimitExceeded";
    case Error::ExportFileCommandLimitExceeded: return "ExportFileCommandLimitExceeded";
    case Error::ExportEventLimitExceeded: return "ExportEventLimitExceeded";
    case Error::ImporterRetainedByteLimitExceeded: return "ImporterRetainedByteLimitExceeded";
    case Error::MirrorDropNameMalformed: return "MirrorDropNameMalformed";
    case Error::DirectorySyncFailed: return "DirectorySyncFailed";
    case Error::GitExportFailed: return "GitExportFailed";
    case Error::InvalidSubmanifestK: return "InvalidSubmanifestK";
    case Error::SubmanifestEmittedUnderFlatImport: return "SubmanifestEmittedUnderFlatImport";
    case Error::MirrorDropSetNotApplied: return "MirrorDropSetNotApplied";
    case Error::MissingCheckout: return "MissingCheckout";
  }
  return "Unexpected";
}

void LimitDiagnostic::set(std::string_view text, std::string_view fallback) {
  const std::string_view chosen = text.size() <= kCapacity ? text : fallback;
  len = std::min(chosen.size(), kCapacity);
  std::copy_n(chosen.data(), len, buffer.data());
}

// ---- answers -----------------------------------------------------------------

GitVersion GitVersion::parse(std::string_view trimmed) {
  GitVersion v;
  constexpr std::string_view prefix = "git version ";
  if (!trimmed.starts_with(prefix)) return v;
  std::string_view rest = trimmed.substr(prefix.size());
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return v;
  size_t digits = dot + 1;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  auto major = parseU32(rest.substr(0, dot));
  auto minor = parseU32(rest.substr(dot + 1, digits - dot - 1));
  if (!major || !minor) return v;
  v.known = true;
  v.major = *major;
  v.minor = *minor;
  return v;
}

std::string_view trimGitOutput(std::string_view text) { return textutil::trimBlanks(text); }

std::expected<bool, Error> isGitTrue(std::string_view value) {
  std::string lower(value);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "true" || lower == "yes" || lower == "on" || lower == "1") return true;
  if (lower == "false" || lower == "no" || lower == "off" || lower == "0") return false;
  return std::unexpected(Error::InvalidGitBoolean);
}

std::expected<bool, Error> containsGitTrue(std::string_view text) {
  textutil::Lines lines(text);
  while (auto raw = lines.next()) {
    const std::string_view line = trimGitOutput(*raw);
    if (line.empty()) continue;
    const size_t sep = line.find_last_of(" \t");
    if (sep == std::string_view::npos) return std::unexpected(Error::InvalidGitBoolean);
    auto t = isGitTrue(line.substr(sep + 1));
    if (!t) return std::unexpected(t.error());
    if (*t) return true;
  }
  return false;
}

std::optional<uint8_t> analyzeSubmanifestK(std::string_view nul_separated_paths) {
  std::vector<std::string_view> paths;
  for (std::string_view rest = nul_separated_paths; !rest.empty();) {
    const size_t nul = rest.find('\0');
    const std::string_view piece = rest.substr(0, nul);
    if (!piece.empty()) paths.push_back(piece);
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  if (paths.size() < 2) return std::nullopt;
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  if (paths.size() < 2) return std::nullopt;
  // The content is not read: each path's own digest stands in for it.
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (auto p : paths) names.push_back(artifact::artifactName(artifact::HashAlgo::sha3_256, p));
  std::vector<artifact::FCard> files(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    files[i].filename = paths[i];
    files[i].hash = names[i];
  }
  std::vector<repository::submanifest::Cost> costs;
  for (uint8_t k = 1; k <= 12; ++k)
    costs.push_back(repository::submanifest::cost(files, k, artifact::HashAlgo::sha3_256));
  auto chosen = repository::submanifest::best(costs);
  if (!chosen) return std::nullopt;
  return chosen->k;
}

void appendShown(std::string& out, std::string_view raw) {
  for (char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\n' && c != '\t') || b == 0x7f) {
      out += "\\x";
      out += digest::toHex(std::string_view(&c, 1));
    } else {
      out.push_back(c);
    }
  }
}

// ---- the production factory --------------------------------------------------------

ProductionGit::ProductionGit(std::vector<std::string> environ) : environ_(std::move(environ)) {}

ProductionGit::~ProductionGit() {
  // A session left open is ended hard: nothing may outlive the object.
  if (child_) (void)terminate();
  joinDrain();
  if (child_) (void)reap();
}

void ProductionGit::setDefaultBranch(std::optional<std::string> name) { default_branch_ = std::move(name); }

std::vector<std::string> ProductionGit::childEnvironment() const {
  auto env = gitChildEnvironment(environ_, {"GIT_NO_LAZY_FETCH"});
  env.emplace_back("GIT_NO_LAZY_FETCH=1");
  return env;
}

void ProductionGit::retainDiagnostics(std::string_view bytes) {
  std::lock_guard lock(stderr_lock_);
  appendRingLocked(bytes);
}

void ProductionGit::appendRingLocked(std::string_view bytes) {
  for (char c : bytes) {
    if (stderr_ring_len_ < kRingBytes) {
      stderr_ring_[(stderr_ring_start_ + stderr_ring_len_) % kRingBytes] = c;
      ++stderr_ring_len_;
    } else {
      stderr_ring_[stderr_ring_start_] = c;
      stderr_ring_start_ = (stderr_ring_start_ + 1) % kRingBytes;
    }
  }
}

void ProductionGit::writeRetainedDiagnostics(cli::Writer& w) {
  std::string shown;
  {
    std::lock_guard lock(stderr_lock_);
    const size_t n = std::min(stderr_ring_len_, kShownBytes);
    std::string raw;
    raw.reserve(n);
    for (size_t i = stderr_ring_len_ - n; i < stderr_ring_len_; ++i)
      raw.push_back(stderr_ring_[(stderr_ring_start_ + i) % kRingBytes]);
    appendShown(shown, raw);
  }
  w.write(shown);
}

void ProductionGit::writeDiagnostics(const ExportPipes& pipes, cli::Writer& w, bool enabled) {
  if (pipes.owner && enabled) pipes.owner->writeRetainedDiagnostics(w);
}

uint64_t ProductionGit::stderrBytesDrained() {
  std::lock_guard lock(stderr_lock_);
  return stderr_bytes_drained_;
}

Result<io::BoundedCapture> ProductionGit::run(const std::vector<std::string>& argv, uint64_t out_limit) {
  io::SpawnOptions opts;
  opts.argv = argv;
  opts.env = childEnvironment();
  auto cap = io::runCapturedBounded(std::move(opts), out_limit, kQueryLimit);
  if (!cap) return std::unexpected(spawnError(cap.error()));
  return std::move(*cap);
}

void ProductionGit::preflightOverran(std::string_view label) {
  std::string note = "import-git: preflight check 'git ";
  note += label;
  note += "' produced more than ";
  note += std::to_string(kQueryLimit);
  note += " bytes of output";
  retainDiagnostics(fitted(std::move(note), "import-git: a preflight check exceeded its output limit", 256));
}

Result<std::string> ProductionGit::query(std::string_view label, const std::vector<std::string>& argv) {
  auto got = runQuery(label, argv, false);
  if (!got) return std::unexpected(got.error());
  return std::move(got->value());
}

Result<std::optional<std::string>> ProductionGit::optionalQuery(std::string_view label,
                                                                const std::vector<std::string>& argv) {
  return runQuery(label, argv, true);
}

Result<std::optional<std::string>> ProductionGit::runQuery(std::string_view label,
                                                           const std::vector<std::string>& argv,
                                                           bool one_is_nothing) {
  auto cap = run(argv, kQueryLimit);
  if (!cap) return std::unexpected(cap.error());
  if (cap->out_over_limit || cap->err_over_limit) {
    preflightOverran(label);
    return std::unexpected(Error::PreflightOutputTooLarge);
  }
  if (cap->ending.exited && cap->ending.status == 0) return std::optional<std::string>(std::move(cap->out));
  if (one_is_nothing && cap->ending.exited && cap->ending.status == 1) return std::optional<std::string>();
  retainDiagnostics(cap->err);
  return std::unexpected(Error::GitPreflightFailed);
}

std::vector<std::string> ProductionGit::gitArgv(std::string_view source, const GitVersion& v,
                                                std::initializer_list<std::string_view> words) const {
  std::vector<std::string> argv{git_path_, "-C", std::string(source)};
  if (v.hasNoLazyFetch()) argv.emplace_back("--no-lazy-fetch");
  for (auto w : words) argv.emplace_back(w);
  return argv;
}

std::vector<std::string> ProductionGit::exportCommand(std::string_view source, const GitVersion& v) const {
  std::vector<std::string> argv{git_path_, "-C", std::string(source), "fast-export", "--all",
                                "--show-original-ids", "--mark-tags"};
  // A git without --signed-commits drops commit signatures by itself, which
  // is the strip this import asks for by default.
  if (v.hasSignedCommits()) argv.emplace_back(refuse_signed_ ? "--signed-commits=abort" : "--signed-commits=strip");
  argv.emplace_back(refuse_signed_ ? "--signed-tags=abort" : "--signed-tags=strip");
  // Without it fast-export stops at the first commit with an encoding
  // header; with it the message arrives re-encoded as UTF-8.
  argv.emplace_back("--reencode=yes");
  argv.emplace_back("--use-done-feature");
  return argv;
}

Result<void> ProductionGit::preflight(std::string_view source, GitVersion& version) {
  // 1. The version, and what it allows.
  {
    auto out = query("--version", {git_path_, "--version"});
    if (!out) return std::unexpected(out.error());
    const std::string_view line = trimGitOutput(*out);
    version = GitVersion::parse(line);
    if (!version.atLeast(2, 39)) {
      retainDiagnostics(fitted("yot import-git needs git >= 2.39; found: " + std::string(line),
                               "yot import-git needs git >= 2.39", 160));
      return std::unexpected(Error::GitTooOld);
    }
    if (refuse_signed_ && !version.hasSignedCommits()) {
      retainDiagnostics(fitted("yot import-git --refuse-signed needs git >= 2.50 (for fast-export "
                               "--signed-commits); found: " + std::string(line),
                               "yot import-git --refuse-signed needs git >= 2.50 (for fast-export --signed-commits)",
                               160));
      return std::unexpected(Error::GitTooOld);
    }
  }
  // 2. A work tree.
  {
    auto out = query("rev-parse --is-inside-work-tree", gitArgv(source, version, {"rev-parse", "--is-inside-work-tree"}));
    if (!out) return std::unexpected(out.error());
    if (trimGitOutput(*out) != "true") return std::unexpected(Error::NotGitRepository);
  }
  // 3. A HEAD commit.
  {
    auto out = query("rev-parse HEAD", gitArgv(source, version, {"rev-parse", "HEAD"}));
    if (!out) return std::unexpected(out.error());
    if (trimGitOutput(*out).empty()) return std::unexpected(Error::MissingHead);
  }
  // 4. SHA-1 object names.
  {
    auto out = query("rev-parse --show-object-format", gitArgv(source, version, {"rev-parse", "--show-object-format"}));
    if (!out) return std::unexpected(out.error());
    if (trimGitOutput(*out) != "sha1") return std::unexpected(Error::UnsupportedObjectFormat);
  }
  // 5. Not shallow.
  {
    auto out = query("rev-parse --is-shallow-repository",
                     gitArgv(source, version, {"rev-parse", "--is-shallow-repository"}));
    if (!out) return std::unexpected(out.error());
    if (trimGitOutput(*out) == "true") return std::unexpected(Error::ShallowRepository);
  }
  // 6. Every object reachable.
  {
    auto out = query("fsck --connectivity-only",
                     gitArgv(source, version, {"fsck", "--connectivity-only", "--no-dangling", "--no-reflogs"}));
    if (!out) {
      if (out.error() == Error::GitPreflightFailed || out.error() == Error::PreflightOutputTooLarge)
        return std::unexpected(Error::MissingObjects);
      return std::unexpected(out.error());
    }
  }
  // 7. The primary branch.
  {
    auto out = optionalQuery("symbolic-ref HEAD", gitArgv(source, version, {"symbolic-ref", "--quiet", "HEAD"}));
    if (!out) return std::unexpected(out.error());
    if (!default_branch_) {
      if (!*out) return std::unexpected(Error::DetachedHead);
      const std::string_view ref = trimGitOutput(**out);
      constexpr std::string_view heads = "refs/heads/";
      if (!ref.starts_with(heads) || ref.size() == heads.size()) return std::unexpected(Error::InvalidHead);
      default_branch_ = std::string(ref.substr(heads.size()));
    }
  }
  // 8 and 9. Not a partial clone: objects would be fetched on demand.
  {
    auto out = optionalQuery("config --get extensions.partialClone",
                             gitArgv(source, version, {"config", "--get", "extensions.partialClone"}));
    if (!out) return std::unexpected(out.error());
    if (*out && !trimGitOutput(**out).empty()) return std::unexpected(Error::PartialRepository);
  }
  {
    auto out = optionalQuery("config --get-regexp remote.*.promisor",
                             gitArgv(source, version, {"config", "--get-regexp", "^remote\\..*\\.promisor$"}));
    if (!out) return std::unexpected(out.error());
    if (*out) {
      auto promisor = containsGitTrue(**out);
      if (!promisor) return std::unexpected(promisor.error());
      if (*promisor) return std::unexpected(Error::PartialRepository);
    }
  }
  // 10. How many commits to expect, for progress.
  {
    auto out = optionalQuery("rev-list --count --all", gitArgv(source, version, {"rev-list", "--count", "--all"}));
    if (!out) return std::unexpected(out.error());
    commit_total_.reset();
    if (*out) {
      const std::string_view n = trimGitOutput(**out);
      uint64_t v = 0;
      bool ok = !n.empty();
      for (char c : n) {
        if (c < '0' || c > '9' || v > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) {
          ok = false;
          break;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
      }
      if (ok) commit_total_ = v;
    }
  }
  // 11. The sub-manifest k that HEAD's file names suit; a listing that
  // cannot be had only leaves it open.
  {
    analyzed_submanifest_k_.reset();
    auto cap = run(gitArgv(source, version, {"ls-tree", "-r", "-z", "--name-only", "--full-tree", "HEAD"}),
                   kListingLimit);
    if (cap && !cap->out_over_limit && !cap->err_over_limit && cap->ending.exited && cap->ending.status == 0)
      analyzed_submanifest_k_ = analyzeSubmanifestK(cap->out);
  }
  return {};
}

Result<ExportPipes> ProductionGit::startExport(std::string_view source) {
  auto git = findGit(environ_);
  if (!git) return std::unexpected(Error::FileNotFound);
  git_path_ = std::move(*git);
  GitVersion version;
  if (auto pre = preflight(source, version); !pre) return std::unexpected(pre.error());
  return startSession(exportCommand(source, version));
}

Result<ExportPipes> ProductionGit::startSession(const std::vector<std::string>& argv) {
  reaped_ = false;
  stdout_reached_eof_ = false;
  exit_code_ = 1;
  reap_calls_ = 0;
  stderr_file_ = io::Fd();
  io::SpawnOptions opts;
  opts.argv = argv;
  opts.env = childEnvironment();
  opts.pipe_stdout = true;
  opts.pipe_stderr = true;
  auto child = io::spawn(opts);
  if (!child) return std::unexpected(spawnError(child.error()));
  child_ = std::move(*child);
  stderr_file_ = std::move(child_->stderrPipe());
  if (!stderr_file_.valid()) {
    cleanupFailedStart();
    return std::unexpected(Error::MissingStderr);
  }
  {
    std::lock_guard lock(stderr_lock_);
    stderr_ring_start_ = 0;
    stderr_ring_len_ = 0;
    stderr_bytes_drained_ = 0;
  }
  try {
    stderr_thread_.emplace([this, fd = std::move(stderr_file_)]() mutable { drainLoop(std::move(fd)); });
  } catch (const std::system_error&) {
    cleanupFailedStart();
    return std::unexpected(Error::ThreadStartFailed);
  }
  ExportPipes pipes;
  pipes.stdout = &stdout_input_;
  pipes.stderr = &stderr_input_;
  pipes.exit_code_ref = &exit_code_;
  pipes.owner = this;
  pipes.diagnostics = &ProductionGit::writeDiagnostics;
  pipes.detected_default_branch = default_branch_;
  pipes.commit_total = commit_total_;
  pipes.analyzed_submanifest_k = analyzed_submanifest_k_;
  pipes.exit_code = 0;
  return pipes;
}

void ProductionGit::drainLoop(io::Fd fd) {
  char buf[4096];
  for (;;) {
    auto got = io::read(fd.get(), buf);
    if (!got || *got == 0) break;
    std::lock_guard lock(stderr_lock_);
    appendRingLocked(std::string_view(buf, *got));
    stderr_bytes_drained_ += *got;
  }
  // The pipe closes with `fd`.
}

void ProductionGit::joinDrain() {
  if (stderr_thread_) {
    if (stderr_thread_->joinable()) stderr_thread_->join();
    stderr_thread_.reset();
  }
}

void ProductionGit::cleanupFailedStart() {
  if (!stderr_thread_) stderr_file_ = io::Fd();
  if (child_) {
    child_->stderrPipe() = io::Fd();
    child_->stdoutPipe() = io::Fd();
    if (child_->pid() > 0) {
      child_->kill();
      exit_code_ = 1;
    }
    joinDrain();
    (void)child_->waitEnding();
    child_.reset();
    reaped_ = true;
  }
  joinDrain();
}

io::Result<size_t> ProductionGit::StdoutInput::read(std::span<char> buf) {
  if (!g_.child_ || !g_.child_->stdoutPipe().valid()) return std::unexpected(io::Error{io::ErrorKind::other, EBADF});
  auto got = io::read(g_.child_->stdoutPipe().get(), buf.first(std::min<size_t>(buf.size(), 8192)));
  if (!got) return got;
  if (*got == 0) g_.stdout_reached_eof_ = true;
  return got;
}

Result<void> ProductionGit::terminate() {
  if (!child_ || child_->pid() <= 0) return {};
  // An exited child not yet reaped still takes the signal, so the kill of
  // a child of this process does not fail.
  child_->kill();
  exit_code_ = 1;
  return {};
}

Result<void> ProductionGit::drainStderr() {
  joinDrain();
  return {};
}

Result<void> ProductionGit::reap() {
  if (reaped_) return {};
  ++reap_calls_;
  // The drain thread is joined before the child is waited for, so the
  // thread never reads a pipe of a process id that could be reused.
  joinDrain();
  if (!child_) {
    reaped_ = true;
    return {};
  }
  child_->stdoutPipe() = io::Fd();
  auto ending = child_->waitEnding();
  reaped_ = true;
  if (!ending) {
    // The handle's destructor collects the killed child.
    child_->kill();
    child_.reset();
    exit_code_ = 1;
    return {};
  }
  exit_code_ = ending->exited ? static_cast<uint8_t>(ending->status) : 1;
  child_.reset();
  return {};
}

Result<FinishOutcome> finishSession(const ExportPipes& pipes, cli::Writer& writer, ChildFactory& factory, bool quiet,
                                    bool abort) {
  FinishOutcome outcome;
  std::optional<Error> failure;
  if (abort) {
    outcome.child_finished_before_cancellation = pipes.owner && pipes.owner->stdoutReachedEof();
    auto t = factory.terminate();
    if (!t) {
      if (t.error() == Error::ChildAlreadyExited)
        outcome.child_finished_before_cancellation = true;
      else
        failure = t.error();
    }
  }
  auto drained = factory.drainStderr();
  if (!drained && !failure) failure = drained.error();
  auto reaped = factory.reap();
  if (!reaped && !failure) failure = reaped.error();
  const bool enabled = abort || !quiet || pipes.terminalExitCode() != 0;
  if (pipes.diagnostics) {
    pipes.diagnostics(pipes, writer, enabled);
  } else if (pipes.stderr) {
    char buf[4096];
    for (;;) {
      auto got = pipes.stderr->read(buf);
      if (!got || *got == 0) break;
      if (enabled) writer.write(std::string_view(buf, *got));
    }
  }
  if (failure) return std::unexpected(*failure);
  return outcome;
}

}  // namespace yot::git::git_import_cli
