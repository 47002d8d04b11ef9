// Stash save and apply over a real checkout and store: a fault at every
// mutating call of an apply leaves the tree, the tracked set and the stash
// exactly as before, or the entry fully applied.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "cmd/worktree/stash_verb.hpp"
#include "store/logstore.hpp"
#include "workspace/checkout.hpp"
#include "workspace/managed.hpp"
#include "worktree/worktree_fixture.hpp"

namespace yot {
namespace {

using testutil::ScratchDir;

// Everything an apply may change, and the stash file it must not.
struct State {
  std::map<std::string, std::string> tree;  // the stash file included
  std::vector<std::string> tracked;
  std::optional<checkout::CheckoutState> record;
  bool operator==(const State&) const = default;
};

void PrintTo(const State& s, std::ostream* os) {
  for (const auto& [k, v] : s.tree) *os << k << "=" << (k == ".yot-stash" ? std::to_string(v.size()) : v) << "; ";
  *os << "tracked:";
  for (const auto& p : s.tracked) *os << " " << p;
  *os << "; record " << (s.record ? s.record->version.substr(0, 8) : "none");
}

State stateOf(const ScratchDir& root) {
  State s;
  testutil::walkTree(root.fd(), "", s.tree, [](std::string_view n) {
    return n == ".yot" || n == ".yot-checkout" || n == ".yot-cache" || n.starts_with(".yot-tmp-");
  });
  s.tracked = managed::ManagedSet::read(root.fd()).value().paths;
  s.record = checkout::read(root.fd()).value();
  return s;
}

// A store in the root holding one check-in of `files` (path, content,
// permission), checked out as the current check-in.
std::string commitInto(const ScratchDir& root, const std::vector<std::array<std::string, 3>>& files) {
  auto f = logstore::openStoreFileAppend(root.fd(), ".yot", true).value();
  auto log = logstore::LogStore::open(f.storage, 2).value();
  auto put = [&](std::string_view b) {
    EXPECT_TRUE(log.putArtifact(testutil::sha3raw(b), b));
    return testutil::sha3hex(b);
  };
  std::string t = "C c\nD 2026-01-01T00:00:00\n";
  std::vector<std::string> paths;
  for (const auto& [path, content, perm] : files) {
    t += "F " + path + " " + put(content) + (perm.empty() ? "" : " " + perm) + "\n";
    paths.push_back(path);
  }
  t += "U u\n";
  artifact::appendZCard(t);
  const std::string name = put(t);
  EXPECT_TRUE(log.commit());
  testutil::setCheckout(root, name, paths);
  return name;
}

struct Capture {
  std::string out, err;
  cli::Writer wo{&out}, we{&err};
  cli::Streams s{wo, we};
};

TEST(StashApply, FaultAtEveryWriteLeavesBeforeOrAfter) {
  ScratchDir root;
  commitInto(root, {{"a", "one\ntwo\n", ""}, {"gone", "bye\n", ""}, {"tool", "run\n", ""}});
  root.put("a", "one\ntwo\n");
  root.put("gone", "bye\n");
  root.put("tool", "run\n");
  // The changes: an edit, a deletion, a mode change, a new file in a new
  // directory and a new link.
  root.put("a", "one\nTWO\n");
  ASSERT_TRUE(io::unlinkAt(root.fd(), "gone"));
  auto tool = io::openAt(root.fd(), "tool", io::read_only);
  ASSERT_TRUE(tool && io::chmodFd(tool->get(), 0755));
  ASSERT_TRUE(io::mkdirAt(root.fd(), "d"));
  ASSERT_TRUE(io::atomicReplace(root.fd(), "d/new", "fresh\n", 0644, false));
  ASSERT_TRUE(io::symlinkAt("a", root.fd(), "lnk"));
  {
    auto set = managed::ManagedSet::read(root.fd()).value();
    ASSERT_TRUE(set.insert("d/new"));
    ASSERT_TRUE(set.insert("lnk"));
    ASSERT_TRUE(set.write(root.fd()));
  }
  const State changed = stateOf(root);
  {
    Capture c;
    ASSERT_EQ(cmd::worktree::stashSave(root.fd(), "m", false, c.s), cli::Exit::ok) << c.err;
  }
  const State saved = stateOf(root);
  EXPECT_EQ(saved.tree.at("a"), "file:one\ntwo\n");
  EXPECT_EQ(saved.tree.count("d/"), 0u);
  EXPECT_EQ(saved.tracked, (std::vector<std::string>{"a", "gone", "tool"}));

  const std::string stash_bytes = root.get(".yot-stash");

  // Until a run in which the fault never fired: a fault in a step whose
  // failure is harmless ends in success, and later steps still need theirs.
  uint64_t n = 1, successes = 0;
  for (;; ++n) {
    ASSERT_LT(n, 400u);
    Capture c;
    io::injectMutationFault(n);
    const cli::Exit r = cmd::worktree::stashApply(root.fd(), std::nullopt, false, false, c.s);
    const uint64_t count = io::mutationCount();
    io::injectMutationFault(0);
    const State now = stateOf(root);
    if (r != cli::Exit::ok) {
      EXPECT_EQ(now, saved) << "fault " << n << ": " << c.err;
      continue;
    }
    ++successes;
    State want = changed;
    want.tree[".yot-stash"] = "file:" + stash_bytes;
    // A stashed deletion stops tracking the path.
    want.tracked = {"a", "d/new", "lnk", "tool"};
    EXPECT_EQ(now, want) << "fault " << n;
    if (count < n) break;
    // Back to the saved state for the next fault.
    ASSERT_EQ(cmd::worktree::stashSave(root.fd(), "", false, c.s), cli::Exit::ok);
    root.put(".yot-stash", stash_bytes);
    ASSERT_EQ(stateOf(root), saved);
  }
  EXPECT_GT(n, 20u);  // the sweep passed through the file writes
  EXPECT_GE(successes, 1u);
}

TEST(StashSave, AFailedRestoreKeepsTheChangesInTreeAndStash) {
  ScratchDir root;
  commitInto(root, {{"a", "one\n", ""}});
  root.put("a", "one\n");
  root.put("a", "edited\n");
  const State changed = stateOf(root);
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 200u);
    Capture c;
    io::injectMutationFault(n);
    const cli::Exit r = cmd::worktree::stashSave(root.fd(), "", false, c.s);
    const uint64_t count = io::mutationCount();
    io::injectMutationFault(0);
    State now = stateOf(root);
    const bool stored = now.tree.erase(".yot-stash") > 0;
    if (r == cli::Exit::ok) {
      EXPECT_TRUE(stored);
      EXPECT_EQ(now.tree.at("a"), "file:one\n") << "fault " << n;
      if (count < n) break;
      root.put("a", "edited\n");
    } else {
      // Whether or not the entry was stored, the edit is still in the tree.
      EXPECT_EQ(now, changed) << "fault " << n << ": " << c.err;
    }
    (void)io::unlinkAt(root.fd(), ".yot-stash");
  }
}

}  // namespace
}  // namespace yot
