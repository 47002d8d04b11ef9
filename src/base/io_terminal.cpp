// The terminal's echo switched off while a secret is typed, and put back on
// every way out, a signal included.
#include "base/io.hpp"

#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace yot::io {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The one engaged guard's state, read by the signal handler: only
// async-signal-safe calls touch it there.
struct Engaged {
  int fd = -1;
  termios saved{};
  termios quiet{};
  struct sigaction previous[kSignalCount]{};
};
Engaged g_engaged;
volatile sig_atomic_t g_active = 0;

void onSignal(int sig);

void installHandlers() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaddset(&sa.sa_mask, s);
    ::sigaction(kSignals[i], &sa, &g_engaged.previous[i]);
  }
}

void restoreHandlers() {
  for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &g_engaged.previous[i], nullptr);
}

// Puts the terminal back, lets the signal take the effect it had before
// (ending or stopping the process), and, when the process goes on, turns
// echo off again under this handler.
void onSignal(int sig) {
  const int saved_errno = errno;
  if (g_active) {
    ::tcsetattr(g_engaged.fd, TCSANOW, &g_engaged.saved);
    size_t i = 0;
    while (i < kSignalCount && kSignals[i] != sig) ++i;
    ::sigaction(sig, &g_engaged.previous[i], nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(sig);
    // Still here: the signal was ignored or handled, or a stop was
    // continued.
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaddset(&sa.sa_mask, s);
    ::sigaction(sig, &sa, nullptr);
    ::tcsetattr(g_engaged.fd, TCSANOW, &g_engaged.quiet);
  }
  errno = saved_errno;
}

}  // namespace

std::optional<EchoOff> EchoOff::engage(int fd) {
  if (g_active) return std::nullopt;
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return std::nullopt;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  g_engaged.fd = fd;
  g_engaged.saved = saved;
  g_engaged.quiet = quiet;
  // Active before the handlers go in, so that none of the four signals is
  // ever swallowed by a handler with nothing to put back.
  g_active = 1;
  installHandlers();
  termios now{};
  if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0 || ::tcgetattr(fd, &now) != 0 || (now.c_lflag & ECHO) != 0) {
    ::tcsetattr(fd, TCSANOW, &saved);
    restoreHandlers();
    g_active = 0;
    return std::nullopt;
  }
  EchoOff guard;
  guard.active_ = true;
  return guard;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  ::tcsetattr(g_engaged.fd, TCSANOW, &g_engaged.saved);
  restoreHandlers();
  g_active = 0;
}

}  // namespace yot::io
