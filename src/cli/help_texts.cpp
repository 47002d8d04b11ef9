// Placeholder until the per-verb help texts land: no verb has a text yet.
#include "cli.hpp"

namespace yot::cli {
std::string_view verbHelp(Verb) { return {}; }
}  // namespace yot::cli
