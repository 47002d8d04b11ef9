// Loading the cluster index: the member adopted, walked past or rebuilt,
// the walk counted; the resolve against a store; the refresh after a
// persist.
#include <gtest/gtest.h>

#include "base/diagcounters.hpp"
#include "model/repocache.hpp"
#include "model/repository_fixture.hpp"
#include "sync/cluster_load.hpp"
#include "sync/logindex_store.hpp"
#include "sync/persist.hpp"
#include "sync/sync_fixture.hpp"

namespace yot::clusterload {
namespace {

using namespace synctest;
using repository::testing::Repo;

struct Load {
  clusterindex::Resolved resolved;
  uint64_t walked = 0;
  bool member_written = false;
};

// Loads over a fresh view of the store of `r`.
Load load(Repo& r) {
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto v = logindex::LogIndexStore::open(f.storage).value();
  const std::string before = r.has("clusters") ? r.member("clusters") : "";
  const uint64_t w0 = clusterindex::walk_rids.load();
  Load out;
  out.resolved = loadClusterIndex(r.fd(), *v->log, v->store());
  out.walked = clusterindex::walk_rids.load() - w0;
  out.member_written = r.has("clusters") && r.member("clusters") != before;
  return out;
}

TEST(ClusterLoad, WalksOnlyWhatTheMemberDoesNotCover) {
  Repo r;
  const std::string a = blobText(1), b = blobText(2);
  const auto names = r.append({a, b});
  const std::string cl = clusterText({names[0], names[1], sha3hex("absent one")});
  r.append({cl});
  struct Step {
    const char* what;
    std::vector<std::string> append;
    uint64_t walked;
    bool written;
    size_t clusters;
  } steps[] = {
      {"no member: every entry walked, the member written", {}, 3, true, 1},
      {"unchanged log: nothing walked, nothing written", {}, 0, false, 1},
      {"after a commit: only the new entries", {blobText(3), clusterText({names[0]})}, 2, true, 2},
      {"and again nothing", {}, 0, false, 2},
  };
  for (const auto& s : steps) {
    if (!s.append.empty()) r.append(s.append);
    const Load l = load(r);
    EXPECT_EQ(l.walked, s.walked) << s.what;
    EXPECT_EQ(l.member_written, s.written) << s.what;
    EXPECT_EQ(l.resolved.cluster_names.size(), s.clusters) << s.what;
  }
  // A damaged member only costs a walk.
  r.dir.put(".yot-cache/clusters", "garbage");
  EXPECT_EQ(load(r).walked, 5u);
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto v = logindex::LogIndexStore::open(f.storage).value();
  EXPECT_TRUE(clusterindex::parse(r.member("clusters"), *v->log).has_value());
}

TEST(ClusterLoad, ResolveMarksMembersAndListsMissingOnce) {
  Repo r;
  const std::string a = blobText(1), b = blobText(2);
  const auto names = r.append({a, b});
  const std::string absent = sha3hex("absent");
  const std::string c1 = clusterText({names[0], absent}), c2 = clusterText({names[1], absent});
  // Begins "M " but holds another card: a cluster name that resolves to nothing.
  const std::string fake = "M " + names[0] + "\nX y\n";
  r.append({c1, c2, fake});
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto v = logindex::LogIndexStore::open(f.storage).value();
  // A cluster the member names that the store knows only by name.
  const std::string phantom = sha3hex(clusterText({names[1]}));
  std::vector<std::string> member_names = {sha3hex(c1), sha3hex(c2), sha3hex(fake), phantom};
  ASSERT_TRUE(io::mkdirAt(r.fd(), ".yot-cache", 0755).has_value());
  repocache::storeClusterIndex(r.fd(), clusterindex::serialize(*v->log, v->log->entryCount(), member_names).value());
  v->intern(phantom);
  const uint64_t w0 = clusterindex::walk_rids.load();
  const auto res = loadClusterIndex(r.fd(), *v->log, v->store());
  EXPECT_EQ(clusterindex::walk_rids.load(), w0);
  EXPECT_EQ(sync::cluster_index_names.load(), 4u);
  EXPECT_EQ(res.cluster_names, (std::vector<std::string>{sha3hex(c1), sha3hex(c2)}));
  EXPECT_EQ(res.missing, std::vector<std::string>{absent});
  ASSERT_EQ(res.clustered.size(), v->count() + 1);
  EXPECT_TRUE(res.clustered[v->lookup(names[0]).value()]);
  EXPECT_TRUE(res.clustered[v->lookup(names[1]).value()]);
  EXPECT_FALSE(res.clustered[v->lookup(sha3hex(c1)).value()]);
  // A walk counts the fake as a cluster name.
  r.drop("clusters");
  EXPECT_EQ(load(r).resolved.cluster_names.size(), 2u);
  auto member = clusterindex::parse(r.member("clusters"), *v->log).value();
  EXPECT_EQ(member.names.size(), 3u);
}

TEST(ClusterLoad, RefreshAfterPersistFreshAndNotFresh) {
  struct Case {
    const char* what;
    bool populated;      // the store held artifacts before the persist
    bool member_valid;   // a member describing the store before the persist
    bool want_member;    // a member that parses afterwards
    uint64_t want_walk;  // entries the next load walks
  } cases[] = {
      {"fresh store, no member: written from the pass's names", false, false, true, 0},
      {"valid member: extended", true, true, true, 0},
      {"stale member, not fresh: left for the next load", true, false, false, 4},
  };
  for (const auto& c : cases) {
    Repo r;
    if (c.populated) r.append({blobText(7), blobText(8)});
    if (c.member_valid) load(r);
    if (c.populated && !c.member_valid) {
      (void)io::mkdirAt(r.fd(), ".yot-cache", 0755);
      r.dir.put(".yot-cache/clusters", "stale");
    }
    const std::string before = r.has("clusters") ? r.member("clusters") : "";
    repostate::MemStore mem;
    const std::string a = blobText(1), cl = clusterText({sha3hex(a)});
    mem.put(sha3hex(a), a);
    mem.put(sha3hex(cl), cl);
    auto sum = persist::persistStore(r.fd(), mem, nullptr, 0);
    ASSERT_TRUE(sum.has_value()) << c.what;
    auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
    auto v = logindex::LogIndexStore::open(f.storage).value();
    const bool parses = r.has("clusters") && clusterindex::parse(r.member("clusters"), *v->log).has_value();
    EXPECT_EQ(parses, c.want_member) << c.what;
    if (!c.want_member) {
      EXPECT_EQ(r.member("clusters"), before) << c.what;
    }
    const Load l = load(r);
    EXPECT_EQ(l.walked, c.want_walk) << c.what;
    EXPECT_EQ(l.resolved.cluster_names, std::vector<std::string>{sha3hex(cl)}) << c.what;
  }
}

TEST(ClusterLoad, PhantomsAPersistInternedDoNotHideLaterEntries) {
  Repo r;
  r.append({blobText(7)});
  load(r);
  // A manifest naming a sub-manifest nobody sent: the pass interns a phantom.
  std::string tree = "C t\nD " + stamp(1) + "\nS a " + sha3hex("missing sub") + "\nU u\n";
  artifact::appendZCard(tree);
  repostate::MemStore mem;
  mem.put(sha3hex(tree), tree);
  ASSERT_EQ(persist::persistStore(r.fd(), mem, nullptr, 0).value().submanifest_gaps, 1u);
  EXPECT_EQ(load(r).walked, 0u);
  const std::string cl = clusterText({sha3hex(tree)});
  r.append({cl});
  const Load l = load(r);
  EXPECT_EQ(l.walked, 1u);
  EXPECT_EQ(l.resolved.cluster_names, std::vector<std::string>{sha3hex(cl)});
}

}  // namespace
}  // namespace yot::clusterload
