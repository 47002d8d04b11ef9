// Child processes, and this process's own state: its executable, working
// directory, user id and the handling of SIGPIPE.
#include "base/io.hpp"
#include "base/io_capture.hpp"
#include "base/io_internal.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts child processes, captures their output, and answers questions about the current process.
// `spawn` finds the program, connects the descriptors and returns a `Child` that owns the process
// id and the parent's pipe ends. Capturing builds on it: both outputs are drained together under
// their limits, the pipes are closed, and then the child is waited for. A positive `pid_` means
// that the child has still to be reaped, and the waits, `kill` and the destructor all go by it.
extern char** environ;

namespace yot::io {

// Reaps a child that nobody waited for, so no zombie is left. It does not kill, so it blocks until
// the child ends; the pipe members close after this body, so a child reading to the end of its
// input needs that pipe closed earlier.
Child::~Child() {
  if (pid_ > 0) {
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

Result<int> Child::wait() {
  if (pid_ <= 0) return std::unexpected(Error{ErrorKind::other, ECHILD});
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) >= 0) break;
    if (errno != EINTR) return fail();
  }
  // Once reaped, the number may be given to another process, so it is forgotten before `kill` or
  // the destructor could use it.
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: death by SIGKILL, signal 9, gives 137. A child that exits with
  // 137 looks the same here; `waitEnding` keeps the two apart.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

Result<Ending> Child::waitEnding() {
  if (pid_ <= 0) return std::unexpected(Error{ErrorKind::other, ECHILD});
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) >= 0) break;
    if (errno != EINTR) return fail();
  }
  pid_ = -1;
  Ending e;
  if (WIFEXITED(status)) {
    e.exited = true;
    e.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    e.signal = WTERMSIG(status);
  }
  return e;
}

void Child::kill() {
  // The child still has to be reaped afterwards, by a wait or by the destructor.
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

std::string defaultSearchPath() {
  size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string buf(n, '\0');
  ::confstr(_CS_PATH, buf.data(), n);
  // confstr counts the terminating null in `n`, which the string must not contain.
  buf.resize(n - 1);
  return buf;
}

std::optional<std::string> findOnPath(std::string_view name,
                                      std::optional<std::string_view> path_set) {
  // A name with a slash is not searched for or checked; if it cannot be run, the spawn itself
  // reports that.
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const std::string fallback = path_set ? std::string() : defaultSearchPath();
  const std::string_view path_var = path_set ? *path_set : std::string_view(fallback);
  size_t start = 0;
  // The comparison includes the end, so that an empty last element is seen. For `/bin:`, of size
  // 5, the second round starts at 5, finds an empty element, which stands for the current
  // directory, and sets `start` to 6.
  while (start <= path_var.size()) {
    size_t colon = path_var.find(':', start);
    if (colon == std::string_view::npos) colon = path_var.size();
    std::string dir(path_var.substr(start, colon - start));
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + std::string(name);
    struct stat st;
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
      return cand;
    start = colon + 1;
  }
  return std::nullopt;
}

Result<Child> spawn(const SpawnOptions& opts) {
  if (opts.argv.empty()) return std::unexpected(Error{ErrorKind::other, EINVAL});
  std::vector<std::string> envs;
  std::vector<char*> envp;
  if (opts.env) {
    envs = *opts.env;
    // These pointers lead into the strings of `envs`, which must stay unchanged until the child is
    // started.
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  // Resolve argv[0] on the PATH the child will see.
  std::optional<std::string> path_var;
  if (opts.env) {
    // With several PATH entries the last one counts. With none, `findOnPath` falls back to the
    // system's default path.
    for (const auto& e : *opts.env)
      if (e.starts_with("PATH=")) path_var = e.substr(5);
  } else if (const char* p = ::getenv("PATH")) {
    path_var = p;
  }
  auto exe = findOnPath(opts.argv[0], path_var ? std::optional<std::string_view>(*path_var)
                                               : std::nullopt);
  if (!exe) return std::unexpected(Error{ErrorKind::not_found, ENOENT});

  std::vector<std::string> args = opts.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pin[2] = {-1, -1}, pout[2] = {-1, -1}, perr[2] = {-1, -1};
  // Skips ends still at -1, so it also serves when just some of the pipes were made.
  auto closeAll = [&] {
    for (int* p : {pin, pout, perr})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) ::close(p[i]);
  };
  if ((opts.pipe_stdin && ::pipe2(pin, O_CLOEXEC) != 0) ||
      (opts.pipe_stdout && ::pipe2(pout, O_CLOEXEC) != 0) ||
      (opts.pipe_stderr && ::pipe2(perr, O_CLOEXEC) != 0)) {
    // Saved first, because closing may overwrite errno.
    int e = errno;
    closeAll();
    return std::unexpected(fromErrno(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The pipe ends are close-on-exec, but their copies made by dup2 are not, so the child keeps
  // them under the standard numbers alone.
  if (opts.pipe_stdin) posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
  if (opts.pipe_stdout) posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
  if (opts.pipe_stderr) posix_spawn_file_actions_adddup2(&fa, perr[1], 2);
  // A requested pipe takes precedence over a descriptor given for the same stream.
  if (!opts.pipe_stdin && opts.stdin_fd) posix_spawn_file_actions_adddup2(&fa, *opts.stdin_fd, 0);
  if (!opts.pipe_stdout && opts.stdout_fd) posix_spawn_file_actions_adddup2(&fa, *opts.stdout_fd, 1);
  if (!opts.pipe_stderr && opts.stderr_fd) posix_spawn_file_actions_adddup2(&fa, *opts.stderr_fd, 2);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());
  if (opts.cwd_fd) posix_spawn_file_actions_addfchdir_np(&fa, *opts.cwd_fd);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe->c_str(), &fa, nullptr, argv.data(),
                         opts.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    closeAll();
    return std::unexpected(fromErrno(rc));
  }
  Child c;
  c.pid_ = pid;
  if (opts.pipe_stdin) {
    ::close(pin[0]);
    c.in_ = Fd(pin[1]);
  }
  // The parent must let go of the write end: while it stays open here, reading the pipe would not
  // reach the end even after the child has gone.
  if (opts.pipe_stdout) {
    ::close(pout[1]);
    c.out_ = Fd(pout[0]);
  }
  if (opts.pipe_stderr) {
    ::close(perr[1]);
    c.err_ = Fd(perr[0]);
  }
  return c;
}

Result<Captured> runCaptured(SpawnOptions opts, uint64_t out_limit) {
  // The largest possible bound means that standard error does not get the child killed.
  auto cap = runCapturedBounded(std::move(opts), out_limit, UINT64_MAX);
  if (!cap) return std::unexpected(cap.error());
  return std::move(static_cast<Captured&>(*cap));
}

Result<BoundedCapture> runCapturedBounded(SpawnOptions opts, uint64_t out_limit, uint64_t err_limit) {
  opts.pipe_stdout = true;
  opts.pipe_stderr = true;
  auto child = spawn(opts);
  if (!child) return std::unexpected(child.error());
  BoundedCapture cap;
  // Both pipes are watched at once. Reading one to its end first could deadlock with a child
  // blocked on the other, full one.
  struct pollfd fds[2] = {{child->stdoutPipe().get(), POLLIN, 0}, {child->stderrPipe().get(), POLLIN, 0}};
  char buf[65536];
  int open_pipes = 2;
  while (open_pipes > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        // poll ignores a negative descriptor, so the finished pipe keeps its place in the array
        // and the indexes stay valid.
        fds[i].fd = -1;
        --open_pipes;
        continue;
      }
      std::string& sink = i == 1 ? cap.err : cap.out;
      // The chunk that would cross the limit is dropped whole: with a limit of 100, 90 bytes held
      // and 20 just read, the child is killed and the 90 are kept.
      if (sink.size() + static_cast<uint64_t>(got) > (i == 1 ? err_limit : out_limit)) {
        // Too much: the child is killed, and closing the pipes stops any
        // process it started from writing on or holding the capture open.
        (i == 1 ? cap.err_over_limit : cap.out_over_limit) = true;
        child->kill();
        // The break leaves just the inner loop; zero ends the outer one.
        open_pipes = 0;
        break;
      } else {
        sink.append(buf, static_cast<size_t>(got));
      }
    }
  }
  // Closed before the wait, since after a failed poll the child may still be blocked writing to a
  // full pipe and would not end by itself.
  child->stdoutPipe() = Fd();
  child->stderrPipe() = Fd();
  auto ending = child->waitEnding();
  if (!ending) return std::unexpected(ending.error());
  cap.ending = *ending;
  return cap;
}

