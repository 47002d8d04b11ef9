// The store's reader for other threads: it gives exactly the bytes
// `content` gives for every artifact stored whole, refuses everything else
// (deltas, phantoms, shunned names, damaged or unreadable frames, over the
// length asked), leaves its output as it was when it refuses, and several
// readers on threads of their own over one store file agree with it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"
#include "store/logstore/reads.hpp"
#include "store/mem_storage.hpp"

namespace yot::logstore {
namespace {

using testutil::MemStorage;

std::string sha3raw(std::string_view b) { return digest::raw(digest::Algo::sha3_256, b); }

// Artifacts stored raw, compressed and as deltas.
std::vector<Rid> fill(LogStore& s) {
  std::vector<Rid> rids;
  std::string big;
  for (int i = 0; i < 200; ++i) big += "line " + std::to_string(i) + " of a file that changes a little\n";
  for (int i = 0; i < 24; ++i) {
    const std::string v = big + "version " + std::to_string(i) + "\n";
    switch (i % 3) {
      case 0:
        rids.push_back(*s.put(sha3raw("raw " + std::to_string(i)), "raw " + std::to_string(i)));
        break;
      case 1:
        rids.push_back(*s.putZlib(sha3raw(v), v));
        break;
      default:
        rids.push_back(*s.putArtifact(sha3raw(v), v));
        break;
    }
  }
  rids.push_back(*s.putZlib(sha3raw(""), ""));
  return rids;
}

TEST(LogStoreShared, GivesWhatContentGivesOrRefuses) {
  MemStorage mem;
  LogStore s = std::move(*LogStore::open(mem, 2));
  std::vector<Rid> rids = fill(s);
  const Rid phantom = s.intern(sha3raw("not stored"));
  ASSERT_TRUE(s.putShun(s.hashOf(rids[4]), 1, "gone"));
  LogStore::SharedReader reader(s);
  ASSERT_TRUE(reader.usable());
  size_t deltas = 0;
  for (Rid r : rids) {
    std::string out = "before";
    const bool took = reader.appendWhole(r, 1 << 20, out);
    auto want = s.content(r);
    ASSERT_TRUE(want);
    const bool whole = s.kindOf(r) != FrameKind::delta && want->has_value();
    deltas += s.kindOf(r) == FrameKind::delta;
    EXPECT_EQ(took, whole) << r;
    EXPECT_EQ(out, took ? "before" + **want : std::string("before")) << r;
    // Over the length asked: refused.
    if (whole && !(*want)->empty()) {
      std::string short_out;
      EXPECT_FALSE(reader.appendWhole(r, (*want)->size() - 1, short_out));
      EXPECT_EQ(short_out, "");
    }
  }
  EXPECT_GT(deltas, 0u);
  std::string out;
  EXPECT_FALSE(reader.appendWhole(phantom, 1 << 20, out));
  EXPECT_FALSE(reader.appendWhole(0, 1 << 20, out));
  EXPECT_FALSE(reader.appendWhole(static_cast<Rid>(s.entryCount() + 1), 1 << 20, out));

  // A damaged frame and an unreadable one: refused, as `content` fails.
  const Rid damaged = rids[1], unreadable = rids[7];
  mem.data[s.offsetOf(damaged) + 22 + 32 + 2] ^= 1;
  mem.fail_read_at = s.offsetOf(unreadable) + 1;
  EXPECT_FALSE(s.content(damaged));
  EXPECT_FALSE(s.content(unreadable));
  LogStore::SharedReader again(s);
  EXPECT_FALSE(again.appendWhole(damaged, 1 << 20, out));
  EXPECT_FALSE(again.appendWhole(unreadable, 1 << 20, out));
  EXPECT_EQ(out, "");
  mem.fail_read_at.reset();
  // No shared reads: every read refused.
  mem.shared_reads = false;
  LogStore::SharedReader none(s);
  EXPECT_FALSE(none.usable());
  EXPECT_FALSE(none.appendWhole(rids[0], 1 << 20, out));
}

// Reads through a view of the store file's shared reads, with a cache of
// their own: an entry's content is what `contentOfEntry` (masked) gives,
// deltas on deltas and tiny versions included, and damage to a delta's
// base or an unreadable frame fails it as it fails `content`; the same
// through a cache shared by readers on several threads.
TEST(LogStoreShared, ContentAsTheStoreReadsIt) {
  MemStorage mem;
  LogStore s = std::move(*LogStore::open(mem, 2));
  std::vector<Rid> rids = fill(s);
  std::string text;
  for (int i = 0; i < 80; ++i) text += "int f" + std::to_string(i) + "(void) { return " + std::to_string(i) + "; }\n";
  // Versions changed in the middle, at the front and cut to one byte and
  // to none, each stored on the one before.
  std::optional<Rid> prev;
  for (int i = 0; i < 40; ++i) {
    std::string v = text;
    if (i % 4 == 1) v = "/* " + std::to_string(i) + " */\n" + v;
    v.insert(v.size() / 2, "// change " + std::to_string(i) + "\n");
    if (i == 30) v = "Q";
    if (i == 31) v = "";
    const Rid r = *s.putArtifact(sha3raw(v), v, prev);
    rids.push_back(r);
    prev = r;
    text = v.size() > 10 ? v : text;
  }
  ASSERT_TRUE(s.putShun(s.hashOf(rids[2]), 1, "gone"));
  SharedFile shared(mem);
  PlaintextCache mine(1 << 20, 64, false), theirs(1 << 20, 64, false);
  SharedPlaintextCache common(1 << 20, 64);
  SharedCacheView view(common);
  size_t deltas = 0;
  for (Rid r : rids) {
    auto want = s.contentOfEntry(s.entry(r), LogStore::ReadMask::masked, &theirs);
    auto got = entryContentVia(s, shared, s.entry(r), LogStore::ReadMask::masked, &mine);
    auto viewed = entryContentVia(s, shared, s.entry(r), LogStore::ReadMask::masked, &view);
    ASSERT_TRUE(want && got && viewed) << r;
    EXPECT_EQ(*got, *want) << r;
    EXPECT_EQ(*viewed, *want) << r;
    deltas += s.kindOf(r) == FrameKind::delta;
  }
  EXPECT_GT(deltas, 20u);

  // Readers on four threads through one shared cache, each in its own
  // order, agree with `content`, whatever the others left in the cache.
  SharedPlaintextCache small(8 << 10, 8);
  std::vector<std::optional<std::string>> want;
  for (Rid r : rids) want.push_back(*s.contentOfEntry(s.entry(r), LogStore::ReadMask::masked, nullptr));
  std::atomic<size_t> wrong{0};
  std::vector<std::thread> readers;
  for (size_t t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      SharedFile mine_file(mem);
      SharedCacheView v(small);
      for (size_t k = 0; k < rids.size(); ++k) {
        const size_t i = (k * (2 * t + 1) + t) % rids.size();
        auto got = entryContentVia(s, mine_file, s.entry(rids[i]), LogStore::ReadMask::masked, &v);
        if (!got || *got != want[i]) ++wrong;
      }
    });
  }
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0u);

  // A damaged delta base: the delta's content fails.
  const Rid last = rids.back();
  const auto base = s.deltaBaseHashOf(last);
  ASSERT_TRUE(base);
  const Rid base_rid = *s.lookup(*base);
  mem.data[s.offsetOf(base_rid) + 22 + 32 + 2] ^= 1;
  EXPECT_EQ(entryContentVia(s, shared, s.entry(last), LogStore::ReadMask::masked, static_cast<PlaintextCache*>(nullptr)).error(), Error::Corrupt);
  EXPECT_EQ(s.content(last).error(), Error::Corrupt);
  mem.data[s.offsetOf(base_rid) + 22 + 32 + 2] ^= 1;
  mem.fail_read_at = s.offsetOf(last) + 1;
  EXPECT_EQ(entryContentVia(s, shared, s.entry(last), LogStore::ReadMask::masked, static_cast<PlaintextCache*>(nullptr)).error(), Error::Storage);
  mem.fail_read_at.reset();
}

