// The io module's network, signal and terminal services for the serve
// verb: loopback sockets, waits on the monotonic clock, the stop signals
// and the no-echo prompt. Like the rest of io, thin wrappers over POSIX.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/io.hpp"
#include "base/secret.hpp"

namespace yot::io {

// ---- loopback sockets ------------------------------------------------------------

// A TCP listener on 127.0.0.1 at `port` (0: a free port the kernel picks),
// non-blocking, with address reuse. Close-on-exec like every descriptor here.
Result<Fd> listenLoopback(uint16_t port, int backlog);
// The port a listener is bound to.
Result<uint16_t> boundPort(int listener);
// One waiting connection, non-blocking; would_block when none waits (an
// aborted connection counts as none).
Result<Fd> acceptConnection(int listener);
// What fits of `bytes` into, or what waits in, a non-blocking socket:
// would_block when nothing can move now; 0 from `receiveSome` at the end of
// the stream. Never raises SIGPIPE.
Result<size_t> receiveSome(int fd, std::span<char> buf);
Result<size_t> sendSome(int fd, std::string_view bytes);
// Ends the sending half of a connection (the peer reads the end of stream).
Result<void> shutdownWrite(int fd);

// ---- waiting and stop signals ---------------------------------------------------

enum class Wake : uint8_t { ready, timeout, stop };
// Waits until `fd` can be read (or written, with `for_write`) or `timeout_ms`
// milliseconds pass on the monotonic clock (negative: no limit). With
// `stoppable`, a stop signal (see `catchStopSignals`) ends the wait too.
Wake waitFor(int fd, bool for_write, int64_t timeout_ms, bool stoppable);
// From now on SIGINT and SIGTERM ask the process to stop: the first one is
// recorded (`stopRequested`) and wakes a stoppable `waitFor`; a second one
// ends the process at once, as the signal does by default.
Result<void> catchStopSignals();
bool stopRequested();

// ---- terminal ---------------------------------------------------------------------

// Prompts with `prompt` on standard error and reads one answer (at most
// `limit` bytes, one read) from standard input with echo switched off, then
// restores the terminal and ends the prompt line. None when standard input
// is not a terminal, at end of input, on a read error or for an empty
// answer (`out` is then empty). One trailing line feed, then one carriage
// return, are dropped. The answer goes only into `out`; the read buffer is
// wiped.
bool readNoEcho(std::string_view prompt, size_t limit, secret::SecretBuffer& out);

}  // namespace yot::io
