// What the option scanners of the history verbs share: keeping the first
// usage fault, and the arguments a help request leaves.
#pragma once

#include <optional>
#include <string_view>

#include "cli/cli.hpp"

namespace yot::cmd::history {

// Keeps the first fault only.
inline void offend(std::optional<cli::UsageFault>& slot, cli::UsageKind kind, std::string_view word) {
  if (!slot) slot = cli::UsageFault{kind, word};
}

// The scan's own faults into a verb's fault slot.
struct Faults {
  std::optional<cli::UsageFault>& slot;
  void operator()(cli::ScanFault f, std::string_view w) const {
    offend(slot, cli::FirstFault<cli::UsageKind>::of(f), w);
  }
};

// A verb's arguments with nothing set but the help request.
template <typename A>
A helpOnly() {
  A a;
  a.help = true;
  return a;
}

}  // namespace yot::cmd::history
