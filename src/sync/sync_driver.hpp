// The round loop of a client session: build a request, exchange it, apply
// the reply, report the round, let the caller persist what came, and go on
// while the session asks for more. A session that keeps going without
// moving anything is stopped after a fixed number of such rounds.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/repostate.hpp"
#include "sync/client.hpp"
#include "sync/transport.hpp"

namespace yot::sync_driver {

inline constexpr unsigned kMaxStalledRounds = 16;

enum class Error : uint8_t {
  FatalProtocolError,  // the peer broke the protocol (its error text is kept by the client)
  RoundLimitExceeded,  // rounds in a row without progress while the session asked for more
  RequestTooLarge,
  Transport,  // the exchange failed; `transport` says how
  Corrupt,    // from the round drain
  Storage,    // from the round drain
};

struct Failure {
  Error error = Error::FatalProtocolError;
  std::optional<transport::Error> transport;  // with Error::Transport
};

struct RoundInfo {
  uint64_t round = 0;  // 1-based number of the round just finished
  uint64_t reply_bytes = 0;
  uint64_t total_sent = 0;
  uint64_t total_received = 0;
  bool delivered = false;
};

struct RunStats {
  uint64_t rounds = 0;
  uint64_t stalled_peak = 0;
  uint64_t sent_bytes = 0;      // plain request bytes
  uint64_t received_bytes = 0;  // plain reply bytes
};

// Told after every round.
using RoundSink = std::function<void(const RoundInfo&)>;
// Run after every round; its failure ends the session.
enum class DrainError : uint8_t { Corrupt, Storage };
using RoundDrain = std::function<std::expected<void, DrainError>()>;

// What carries the rounds: the HTTP transport, or a stand-in in tests.
class RoundTransport {
 public:
  virtual ~RoundTransport() = default;
  // The login cookie of the next exchange; empty for none.
  virtual void setLoginCookie(std::string_view value) = 0;
  virtual transport::Result<std::string> exchange(std::string_view request, transport::BodyLogin login) = 0;
};

// The HTTP transport as a round transport (borrowed).
class HttpRounds final : public RoundTransport {
 public:
  explicit HttpRounds(transport::Transport& t) : t_(t) {}
  void setLoginCookie(std::string_view value) override { t_.setLoginCookie(value); }
  transport::Result<std::string> exchange(std::string_view request, transport::BodyLogin login) override {
    return t_.exchange(request, login);
  }

 private:
  transport::Transport& t_;
};

// Runs `client` to its end over `store` (the session's store view).
// `max_stalled_rounds` is kMaxStalledRounds for every caller. A failed
// round is not reported to the sink or the drain; what the store view holds
// stays there for the caller to persist or discard.
std::expected<RunStats, Failure> runSyncProgress(sync::Client& client, repostate::ArtifactStore& store,
                                                 RoundTransport& transport,
                                                 unsigned max_stalled_rounds = kMaxStalledRounds,
                                                 const RoundSink& sink = {}, const RoundDrain& drain = {});

}  // namespace yot::sync_driver
