// The words every layer that serves a verb shares: the exit statuses, the
// two buffered output streams, the ambient values fixed at start, the per-run
// arena, the argument list and what went wrong with a verb's store. It
// includes nothing of ours but base/.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io.hpp"

namespace yot::cli {

// The per-run arena: owned strings that live as long as the command and are
// never freed piece by piece. Views into kept strings stay valid.
class Arena {
 public:
  std::string_view keep(std::string s) { return items_.emplace_back(std::move(s)); }

 private:
  std::deque<std::string> items_;
};

// ---- exit statuses -----------------------------------------------------------

enum class Exit : uint8_t {
  ok = 0,
  failure = 1,
  usage = 2,
  no_new = 3,
  cursor_invalid = 4,
  conflicts = 5,
  stale_tip = 6,
};

// ---- buffered writers ----------------------------------------------------------

// A writer with a 4,096-byte buffer over a descriptor, or over a string (for
// tests). A failed write is remembered; later writes are dropped.
class Writer {
 public:
  static constexpr size_t kBufferSize = 4096;
  explicit Writer(int fd) : fd_(fd) {}
  explicit Writer(std::string* sink) : sink_(sink) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { flush(); }

  // False once any write to the descriptor has failed.
  bool write(std::string_view bytes);
  bool put(char c) { return write(std::string_view(&c, 1)); }
  bool flush();
  bool failed() const { return failed_; }
  // The failure of the write that failed, once `failed`.
  const io::Error& error() const { return error_; }
  int fd() const { return fd_; }

  Writer& operator<<(std::string_view s) {
    write(s);
    return *this;
  }
  Writer& operator<<(char c) {
    put(c);
    return *this;
  }
  Writer& operator<<(uint64_t n);
  Writer& operator<<(int64_t n);
  Writer& operator<<(unsigned n) { return *this << static_cast<uint64_t>(n); }
  Writer& operator<<(int n) { return *this << static_cast<int64_t>(n); }

 private:
  int fd_ = -1;
  std::string* sink_ = nullptr;
  char buf_[kBufferSize];
  size_t len_ = 0;
  bool failed_ = false;
  io::Error error_{};
};

struct Streams {
  Writer& out;  // results only
  Writer& err;  // diagnostics, notes, progress, counters
};

// ---- ambient values ------------------------------------------------------------

struct Ambient {
  int64_t now_epoch = 0;
  std::optional<std::string> user_env;
  std::optional<std::string> push_password;
  std::vector<std::string> environ;  // "NAME=value" as given at start
  std::optional<std::string> repo_override;
  uint16_t now_ms = 0;

  // The value of an environment variable of `environ`, when present.
  std::optional<std::string_view> env(std::string_view name) const;
  // The -R value, when given.
  std::optional<std::string_view> repo() const {
    return repo_override ? std::optional<std::string_view>(*repo_override) : std::nullopt;
  }
};

// The environment for a child process that is not this program: the
// ambient environment without YOT_PASSWORD, which stays with this process.
std::vector<std::string> childEnvironment(const Ambient& ambient);

// The argument list a verb receives: the words after the verb, without "-R"
// and its value. The words live as long as the process.
using Args = std::span<const std::string_view>;

// What went wrong with a verb's store, in enough detail for its words.
struct StoreFault {
  enum class Kind : uint8_t {
    checkout_corrupt,     // the checkout file holding the store location is damaged
    checkout_unreadable,  // that file could not be read
    open,                 // the store (or its directory) did not open: `cause`, `dir`
    corrupt,              // stored bytes fail a check, or the file is no store
    io,                   // reading or writing the store failed: `cause` when known
  } kind = Kind::io;
  io::Error cause{};
  std::string dir;  // open: the recorded store directory; empty for the root's own
};

}  // namespace yot::cli
