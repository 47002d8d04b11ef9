// Loading the cluster index: the member adopted, walked past or rebuilt,
// the walk counted; the resolve against a store; the refresh after a
// persist.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <unordered_set>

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

// What one load did, measured from outside: the resolution it returned, how far the walk counter
// moved, and whether the bytes of the `clusters` member changed. A member rewritten with the same
// bytes counts as not written.
struct Load {
  clusterindex::Resolved resolved;
  uint64_t walked = 0;
  bool member_written = false;
};

// Loads over a fresh view of the store of `r`.
Load load(Repo& r) {
  // The view is opened anew on each call, so it covers whatever the test appended since the last
  // load.
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto v = logindex::LogIndexStore::open(f.storage).value();
  const std::string before = r.has("clusters") ? r.member("clusters") : "";
  // The counter is shared by the whole process, so only its difference across the load means
  // anything.
  const uint64_t w0 = clusterindex::walk_rids.load();
  Load out;
  out.resolved = loadClusterIndex(r.fd(), *v);
  out.walked = clusterindex::walk_rids.load() - w0;
  out.member_written = r.has("clusters") && r.member("clusters") != before;
  return out;
}

// The steps share one store and build on each other, so their order matters. Two blobs and a
// cluster make 3 entries, all walked at first. The third step appends 2 more and only those are
// walked, because the member written by the first load covers the rest.
TEST(ClusterLoad, WalksOnlyWhatTheMemberDoesNotCover) {
  Repo r;
  const std::string a = blobText(1), b = blobText(2);
  const auto names = r.append({a, b});
  // Naming an absent artifact does not stop this cluster from counting as resolved: the first step
  // expects one cluster name.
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
  // 5 is the whole log, the 3 first entries and the 2 of the third step: nothing of the damaged
  // member is reused.
  EXPECT_EQ(load(r).walked, 5u);
  // The load above must also have replaced the garbage, so the member now has to parse against a
  // newly opened log.
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto v = logindex::LogIndexStore::open(f.storage).value();
  EXPECT_TRUE(clusterindex::parse(r.member("clusters"), *v->log).has_value());
}

// The member is written by hand to claim the whole log, so the load has to take its candidates
// from there. Of the four names two resolve, and the two others are passed over without failing
// the load.
TEST(ClusterLoad, ResolveMarksMembersAndListsMissingOnce) {
  Repo r;
  const std::string a = blobText(1), b = blobText(2);
  const auto names = r.append({a, b});
  // Both clusters name this one, so a resolve that listed it per cluster would give two entries in
  // `missing`.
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
  // The entry count passed here marks every log entry as covered, which is why the walk counter
  // must not move below.
  repocache::storeClusterIndex(r.fd(), clusterindex::serialize(*v->log, v->log->entryCount(), member_names).value());
  // Interning gives the phantom a rid although no log entry carries its content.
  v->intern(phantom);
  const uint64_t w0 = clusterindex::walk_rids.load();
  const auto res = loadClusterIndex(r.fd(), *v);
  EXPECT_EQ(clusterindex::walk_rids.load(), w0);
  // All four candidates are counted, including the fake and the phantom that are then dropped from
  // `cluster_names`.
  EXPECT_EQ(sync::cluster_index_names.load(), 4u);
  EXPECT_EQ(res.cluster_names, (std::vector<std::string>{sha3hex(c1), sha3hex(c2)}));
  EXPECT_EQ(res.missing, std::vector<std::string>{absent});
  // The vector is indexed by rid, and rids start at 1, so it needs one slot more than there are
  // names.
  ASSERT_EQ(res.clustered.size(), v->count() + 1);
  EXPECT_TRUE(res.clustered[v->lookup(names[0]).value()]);
  EXPECT_TRUE(res.clustered[v->lookup(names[1]).value()]);
  // Being a cluster does not make an artifact clustered: no cluster in this store names c1.
  EXPECT_FALSE(res.clustered[v->lookup(sha3hex(c1)).value()]);
  // A walk counts the fake as a cluster name.
  r.drop("clusters");
  EXPECT_EQ(load(r).resolved.cluster_names.size(), 2u);
  // The rebuilt member holds c1, c2 and the fake. The phantom is gone, since the walk sees log
  // entries only and it has none.
  auto member = clusterindex::parse(r.member("clusters"), *v->log).value();
  EXPECT_EQ(member.names.size(), 3u);
}

