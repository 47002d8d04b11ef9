// A checkout in a scratch directory that the commit verb runs in, and the
// streams a run writes to, for the tests of the commit pipeline.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "cli/cli.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "store/logstore.hpp"
#include "workspace/checkout.hpp"
#include "worktree/worktree_fixture.hpp"

namespace yot::commit::testing {

// The two streams of one run, gathered as text.
struct Capture {
  std::string out, err;
  cli::Writer wo{&out}, we{&err};
  cli::Streams s{wo, we};
  void flush() {
    wo.flush();
    we.flush();
  }
};

struct Checkout {
  testutil::ScratchDir root;
  cli::Ambient amb;

  Checkout() {
    amb.now_epoch = 1700000000;
    amb.user_env = "alice";
  }
  // Runs the commit verb in this checkout; the streams' text in `c`.
  cli::Exit commit(Capture& c, std::vector<std::string_view> args) {
    cmd::commit::NamedCheckout named{root.path(), io::openAt(io::cwd, root.path(), io::read_only | io::directory).value()};
    const cli::Exit rc = cmd::commit::runCommitIn(args, c.s, amb, &named);
    c.flush();
    return rc;
  }
  std::string current() { return yot::checkout::read(root.fd()).value()->version; }
  // The stored manifest of `name`, parsed.
  artifact::Manifest manifest(const std::string& name, logstore::LogStore& log) {
    auto rid = log.lookup(digest::fromHex(name).value());
    EXPECT_TRUE(rid);
    auto bytes = log.content(*rid).value();
    EXPECT_TRUE(bytes);
    return artifact::parse(*bytes).value();
  }
};

}  // namespace yot::commit::testing
