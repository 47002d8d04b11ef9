// The repository cache a commit leaves behind: after every kind of check-in
// (the first, an edit, files added and dropped, a new branch, a merge, a
// tree-shaped one, one made while the cache lagged behind the store) the
// next open takes the cache as it stands, and the cache and the per-path
// index answer exactly as a full derivation of the store does, and the
// log-index sidecar is the one a walk of the store writes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "commit/ahead.hpp"
#include "commit/commit_fixture.hpp"
#include "model/checkpoint.hpp"
#include "model/fileindex.hpp"
#include "model/repocache.hpp"
#include "model/repository.hpp"
#include "model/repository_fixture.hpp"
#include "store/logstore.hpp"
#include "workspace/checkout.hpp"
#include "worktree/worktree_fixture.hpp"

namespace yot::commit {
namespace {

using testing::Capture;
using testing::Checkout;
using Way = repository::Repository::Way;

// The per-path index of the store directory `dir`, as text: every path with
// its rids and the undetermined rids, in a canonical order.
std::string finfoText(int dir) {
  auto blob = repocache::tryLoadFileIndex(dir);
  if (!blob) return "<no index>";
  auto file = logstore::openStoreFileRead(dir, ".yot");
  if (!file) return "<no store>";
  auto log = logstore::LogStore::openReadOnly(file->storage);
  if (!log) return "<store unreadable>";
  auto idx = fileindex::parse(*blob, *log);
  if (!idx) return "<index invalid>";
  fileindex::Builder b;
  b.absorb(*idx);
  std::map<std::string, std::vector<uint32_t>> by_path;
  for (const auto& p : b.paths) {
    auto& rids = by_path[p.path];
    rids.insert(rids.end(), p.rids.begin(), p.rids.end());
  }
  std::vector<uint32_t> unknown = b.unknown;
  std::sort(unknown.begin(), unknown.end());
  std::string s = "rids " + std::to_string(idx->n_rids) + "\nunknown";
  for (uint32_t r : unknown) s += " " + std::to_string(r);
  s += "\n";
  for (auto& [path, rids] : by_path) {
    std::sort(rids.begin(), rids.end());
    s += path;
    for (uint32_t r : rids) s += " " + std::to_string(r);
    s += "\n";
  }
  return s;
}

struct CacheCheckout : Checkout {
  std::vector<std::string> tracked;

  CacheCheckout() {
    auto f = logstore::openStoreFileAppend(root.fd(), ".yot", true).value();
    auto log = logstore::LogStore::open(f.storage, 2).value();
    EXPECT_TRUE(log.commit());
  }
  void track(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    tracked = paths;
    auto set = managed::ManagedSet::fromSortedPaths(std::span<const std::string>(tracked));
    ASSERT_TRUE(set);
    ASSERT_TRUE(set->write(root.fd()));
  }
  void record(const std::string& version, const std::string& branch, const std::string& merge_parent = "") {
    yot::checkout::CheckoutState st;
    st.version = version;
    st.branch = branch;
    st.merge_parent = merge_parent;
    ASSERT_TRUE(yot::checkout::write(root.fd(), st));
  }
  std::string commit(std::vector<std::string_view> args) {
    Capture c;
    args.push_back("-q");
    amb.now_epoch += 60;
    EXPECT_EQ(Checkout::commit(c, args), cli::Exit::ok) << c.err;
    EXPECT_EQ(c.out, "");
    return current();
  }

