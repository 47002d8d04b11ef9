// The vocabulary of a client session that the login rules read: what the
// session does, where it stands, and what the peer has announced so far.
#pragma once

#include <cstdint>

#include "sync/cards.hpp"

namespace yot::sync {

enum class Operation : uint8_t { pull = 0, push = 1, sync = 2, clone = 3 };

enum class ClientState : uint8_t { init = 0, clone_round0 = 1, exchange = 2, terminated = 3, aborted = 4 };

// The peer as its version pragmas described it: version 0 and no date until
// it has announced anything.
struct Peer {
  uint32_t version = 0;
  std::optional<DateTime> datetime;
};

}  // namespace yot::sync
