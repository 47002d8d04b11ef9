/*
 * Exports a repository's check-ins into a Git repository by streaming them to git fast-import,
 * then moves the branch refs. Session::run drives everything through GitOps: it checks the
 * destination, compares its refs with the saved mirror state, streams the new check-ins, reads
 * back the marks and stores the state before and after the refs move. That double store lets a
 * later run finish or accept a move that was interrupted. ProductionGit runs the real commands,
 * and EarlyStart wraps a GitOps to get one command going ahead of time. Git commands run one after
 * another, while threads do other preparation beside them.
 */
#include "foreign/git/git_export_cli.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/io.hpp"
#include "foreign/git/git_export_impl.hpp"
#include "foreign/git/git_export_state.hpp"

namespace yot::git::git_export_cli {

namespace {

namespace st = git_export_state;
namespace impl = git_export_impl;
namespace fe = git_fast_export;
namespace fi = git_fast_import;

// Applies to stdout and stderr of a captured command; beyond it run() reports CommandFailed, so
// that a cut-off ref listing is not taken for a whole one.
constexpr uint64_t kOutputLimit = 1048576;
constexpr size_t kStreamBuffer = 65536;
// How much of the end of fast-import's stderr goes into the error message.
constexpr size_t kTailBytes = 4096;
constexpr std::string_view kStderrSpool = "fastimport.stderr";
constexpr std::string_view kRefInput = "update-refs";

// Turns git's '.git\n' into '.git'. Text made up wholly of characters from the set gives an empty
// string.
std::string strip(std::string_view s, std::string_view set) {
  const size_t b = s.find_first_not_of(set);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(set);
  return std::string(s.substr(b, e - b + 1));
}

std::string num(uint64_t v) { return std::to_string(v); }

// A child that did not exit by itself, such as one killed by a signal, counts as status 1, so
// callers that test for nonzero see a failure.
int exitCodeOf(const io::Ending& e) { return e.exited ? e.status : 1; }

// Buffers the stream to a running fast-import. The first failed write sets broken_, after which
// write() refuses everything; the cause is left to finish(), which collects the exit status and
// git's own words.
class ProductionFastImport final : public FastImport {
 public:
  ProductionFastImport(io::Child child, io::Fd spool) : child_(std::move(child)), spool_(std::move(spool)) {
    buffer_.reserve(kStreamBuffer);
  }
  ~ProductionFastImport() override {
    if (!finished_) {
      // fast-import reads until its input ends, so the pipe must be closed before waiting; the
      // other way round, both processes would wait for each other. This path serves a caller that
      // leaves without finish().
      child_.stdinPipe() = io::Fd();
      (void)child_.waitEnding();
    }
  }
  bool write(std::string_view bytes) override {
    if (broken_) return false;
    // Keeps the bytes in order. With 65000 buffered, a 1000-byte write flushes first and is then
    // buffered. A 70000-byte write flushes what is there and goes straight to the pipe, as any
    // piece of 65536 or more does, and by then the buffer is empty.
    if (buffer_.size() + bytes.size() > kStreamBuffer && !flush()) return false;
    if (bytes.size() >= kStreamBuffer) {
      if (!io::writeAll(child_.stdinPipe().get(), bytes)) return broken(), false;
      return true;
    }
    buffer_.append(bytes);
    return true;
  }
  std::expected<int, OpError> finish(std::string& stderr_tail) override {
    // A failed flush is not reported here; the stream then lacks its end and fast-import's exit
    // status tells.
    if (!broken_) (void)flush();
    child_.stdinPipe() = io::Fd();
    // Set before the wait, so the destructor does not wait for the same child again even if this
    // wait fails.
    finished_ = true;
    auto ending = child_.waitEnding();
    if (!ending) return std::unexpected(OpError::CommandFailed);
    if (auto s = io::fstat(spool_.get())) {
      // For a 10000-byte spool the read starts at 5904 and returns the last 4096 bytes; a spool of
      // 4096 or less is read from 0.
      const uint64_t from = s->size > kTailBytes ? s->size - kTailBytes : 0;
      std::string tail(static_cast<size_t>(s->size - from), '\0');
      if (auto got = io::pread(spool_.get(), tail, from)) {
        tail.resize(*got);
        stderr_tail += tail;
      }
    }
    return exitCodeOf(*ending);
  }

