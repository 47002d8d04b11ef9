// A checkout in a scratch directory that the commit verb runs in, and the
// streams a run writes to, for the tests of the commit pipeline.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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
#include "workspace/managed.hpp"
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

// A checkout with a store of its own, on trunk with no check-in yet, that
// the commit verb commits to.
struct StoredCheckout : Checkout {
  StoredCheckout() {
    auto f = logstore::openStoreFileAppend(root.fd(), ".yot", true).value();
    auto log = logstore::LogStore::open(f.storage, 2).value();
    EXPECT_TRUE(log.commit());
    record("");
  }
  void track(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    auto set = managed::ManagedSet::fromSortedPaths(std::span<const std::string>(paths));
    ASSERT_TRUE(set);
    ASSERT_TRUE(set->write(root.fd()));
  }
  void record(const std::string& version) {
    yot::checkout::CheckoutState st;
    st.version = version;
    st.branch = "trunk";
    ASSERT_TRUE(yot::checkout::write(root.fd(), st));
  }
  // The stored bytes of an artifact; empty when the store lacks it.
  std::string stored(const std::string& name) {
    auto f = logstore::openStoreFileAppend(root.fd(), ".yot", false).value();
    auto log = logstore::LogStore::open(f.storage, 2).value();
    auto raw = digest::fromHex(name);
    if (!raw) return {};
    auto rid = log.lookup(*raw);
    if (!rid) return {};
    auto bytes = log.content(*rid);
    return bytes && *bytes ? **bytes : std::string();
  }
};

}  // namespace yot::commit::testing
