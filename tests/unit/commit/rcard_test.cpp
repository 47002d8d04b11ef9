// The R card read on worker threads against the R card read on the calling
// thread alone: over stores holding whole, raw and delta blobs, with
// absent, phantom, shunned and damaged blobs, unreadable frames, cards
// without a usable hash and a sparse cone, both give the same value or the
// same error (kind and detail, of the first failing file in list order).
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "base/digest.hpp"
#include "commit/manifest.hpp"
#include "model/repocache.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "testutil/hex.hpp"
#include "workspace/checkout_testutil.hpp"
#include "workspace/cone.hpp"

namespace yot::commit {
namespace {

using artifact::FCard;
using logstore::FrameKind;
using logstore::LogStore;
using logstore::Rid;
using testutil::MemStorage;
using testutil::sha3hex;
using testutil::sha3raw;

using RResult = ParentResult<std::optional<std::string>>;

std::string handR(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string all;
  for (const auto& [name, bytes] : files) all += name + " " + std::to_string(bytes.size()) + "\n" + bytes;
  return digest::hex(digest::Algo::md5, all);
}

std::string describe(const RResult& r) {
  if (r) return *r ? "R " + **r : std::string("no R card");
  return "error " + std::to_string(static_cast<int>(r.error().kind)) + " '" + r.error().detail + "'";
}

enum class Fault { crc, base_crc, missing, phantom, no_hash, bad_hash, shunned, read_fails, wrong_known, outside };

// A store of `n` files whose blobs are stored in turn whole (compressed),
// raw, and as deltas against their neighbours.
struct Fixture {
  MemStorage mem;
  LogStore log = std::move(*LogStore::open(mem, 2));
  cli::Arena arena;
  std::vector<FCard> files;
  std::vector<Rid> rids;
  std::vector<std::string> bodies;

  explicit Fixture(size_t n) {
    std::string shared;
    for (int k = 0; k < 60; ++k) shared += "a line of text that many files share, number " + std::to_string(k) + "\n";
    for (size_t i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "d/f%04zu", i);
      std::string body;
      Rid rid = 0;
      switch (i % 4) {
        case 0:
          body = "small file " + std::to_string(i) + "\n";
          rid = *log.putZlib(sha3raw(body), body);
          break;
        case 1:
          body = "raw " + std::to_string(i);
          rid = *log.put(sha3raw(body), body);
          break;
        case 2:
          body = shared + "tail " + std::to_string(i) + "\n";
          rid = *log.putArtifact(sha3raw(body), body);
          break;
        default:
          body = i % 8 == 3 ? std::string() : std::string(3000 + i, char('a' + i % 26));
          rid = *log.putArtifact(sha3raw(body), body);
          break;
      }
      FCard c;
      c.filename = arena.keep(std::string(name));
      c.hash = arena.keep(digest::toHex(sha3raw(body)));
      files.push_back(c);
      rids.push_back(rid);
      bodies.push_back(body);
    }
  }

  std::string expected() const {
    std::vector<std::pair<std::string, std::string>> all;
    for (size_t i = 0; i < files.size(); ++i) all.emplace_back(std::string(files[i].filename), bodies[i]);
    return handR(all);
  }

  // Damages the payload of the frame of `rid` (its whole-frame CRC fails).
  void damage(Rid rid) {
    const uint64_t at = log.offsetOf(rid) + 22 + log.hashOf(rid).size();
    mem.data[at] ^= 0x20;
  }