  // The next open takes the cache as the commit left it, and it, the
  // per-path index and the checkpoint answer as a derivation of a copy of
  // the store does.
  // Returns what the derivation answered.
  std::string expectCacheCurrent(const char* what) {
    SCOPED_TRACE(what);
    // The log-index sidecar the commit extended is byte for byte the one
    // a walk of the whole store writes.
    {
      auto file = logstore::openStoreFileRead(root.fd(), ".yot").value();
      auto walked = logstore::LogStore::openReadOnly(file.storage).value();
      EXPECT_EQ(root.get(".yot-cache/index"), walked.serializeIndex().value());
    }
    EXPECT_TRUE(root.exists(".yot-cache/repo"));
    testutil::ScratchDir copy;
    copy.put(".yot", root.get(".yot"));
    repository::Repository derived;
    EXPECT_TRUE(derived.open(copy.fd(), true, repocache::LoadMode::full).has_value());
    EXPECT_EQ(derived.way, Way::derivation);
    if (!derived.isOpen()) return "<not derived>";
    const std::string truth = repository::testing::dump(derived);

    for (const auto mode : {repocache::LoadMode::full, repocache::LoadMode::fast_read}) {
      repository::Repository repo;
      EXPECT_TRUE(repo.open(root.fd(), false, mode).has_value());
      EXPECT_EQ(repo.way, Way::cache);
      if (repo.isOpen()) {
        EXPECT_EQ(repository::testing::dump(repo), truth);
      }
    }
    EXPECT_EQ(finfoText(root.fd()), finfoText(copy.fd()));
    auto verdict = checkpoint::verify(root.fd());
    EXPECT_TRUE(verdict && std::holds_alternative<checkpoint::BuildReport>(*verdict));
    return truth;
  }
};

TEST(CommitCache, EveryCheckInLeavesTheCacheAsADerivationWouldAnswer) {
  CacheCheckout co;
  ASSERT_TRUE(io::mkdirAt(co.root.fd(), "src", 0755));
  co.root.put("a", "alpha\n");
  co.root.put("b", "beta\n");
  co.root.put("src/c", "gamma\n");
  // Files whose bytes are card text are artifacts the history reads: a
  // control artifact and a check-in of their own, linked like any other.
  co.root.put("looks-like-a-control", repository::testing::controlText(
                                          repository::testing::stamp(10), {"+sym-x " + testutil::sha3hex("x")}));
  repository::testing::Ci ci;
  ci.date = repository::testing::stamp(20);
  ci.files = {{"elsewhere", testutil::sha3hex("e")}};
  co.root.put("looks-like-a-check-in", repository::testing::checkinText(ci));
  co.track({"a", "b", "src/c", "looks-like-a-control", "looks-like-a-check-in"});
  co.record("", "trunk");
  co.commit({"-m", "first"});
  const std::string history = co.expectCacheCurrent("the first check-in");
  EXPECT_NE(history.find("[sym-x="), std::string::npos) << history;
  EXPECT_NE(history.find(" c=c u=u"), std::string::npos) << history;

  co.root.put("a", "alpha 2\n");
  const std::string second = co.commit({"-m", "edit"});
  co.expectCacheCurrent("an edit");

  co.root.put("d", "delta\n");
  co.track({"a", "d", "src/c", "looks-like-a-control", "looks-like-a-check-in"});
  const std::string third = co.commit({"-m", "add d, drop b"});
  co.expectCacheCurrent("a file added and one dropped");

  co.root.put("src/c", "gamma on a branch\n");
  const std::string side = co.commit({"-m", "branch", "--branch", "feature"});
  co.expectCacheCurrent("a new branch");

  // Back on trunk, merging the branch in.
  co.record(third, "trunk", side);
  co.root.put("a", "alpha merged\n");
  co.commit({"-m", "merge"});
  co.expectCacheCurrent("a merge");

  // A check-in another command appended leaves the cache behind; the next
  // commit extends it over both.
  {
    auto f = logstore::openStoreFileAppend(co.root.fd(), ".yot", false).value();
    auto log = logstore::LogStore::open(f.storage, 2).value();
    const std::string tag = repository::testing::controlText(repository::testing::stamp(5000),
                                                             {"+sym-release " + second});
    ASSERT_TRUE(log.putArtifact(repository::testing::sha3raw(tag), tag));
    ASSERT_TRUE(log.commit());
  }
  co.root.put("b", "beta again\n");
  co.track({"a", "b", "d", "src/c", "looks-like-a-control", "looks-like-a-check-in"});
  co.commit({"-m", "after a tag"});
  co.expectCacheCurrent("a commit over a lagging cache");

  // Without any cache the commit derives one.
  ASSERT_TRUE(io::removeTreeAt(co.root.fd(), ".yot-cache"));
  co.root.put("d", "delta 2\n");
  co.commit({"-m", "no cache"});
  co.expectCacheCurrent("a commit without a cache");
}

TEST(CommitCache, TheManifestParsedOnAThreadLeavesTheCacheCurrent) {
  // Every manifest however small is parsed, and every parent indexed, on a
  // thread of its own.
  const size_t before = ahead_min_bytes.exchange(0);
  CacheCheckout co;
  co.root.put("a", "alpha\n");
  co.root.put("b", "beta\n");
  co.track({"a", "b"});
  co.record("", "trunk");
  co.commit({"-m", "first"});
  co.expectCacheCurrent("the first check-in");
  co.root.put("a", "alpha 2\n");
  co.commit({"-m", "edit"});
  co.expectCacheCurrent("an edit");
  co.root.put("c", "gamma\n");
  co.track({"a", "c"});
  co.commit({"-m", "add c, drop b"});
  co.expectCacheCurrent("a file added and one dropped");
  ahead_min_bytes = before;
}

TEST(CommitCache, TreeShapedCheckInsLeaveTheCacheCurrent) {
  CacheCheckout co;
  {
    auto f = logstore::openStoreFileAppend(co.root.fd(), ".yot", false).value();
    auto log = logstore::LogStore::open(f.storage, 2).value();
    logstore::Config cfg;
    cfg.project_code = "p";
    cfg.enable_submanifests = true;
    cfg.submanifest_k = 2;
    ASSERT_TRUE(log.putConfig(cfg));
    ASSERT_TRUE(log.commit());
  }
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back("f" + std::to_string(100 + i));
    co.root.put(paths.back(), "file " + std::to_string(i) + "\n");
  }
  co.track(paths);
  co.record("", "trunk");
  co.commit({"-m", "tree", "--no-submanifest-advice"});
  co.expectCacheCurrent("the first tree");
  co.root.put("f105", "changed\n");
  co.commit({"-m", "tree edit", "--no-submanifest-advice"});
  co.expectCacheCurrent("a tree edit");
}

}  // namespace
}  // namespace yot::commit