// Readers on four threads over one store file, each reading every artifact
// many times in its own order, agree with `content`.
TEST(LogStoreShared, ReadersOnThreadsAgree) {
  const std::string path = "/tmp/yot-shared-test-" + io::randomHex(12);
  auto opened = openStoreFileAppend(io::cwd, path, true);
  ASSERT_TRUE(opened);
  StoreFile f = std::move(*opened);
  LogStore s = std::move(*LogStore::open(f.storage, 2));
  const std::vector<Rid> rids = fill(s);
  ASSERT_TRUE(s.commit());
  std::vector<std::optional<std::string>> want;
  for (Rid r : rids)
    want.push_back(s.kindOf(r) == FrameKind::delta ? std::optional<std::string>() : **s.content(r));
  LogStore::ReadAheadScope ahead(s, 4096, 2);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      LogStore::SharedReader reader(s, 1024 << t);
      for (int round = 0; round < 20; ++round) {
        for (size_t k = 0; k < rids.size(); ++k) {
          const size_t i = (k * (2 * t + 1) + round) % rids.size();
          std::string out;
          const bool took = reader.appendWhole(rids[i], 1 << 20, out);
          if (took != want[i].has_value() || (took && out != *want[i])) ++wrong[t];
        }
      }
    });
  }
  // The calling thread reads through the store's own read-ahead meanwhile.
  for (Rid r : rids) EXPECT_TRUE(s.content(r));
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  (void)io::unlinkAt(io::cwd, path);
}

}  // namespace
}  // namespace yot::logstore