  // Puts `fault` at file `i`; a fault that the store cone decides needs
  // `store_dir` (an absent file outside the cone "out/").
  void apply(Fault fault, size_t i) {
    FCard& c = files[i];
    switch (fault) {
      case Fault::crc:
        damage(rids[i]);
        break;
      case Fault::base_crc: {
        // The base of a delta, or the file's own frame when it is whole.
        Rid r = rids[i];
        if (log.kindOf(r) == FrameKind::delta) {
          auto f = log.readFrameAt(log.offsetOf(r));
          ASSERT_TRUE(f);
          for (Rid b = 1; b <= log.entryCount(); ++b)
            if (log.offsetOf(b) == f->delta_of) r = b;
        }
        damage(r);
        break;
      }
      case Fault::missing:
        c.hash = arena.keep(sha3hex("never stored " + std::to_string(i)));
        break;
      case Fault::phantom: {
        const std::string d = sha3raw("phantom " + std::to_string(i));
        log.intern(d);
        c.hash = arena.keep(digest::toHex(d));
        break;
      }
      case Fault::no_hash:
        c.hash.reset();
        break;
      case Fault::bad_hash:
        c.hash = "not-a-name";
        break;
      case Fault::shunned:
        ASSERT_TRUE(log.putShun(sha3raw(bodies[i]), 1, "unwanted"));
        break;
      case Fault::read_fails:
        mem.fail_read_at = log.offsetOf(rids[i]) + 3;
        break;
      case Fault::wrong_known:
        rids[i] = rids[(i + 1) % rids.size()];
        break;
      case Fault::outside:
        c.filename = arena.keep("out/" + std::string(c.filename));
        c.hash = arena.keep(sha3hex("elsewhere " + std::to_string(i)));
        break;
    }
  }
};

RResult oneThread(Fixture& f, int dir, bool known) {
  AggregateReading one;
  one.workers = 0;
  return aggregateChecksum(f.log, dir, f.files, known ? std::span<const Rid>(f.rids) : std::span<const Rid>(), one);
}

RResult threaded(Fixture& f, int dir, bool known, unsigned workers, size_t chunk_files, size_t chunk_bytes) {
  AggregateReading r;
  r.workers = workers;
  r.min_files = 1;
  r.chunk_files = chunk_files;
  r.chunk_bytes = chunk_bytes;
  return aggregateChecksum(f.log, dir, f.files, known ? std::span<const Rid>(f.rids) : std::span<const Rid>(), r);
}

void expectSame(const RResult& want, const RResult& got, const std::string& what) {
  EXPECT_EQ(describe(got), describe(want)) << what;
}

struct Config {
  unsigned workers;
  size_t chunk_files;
  size_t chunk_bytes;
};
const Config kConfigs[] = {{1, 1, 1 << 20}, {3, 7, 1 << 20}, {4, 3, 100}, {2, 64, 4000}, {3, 5, 0}};

TEST(RCardThreads, AgreesOnAWholeStore) {
  Fixture f(61);
  std::set<FrameKind> kinds;
  for (Rid r : f.rids) kinds.insert(f.log.kindOf(r));
  ASSERT_EQ(kinds, (std::set<FrameKind>{FrameKind::raw, FrameKind::zlib, FrameKind::delta}));
  const RResult want = oneThread(f, -1, false);
  ASSERT_TRUE(want && *want);
  EXPECT_EQ(**want, f.expected());
  for (const Config& c : kConfigs)
    for (bool known : {false, true})
      expectSame(want, threaded(f, -1, known, c.workers, c.chunk_files, c.chunk_bytes),
                 "workers " + std::to_string(c.workers) + " chunk " + std::to_string(c.chunk_files));
  // An empty list, and a list of one.
  f.files.resize(1);
  f.rids.resize(1);
  expectSame(oneThread(f, -1, true), threaded(f, -1, true, 3, 4, 1 << 20), "one file");
  f.files.clear();
  f.rids.clear();
  EXPECT_EQ(describe(threaded(f, -1, false, 3, 4, 1 << 20)), "R d41d8cd98f00b204e9800998ecf8427e");
}

// Every fault at the first, a middle and the last position, and two faults
// at once (the first in list order decides).
TEST(RCardThreads, AgreesOnEveryFaultWherever) {
  const Fault faults[] = {Fault::crc,        Fault::base_crc,   Fault::missing, Fault::phantom,
                          Fault::no_hash,    Fault::bad_hash,   Fault::shunned, Fault::read_fails,
                          Fault::wrong_known, Fault::outside};
  constexpr size_t n = 45;
  for (Fault fault : faults) {
    for (size_t at : {size_t{0}, n / 2, n - 1, n - 2}) {
      for (bool with_cone : {false, true}) {
        Fixture f(n);
        testutil::ScratchDir dir;
        if (with_cone) {
          const std::vector<std::string_view> members = {"d"};
          auto cone = cone::Cone::init(members, {});
          ASSERT_TRUE(cone);
          repocache::writeStoreCone(dir.fd(), &*cone);
        }
        f.apply(fault, at);
        if (at == n / 2) f.apply(Fault::crc, n - 1);  // a later fault changes nothing
        const std::string what = "fault " + std::to_string(static_cast<int>(fault)) + " at " +
                                 std::to_string(at) + (with_cone ? " with cone" : "");
        const RResult want = oneThread(f, dir.fd(), true);
        if (at == n / 2 && (fault == Fault::wrong_known || fault == Fault::outside)) {
          EXPECT_FALSE(want && *want) << what;
        } else if (fault == Fault::wrong_known) {
          EXPECT_TRUE(want && *want) << what;
        } else if (fault == Fault::outside && with_cone) {
          EXPECT_TRUE(want && !*want) << what;
        } else {
          EXPECT_FALSE(want) << what << ": " << describe(want);
        }
        expectSame(want, oneThread(f, dir.fd(), false), what + " (no known rids)");
        for (const Config& c : kConfigs) expectSame(want, threaded(f, dir.fd(), true, c.workers, c.chunk_files, c.chunk_bytes), what);
      }
    }
  }
}

// Random stores with random faults at random places, read with random
// chunks and budgets.
TEST(RCardThreads, AgreesOnRandomStores) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 40; ++round) {
    const size_t n = 1 + rng() % 90;
    Fixture f(n);
    testutil::ScratchDir dir;
    if (rng() % 2) {
      const std::vector<std::string_view> members = {"d"};
      auto cone = cone::Cone::init(members, {});
      ASSERT_TRUE(cone);
      repocache::writeStoreCone(dir.fd(), &*cone);
    }
    const unsigned faults = rng() % 4;
    for (unsigned k = 0; k < faults; ++k) f.apply(static_cast<Fault>(rng() % 10), rng() % n);
    // A renamed card may leave the list out of order; the aggregate does not care.
    const RResult want = oneThread(f, dir.fd(), true);
    const unsigned workers = 1 + rng() % 4;
    const size_t chunk = 1 + rng() % 20;
    const size_t budget = rng() % 3 == 0 ? rng() % 200 : size_t{1} << 20;
    expectSame(want, threaded(f, dir.fd(), rng() % 2, workers, chunk, budget),
               "round " + std::to_string(round) + " n " + std::to_string(n));
  }
}