 private:
  bool flush() {
    if (buffer_.empty()) return true;
    const bool ok = io::writeAll(child_.stdinPipe().get(), buffer_).has_value();
    // Cleared on failure as well: how much of it reached the pipe is unknown, so the bytes cannot
    // be sent again.
    buffer_.clear();
    if (!ok) broken();
    return ok;
  }
  void broken() { broken_ = true; }

  io::Child child_;
  io::Fd spool_;
  std::string buffer_;
  bool broken_ = false;
  bool finished_ = false;
};

}  // namespace

std::string_view errorName(Error e) {
  switch (e) {
    case Error::GitMissing: return "GitMissing";
    case Error::DestNotARepository: return "DestNotARepository";
    case Error::ForeignRefMoved: return "ForeignRefMoved";
    case Error::TranslationFailed: return "TranslationFailed";
    case Error::FastImportFailed: return "FastImportFailed";
    case Error::MarksMalformed: return "MarksMalformed";
    case Error::MarkUnresolved: return "MarkUnresolved";
    case Error::RefFinalizeFailed: return "RefFinalizeFailed";
    case Error::StatePublishFailed: return "StatePublishFailed";
    case Error::OutOfMemory: return "OutOfMemory";
  }
  return "Error";
}

// A nonzero exit is a normal result for the caller to judge; an OpError means that the command
// could not be run or its output not be captured whole. Output is appended to `out` after those
// checks, so a failed call leaves it as it was.
std::expected<int, OpError> ProductionGit::run(const std::vector<std::string>& args, std::string& out,
                                               std::string_view input) {
  if (!git_) return std::unexpected(OpError::GitMissing);
  io::SpawnOptions opts;
  opts.argv.push_back(*git_);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.env = env_;
  // The commands read nothing but what they are given.
  std::optional<io::Fd> in;
  // Input is passed as a file in the state directory instead of a pipe, so nothing has to feed the
  // child while its output is being captured.
  if (!input.empty()) {
    auto dir = st::stateDir(dest_dir_);
    if (!dir) return std::unexpected(OpError::CommandFailed);
    if (!io::atomicReplace(dir->get(), std::string(kRefInput), input, 0600, false))
      return std::unexpected(OpError::CommandFailed);
    auto f = io::openAt(dir->get(), std::string(kRefInput), io::read_only | io::no_follow);
    if (!f) return std::unexpected(OpError::CommandFailed);
    in = std::move(*f);
  } else {
    // Gives the child an immediate end of input, so that it cannot wait on the user's terminal.
    auto f = io::openAt(io::cwd, "/dev/null", io::read_only);
    if (!f) return std::unexpected(OpError::CommandFailed);
    in = std::move(*f);
  }
  // A bare descriptor: `in` is declared outside the branches so that it stays open until
  // runCaptured returns.
  opts.stdin_fd = in->get();
  auto cap = io::runCaptured(std::move(opts), kOutputLimit);
  if (!cap) {
    if (cap.error().kind == io::ErrorKind::not_found) return std::unexpected(OpError::GitMissing);
    return std::unexpected(OpError::CommandFailed);
  }
  if (cap->out_over_limit || cap->err.size() > kOutputLimit) return std::unexpected(OpError::CommandFailed);
  out += cap->out;
  return exitCodeOf(cap->ending);
}

std::expected<std::unique_ptr<FastImport>, OpError> ProductionGit::startFastImport() {
  if (!git_) return std::unexpected(OpError::GitMissing);
  auto dir = st::stateDir(dest_dir_);
  if (!dir) return std::unexpected(OpError::CommandFailed);
  // Opened for reading too, because finish() reads the tail back through this descriptor.
  // Truncation drops the messages of an earlier run. With a file for stderr, nobody has to drain a
  // pipe while the stream is being written.
  auto spool = io::openAt(dir->get(), std::string(kStderrSpool),
                          io::read_write | io::create | io::truncate_ | io::no_follow, 0644);
  if (!spool) return std::unexpected(OpError::CommandFailed);
  auto null = io::openAt(io::cwd, "/dev/null", io::write_only);
  if (!null) return std::unexpected(OpError::CommandFailed);
  io::SpawnOptions opts;
  // With --done, fast-import treats a stream that ends without the 'done' command as an error,
  // which Session::run relies on to cut a stream short. The marks file links each mark to the
  // object id that git gave it.
  opts.argv = {*git_, "-C", dest_abs_, "fast-import", "--done", "--quiet",
               "--export-marks=" + std::string(st::kMarksPath)};
  opts.env = env_;
  opts.pipe_stdin = true;
  opts.stdout_fd = null->get();
  opts.stderr_fd = spool->get();
  auto child = io::spawn(opts);
  if (!child) {
    if (child.error().kind == io::ErrorKind::not_found) return std::unexpected(OpError::GitMissing);
    return std::unexpected(OpError::CommandFailed);
  }
  return std::make_unique<ProductionFastImport>(std::move(*child), std::move(*spool));
}

// Starts `args` on `early` at once, so that the first matching run() finds the answer ready or
// nearly so. If no thread can be made, result_ stays empty and run() does the work in place.
EarlyStart::EarlyStart(std::unique_ptr<GitOps> early, std::vector<std::string> args)
    : early_(std::move(early)), args_(std::move(args)) {
  try {
    thread_ = std::thread([this] {
      try {
        result_ = early_->run(args_, out_);
      } catch (const std::bad_alloc&) {
        result_.reset();
      }
    });
  } catch (const std::system_error&) {
  }
}

EarlyStart::~EarlyStart() { settle(); }

// After the join, result_ and out_ can be read without a race. Calling it again does nothing, and
// the destructor needs it because destroying a joinable thread terminates the process.
void EarlyStart::settle() {
  if (thread_.joinable()) thread_.join();
}

// The early answer is handed out at most once, and just to the very first call. Started with
// {"--version"}, a first run() with those arguments and no input gets the stored result; a second
// identical call goes to ops_. A first call with other arguments discards the early result for
// good. ops_ must be set before a call that the early result does not serve.
std::expected<int, OpError> EarlyStart::run(const std::vector<std::string>& args, std::string& out,
                                            std::string_view input) {
  settle();
  if (!taken_ && args == args_ && input.empty()) {
    taken_ = true;
    // Started early, or, without a thread, now.
    if (!result_) result_ = early_->run(args_, out_);
    out += out_;
    return *result_;
  }
  taken_ = true;
  return ops_->run(args, out, input);
}

std::expected<std::unique_ptr<FastImport>, OpError> EarlyStart::startFastImport() {
  // Waits for the early command even though its answer is dropped, so that two git processes do
  // not overlap.
  settle();
  taken_ = true;
  return ops_->startFastImport();
}

// The numbers in the comments below name steps, which are not in textual order. What can be
// refused without git writing objects is refused before fast-import starts; from there on the
// order is objects, marks, state, refs, and finally the note that the refs moved.
std::expected<Outcome, Error> Session::run() {
  const std::string& D = dest_abs;
  // Shared by all runGit calls and cleared by each, so text or views taken from it hold until the
  // next call.
  std::string out;
  auto runGit = [&](const std::vector<std::string>& args, std::string_view input = {}) {
    out.clear();
    return ops->run(args, out, input);
  };

  // 4 and 6, read from the source and from DEST's state alone: made ready
  // on a second thread while git answers the checks of steps 1 to 3 and
  // lists the refs (each git command still starts only once the one before
  // it has ended). Their results are looked at in the steps' order below;
  // nothing here writes anything.
  struct Prepared {
    bool have_log = false;
    std::optional<st::LogKey> live_key;
    std::string project_code;
    bool source_provisional = false;
    std::optional<st::MirrorState> prior;
    std::vector<impl::Rid> todo;
  };
  Prepared prep;
  std::exception_ptr prep_failed;
  // Runs on the second thread and touches just `prep` and `prep_failed` besides its sources. Every
  // exception is caught, since none may leave a thread, and prepared() throws it again on the
  // caller's side. The early returns leave have_log or live_key unset, which is tested after the
  // join.
  auto prepare = [&] {
    try {
      auto log = repo->logStore();
      if (!log) return;
      prep.have_log = true;
      auto live_key = (*log)->logKey();
      if (!live_key) return;
      prep.live_key = *live_key;
      if (auto cfg = (*log)->readConfig(); cfg && *cfg) {
        prep.project_code = (*cfg)->config.project_code;
        prep.source_provisional = (*cfg)->config.seen_submanifest;
      }
      // The prior state, kept only for this source as it grew.
      if (!rebuild) {
        if (auto loaded = st::load(dest_dir)) {
          // The saved state counts if the project code matches, the saved log key is a prefix of
          // the live one and the log file still bears out that prefix. Failing any of these, prior
          // stays empty, and plan() is told that no check-in has been exported.
          const bool same_source = loaded->project_code == prep.project_code &&
                                   st::isPrefixExtensionOf(loaded->source_key, *live_key) && (*log)->file &&
                                   logstore::LogStore::validatePrefix(*(*log)->file, loaded->source_key);
          if (same_source) prep.prior = std::move(*loaded);
        }
      }
      const auto& prior = prep.prior;
      prep.todo =
          impl::plan(repo->state(), [&](std::string_view name) { return prior && prior->containsHash(name); });
    } catch (...) {
      prep_failed = std::current_exception();
    }
  };
  // Joined on every way out, an early failure's included; without a
  // thread the work is done in place when it is wanted.
  struct Joined {
    // Declared after prep, prep_failed and prepare, so it is destroyed, and the thread joined,
    // before the objects that the thread refers to go away.
    std::thread t;
    ~Joined() {
      if (t.joinable()) t.join();
    }
  } preparing;
  try {
    preparing.t = std::thread(prepare);
  } catch (const std::system_error&) {
  }
  // Meant to be called once: a second call would find no joinable thread and run prepare() again.
  auto prepared = [&] {
    if (preparing.t.joinable()) preparing.t.join();
    else prepare();
    if (prep_failed) std::rethrow_exception(std::exchange(prep_failed, nullptr));
  };

  // 1. git itself.
  auto version = runGit({"--version"});
  if (!version) return fail(Error::GitMissing, "git is not runnable on this system");
  if (*version != 0) return fail(Error::GitMissing, "git --version exited " + num(*version));

  // 2. DEST a Git repository of its own, else made one.
  auto gitdir = runGit({"-C", D, "rev-parse", "--git-dir"});
  // '.git' or '.' means that D is itself the top of a repository, the latter a bare one. Inside
  // someone else's work tree git prints an absolute path such as '/home/u/proj/.git', and D then
  // gets its own init instead of writing to the enclosing repository. A failed rev-parse leaves an
  // empty string and also leads to init.
  const std::string where = gitdir && *gitdir == 0 ? strip(out, " \t\r\n") : std::string();
  if (where != ".git" && where != ".") {
    auto init = runGit({"init", "--quiet", D});
    if (!init) return fail(Error::DestNotARepository, "cannot initialize '" + dest_path + "' as a git repository");
    if (*init != 0)
      return fail(Error::DestNotARepository, "'" + dest_path + "' is not a git repository and git init failed");
  }

  // 3. A rebuild starts from nothing.
  if (rebuild) {
    auto any = runGit({"-C", D, "for-each-ref", "--count=1"});
    if (any && *any == 0 && !strip(out, " \t\r\n").empty())
      return fail(Error::ForeignRefMoved, "--rebuild refuses: '" + dest_path +
                                              "' already carries refs; a rebuild would overwrite them — point it at "
                                              "an absent or empty destination");
  }

  // 5. The refs as they stand, and whether each recorded one is ours.
  std::unordered_map<std::string, std::string> current;
  {
    // A line reads '<oid> refs/heads/trunk' and is split at the first space, as ref names hold
    // none. If the listing fails, current stays empty; a new ref is then requested with 'create',
    // which git refuses when the ref exists.
    auto listed = runGit({"-C", D, "for-each-ref", "--format=%(objectname) %(refname)"});
    if (listed && *listed == 0) {
      std::string_view rest = out;
      while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        if (const size_t sp = line.find(' '); sp != std::string_view::npos)
          current.emplace(std::string(line.substr(sp + 1)), std::string(line.substr(0, sp)));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
    }
  }
  // 4. The source's log and the prior state.
  prepared();
  // Looked at after the git checks, so that a problem with git or DEST is reported ahead of one
  // with the source.
  if (!prep.have_log || !prep.live_key) return fail(Error::OutOfMemory, "");
  const std::optional<st::LogKey>& live_key = prep.live_key;
  const std::string& project_code = prep.project_code;
  const bool source_provisional = prep.source_provisional;
  std::optional<st::MirrorState>& prior = prep.prior;

  auto currentOf = [&](const std::string& name) {
    auto it = current.find(name);
    return it == current.end() ? std::string() : it->second;
  };
  // Tells an interrupted run from foreign work. Say the state records B with A before it: a ref at
  // B is fine, and a ref at A is accepted if refs_applied is false, since the last run stopped
  // before moving it. A ref at C is refused, as is A once refs_applied is true.
  bool complete_move = false;
  if (prior) {
    for (const st::Ref& r : prior->refs) {
      const std::string now = currentOf(r.name);
      if (now == r.oid) continue;
      if (!prior->refs_applied && now == r.previous_oid) {
        complete_move = true;
        continue;
      }
      return fail(Error::ForeignRefMoved, "ref '" + r.name + "' moved since the last export (recorded " + r.oid +
                                              "); refusing to overwrite foreign work");
    }
  }
  // Copied now because prior is moved from further down. Once set, the flag carries over into each
  // later state built on this one.
  const bool prior_flag = prior && prior->provisional_fixture;

  // All refs, HEAD's branch among them, in one all-or-nothing transaction;
  // the private ref goes with them. Then HEAD.
  auto moveRefs = [&](const std::vector<st::Ref>& refs) -> std::expected<void, Error> {
    std::string txn;
    for (const st::Ref& r : refs) {
      const std::string now = currentOf(r.name);
      if (now == r.oid) continue;
      if (now.empty()) txn += "create " + r.name + " " + r.oid + "\n";
      else txn += "update " + r.name + " " + r.oid + " " + now + "\n";
    }
    if (current.contains(std::string(impl::kPendingRef))) txn += "delete " + std::string(impl::kPendingRef) + "\n";
    if (!txn.empty()) {
      auto moved = runGit({"-C", D, "update-ref", "--stdin"}, txn);
      if (!moved) return fail(Error::RefFinalizeFailed, "git update-ref --stdin failed to run");
      if (*moved != 0) return fail(Error::RefFinalizeFailed, "git update-ref --stdin exited " + num(*moved));
    }
    // Set even when the transaction is empty, so HEAD follows the main branch when no ref moves.
    const std::string head = impl::refForBranch(repo->mainBranch());
    auto sym = runGit({"-C", D, "symbolic-ref", "HEAD", head});
    if (!sym) return fail(Error::RefFinalizeFailed, "git symbolic-ref HEAD failed to run");
    if (*sym != 0) return fail(Error::RefFinalizeFailed, "git symbolic-ref HEAD exited " + num(*sym));
    return {};
  };

  // 6-7. What to send, and what is known from before.
  const auto& state = repo->state();
  const std::vector<impl::Rid>& todo = prep.todo;
  impl::Translator translator(email_domain);
  // The lookup reads prior by reference, so it must not be used after prior has been moved into
  // the next state.
  if (prior) translator.setEarlier([&](std::string_view hash) { return prior->commitOid(hash); });

  // 9. Nothing new: nothing is run or written, unless the last run's refs
  // are still to be moved.
  if (todo.empty()) {
    // Finishes the interrupted run from its own record: the refs and source key are the stored
    // ones, not recomputed. The result of store() is ignored because the next run accepts refs
    // already at their recorded values.
    if (complete_move) {
      if (auto r = moveRefs(prior->refs); !r) return std::unexpected(r.error());
      (void)prior->store(dest_dir, prior->source_key, prior->project_code, prior->provisional_fixture, true,
                         prior->refs);
    }
    return Outcome{0, prior_flag};
  }

  // Every branch's ref is settled before git sees a byte.
  struct Assignment {
    std::string branch, ref, leaf;
  };
  std::vector<Assignment> assignments;
  {
    // Used as a set: the hashes that this run will send, with the values left empty.
    std::unordered_map<std::string, std::string> planned;
    for (impl::Rid rid : todo) planned.emplace(std::string(repo->hashOf(rid)), std::string());
    std::map<std::string, std::string> taken;
    for (const auto& b : state.branches()) {
      const std::vector<impl::Rid> leaves = state.openLeavesOf(b.name);
      // A branch without an open leaf gets no ref and stays out of this export.
      if (leaves.empty()) continue;
      if (leaves.size() > 1)
        return fail(Error::RefFinalizeFailed, "branch '" + std::string(b.name) + "' has " + num(leaves.size()) +
                                                  " open leaves; Git has one tip per ref — close or merge before "
                                                  "exporting");
      const std::string leaf(repo->hashOf(leaves.front()));
      // The tip must be sent now or be known from the prior state, else no object id could be
      // found for it once the stream has been written.
      if (!planned.contains(leaf) && !(prior && prior->containsHash(leaf)))
        return fail(Error::RefFinalizeFailed,
                    "branch '" + std::string(b.name) + "' tip " + leaf + " has no exported OID");
      std::string ref = impl::refForBranch(b.name);
      // Different branch names can map to one ref after sanitization; without this test one branch
      // would silently replace the other in Git.
      if (!taken.emplace(ref, std::string(b.name)).second)
        return fail(Error::RefFinalizeFailed, "branches collide on ref '" + ref + "' after sanitization");
      assignments.push_back({std::string(b.name), std::move(ref), leaf});
    }
  }

  // 8, 10. The stream, written as each check-in is translated.
  struct Emitted {
    std::string hash;
    uint64_t mark;
  };
  std::vector<Emitted> emitted;
  emitted.reserve(todo.size());
  auto started = ops->startFastImport();
  if (!started) return fail(Error::FastImportFailed, "git fast-import could not run");
  FastImport& sink = **started;
  fi::Writer writer;
  bool stream_broken = !writer.begin(sink);
  std::optional<std::string> translation_fault;
  for (impl::Rid rid : todo) {
    if (stream_broken) break;
    auto t = translator.translateCommit(*repo, rid);
    if (!t) {
      const impl::Fault& f = translator.fault();
      translation_fault = "check-in " + f.hash + ": " + std::string(impl::errorName(t.error())) + " (" + f.path + ")";
      break;
    }
    for (size_t i = 0; i < t->events.size(); ++i) {
      const auto* c = std::get_if<fe::Commit>(&t->events[i]);
      // A root commit never inherits the private ref's last commit.
      if (c && !c->from) {
        if (auto w = writer.writeEvent(sink, fe::Reset{c->ref, std::nullopt}); !w) {
          stream_broken = true;
          break;
        }
      }
      // The error is an optional. Empty means that the translator could not read a blob, and a
      // value other than WriteFailed means that the writer rejected the event; both become
      // translation faults naming the check-in. WriteFailed just marks the stream broken, so that
      // git's exit status and stderr explain it.
      if (auto w = translator.writeEventOf(*repo, writer, sink, *t, i); !w) {
        if (!w.error()) {
          const impl::Fault& f = translator.fault();
          translation_fault = "check-in " + f.hash + ": " + std::string(impl::errorName(impl::Error::BlobUnreadable)) +
                              " (" + f.path + ")";
        } else if (*w.error() != fi::Error::WriteFailed) {
          translation_fault =
              "check-in " + std::string(repo->hashOf(rid)) + ": " + std::string(fi::errorName(*w.error())) + " ()";
        }
        stream_broken = true;
        break;
      }
    }
    if (translation_fault) break;
    emitted.push_back({std::string(repo->hashOf(rid)), t->mark});
  }
  // A stream cut short ends without "done", so fast-import refuses it
  // whole and moves nothing.
  if (!translation_fault && !stream_broken) (void)writer.writeEvent(sink, fe::Done{});
  std::string tail;
  // Called after faults too, to close the pipe and collect the child.
  auto finished = sink.finish(tail);
  // Tested first: a stream cut short makes fast-import fail as well, and its exit status would
  // hide the real cause.
  if (translation_fault) return fail(Error::TranslationFailed, *translation_fault);
  if (!finished) return fail(Error::FastImportFailed, "git fast-import could not run");
  if (*finished != 0) return fail(Error::FastImportFailed, "git fast-import exited " + num(*finished) + ": " + tail);
  // A write that failed is a failure even if git exited with 0.
  if (stream_broken) return fail(Error::FastImportFailed, "git fast-import could not run");
  // fast-import has set the private ref; it goes with the refs.
  current.insert_or_assign(std::string(impl::kPendingRef), std::string());

  // 11-13. The marks.
  if (!check(Point::marks_readback)) return fail(Error::MarksMalformed, "injected: marks readback");
  std::unordered_map<uint64_t, std::string> marks;
  {
    auto dir = io::openAt(dest_dir, std::string(st::kDirName), io::directory | io::no_follow);
    auto bytes = dir ? io::readRegularAt(dir->get(), "marks", st::kMaxFileSize) : std::unexpected(dir.error());
    if (!bytes) return fail(Error::MarksMalformed, "the marks file did not come back from fast-import");
    auto parsed = st::parseMarks(*bytes);
    if (!parsed) return fail(Error::MarksMalformed, "malformed marks line '" + parsed.error().line + "'");
    marks = std::move(*parsed);
  }
  // Every mark is resolved before any state is written, so the lookups by mark further down find
  // an entry.
  for (const Emitted& e : emitted)
    if (!marks.contains(e.mark))
      return fail(Error::MarkUnresolved,
                  "mark :" + num(e.mark) + " for check-in " + e.hash + " never resolved to an OID");

  // 14. Where each ref goes.
  if (!check(Point::finalize_refs)) return fail(Error::RefFinalizeFailed, "injected: ref finalize");
  std::vector<st::Ref> final_refs;
  for (const Assignment& a : assignments) {
    // A tip sent in this run is known by its mark and goes through the marks table; one from an
    // earlier run already carries its object id. A missing ref or mark leaves oid empty, which
    // isObjectId refuses.
    const fe::ObjectRef* ref = translator.commitRef(a.leaf);
    std::string oid;
    if (ref) oid = ref->isMark() ? (marks.contains(ref->markValue()) ? marks[ref->markValue()] : "") : ref->oidText();
    if (!st::isObjectId(oid))
      return fail(Error::RefFinalizeFailed, "branch '" + a.branch + "' tip " + a.leaf + " has no exported OID");
    // The middle value is where the ref stands now, empty for a new one. A later run compares
    // against it to recognize a move that did not happen.
    final_refs.push_back({a.ref, currentOf(a.ref), oid});
  }

  // 15-18. The state, durable before any ref moves.
  if (!check(Point::state_rewrite)) return fail(Error::StatePublishFailed, "injected: state rewrite");
  // The earlier records stay the bytes they were read as; only this run's
  // are encoded.
  st::MirrorState next = prior ? std::move(*prior) : st::MirrorState();
  for (const Emitted& e : emitted) next.addRecord({e.hash, e.mark, marks[e.mark], st::RecordKind::commit});
  const bool flag = source_provisional || prior_flag;
  // Stored with refs_applied false. A run that dies from here on leaves each ref at its old or its
  // new value, and both are accepted next time.
  if (!next.store(dest_dir, *live_key, project_code, flag, false, final_refs))
    return fail(Error::StatePublishFailed, "the mirror state could not be rewritten; the export did not happen");

  // The refs, then the note that they moved (a run killed between the two
  // finds them at their new values, which the state accepts). The note is
  // written and synced beside the state while git moves the refs, and
  // takes the state's place only once they have moved.
  std::optional<st::MirrorState::PreparedStore> applied;
  // Reads `next` and final_refs while moveRefs runs, so neither may change until the join. Running
  // out of memory leaves `applied` empty and merely costs the note.
  auto writeApplied = [&] {
    try {
      applied = next.prepareStore(dest_dir, *live_key, project_code, flag, true, final_refs);
    } catch (const std::bad_alloc&) {
    }
  };
  bool noting = false;
  {
    Joined writing;
    try {
      writing.t = std::thread(writeApplied);
      noting = true;
    } catch (const std::system_error&) {
    }
    auto moved = moveRefs(final_refs);
    if (writing.t.joinable()) writing.t.join();
    // Returns with the prepared note uncommitted, so the state on disk still says that the refs
    // have not moved and the next run can complete the move.
    if (!moved) return std::unexpected(moved.error());
  }
  if (!noting) writeApplied();
  // The export has succeeded by now, so a failed note is ignored: the older state already lists
  // the values that the refs have.
  if (applied) (void)st::MirrorState::commitStore(*applied);
  return Outcome{emitted.size(), flag};
}

}  // namespace yot::git::git_export_cli
