// Loopback sockets, waiting on the monotonic clock, the stop signals and
// the no-echo terminal prompt.
#include "base/io_net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace yot::io {

namespace {

// Provides non-blocking loopback sockets, a wait with a deadline, stop signals and a terminal
// prompt without echo. Since the sockets do not block, a caller that gets `would_block` can use
// `waitFor` and try again. The signal handler and `waitFor` share a flag and a pipe: the flag
// records the stop for good, and the pipe wakes a poll already under way. `catchStopSignals` has
// to run before either has an effect.
std::unexpected<Error> lastError() { return std::unexpected(fromErrno(errno)); }

int64_t monotonicMs() {
  const Timespec t = monotonic();
  return t.sec * 1000 + t.nsec / 1'000'000;
}

// The stop signals: a flag, and a pipe whose read end a stoppable wait
// watches. The write end is written only by the handler.
std::atomic<bool> g_stop{false};
int g_stop_pipe[2] = {-1, -1};

extern "C" void onStopSignal(int) {
  // The handler may interrupt code that is about to read errno, so the value is put back at the
  // end.
  const int saved = errno;
  g_stop.store(true);
  if (g_stop_pipe[1] >= 0) {
    const char b = 1;
    (void)!::write(g_stop_pipe[1], &b, 1);
  }
  // The next one takes the default course and ends the process.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGINT, &dfl, nullptr);
  ::sigaction(SIGTERM, &dfl, nullptr);
  errno = saved;
}

}  // namespace

// ---- loopback sockets ------------------------------------------------------------

Result<Fd> listenLoopback(uint16_t port, int backlog) {
  // Owned from the start, so each early return closes the socket; the error is built from errno
  // before that close.
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return lastError();
  const int one = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return lastError();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return lastError();
  if (::listen(fd.get(), backlog) != 0) return lastError();
  return fd;
}

Result<uint16_t> boundPort(int listener) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) return lastError();
  // For a listener opened on port 0 this is the port that the kernel chose.
  return ntohs(a.sin_port);
}

Result<Fd> acceptConnection(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return Fd(fd);
    if (errno == EINTR) continue;
    if (errno == ECONNABORTED || errno == EAGAIN) return std::unexpected(Error{ErrorKind::would_block, errno});
    return lastError();
  }
}

Result<size_t> receiveSome(int fd, std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return lastError();
  }
}

Result<size_t> sendSome(int fd, std::string_view bytes) {
  for (;;) {
    // With MSG_NOSIGNAL a connection closed by the peer shows up as an EPIPE error, whose kind is
    // `other`.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return lastError();
  }
}

Result<void> shutdownWrite(int fd) {
  if (::shutdown(fd, SHUT_WR) != 0) return lastError();
  return {};
}

// ---- waiting and stop signals ---------------------------------------------------

Wake waitFor(int fd, bool for_write, int64_t timeout_ms, bool stoppable) {
  // Fixed once, so that rounds repeated after a signal do not lengthen the wait. A negative
  // timeout becomes -1, meaning no deadline.
  const int64_t deadline = timeout_ms < 0 ? -1 : monotonicMs() + timeout_ms;
  for (;;) {
    // A stop signal arriving between this test and the poll is not lost: its byte stays in the
    // pipe and makes the poll return.
    if (stoppable && g_stop.load()) return Wake::stop;
    int wait_ms = -1;
    if (deadline >= 0) {
      const int64_t left = deadline - monotonicMs();
      if (left <= 0) return Wake::timeout;
      // poll takes an int, so long waits are split: 150,000 ms runs as 60,000, 60,000 and about
      // 30,000.
      wait_ms = left > 60'000 ? 60'000 : static_cast<int>(left);
    }
    pollfd p[2] = {{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0}, {g_stop_pipe[0], POLLIN, 0}};
    const nfds_t n = stoppable && g_stop_pipe[0] >= 0 ? 2 : 1;
    const int r = ::poll(p, n, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Wake::ready;  // let the caller's own call report the failure
    }
    if (r == 0) continue;  // the loop checks the deadline
    // Errors and hang-ups count as ready too, and the caller's next call reports them. Readiness
    // wins over a stop in the same round, but the flag makes the next stoppable wait return
    // `stop`.
    if (p[0].revents != 0) return Wake::ready;
    if (n == 2 && p[1].revents != 0) return Wake::stop;
  }
}

Result<void> catchStopSignals() {
  // The pipe is made before the handlers are installed, so a signal finds it in place. A repeated
  // call keeps the pipe and installs the handlers again.
  if (g_stop_pipe[0] < 0 && ::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return lastError();
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGINT, &sa, nullptr) != 0 || ::sigaction(SIGTERM, &sa, nullptr) != 0) return lastError();
  return {};
}

bool stopRequested() { return g_stop.load(); }

// ---- terminal ---------------------------------------------------------------------

bool readNoEcho(std::string_view prompt, size_t limit, secret::SecretBuffer& out) {
  out.clear();
  termios saved{};
  // Fails when standard input is no terminal, before the prompt is printed.
  if (::tcgetattr(0, &saved) != 0) return false;
  (void)writeAll(2, prompt);
  bool restore = false;
  termios quiet{};
  if (::tcgetattr(0, &quiet) == 0) {
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed before the prompt. The old settings are put back later
    // if this change succeeded.
    restore = ::tcsetattr(0, TCSAFLUSH, &quiet) == 0;
  }
  char buf[1024];
  // The answer is also bounded by the buffer, so a larger `limit` acts as 1024.
  if (limit > sizeof buf) limit = sizeof buf;
  ssize_t n;
  do {
    n = ::read(0, buf, limit);
  } while (n < 0 && errno == EINTR);
  if (restore) {
    (void)::tcsetattr(0, TCSAFLUSH, &saved);
    (void)writeAll(2, "\n");
  }
  size_t len = n > 0 ? static_cast<size_t>(n) : 0;
  // The line feed goes first because it comes last: `abc\r\n` shrinks from 5 bytes to 4, then to
  // 3.
  if (len > 0 && buf[len - 1] == '\n') --len;
  if (len > 0 && buf[len - 1] == '\r') --len;
  if (len > 0) out.append(std::string_view(buf, len));
  // A failed read just leaves `len` at 0, so every path after the read comes through this wipe.
  secret::wipe(buf, sizeof buf);
  return !out.empty();
}

}  // namespace yot::io
