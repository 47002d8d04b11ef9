// The clock, sleeping, and secure random bytes.
#include "base/io.hpp"
#include "base/digest.hpp"
#include "base/io_internal.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/random.h>
#include <vector>

namespace yot::io {

// Reads three of the kernel's clocks, sleeps for a given time, and draws random bytes, raw or as
// text. The clock functions share one conversion, and the hex text is made from the raw bytes.
static Timespec clockOf(clockid_t id) {
  struct timespec ts;
  ::clock_gettime(id, &ts);
  return Timespec{ts.tv_sec, ts.tv_nsec};
}

Timespec realtime() { return clockOf(CLOCK_REALTIME); }
Timespec monotonic() { return clockOf(CLOCK_MONOTONIC); }
Timespec threadCpu() { return clockOf(CLOCK_THREAD_CPUTIME_ID); }

void sleepMs(uint64_t ms) {
  struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  // nanosleep writes the time still left into `ts`, so after a signal the next round sleeps just
  // the remainder.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void randomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // getrandom cannot fail on a supported kernel once the pool is ready.
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
}

std::string randomHex(size_t n) {
  // Rounded up for an odd `n`: 5 digits take 3 bytes, which give 6 digits, and the resize drops
  // the last.
  std::vector<uint8_t> bytes((n + 1) / 2);
  randomBytes(bytes);
  std::string out = digest::toHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  out.resize(n);
  return out;
}

}  // namespace yot::io