// Each case has its own store and persists two artifacts, a blob and a cluster naming it. The load
// that follows shows what the persist left behind: 0 walked when the member already covers the new
// entries, 4 when the 2 old and 2 new ones all have to be read.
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
    // Called for its side effect: the load writes a member that describes the two blobs.
    if (c.member_valid) load(r);
    // No load has run in this case, so the cache directory has to be made before the unusable
    // member is put there.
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
    // The persist must leave the unusable member byte for byte as it was, neither extending it nor
    // replacing it with one that names only its own clusters.
    if (!c.want_member) {
      EXPECT_EQ(r.member("clusters"), before) << c.what;
    }
    const Load l = load(r);
    EXPECT_EQ(l.walked, c.want_walk) << c.what;
    EXPECT_EQ(l.resolved.cluster_names, std::vector<std::string>{sha3hex(cl)}) << c.what;
  }
}

// A phantom raises the number of names but not the number of log entries. If the member's coverage
// were counted in names, the cluster appended afterwards would seem covered already and would be
// lost; the single walked entry at the end rules that out.
TEST(ClusterLoad, PhantomsAPersistInternedDoNotHideLaterEntries) {
  Repo r;
  r.append({blobText(7)});
  load(r);
  // A manifest naming a sub-manifest nobody sent: the pass interns a phantom.
  std::string tree = "C t\nD " + stamp(1) + "\nS a " + sha3hex("missing sub") + "\nU u\n";
  artifact::appendZCard(tree);
  repostate::MemStore mem;
  mem.put(sha3hex(tree), tree);
  // One gap confirms that the missing sub-manifest was noticed, without which the rest of the test
  // would prove nothing.
  ASSERT_EQ(persist::persistStore(r.fd(), mem, nullptr, 0).value().submanifest_gaps, 1u);
  EXPECT_EQ(load(r).walked, 0u);
  const std::string cl = clusterText({sha3hex(tree)});
  r.append({cl});
  const Load l = load(r);
  EXPECT_EQ(l.walked, 1u);
  EXPECT_EQ(l.resolved.cluster_names, std::vector<std::string>{sha3hex(cl)});
}

// ---- the remembered resolution ----

// A load through the members (what the verbs do), and the same store
// resolved with no resolution member at all, which must answer alike.
struct Compared {
  Carried got, fresh;
  uint64_t resolved_names = 0;  // clusters the load through the members read
};

// The load without the member runs first and may write a `cluster-rids` of its own. The earlier
// state is therefore put back, the kept bytes or no member at all, before the load under test;
// otherwise that load would find a perfect member each time and the damage a step did would be
// hidden.
Compared loadBeside(Repo& r) {
  const bool had = r.has("cluster-rids");
  const std::string kept = had ? r.member("cluster-rids") : "";
  Compared out;
  {
    r.drop("cluster-rids");
    auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
    auto v = logindex::LogIndexStore::open(f.storage).value();
    out.fresh = loadCarried(r.fd(), *v);
  }
  if (had) {
    r.dir.put(".yot-cache/cluster-rids", kept);
  } else {
    r.drop("cluster-rids");
  }
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto v = logindex::LogIndexStore::open(f.storage).value();
  // Taken after the comparison load, so that its reads are not counted.
  const uint64_t n0 = clusterindex::resolve_names.load();
  out.got = loadCarried(r.fd(), *v);
  out.resolved_names = clusterindex::resolve_names.load() - n0;
  return out;
}

// Hash sets have no fixed order; sorting makes two of them comparable as lists and keeps failure
// output readable.
std::vector<std::string> sorted(const std::unordered_set<std::string>& s) {
  std::vector<std::string> v(s.begin(), s.end());
  std::sort(v.begin(), v.end());
  return v;
}

