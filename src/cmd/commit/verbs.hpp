// The commit verbs: commit and trust.
#pragma once

#include <string_view>

#include <string>

#include "base/io.hpp"
#include "cli/vocab.hpp"

namespace yot::update {
class KeptContents;
}

namespace yot::cmd::commit {

// A checkout already located by the caller.
struct NamedCheckout {
  std::string abs;  // absolute path of its root
  io::Fd dir;       // open directory handle on it
  // Contents the caller read from the same store in this run, for the
  // commit's R card; borrowed, may be none.
  const update::KeptContents* kept = nullptr;
};

cli::Exit runCommit(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
// The commit verb in the checkout `named` (none: the one around the working
// directory).
cli::Exit runCommitIn(cli::Args args, cli::Streams& s, const cli::Ambient& ambient, const NamedCheckout* named);
cli::Exit runTrust(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// The verbs' help texts.
extern const std::string_view kCommitHelp;
extern const std::string_view kTrustHelp;

}  // namespace yot::cmd::commit
