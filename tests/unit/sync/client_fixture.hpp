// Helpers of the client session tests: a client set up for an operation,
// and the names a store holds.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "model/repostate.hpp"
#include "sync/client.hpp"

namespace yot::synctest {

// The client of `op` with the two codes, in the state its first round
// needs (a clone asks for sequence number 1).
inline void identify(sync::Client& c, sync::Operation op, std::string_view servercode, std::string_view project) {
  c.operation = op;
  c.state = op == sync::Operation::clone ? sync::ClientState::clone_round0 : sync::ClientState::exchange;
  c.self_servercode = servercode;
  c.project_code = project;
  if (op == sync::Operation::clone) c.clone_seqno = 1;
}

// The names of every held rid.
inline std::set<std::string> heldNames(repostate::ArtifactStore& s) {
  std::set<std::string> out;
  for (repostate::Rid r = 1; r <= s.count(); ++r)
    if (s.held(r)) out.emplace(s.hashOf(r));
  return out;
}

}  // namespace yot::synctest