// The three `resolved` fields and `names` must agree in order too, while the two sets are compared
// by content only.
void expectSame(const Carried& got, const Carried& want, const char* what) {
  EXPECT_EQ(got.resolved.clustered, want.resolved.clustered) << what;
  EXPECT_EQ(got.resolved.missing, want.resolved.missing) << what;
  EXPECT_EQ(got.resolved.cluster_names, want.resolved.cluster_names) << what;
  EXPECT_EQ(got.names, want.names) << what;
  EXPECT_EQ(sorted(got.unresolved), sorted(want.unresolved)) << what;
  EXPECT_EQ(sorted(got.missing), sorted(want.missing)) << what;
}

// The steps run in order over one store. Candidates grow from 2 (c1 and the fake) to 3 with c2 and
// 4 with the cluster that arrives beside its member, so each step that makes the resolution again
// reads 4. An arriving member costs no read, only an arriving cluster does.
TEST(ClusterLoad, RememberedResolutionAnswersAsAFreshOne) {
  Repo r;
  const auto early = r.append({blobText(1), blobText(2), blobText(3)});
  const std::string absent = blobText(50), also_absent = blobText(51);
  const std::string c1 = clusterText({early[0], early[1], sha3hex(absent)});
  const std::string fake = "M " + early[2] + "\nX y\n";  // begins "M " but does not resolve
  r.append({c1, fake});
  std::string c2;
  const std::string shunned = blobText(60);
  struct Step {
    const char* what;
    std::function<void()> change;
    uint64_t resolved;  // clusters read by the load through the members
  } steps[] = {
      {"no member: every cluster read", [] {}, 2},
      {"unchanged log: nothing read", [] {}, 0},
      {"a new check-in (a push): carried over", [&] { r.append({blobText(4), blobText(5)}); }, 0},
      {"a pull bringing a new cluster: only it is read",
       [&] {
         const auto n = r.append({blobText(6)});
         // Two of the three members are not in the store yet. Later steps bring them in, one
         // normally and one after it has been shunned.
         c2 = clusterText({n[0], sha3hex(also_absent), sha3hex(shunned)});
         r.append({c2});
       },
       1},
      {"an absent member arrives", [&] { r.append({absent}); }, 0},
      {"a member and a cluster arrive together",
       [&] { r.append({also_absent, clusterText({sha3hex(also_absent)})}); }, 1},
      {"shun rows: made again",
       [&] {
         // One row hits a blob the store already holds, the other an artifact that arrives only in
         // the next step, so both orders of shunning and arrival are covered.
         r.withLog([&](logstore::LogStore& s) {
           ASSERT_TRUE(s.putShun(sha3raw(blobText(2)), 7, "x").has_value());
           ASSERT_TRUE(s.putShun(sha3raw(shunned), 7, "x").has_value());
         });
       },
       4},
      {"a shunned member arrives: still missing", [&] { r.append({shunned}); }, 0},
      {"a damaged member: made again",
       [&] {
         std::string m = r.member("cluster-rids");
         // Flipping one bit in the middle keeps the length, so the damage shows only in the
         // content.
         m[m.size() / 2] = static_cast<char>(m[m.size() / 2] ^ 1);
         r.dir.put(".yot-cache/cluster-rids", m);
       },
       4},
      {"a member cut short: made again",
       [&] {
         const std::string m = r.member("cluster-rids");
         r.dir.put(".yot-cache/cluster-rids", m.substr(0, m.size() - 9));
       },
       4},
      {"names rebuilt in another order: made again",
       [&] {
         // The same names with the same coverage, only reversed. The remembered resolution must
         // not be reused for another order, and both loads of the comparison read this reversed
         // list, so their ordered fields still agree.
         auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
         auto v = logindex::LogIndexStore::open(f.storage).value();
         const std::string member = r.member("clusters");
         auto parsed = clusterindex::parse(member, *v->log).value();
         std::vector<std::string> names(parsed.names.begin(), parsed.names.end());
         std::reverse(names.begin(), names.end());
         repocache::storeClusterIndex(r.fd(), clusterindex::serialize(*v->log, parsed.n_rids, names).value());
       },
       4},
      {"and then carried over again", [] {}, 0},
  };
  // Whatever the step did to it, the resolution member must exist again afterwards, ready for the
  // next step to carry over.
  for (const auto& s : steps) {
    s.change();
    const Compared c = loadBeside(r);
    expectSame(c.got, c.fresh, s.what);
    EXPECT_EQ(c.resolved_names, s.resolved) << s.what;
    EXPECT_TRUE(r.has("cluster-rids")) << s.what;
  }
  // The shunned ones are listed as missing, the other arrived ones are members.
  const Compared last = loadBeside(r);
  std::vector<std::string> missing = last.got.resolved.missing;
  std::sort(missing.begin(), missing.end());
  // `early[1]` is the blob shunned above: it is in the store and named by c1, yet it counts as
  // missing.
  std::vector<std::string> want = {early[1], sha3hex(shunned)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(missing, want);
}

// A name that failed to resolve has to be remembered as open, not as settled. When its cluster
// arrives exactly one read is expected, and the name appears once although the hand-written member
// had listed it before.
TEST(ClusterLoad, AClusterThatDidNotResolveAndLaterArrivesIsReadAgain) {
  Repo r;
  const auto names = r.append({blobText(1), blobText(2)});
  const std::string later = clusterText({names[0], names[1]});
  {
    auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
    auto v = logindex::LogIndexStore::open(f.storage).value();
    // The names member lists a cluster the store does not hold yet.
    ASSERT_TRUE(io::mkdirAt(r.fd(), ".yot-cache", 0755).has_value());
    repocache::storeClusterIndex(r.fd(),
                                 clusterindex::serialize(*v->log, v->log->entryCount(), {sha3hex(later)}).value());
  }
  Compared c = loadBeside(r);
  expectSame(c.got, c.fresh, "before");
  EXPECT_TRUE(c.got.resolved.cluster_names.empty());
  r.append({later});
  c = loadBeside(r);
  expectSame(c.got, c.fresh, "after it arrived");
  EXPECT_EQ(c.got.resolved.cluster_names, std::vector<std::string>{sha3hex(later)});
  EXPECT_EQ(c.resolved_names, 1u);
}

// The interned phantom has a rid that no log entry backs. The load still answers for it, with a
// slot in `clustered`, but must not save a resolution made over such a view.
TEST(ClusterLoad, AViewWithAppendixEntriesLeavesTheMemberAlone) {
  Repo r;
  const auto names = r.append({blobText(1)});
  r.append({clusterText({names[0]})});
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto v = logindex::LogIndexStore::open(f.storage).value();
  v->intern(sha3hex("a phantom"));
  const Carried c = loadCarried(r.fd(), *v);
  EXPECT_EQ(c.resolved.clustered.size(), v->count() + 1);
  EXPECT_FALSE(r.has("cluster-rids"));
}

// Here one `Carried` stays in memory and is moved forward after each append, instead of being
// loaded again. After each step it must equal what a load without the resolution member finds on
// disk.
TEST(ClusterLoad, ServerCarryOverTakesNewClustersAsAFreshLoad) {
  Repo r;
  const auto early = r.append({blobText(1), blobText(2)});
  const std::string absent = blobText(9);
  r.append({clusterText({early[0], sha3hex(absent)})});
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto v = logindex::LogIndexStore::openFromFile(f.fd.get(), r.size()).value();
  Carried c = loadCarried(r.fd(), *v);
  struct Step {
    const char* what;
    std::vector<std::string> append;
  } steps[] = {
      {"plain artifacts", {blobText(3)}},
      {"a new cluster", {clusterText({early[1]})}},
      {"the absent member", {absent}},
  };
  for (const auto& s : steps) {
    // The key and the first new rid describe the log before the append, so both are taken before
    // the view is extended. With 3 names known, for example, the new ones start at rid 4.
    auto key = v->log->logKey().value();
    const repostate::Rid first_new = v->count() + 1;
    r.append(s.append);
    ASSERT_TRUE(v->extendInPlace(r.size(), key).value()) << s.what;
    const uint64_t n0 = clusterindex::resolve_names.load();
    ASSERT_TRUE(carryOver(c, r.fd(), *v->log, v->store(), first_new)) << s.what;
    // At most the one new cluster may be read; going through the earlier cluster again as well
    // would exceed this in the second step.
    EXPECT_LE(clusterindex::resolve_names.load() - n0, 1u) << s.what;
    const Compared want = loadBeside(r);
    expectSame(c, want.fresh, s.what);
  }
}

}  // namespace
}  // namespace yot::clusterload