// The workers read what they can: on a store of whole blobs the calling
// thread reads nothing itself, and below the threshold it reads them all.
TEST(RCardThreads, WorkersReadTheWholeBlobsAndSmallListsStayOnTheCaller) {
  MemStorage mem;
  LogStore log = std::move(*LogStore::open(mem, 2));
  cli::Arena arena;
  std::vector<FCard> files;
  std::vector<std::pair<std::string, std::string>> all;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "f" + std::to_string(100 + i), body = "body " + std::to_string(i);
    ASSERT_TRUE(log.putZlib(sha3raw(body), body));
    FCard c;
    c.filename = arena.keep(name);
    c.hash = arena.keep(sha3hex(body));
    files.push_back(c);
    all.emplace_back(name, body);
  }
  AggregateReading r;
  r.workers = 3;
  r.min_files = 30;
  r.chunk_files = 4;
  uint64_t before = mem.preads;
  auto got = aggregateChecksum(log, -1, files, {}, r);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, handR(all));
  EXPECT_EQ(mem.preads, before);

  r.min_files = 31;
  before = mem.preads;
  got = aggregateChecksum(log, -1, files, {}, r);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, handR(all));
  EXPECT_GE(mem.preads, before + 30);

  // A store file without shared reads is read on the calling thread.
  r.min_files = 1;
  mem.shared_reads = false;
  before = mem.preads;
  got = aggregateChecksum(log, -1, files, {}, r);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, handR(all));
  EXPECT_GE(mem.preads, before + 30);
}

