// The persist pass: dependency order, the forms artifacts are stored in,
// what is counted, clusters and sub-manifest facts noted; nothing of a
// failed pass lands (a mismatching artifact, every injected fault); and a
// generated repository persisted from shuffled wire forms reads back as
// its source.
#include <gtest/gtest.h>

#include <cerrno>

#include "base/diagcounters.hpp"
#include "cli/vocab.hpp"
#include "main/entry.hpp"
#include "model/repository.hpp"
#include "model/repository_fixture.hpp"
#include "store/container.hpp"
#include "store/delta.hpp"
#include "sync/logindex_store.hpp"
#include "sync/persist.hpp"
#include "sync/sync_fixture.hpp"

namespace yot::persist {
namespace {

using namespace synctest;
using repository::testing::Repo;

// Hands `mem` the artifact `text` as a delta against `base`.
repostate::Rid putDelta(repostate::MemStore& mem, const std::string& base, const std::string& text) {
  // The base goes along only as a name. Its bytes are used here to make the delta and are not
  // handed to `mem`, so a test can give a delta whose base comes later or never.
  const std::string c = container::encode(delta::create(base, text).value()).value();
  const auto r = mem.intern(sha3hex(text));
  // The size given is that of the rebuilt text, not of the delta or its container.
  mem.retain(r, {repostate::WireIngest::Delta{sha3hex(base), c, text.size()}});
  return r;
}
repostate::Rid putFull(repostate::MemStore& mem, const std::string& text) {
  const auto r = mem.intern(sha3hex(text));
  // The bytes go in already encoded, so a test can later compare the container in the log with the
  // one kept here.
  mem.retain(r, {repostate::WireIngest::Full{container::encode(text).value()}});
  return r;
}

// Failures come back as marker strings instead of ending the test, so a comparison with the
// expected text fails and shows which case it was.
std::string readBack(logstore::LogStore& log, const std::string& name) {
  auto rid = log.lookup(testutil::unhex(name));
  if (!rid) return "<absent>";
  auto c = log.content(*rid);
  // Two layers are tested: the read itself may fail, and a read that succeeds may still hold no
  // content. Both give the same marker.
  return c && *c ? **c : "<unreadable>";
}

// Runs the same two artifacts through both ways of persisting: one call over a filled store, and a
// pass kept open while the store is still filling. Both must give the same layout in the log.
TEST(PersistPass, DeltaBeforeItsBaseWaitsAndIsWrittenRightAfterIt) {
  const std::string base = blobText(1), d = blobText(1) + "a change\n";
  for (bool incremental : {false, true}) {
    MemLog l;
    l.commit();
    repostate::MemStore mem;
    putDelta(mem, base, d);  // rid 1: its base comes later
    // In the single pass the base gets the higher rid, so a walk in rid order meets the delta
    // first and has to hold it back.
    if (!incremental) putFull(mem, base);
    PersistSummary sum;
    if (!incremental) {
      sum = persistStoreOpen(*l, mem, nullptr, 0, nullptr).value();
    } else {
      // As a clone persists between rounds: the base arrives a round later.
      auto pass = PersistPass::init(*l, mem, nullptr, &mem, 0, nullptr).value();
      // The first drain sees the delta alone. It must succeed and count the delta as waiting, with
      // nothing written under its name.
      ASSERT_TRUE(pass.drainNew());
      EXPECT_EQ(pass.waiting_count, 1u);
      EXPECT_FALSE(l->lookup(sha3raw(d)));
      putFull(mem, base);
      // The second round goes through drainErased, which takes the pass by pointer. It has to pick
      // up the new base and then release the delta waiting on it, just as drainNew would.
      ASSERT_TRUE(PersistPass::drainErased(&pass));
      EXPECT_EQ(pass.waiting_count, 0u);
      sum = pass.finish().value();
      EXPECT_FALSE(mem.entry(1).wire.has_value());  // released once in the log
      EXPECT_TRUE(mem.entry(1).persisted);
    }
    EXPECT_EQ(sum.written, 2u);
    const auto rb = l.rid(sha3hex(base)), rd = l.rid(sha3hex(d));
    EXPECT_EQ(l->kindOf(rd), logstore::FrameKind::delta);
    // An offset equal to the base's offset plus its span means that no frame lies between the two.
    EXPECT_EQ(l->offsetOf(rd), l->offsetOf(rb) + l->frameSpanOf(rb));
    EXPECT_EQ(readBack(*l, sha3hex(d)), d);
    // The peak is a counter outside the pass and other tests raise it too, so only a lower bound
    // can be checked.
    EXPECT_GE(sync::persist_waiting_peak.load(), 1u);
  }
}

// Two cases: the base's bytes are at hand but must not be stored, so the delta has to change form;
// or the bytes are nowhere, so the pass has to fail and leave the log as it was.
TEST(PersistPass, BaseThatNeverArrives) {
  const std::string base = blobText(1), d = blobText(1) + "a change\n";
  {
    // The keep set leaves the base out: the delta is rebuilt by the
    // session store and written whole.
    MemLog l;
    repostate::MemStore mem;
    putFull(mem, base);
    putDelta(mem, base, d);
    // The keep set is indexed by rid, and rids start at 1, so slot 0 stands for nothing. Slot 1
    // drops the base and slot 2 keeps the delta.
    const std::vector<bool> keep = {false, false, true};
    const auto sum = persistStoreOpen(*l, mem, &keep, 0, nullptr).value();
    EXPECT_EQ(sum.written, 1u);
    EXPECT_EQ(sum.elided, 1u);
    EXPECT_FALSE(l->lookup(sha3raw(base)));
    // A delta frame needs its base in the log. With the base left out, the text has to stand on
    // its own.
    EXPECT_EQ(l->kindOf(l.rid(sha3hex(d))), logstore::FrameKind::zlib);
    EXPECT_EQ(readBack(*l, sha3hex(d)), d);
  }
  for (bool incremental : {false, true}) {
    // The base is only a name: nothing rebuilds the delta.
    MemLog l;
    // The log starts with a committed artifact, so the comparison at the end shows that a failed
    // pass removes its own frames and no earlier ones.
    l.put(blobText(9));
    l.commit();
    const std::string before = l.m.data;
    repostate::MemStore mem;
    // This gives the base a rid without bytes, so the pass meets a known name that has nothing to
    // write.
    mem.intern(sha3hex(base));
    putDelta(mem, base, d);
    if (!incremental) {
      EXPECT_EQ(persistStoreOpen(*l, mem, nullptr, 0, nullptr).error(), Error::Corrupt);
    } else {
      auto pass = PersistPass::init(*l, mem, nullptr, &mem, 0, nullptr).value();
      ASSERT_TRUE(pass.drainNew());
      EXPECT_EQ(pass.revisit.size(), 1u);  // the name without bytes
      // Running out of input is an error only at finish; the drain before it succeeded, since the
      // bytes could still have come. The caller then cuts back itself, which persistStoreOpen does
      // on its own in the other branch.
      EXPECT_EQ(pass.finish().error(), Error::Corrupt);
      ASSERT_TRUE(pass.cutBack());
    }
    EXPECT_EQ(l.m.data, before);
  }
}

// The cap is 32 deltas above a whole frame. The cases stand at the bottom of the chain, at the
// last depth that can still take a delta, and at the first that cannot.
TEST(PersistPass, DeltaChainDepthIsCapped) {
  // A chain of depth 0 to 32 in the log.
  MemLog l;
  std::vector<std::string> chain = {blobText(1, 80)};
  // The chain is written straight to the log, not through a persist pass, so the test alone
  // decides the form and depth of its frames.
  l->putZlib(sha3raw(chain[0]), chain[0]).value();
  for (int k = 1; k <= 32; ++k) {
    chain.push_back(chain.back() + "step " + std::to_string(k) + "\n");
    const auto prev = l.rid(sha3hex(chain[k - 1]));
    l->putDelta(sha3raw(chain[k]), delta::create(chain[k - 1], chain[k]).value(), prev).value();
  }
  // Confirms the setup before the cases rely on it: text k must lie exactly k deltas above the
  // whole text.
  for (int k = 0; k <= 32; ++k) ASSERT_EQ(l->depthOf(l.rid(sha3hex(chain[k]))), k);
  l.commit();
  struct Case {
    int base_depth;
    logstore::FrameKind kind;
    int depth;
  } cases[] = {{0, logstore::FrameKind::delta, 1},
               {31, logstore::FrameKind::delta, 32},
               {32, logstore::FrameKind::zlib, 0}};
  // The cases share one log, which works because each adds a text of its own. Base depth 31 gives
  // 31 + 1 = 32, still a delta; base depth 32 would give 33, so the text is written whole and its
  // depth is 0 again.
  for (const auto& c : cases) {
    repostate::MemStore mem;
    const std::string x = chain[c.base_depth] + "received\n";
    // Only the delta is in the session store. Its base is found by name in the log.
    putDelta(mem, chain[c.base_depth], x);
    ASSERT_TRUE(persistStoreOpen(*l, mem, nullptr, 0, nullptr).has_value());
    const auto r = l.rid(sha3hex(x));
    EXPECT_EQ(l->kindOf(r), c.kind) << c.base_depth;
    EXPECT_EQ(l->depthOf(r), c.depth) << c.base_depth;
    EXPECT_EQ(readBack(*l, sha3hex(x)), x);
  }
}

// Mixes artifacts the log already has with new ones, given as plain bytes or as received
// containers, and checks the counts, the reported clusters and the stored form.
TEST(PersistPass, FormsAsTheyArrivedAlreadyHeldAndClusters) {
  MemLog l;
  const std::string old_blob = blobText(1), old_cluster = clusterText({sha3hex(old_blob)});
  l.put(old_blob);
  l.put(old_cluster);
  l.commit();
  const uint64_t frames = l->frame_count;
  repostate::MemStore mem;
  const std::string plain = blobText(2), full = blobText(3), cl = clusterText({sha3hex(plain), sha3hex(full)});
  mem.put(sha3hex(old_blob), old_blob);  // already in the log
  putFull(mem, old_cluster);              // already in the log
  mem.put(sha3hex(plain), plain);
  const auto rf = putFull(mem, full);
  mem.put(sha3hex(cl), cl);
  std::vector<std::string> clusters;
  const auto sum = persistStoreOpen(*l, mem, nullptr, 0, &clusters).value();
  // The count covers artifacts already held as well as new ones: 2 held and 3 new make 5, while
  // the log below grows by only 3 frames.
  EXPECT_EQ(sum.written, 5u);
  EXPECT_EQ(l->frame_count, frames + 3);
  // The cluster that was already in the log is not reported again.
  EXPECT_EQ(clusters, std::vector<std::string>{sha3hex(cl)});
  // The received container is the frame's payload, byte for byte.
  auto w = l->wire(l.rid(sha3hex(full))).value().value();
  EXPECT_EQ(std::get<logstore::LogStore::Wire::Full>(w.form).container, *mem.entry(rf).wire);
  for (const auto* t : {&plain, &full, &cl}) EXPECT_EQ(readBack(*l, sha3hex(*t)), *t);
}

// Both steps run on one log in this order. The second depends on the first having recorded the
// fact in the configuration, so that no further configuration frame is needed.
TEST(PersistPass, SubManifestsSeenOnceAndGapsCounted) {
  MemLog l;
  l.commit();
  auto treeOf = [](int seed, std::vector<std::string>& subs) {
    std::map<std::string, std::string> files;
    // Forty files are spread over four directories by i % 4. The seed moves the blob numbers, 100
    // to 139 for seed 1 and 200 to 239 for seed 2, so the two trees share no file hash. The map
    // puts the paths in sorted order for the cards.
    for (int i = 0; i < 40; ++i) files["dir" + std::to_string(i % 4) + "/f" + std::to_string(i)] = sha3hex(blobText(seed * 100 + i));
    std::vector<artifact::FCard> cards;
    for (const auto& [p, h] : files) cards.push_back({p, std::string_view(h), std::nullopt, std::nullopt, artifact::FileMode::regular});
    const auto tb = artifact::buildTree(cards, 2, artifact::HashAlgo::sha3_256);
    // A flat result would have no sub-manifests, and the steps below would test nothing.
    EXPECT_FALSE(tb.flat());
    std::string t = "C tree\nD " + stamp(seed) + "\n";
    for (const auto& sc : tb.s) artifact::appendSCard(t, sc);
    t += "U u\n";
    // The Z card is a checksum over the text before it, so it has to be appended last.
    artifact::appendZCard(t);
    // The bytes are copied out because `tb` ends with this call.
    for (const auto& s : tb.subs) subs.emplace_back(s.bytes);
    return t;
  };
  struct Step {
    const char* what;
    int seed;
    bool withhold_one_sub;
    uint64_t config_frames;
    size_t gaps;
  } steps[] = {
      {"the first tree-shaped manifest adds one configuration frame", 1, true, 1, 1},
      {"the second adds none", 2, false, 0, 0},
  };
  for (const auto& s : steps) {
    std::vector<std::string> subs;
    const std::string tree = treeOf(s.seed, subs);
    repostate::MemStore mem;
    mem.put(sha3hex(tree), tree);
    // Starting at 1 leaves out the first sub-manifest, which the tree still names. That is the one
    // gap the first step expects.
    for (size_t i = s.withhold_one_sub ? 1 : 0; i < subs.size(); ++i) mem.put(sha3hex(subs[i]), subs[i]);
    const uint64_t frames = l->frame_count;
    const auto sum = persistStoreOpen(*l, mem, nullptr, 0, nullptr).value();
    // Each artifact handed over costs one frame, and the first step adds one more for the
    // configuration.
    EXPECT_EQ(l->frame_count - frames, mem.count() + s.config_frames) << s.what;
    EXPECT_EQ(sum.submanifest_gaps, s.gaps) << s.what;
    auto cfg = l->readConfig().value();
    ASSERT_TRUE(cfg.has_value());
    EXPECT_TRUE(cfg->config.seen_submanifest);
    if (s.withhold_one_sub) {
      // The withheld one is a phantom until it arrives.
      const auto r = l->lookup(sha3raw(subs[0]));
      ASSERT_TRUE(r.has_value());
      EXPECT_TRUE(l->isPhantom(*r));
    }
  }
}

TEST(PersistPass, DeltaManifestIsRecorded) {
  MemLog l;
  const std::string base = checkinText({{"a", sha3hex("x")}}, 1);
  // The B card names a base manifest, which makes this a delta manifest. The base is put first and
  // is also the parent in the P card.
  std::string dm = "B " + sha3hex(base) + "\nC d\nD " + stamp(2) + "\nF a " + sha3hex("y") + "\nP " + sha3hex(base) + "\nU u\n";
  artifact::appendZCard(dm);
  repostate::MemStore mem;
  mem.put(sha3hex(base), base);
  mem.put(sha3hex(dm), dm);
  ASSERT_TRUE(persistStoreOpen(*l, mem, nullptr, 0, nullptr).has_value());
  auto cfg = l->readConfig().value().value();
  EXPECT_TRUE(cfg.config.seen_delta_manifest);
  // Neither manifest has an S card, so the other fact must stay unset.
  EXPECT_FALSE(cfg.config.seen_submanifest);
}

TEST(PersistPass, WaitingPeaksArePrinted) {
  MemLog l;
  repostate::MemStore mem;
  const std::string base = blobText(1);
  std::string prev = base;
  std::vector<std::string> texts;
  for (int i = 0; i < 5; ++i) texts.push_back(base + "change " + std::to_string(i) + "\n");
  // The deltas get the lower rids, so all five are held back at once before the base is reached.
  for (const auto& t : texts) putDelta(mem, base, t);  // five wait for the base
  putFull(mem, base);
  ASSERT_TRUE(persistStoreOpen(*l, mem, nullptr, 0, nullptr).has_value());
  EXPECT_GE(sync::persist_waiting_peak.load(), 5u);
  std::string out, err;
  cli::Writer wo(&out), we(&err);
  cli::Streams s{wo, we};
  cli::Ambient amb;
  // The setting is passed in through the ambient environment given to `run`, so the environment of
  // the test process is not touched.
  amb.environ = {"YOT_PERSIST_WAITING=1"};
  const std::vector<std::string_view> words = {"version"};
  // The command itself does not matter here. It is a short one, run for the diagnostic line on
  // standard error.
  main::run(words, s, amb);
  we.flush();
  EXPECT_NE(err.find("persist-waiting-peak: " + std::to_string(sync::persist_waiting_peak.load()) + " frames, " +
                     std::to_string(sync::persist_waiting_peak_bytes.load()) + " bytes\n"),
            std::string::npos)
      << err;
}

// ---- nothing lands from a failed pass ------------------------------------------------

std::string fileHash(const Repo& r) { return sha3hex(r.dir.get(".yot")); }

// A store with a few artifacts, and a session that brings more: a delta
// against a stored base, a delta against a received one, a cluster, plain
// bytes.
struct Session {
  std::string base = blobText(1), b2 = blobText(2), b3 = blobText(3);
  // These texts are built from the members above, which therefore have to be declared first. The
  // last is a cluster naming the seeded base.
  std::vector<std::string> texts = {base + "one\n", b2 + "two\n", blobText(4), clusterText({sha3hex(base)})};
  // Puts in the base of the first delta, so that delta has its base in the log from the start.
  void seed(Repo& r) const { r.append({base, blobText(9)}); }
  void fill(repostate::MemStore& mem) const {
    putDelta(mem, base, texts[0]);
    // This delta comes before its base, which the next line adds, so the failure tests also pass
    // through the waiting path.
    putDelta(mem, b2, texts[1]);
    putFull(mem, b2);
    mem.put(sha3hex(texts[2]), texts[2]);
    putFull(mem, texts[3]);
  }
  void expectLanded(Repo& r) const {
    // Opens the file anew, so the check reads what reached the disk and not what a handle still
    // remembers.
    auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
    auto log = logstore::LogStore::openReadOnly(f.storage).value();
    for (const auto& t : texts) EXPECT_EQ(readBack(log, sha3hex(t)), t);
    EXPECT_EQ(readBack(log, sha3hex(b2)), b2);
  }
};

TEST(PersistFailure, MismatchingArtifactInTheMiddleOfASessionStore) {
  Repo r;
  Session s;
  s.seed(r);
  const std::string before = fileHash(r);
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto view = logindex::LogIndexStore::open(f.storage).value();
  // The rids of the log end at `n`, and later puts are numbered after it. Passing `n` to
  // persistStore makes the pass start behind the artifacts the log already holds.
  const uint64_t n = view->count();
  view->put(sha3hex(s.texts[2]), s.texts[2]);
  // The view accepts bytes that do not match the name; the mismatch comes out only when the pass
  // runs. It stands between two good artifacts, so the first may already have been written when it
  // is found.
  view->put(sha3hex("what it claims"), "something else");
  view->put(sha3hex(s.texts[3]), s.texts[3]);
  EXPECT_EQ(persistStore(r.fd(), view->store(), nullptr, n).error(), Error::Corrupt);
  EXPECT_EQ(fileHash(r), before);
  // The same pass without the mismatching artifact lands.
  auto again = logindex::LogIndexStore::open(f.storage).value();
  again->put(sha3hex(s.texts[2]), s.texts[2]);
  again->put(sha3hex(s.texts[3]), s.texts[3]);
  const auto sum = persistStore(r.fd(), again->store(), nullptr, n).value();
  // Just the two new artifacts count, since those up to `n` were skipped.
  EXPECT_EQ(sum.written, 2u);
  EXPECT_NE(fileHash(r), before);
}

TEST(PersistFailure, InjectedFaultAtEveryMutatingCallLeavesTheStoreAsItWas) {
  // The mutating calls of a clean pass, the sidecar refresh included.
  uint64_t calls = 0;
  std::string landed;
  {
    Repo r;
    Session s;
    s.seed(r);
    repostate::MemStore mem;
    s.fill(mem);
    // With 0 no call fails, so this run only counts the mutating calls and gives the hash of a
    // clean result.
    io::injectMutationFault(0);
    ASSERT_TRUE(persistStore(r.fd(), mem, nullptr, 0).has_value());
    calls = io::mutationCount();
    landed = fileHash(r);
  }
  ASSERT_GE(calls, 4u);
  int failed = 0;
  for (int error : {EIO, ENOSPC}) {
    // Each fault gets a new repository and session, so call n falls at the same step as in the
    // counted run.
    for (uint64_t n = 1; n <= calls; ++n) {
      Repo r;
      Session s;
      s.seed(r);
      const std::string before = fileHash(r);
      repostate::MemStore mem;
      s.fill(mem);
      io::injectMutationFault(n, false, error);
      const auto res = persistStore(r.fd(), mem, nullptr, 0);
      // Disarmed at once, so that neither the checks nor the second pass below can run into the
      // fault.
      io::injectMutationFault(0);
      // Not every fault fails the pass. If it succeeds despite the fault, the store must already
      // equal the clean result, which the check after this block covers.
      if (!res) {
        ++failed;
        EXPECT_EQ(res.error(), Error::Storage) << "call " << n;
        EXPECT_EQ(fileHash(r), before) << "call " << n << " errno " << error;
        // The same pass without the fault lands.
        repostate::MemStore again;
        s.fill(again);
        ASSERT_TRUE(persistStore(r.fd(), again, nullptr, 0).has_value()) << "call " << n;
      }
      // A fault in the cluster index beside the store costs nothing.
      EXPECT_EQ(fileHash(r), landed) << "call " << n << " errno " << error;
      s.expectLanded(r);
    }
  }
  EXPECT_GE(failed, 2 * 5);  // every append and the sync fail the pass
}

TEST(PersistFailure, FullDiskPartWayThroughAnyAppend) {
  Session s;
  MemLog probe;
  probe.put(s.base);
  probe.commit();
  // The bytes of a committed log holding just the base. The logs below start from a copy of them.
  const std::string seeded = probe.m.data;
  int appends = 0;
  {
    MemLog l(seeded);
    repostate::MemStore mem;
    s.fill(mem);
    const uint64_t frames = l->frame_count;
    ASSERT_TRUE(persistStoreOpen(*l, mem, nullptr, 0, nullptr).has_value());
    // Counts the appends as frames added, which gives the range for the failing append below.
    appends = static_cast<int>(l->frame_count - frames);
  }
  // Five artifacts are new: the four texts and `b2`.
  ASSERT_GE(appends, 5);
  for (int k = 0; k < appends; ++k) {
    // A cut after 0 bytes leaves no trace of the frame, while 9 and 40 leave a torn piece at the
    // end that has to be removed.
    for (size_t written : {size_t{0}, size_t{9}, size_t{40}}) {
      MemLog l(seeded);
      repostate::MemStore mem;
      s.fill(mem);
      l.m.fail_append_after = written;
      // The first k appends succeed and the next one fails: k = 0 fails the first, k = 2 the
      // third, after two whole frames that must go as well.
      l.m.appends_before_fail = k;
      EXPECT_EQ(persistStoreOpen(*l, mem, nullptr, 0, nullptr).error(), Error::Storage) << k;
      EXPECT_EQ(l.m.data, seeded) << "append " << k << " cut after " << written;
      // The handle's own end has to go back together with the storage. If they differed, the next
      // append would be placed wrongly.
      EXPECT_EQ(l->end, l.m.end());
      // The handle stays usable: the same pass now lands.
      repostate::MemStore again;
      // The test does not clear the fault, so this pass also relies on it striking only once.
      s.fill(again);
      ASSERT_TRUE(persistStoreOpen(*l, again, nullptr, 0, nullptr).has_value()) << k;
      ASSERT_TRUE(l->commit());
      auto reopened = logstore::LogStore::openReadOnly(l.m).value();
      for (const auto& t : s.texts) EXPECT_EQ(readBack(reopened, sha3hex(t)), t);
    }
  }
}

TEST(PersistFailure, ExhaustedMemoryCutsThePassBack) {
  // A session store whose content throws std::bad_alloc part way.
  struct Failing final : repostate::ArtifactStore {
    repostate::MemStore inner;
    // Two reads succeed, taking this to 1 and 0. The third takes it to -1 and throws.
    int left = 2;
    Rid intern(std::string_view h) override { return inner.intern(h); }
    Rid put(std::string_view h, std::string_view b) override { return inner.put(h, b); }
    std::optional<std::string_view> content(Rid rid) override {
      if (--left < 0) throw std::bad_alloc();
      return inner.content(rid);
    }
    std::string_view hashOf(Rid rid) override { return inner.hashOf(rid); }
    std::optional<Rid> lookup(std::string_view h) override { return inner.lookup(h); }
    uint64_t count() override { return inner.count(); }
    std::optional<repostate::WireFrame> wire(Rid rid) override { return inner.wire(rid); }
    void retain(Rid rid, const repostate::WireIngest& w) override { inner.retain(rid, w); }
    bool held(Rid rid) override { return inner.held(rid); }
  };
  MemLog l;
  l.put(blobText(9));
  l.commit();
  const std::string before = l.m.data;
  Failing mem;
  for (int i = 0; i < 5; ++i) mem.put(sha3hex(blobText(i)), blobText(i));
  // The exception must reach the caller as it is, not turned into an Error, and the log must still
  // be cut back on the way out.
  EXPECT_THROW((void)persistStoreOpen(*l, mem, nullptr, 0, nullptr), std::bad_alloc);
  EXPECT_EQ(l.m.data, before);
  // The state of the open handle is restored too, not just the stored bytes.
  EXPECT_EQ(l->frame_count, 1u);
}

// ---- the differential check ------------------------------------------------------------

// The check-ins a repository lists, each with its effective files.
std::map<std::string, std::vector<std::string>> listing(int dir) {
  repository::Repository repo;
  EXPECT_TRUE(repo.open(dir, true, repocache::LoadMode::full, checkout::StoreAt::here).has_value());
  // Keyed by name and not by rid, because the shuffled copy numbers its artifacts differently and
  // the two listings must still compare equal.
  std::map<std::string, std::vector<std::string>> out;
  const auto& rs = repo.state();
  for (repostate::Rid r = 1; r <= rs.ridCount(); ++r) {
    // Rids without an event, such as those of file contents, are no check-ins.
    if (!rs.hasEvent(r)) continue;
    auto fl = repo.files(r);
    EXPECT_TRUE(fl.has_value());
    // The entry is made before the file list is looked at, so a check-in without one still
    // appears, with no files.
    auto& files = out[std::string(repo.hashOf(r))];
    if (!fl || !*fl) continue;
    auto it = (*fl)->iterator();
    while (auto c = it.next()) files.push_back(std::string(c->filename) + " " + std::string(*c->hash));
  }
  return out;
}

TEST(PersistDifferential, ShuffledWireFormsReadBackAsTheSource) {
  const Generated g = generateHistory(40);
  // These checks make sure the generated history has the kinds of artifact the test is about, so
  // it cannot pass on a plain one.
  ASSERT_GE(g.trees, 5u);
  ASSERT_GE(g.delta_manifests, 10u);
  ASSERT_EQ(g.clusters, 4u);
  Repo src;
  src.withLog([&](logstore::LogStore& s) { g.writeInto(s); });
  auto sf = logstore::openStoreFileRead(src.fd(), ".yot").value();
  auto slog = logstore::LogStore::openReadOnly(sf.storage).value();
  std::vector<logstore::Rid> order = slog.ridsInPersistedOrder();
  size_t deltas = 0;
  for (auto r : order) deltas += slog.kindOf(r) == logstore::FrameKind::delta;
  ASSERT_GE(deltas, 40u);
  const auto source_listing = listing(src.fd());
  ASSERT_EQ(source_listing.size(), 40u);

  for (bool incremental : {false, true}) {
    // Fixed seeds make a failure repeatable. The second shuffle starts from the order the first
    // one left, so the two ways of persisting get different orders.
    std::mt19937 rng(incremental ? 7 : 11);
    std::shuffle(order.begin(), order.end(), rng);
    Repo dst;
    repostate::MemStore mem;
    std::vector<std::string> clusters;
    PersistSummary sum;
    if (!incremental) {
      for (size_t i = 0; i < order.size(); ++i) carry(slog, order[i], mem, i % 3 == 0);
      sum = persistStore(dst.fd(), mem, nullptr, 0).value();
    } else {
      // Four rounds, as a clone persists; a name may be interned by a
      // delta's base before its bytes arrive.
      dst.withLog([&](logstore::LogStore& log) {
        auto pass = PersistPass::init(log, mem, nullptr, &mem, 0, &clusters).value();
        for (size_t i = 0; i < order.size(); ++i) {
          carry(slog, order[i], mem, i % 3 == 0);
          // Drains after each quarter. With 203 artifacts that is after 50, 100, 150 and 200, and
          // the drain behind the loop takes the last 3. Fewer than 4 artifacts would make this a
          // division by zero.
          if ((i + 1) % (order.size() / 4) == 0) {
            ASSERT_TRUE(pass.drainNew());
          }
        }
        ASSERT_TRUE(pass.drainNew());
        // By now the bytes of every name have arrived, so none may be left to look at again.
        EXPECT_TRUE(pass.revisit.empty());
        sum = pass.finish().value();
      });
      EXPECT_EQ(clusters.size(), g.clusters);
    }
    // The target started empty, so each artifact of the source must be counted exactly once.
    EXPECT_EQ(sum.written, order.size());
    EXPECT_EQ(sum.submanifest_gaps, 0u);
    auto df = logstore::openStoreFileRead(dst.fd(), ".yot").value();
    auto dlog = logstore::LogStore::openReadOnly(df.storage).value();
    for (const auto& t : g.texts) ASSERT_EQ(readBack(dlog, sha3hex(t)), t);
    EXPECT_EQ(dlog.ridsInPersistedOrder().size(), order.size());
    auto cfg = dlog.readConfig().value();
    ASSERT_TRUE(cfg);
    EXPECT_TRUE(cfg->config.seen_submanifest && cfg->config.seen_delta_manifest);
    // Compares the repositories as a reader sees them, after manifests, deltas and sub-manifests
    // are resolved, and not just artifact by artifact.
    EXPECT_EQ(listing(dst.fd()), source_listing) << (incremental ? "incremental" : "one pass");
  }
}

}  // namespace
}  // namespace yot::persist
