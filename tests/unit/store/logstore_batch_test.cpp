// Batches compressed on worker threads: the file they write must be the one
// the plain loop of `putArtifact` writes, frame for frame, whatever the
// number of workers, including where two bases give deltas of one length
// (the earlier candidate wins), and a failed batch must leave the store as
// it was.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "testutil/hex.hpp"

namespace yot::logstore {
namespace {

using testutil::MemStorage;
using testutil::sha3raw;

struct Corpus {
  std::vector<std::string> bytes;
  std::vector<std::optional<size_t>> hint;  // an earlier item to hint at
};

// Versions of a few files, interleaved; twins that differ in one line of
// the same length (so deltas against either are equally long); long runs
// of one file (chains reach the depth limit); repeats; texts under the
// shortest base; an empty one; incompressible ones.
Corpus mixedCorpus() {
  Corpus c;
  std::mt19937_64 rng(7);
  auto file = [](int f, int v, int lines) {
    std::string s;
    for (int l = 0; l < lines; ++l) {
      s += "file " + std::to_string(f) + " line " + std::to_string(l);
      s += (l % 7 == v % 7) ? " changed in " + std::to_string(v) : " as before";
      s += "\n";
    }
    return s;
  };
  auto add = [&](std::string s, std::optional<size_t> h = std::nullopt) {
    c.bytes.push_back(std::move(s));
    c.hint.push_back(h);
  };
  for (int v = 0; v < 6; ++v)
    for (int f = 0; f < 9; ++f) add(file(f, v, 20 + 13 * f), c.bytes.size() >= 9 ? std::optional(c.bytes.size() - 9) : std::nullopt);
  const std::string common(600, 'p');
  for (int i = 0; i < 12; ++i) {
    // Two bases with one differing line of equal length, then a target
    // that matches both around it.
    add(common + "alpha " + std::to_string(100 + i) + "\n" + common);
    add(common + "gamma " + std::to_string(100 + i) + "\n" + common);
    add(common + "delta " + std::to_string(100 + i) + "\n" + common);
  }
  for (int v = 0; v < 40; ++v) add(file(99, v, 60));
  add(c.bytes[3]);
  add(c.bytes[70]);
  add("");
  add("short");
  add(std::string(49, 'q'));
  add(std::string(50, 'q') + "r");
  for (int i = 0; i < 3; ++i) {
    std::string r(70000, '\0');
    for (char& ch : r) ch = static_cast<char>(rng());
    add(r);
    add(r.substr(0, 50000) + "tail");
  }
  for (int v = 6; v < 12; ++v)
    for (int f = 0; f < 9; ++f) add(file(f, v, 20 + 13 * f));
  return c;
}

struct Written {
  std::string file;
  std::vector<Rid> rids;
};

// A store with one artifact before the batch and a phantom for item 5.
LogStore prepared(MemStorage& m, const Corpus& c) {
  auto s = LogStore::open(m, 2).value();
  const std::string first = "the first artifact, before any batch, long enough to be a base\n";
  (void)s.putArtifact(sha3raw(first), first).value();
  s.intern(sha3raw(c.bytes[5]));
  return s;
}

std::vector<std::string> digests(const Corpus& c) {
  std::vector<std::string> d;
  for (const auto& b : c.bytes) d.push_back(sha3raw(b));
  return d;
}

Written byLoop(const Corpus& c) {
  MemStorage m;
  LogStore s = prepared(m, c);
  const auto d = digests(c);
  Written w;
  for (size_t i = 0; i < c.bytes.size(); ++i) {
    std::optional<Rid> hint;
    if (c.hint[i]) hint = w.rids[*c.hint[i]];
    w.rids.push_back(s.putArtifact(d[i], c.bytes[i], hint).value());
  }
  w.file = m.data;
  return w;
}

// The hints name rids; the batch's rids are known from the loop's run (the
// items are stored in order, so they are the same when the batch is right).
std::vector<LogStore::ArtifactBatchItem> itemsOf(const Corpus& c, const std::vector<std::string>& d,
                                                 const std::vector<Rid>& rids) {
  std::vector<LogStore::ArtifactBatchItem> items;
  for (size_t i = 0; i < c.bytes.size(); ++i) {
    std::optional<Rid> hint;
    if (c.hint[i]) hint = rids[*c.hint[i]];
    items.push_back({d[i], c.bytes[i], hint});
  }
  return items;
}

TEST(LogStoreBatch, ThreadedWritesTheFramesOfTheLoop) {
  const Corpus c = mixedCorpus();
  const Written loop = byLoop(c);
  const auto d = digests(c);
  for (unsigned workers : {0u, 1u, 2u, 3u, 8u}) {
    MemStorage m;
    LogStore s = prepared(m, c);
    s.batch_workers = workers;
    s.batch_pipeline_min_bytes = 0;
    auto rids = s.putArtifactBatch(itemsOf(c, d, loop.rids));
    ASSERT_TRUE(rids) << workers;
    EXPECT_EQ(*rids, loop.rids) << workers;
    EXPECT_TRUE(m.data == loop.file) << workers << " workers: the files differ";
    // The corpus does hold ties: the first "delta" text is as near to both
    // twins before it, and the newer (the first candidate) is its base.
    EXPECT_EQ(s.deltaBaseHashOf((*rids)[56]), d[55]);
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      auto back = s.content((*rids)[i]);
      ASSERT_TRUE(back && *back) << i;
      EXPECT_TRUE(**back == c.bytes[i]) << i;
    }
    // And a reader of the file agrees on every entry (its rids follow the
    // file, where the phantom filled comes late).
    MemStorage ro = m.reopened();
    auto r = LogStore::openReadOnly(ro).value();
    EXPECT_EQ(r.entryCount(), s.entryCount());
    for (Rid rid = 1; rid <= r.entryCount(); ++rid) {
      const Rid w = s.lookup(r.hashOf(rid)).value();
      EXPECT_EQ(r.offsetOf(rid), s.offsetOf(w)) << rid;
      EXPECT_EQ(r.depthOf(rid), s.depthOf(w)) << rid;
      EXPECT_EQ(r.frameSpanOf(rid), s.frameSpanOf(w)) << rid;
    }
  }
}

TEST(LogStoreBatch, TiesGoToTheEarlierCandidate) {
  // Two bases, each one equal-length line away from the target: both
  // deltas are as long, and the newer entry (the first candidate) is the
  // base, threaded or not.
  const std::string common(600, 'p');
  const std::string a = common + "alpha 1\n" + common, b = common + "gamma 1\n" + common,
                    t = common + "delta 1\n" + common;
  for (unsigned workers : {0u, 2u}) {
    MemStorage m;
    auto s = LogStore::open(m, 2).value();
    s.batch_workers = workers;
    s.batch_pipeline_min_bytes = 0;
    const std::string da = sha3raw(a), db = sha3raw(b), dt = sha3raw(t);
    std::vector<LogStore::ArtifactBatchItem> items = {{da, a, std::nullopt}, {db, b, std::nullopt},
                                                      {dt, t, std::nullopt}};
    auto rids = s.putArtifactBatch(items).value();
    ASSERT_EQ(s.kindOf(rids[2]), FrameKind::delta);
    EXPECT_EQ(s.deltaBaseHashOf(rids[2]), db) << workers;
  }
}

TEST(LogStoreBatch, FailedThreadedBatchLeavesTheStoreAsItWas) {
  const Corpus c = mixedCorpus();
  const Written loop = byLoop(c);
  const auto d = digests(c);
  for (int fail_at : {0, 1, 40, 150}) {
    MemStorage m;
    LogStore s = prepared(m, c);
    s.batch_workers = 2;
    s.batch_pipeline_min_bytes = 0;
    const auto before = s.snapshotBatch();
    const std::string bytes_before = m.data;
    const Rid phantom = *s.lookup(d[5]);
    m.appends_before_fail = fail_at;
    m.fail_append_after = 30;  // that frame is half written
    const auto items = itemsOf(c, d, loop.rids);
    EXPECT_EQ(s.putArtifactBatch(items).error(), Error::Storage) << fail_at;
    EXPECT_TRUE(m.data.substr(0, m.end()) == bytes_before) << fail_at;
    EXPECT_EQ(m.end(), bytes_before.size()) << fail_at;
    const auto after = s.snapshotBatch();
    EXPECT_EQ(after.end, before.end);
    EXPECT_EQ(after.frame_count, before.frame_count);
    EXPECT_EQ(after.entry_count, before.entry_count);
    EXPECT_TRUE(s.isPhantom(phantom));
    EXPECT_FALSE(s.lookup(d[0]));
    EXPECT_EQ(s.base_memo.size(), 0u);
    // The same batch then goes through whole, as the loop writes it.
    auto rids = s.putArtifactBatch(items);
    ASSERT_TRUE(rids) << fail_at;
    EXPECT_EQ(*rids, loop.rids);
    EXPECT_TRUE(m.data.substr(0, m.end()) == loop.file) << fail_at;
  }
}

}  // namespace
}  // namespace yot::logstore