// Contents kept by an earlier pass of the run stand for the store's reads:
// with every readable blob kept, with a budget that keeps some, and over
// every fault, the value or error is the one the store alone gives, on the
// calling thread and on workers; a kept blob is not read again, and one
// shunned since it was kept is not taken.
TEST(RCardKept, KeptContentsGiveTheStoresAnswer) {
  // What a pass reading every file's blob from the store keeps.
  auto keepAll = [](Fixture& f, uint64_t budget) {
    update::KeptContents kept(budget);
    for (const FCard& c : f.files) {
      if (!c.hash) continue;
      auto raw = digest::fromHex(*c.hash);
      if (!raw) continue;
      auto rid = f.log.lookup(*raw);
      if (!rid) continue;
      auto bytes = f.log.content(*rid);
      if (bytes && *bytes) kept.keep(*raw, std::move(**bytes));
    }
    return kept;
  };
  auto withKept = [](Fixture& f, int dir, const update::KeptContents& kept, unsigned workers) {
    AggregateReading r;
    r.workers = workers;
    r.min_files = 1;
    r.chunk_files = 5;
    return aggregateChecksum(f.log, dir, f.files, f.rids, r, &kept);
  };
  constexpr size_t n = 41;
  {
    Fixture f(n);
    const update::KeptContents kept = keepAll(f, uint64_t{1} << 30);
    ASSERT_GT(kept.size(), n / 2);
    const uint64_t before = f.mem.preads;
    const RResult got = withKept(f, -1, kept, 0);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, f.expected());
    EXPECT_EQ(f.mem.preads, before);  // every blob was kept
    for (uint64_t budget : {uint64_t{0}, uint64_t{100}, uint64_t{9000}}) {
      const update::KeptContents some = keepAll(f, budget);
      for (unsigned workers : {0u, 3u}) expectSame(oneThread(f, -1, true), withKept(f, -1, some, workers), "budget");
    }
  }
  const Fault faults[] = {Fault::crc,     Fault::base_crc, Fault::missing,    Fault::phantom,
                          Fault::no_hash, Fault::bad_hash, Fault::read_fails, Fault::outside};
  for (Fault fault : faults) {
    for (size_t at : {size_t{0}, n / 2, n - 1}) {
      Fixture f(n);
      testutil::ScratchDir dir;
      const std::vector<std::string_view> members = {"d"};
      auto cone = cone::Cone::init(members, {});
      ASSERT_TRUE(cone);
      repocache::writeStoreCone(dir.fd(), &*cone);
      f.apply(fault, at);
      const update::KeptContents kept = keepAll(f, uint64_t{1} << 30);
      const RResult want = oneThread(f, dir.fd(), true);
      const std::string what = "fault " + std::to_string(static_cast<int>(fault)) + " at " + std::to_string(at);
      for (unsigned workers : {0u, 3u}) expectSame(want, withKept(f, dir.fd(), kept, workers), what);
    }
  }
  // Kept, then shunned: the store's answer (no content) stands.
  Fixture f(n);
  const update::KeptContents kept = keepAll(f, uint64_t{1} << 30);
  f.apply(Fault::shunned, n / 2);
  const RResult want = oneThread(f, -1, true);
  EXPECT_FALSE(want);
  for (unsigned workers : {0u, 3u}) expectSame(want, withKept(f, -1, kept, workers), "shunned after it was kept");
}

}  // namespace
}  // namespace yot::commit