Result<std::string> selfExecutable() { return readlinkAt(cwd, "/proc/self/exe"); }

Result<std::string> directoryPath(int dir_fd) {
  auto path = readlinkAt(cwd, "/proc/self/fd/" + std::to_string(dir_fd));
  if (!path) return path;
  // The kernel adds this suffix when the directory has been removed, and the text then names
  // nothing usable. A directory really named that way is refused as well.
  if (!path->starts_with('/') || path->ends_with(" (deleted)"))
    return std::unexpected(Error{ErrorKind::not_found, ENOENT});
  return path;
}

Result<std::string> currentDirectory() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    // ERANGE means that the path did not fit, so the buffer doubles, from 4096 to 8192 and so on.
    if (errno != ERANGE) return fail();
    buf.resize(buf.size() * 2);
  }
}

uint32_t effectiveUid() { return static_cast<uint32_t>(::geteuid()); }

void ignoreSigpipe() {
  struct sigaction sa{};
  // An empty handler rather than SIG_IGN: exec resets a handler to the default but passes an
  // ignored signal on, so children start with the usual SIGPIPE. Here, writing to a broken pipe
  // fails with EPIPE.
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

std::optional<unsigned> allowedProcessors() {
  // The mask grows until the kernel's fits: a machine may have more
  // processors than the default set describes.
  for (size_t cpus = 1024; cpus <= (size_t{1} << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return std::nullopt;
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    if (::sched_getaffinity(0, bytes, set) == 0) {
      const int n = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      if (n <= 0) return std::nullopt;
      return static_cast<unsigned>(n);
    }
    const int e = errno;
    CPU_FREE(set);
    // EINVAL is the kernel's answer to a mask that is too short, so the next round doubles it.
    // Other errors would not change with its size.
    if (e != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace yot::io
