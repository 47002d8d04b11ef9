// The store's entry list where its chunks meet: a store that crosses chunk
// boundaries answers as the full walk of its file does, a cut back or a
// rolled-back batch across a boundary leaves the store (and the file) as
// it stood, a reader grows across one, digest views stay where they are
// while later entries are added, and a digest this handle stored is
// deduplicated without reading its frame again.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "testutil/hex.hpp"

namespace yot::logstore {
namespace {

using testutil::MemStorage;
using testutil::sha3raw;

// The entries of one chunk of the store's list.
constexpr size_t kChunk = ChunkedList<LogStore::Entry>::kChunk;

std::string item(size_t i) { return "entry " + std::to_string(i) + "\n"; }

// Entries, names and contents of `got` against a full walk of its file.
void expectAsWalked(const LogStore& got, MemStorage& f) {
  MemStorage ro = f.reopened();
  LogStore want = LogStore::openReadOnly(ro).value();
  ASSERT_EQ(got.entryCount(), want.entryCount());
  for (Rid r = 1; r <= want.entryCount(); ++r) {
    const LogStore::Entry a = got.entry(r), b = want.entry(r);
    ASSERT_EQ(a.hash(), b.hash()) << r;
    EXPECT_EQ(a.offset, b.offset) << r;
    EXPECT_EQ(a.payload_len, b.payload_len) << r;
    EXPECT_EQ(a.kind, b.kind) << r;
    EXPECT_EQ(a.depth, b.depth) << r;
    EXPECT_EQ(got.lookup(b.hash()), want.lookup(b.hash())) << r;
    EXPECT_EQ(got.content(r).value(), want.content(r).value()) << r;
  }
  EXPECT_EQ(got.end, want.end);
  EXPECT_EQ(got.frame_count, want.frame_count);
}

TEST(LogStoreEntries, AStoreAcrossChunkBoundariesAnswersAsItsWalk) {
  MemStorage m;
  LogStore s = LogStore::open(m, 2).value();
  for (size_t i = 0; i < 2 * kChunk + 3; ++i) {
    const std::string t = item(i);
    ASSERT_EQ(s.put(sha3raw(t), t).value(), static_cast<Rid>(i + 1));
  }
  ASSERT_TRUE(s.commit());
  expectAsWalked(s, m);
  for (Rid r : {Rid{kChunk}, Rid{kChunk + 1}, Rid{2 * kChunk}, Rid{2 * kChunk + 1}})
    EXPECT_EQ(s.content(r).value(), item(r - 1));
}

TEST(LogStoreEntries, ACutBackAcrossAChunkLeavesTheStoreAsItStood) {
  for (size_t before : {kChunk - 1, kChunk, kChunk + 1}) {
    SCOPED_TRACE(before);
    MemStorage m;
    LogStore s = LogStore::open(m, 2).value();
    // A phantom below the boundary, filled after the mark and so put back.
    const Rid phantom = s.intern(sha3raw(item(9999)));
    for (size_t i = 1; i < before; ++i) s.put(sha3raw(item(i)), item(i)).value();
    ASSERT_TRUE(s.commit());
    const std::string at_mark = m.data;
    const auto mark = s.appendMark();
    std::vector<std::string> later;
    for (size_t i = 0; i < kChunk + 5; ++i) later.push_back("later " + std::to_string(i));
    for (const auto& t : later) s.put(sha3raw(t), t).value();
    s.put(sha3raw(item(9999)), item(9999)).value();
    EXPECT_FALSE(s.isPhantom(phantom));
    const Rid late_phantom = s.intern(sha3raw("never stored"));
    ASSERT_TRUE(s.cutBackTo(mark));
    EXPECT_EQ(m.data, at_mark);
    EXPECT_EQ(s.entryCount(), before);
    EXPECT_TRUE(s.isPhantom(phantom));
    EXPECT_FALSE(s.validRid(late_phantom));
    for (const auto& t : later) ASSERT_EQ(s.lookup(sha3raw(t)), std::nullopt) << t;
    // Stored again across the boundary, under the rids that follow.
    for (size_t i = 0; i < later.size(); ++i)
      ASSERT_EQ(s.put(sha3raw(later[i]), later[i]).value(), static_cast<Rid>(before + 1 + i));
    ASSERT_TRUE(s.commit());
    // The phantom is no frame, so the walk has one entry fewer before it.
    MemStorage ro = m.reopened();
    LogStore walked = LogStore::openReadOnly(ro).value();
    EXPECT_EQ(walked.entryCount(), s.entryCount() - 1);
    for (const auto& t : later) EXPECT_EQ(walked.content(walked.lookup(sha3raw(t)).value()).value(), t);
  }
}

TEST(LogStoreEntries, ABatchRolledBackAcrossAChunkLeavesTheStoreAsItStood) {
  for (unsigned workers : {0u, 2u}) {
    SCOPED_TRACE(workers);
    MemStorage m;
    LogStore s = LogStore::open(m, 2).value();
    s.batch_workers = workers;
    s.batch_pipeline_min_bytes = 0;
    for (size_t i = 0; i < kChunk - 3; ++i) s.put(sha3raw(item(i)), item(i)).value();
    const Rid phantom = s.intern(sha3raw(item(5000)));
    ASSERT_TRUE(s.commit());
    const std::string before = m.data;
    const size_t count = s.entryCount();
    std::vector<std::string> texts;
    for (size_t i = 0; i < 12; ++i) texts.push_back(item(5000 + i));
    std::vector<std::string> digests;
    for (const auto& t : texts) digests.push_back(sha3raw(t));
    std::vector<LogStore::ArtifactBatchItem> items;
    for (size_t i = 0; i < texts.size(); ++i) items.push_back({digests[i], texts[i], std::nullopt});
    // The last item fails half-written, after the batch has crossed into
    // the next chunk.
    m.appends_before_fail = static_cast<int>(texts.size()) - 1;
    m.fail_append_after = 20;
    EXPECT_EQ(s.putArtifactBatch(items).error(), Error::Storage);
    EXPECT_EQ(m.data, before);
    EXPECT_EQ(s.entryCount(), count);
    EXPECT_TRUE(s.isPhantom(phantom));
    for (size_t i = 1; i < texts.size(); ++i) EXPECT_EQ(s.lookup(digests[i]), std::nullopt);
    // The same batch whole: the phantom keeps its rid, the rest follow.
    auto rids = s.putArtifactBatch(items).value();
    EXPECT_EQ(rids[0], phantom);
    for (size_t i = 1; i < rids.size(); ++i) EXPECT_EQ(rids[i], static_cast<Rid>(count + i));
    ASSERT_TRUE(s.commit());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(s.content(rids[i]).value(), texts[i]);
  }
}

TEST(LogStoreEntries, AFailedCommitAcrossAChunkDropsOnlyTheBatch) {
  MemStorage m;
  LogStore s = LogStore::open(m, 2).value();
  for (size_t i = 0; i < kChunk - 2; ++i) s.put(sha3raw(item(i)), item(i)).value();
  ASSERT_TRUE(s.commit());
  const std::string committed = m.data;
  for (size_t i = 0; i < 10; ++i) s.put(sha3raw("batch " + std::to_string(i)), "batch " + std::to_string(i)).value();
  m.fail_sync = true;
  EXPECT_FALSE(s.commit());
  EXPECT_EQ(m.data, committed);
  EXPECT_EQ(s.entryCount(), kChunk - 2);
  EXPECT_EQ(s.lookup(sha3raw("batch 5")), std::nullopt);
  EXPECT_EQ(s.content(Rid{kChunk - 2}).value(), item(kChunk - 3));
}

TEST(LogStoreEntries, AReaderGrowsAcrossAChunkAsTheFullWalk) {
  MemStorage m;
  {
    LogStore s = LogStore::open(m, 2).value();
    for (size_t i = 0; i < kChunk - 1; ++i) s.put(sha3raw(item(i)), item(i)).value();
    ASSERT_TRUE(s.commit());
  }
  LogStore r = LogStore::openReadOnly(m).value();
  const std::string_view first = r.hashOf(1);
  {
    MemStorage grown = m;
    LogStore s = LogStore::open(grown, 2).value();
    for (size_t i = kChunk - 1; i < 2 * kChunk + 1; ++i) s.put(sha3raw(item(i)), item(i)).value();
    ASSERT_TRUE(s.commit());
    m.data = grown.data;
  }
  ASSERT_TRUE(r.walkAppended());
  EXPECT_EQ(r.entryCount(), 2 * kChunk + 1);
  expectAsWalked(r, m);
  EXPECT_EQ(first, sha3raw(item(0)));
  EXPECT_EQ(first.data(), r.hashOf(1).data());
}

TEST(LogStoreEntries, DigestViewsStayWhileTheStoreGrows) {
  MemStorage m;
  LogStore s = LogStore::open(m, 2).value();
  std::vector<std::string_view> views;
  std::vector<std::string> names;
  // Walk the rids already stored while every step adds one more entry.
  s.put(sha3raw(item(0)), item(0)).value();
  for (size_t i = 1; i < 3 * kChunk; ++i) {
    views.push_back(s.hashOf(static_cast<Rid>(i)));
    names.push_back(sha3raw(item(i - 1)));
    s.put(sha3raw(item(i)), item(i)).value();
  }
  for (size_t i = 0; i < views.size(); ++i) ASSERT_EQ(views[i], names[i]) << i;
}

TEST(LogStoreEntries, ADigestThisHandleStoredIsDeduplicatedWithoutARead) {
  MemStorage m;
  {
    LogStore s = LogStore::open(m, 2).value();
    s.put(sha3raw("old"), "old").value();
    ASSERT_TRUE(s.commit());
  }
  LogStore s = LogStore::open(m, 2).value();
  s.batch_workers = 2;
  s.batch_pipeline_min_bytes = 0;
  const std::string a = "stored by a put", b = "stored by a batch";
  const Rid ra = s.put(sha3raw(a), a).value();
  const std::string hb = sha3raw(b);
  std::vector<LogStore::ArtifactBatchItem> items{{hb, b, std::nullopt}};
  const Rid rb = s.putArtifactBatch(items).value()[0];
  const uint64_t reads = m.preads;
  EXPECT_EQ(s.put(sha3raw(a), a).value(), ra);
  EXPECT_EQ(s.putArtifact(hb, b).value(), rb);
  EXPECT_EQ(m.preads, reads);
  // A frame from before the open is read whole once, then remembered.
  EXPECT_EQ(s.put(sha3raw("old"), "old").value(), Rid{1});
  const uint64_t checked = m.preads;
  EXPECT_GT(checked, reads);
  EXPECT_EQ(s.put(sha3raw("old"), "old").value(), Rid{1});
  EXPECT_EQ(m.preads, checked);
}

// An entry packed as the list keeps it reads back as it was, at the edges
// of every field.
TEST(LogStoreEntries, PackedEntriesReadBackAtTheEdgesOfTheirFields) {
  const uint64_t offsets[] = {0, kFileHeaderSize, (uint64_t{1} << 32) - 1, uint64_t{1} << 32,
                              (uint64_t{1} << 32) + 12345, kMaxLogBytes - 1};
  const uint32_t lens[] = {0, 1, static_cast<uint32_t>(kMaxPayload), 0xffffffffu};
  const uint8_t hash_lens[] = {0, 1, 20, 32};
  const FrameKind kinds[] = {FrameKind::raw, FrameKind::zlib, FrameKind::delta};
  const uint8_t depths[] = {0, 1, 254, 255};
  size_t n = 0;
  for (const uint64_t offset : offsets)
    for (const uint32_t len : lens)
      for (const uint8_t h : hash_lens)
        for (const FrameKind kind : kinds)
          for (const uint8_t depth : depths)
            for (const bool phantom : {false, true}) {
              LogStore::Entry e;
              e.offset = offset;
              e.payload_len = len;
              e.hash_len = h;
              for (size_t i = 0; i < e.hash_buf.size(); ++i) e.hash_buf[i] = static_cast<uint8_t>(0xa0 + i + n);
              e.kind = kind;
              e.depth = depth;
              e.phantom = phantom;
              const auto p = LogStore::PackedEntry::of(e);
              const LogStore::Entry back = p.unpacked();
              ASSERT_EQ(back.offset, offset);
              ASSERT_EQ(p.offset(), offset);
              ASSERT_EQ(back.payload_len, len);
              ASSERT_EQ(back.hash_len, h);
              ASSERT_EQ(back.hash_buf, e.hash_buf);
              ASSERT_EQ(p.hash(), e.hash());
              ASSERT_EQ(back.kind, kind);
              ASSERT_EQ(back.depth, depth);
              ASSERT_EQ(back.phantom, phantom);
              ++n;
            }
  // All zero is an empty entry.
  const LogStore::Entry zero = LogStore::PackedEntry{}.unpacked();
  EXPECT_EQ(zero.offset, 0u);
  EXPECT_EQ(zero.hash_len, 0u);
  EXPECT_FALSE(zero.phantom);
  EXPECT_EQ(zero.kind, FrameKind::raw);
}

// No frame is written that would end past the longest log an entry can
// point into; the file is left as it was.
TEST(LogStoreEntries, NoFrameEndsPastTheLongestLog) {
  MemStorage f;
  const std::string frame = encodeFrame(sha3raw("x"), "payload", FrameKind::raw, 0);
  bool poisoned = false;
  for (const uint64_t end : {kMaxLogBytes - frame.size() + 1, kMaxLogBytes, kMaxLogBytes + 1, ~uint64_t{0}}) {
    auto r = appendSealedFrame(f, end, frame, poisoned);
    ASSERT_FALSE(r) << end;
    EXPECT_EQ(r.error(), Error::InputTooLarge);
  }
  EXPECT_TRUE(f.data.empty());
  EXPECT_FALSE(poisoned);
  auto fits = appendSealedFrame(f, kMaxLogBytes - frame.size(), frame, poisoned);
  ASSERT_TRUE(fits);
  EXPECT_EQ(f.data, frame);
}

}  // namespace
}  // namespace yot::logstore
