// The small sidecars beside the store: the per-path change index, the
// cluster index, the store cone and the worktrees registry.
#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "model/clusterindex.hpp"
#include "base/crc32.hpp"
#include "model/fileindex.hpp"
#include "base/io.hpp"
#include "model/repocache.hpp"
#include "model/repoview_fixture.hpp"
#include "workspace/checkout_testutil.hpp"

namespace yot {
namespace {

using repoview::ChangedFile;
using repoview::FileDisp;
using repoview::testing::Store;
using testutil::ScratchDir;

// Replaces the trailing CRC so that a patched blob passes it.
std::string recrc(std::string b) {
  b.resize(b.size() - 4);
  const uint32_t c = crc32::Crc32::hash(b);
  bytes::put32(b, c);
  return b;
}

// A store with a few frames, and a second one whose last frame differs.
struct Logs {
  Store s, other;
  Logs() {
    s.put("first artifact\n");
    s.put("second artifact\n");
    other.put("first artifact\n");
    other.put("second artifacT\n");
  }
};

// ---------------------------------------------------------------------------
// Per-path change index

std::vector<ChangedFile> files(std::initializer_list<std::pair<FileDisp, std::string>> l) {
  std::vector<ChangedFile> out;
  for (auto& [d, p] : l) out.push_back({p, d == FileDisp::deleted ? std::nullopt : std::optional<std::string>("h"), d});
  return out;
}

// The index over the two rids of `s`: rid 1 changed `first`, rid 2 has an
// undetermined change set.
std::string twoRidIndex(const Store& s, const std::vector<ChangedFile>& first) {
  fileindex::Builder b;
  b.emit(1, &first);
  b.emit(2, nullptr);
  return *fileindex::serialize(*s.log, b, 2);
}

TEST(FileIndex, PathsListTheirCheckinsInLogOrder) {
  Logs l;
  fileindex::Builder b;
  auto f1 = files({{FileDisp::added, "b"}, {FileDisp::added, "a"}});
  auto f2 = files({{FileDisp::modified, "a"}});
  auto f3 = files({{FileDisp::deleted, "a"}, {FileDisp::added, "c/d"}});
  b.emit(1, &f1);
  b.emit(2, nullptr);
  b.emit(3, &f2);
  b.emit(5, &f3);
  b.emit(6, nullptr);
  auto blob = fileindex::serialize(*l.s.log, b, 2);
  ASSERT_TRUE(blob);
  auto idx = fileindex::parse(*blob, *l.s.log);
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->n_paths, 3u);
  EXPECT_EQ(idx->n_rids, 2u);
  EXPECT_EQ(idx->key_entries, 2u);
  EXPECT_EQ(idx->key_frame_count, 2u);
  EXPECT_EQ(idx->changedBy("a"), (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_EQ(idx->changedBy("b"), (std::vector<uint32_t>{1}));
  EXPECT_EQ(idx->changedBy("c/d"), (std::vector<uint32_t>{5}));
  EXPECT_FALSE(idx->changedBy("c"));
  EXPECT_EQ(idx->unknownRids(), (std::vector<uint32_t>{2, 6}));
  std::vector<std::string> order;
  idx->eachPath([&](std::string_view p, auto) { order.emplace_back(p); });
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c/d"}));

  // Absorbing the index and writing it again gives the same blob.
  fileindex::Builder again;
  again.absorb(*idx);
  EXPECT_EQ(fileindex::serialize(*l.s.log, again, 2), blob);
}

TEST(FileIndex, OnlyUndeterminedChangeSets) {
  Logs l;
  fileindex::Builder b;
  for (uint64_t r = 1; r <= 3; ++r) b.emit(r, nullptr);
  auto blob = fileindex::serialize(*l.s.log, b, 3);
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->size(), 78u + 12u);
  auto idx = fileindex::parse(*blob, *l.s.log);
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->n_paths, 0u);
  EXPECT_EQ(idx->unknownRids(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(FileIndex, UnrepresentableIndexesAreNotWritten) {
  Logs l;
  {
    fileindex::Builder b;
    auto f = files({{FileDisp::added, "a"}});
    b.emit(uint64_t{1} << 32, &f);
    EXPECT_TRUE(b.overflow);
    EXPECT_FALSE(fileindex::serialize(*l.s.log, b, 1));
  }
  {
    fileindex::Builder b;
    auto f = files({{FileDisp::added, std::string(65536, 'p')}});
    b.emit(1, &f);
    EXPECT_FALSE(fileindex::serialize(*l.s.log, b, 1));
  }
}

TEST(FileIndex, DamagedOrStaleBlobsAreAbsent) {
  Logs l;
  const std::string good = twoRidIndex(l.s, files({{FileDisp::added, "a"}, {FileDisp::deleted, "b"}}));
  ASSERT_TRUE(fileindex::parse(good, *l.s.log));
  for (size_t cut = 0; cut < good.size(); ++cut) EXPECT_FALSE(fileindex::parse(good.substr(0, cut), *l.s.log)) << cut;
  for (size_t i = 0; i < good.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = good;
      flipped[i] ^= static_cast<char>(1 << bit);
      EXPECT_FALSE(fileindex::parse(flipped, *l.s.log)) << i << ":" << bit;
    }
  // Counts that run past the blob, under a matching CRC.
  for (size_t at : {42u, 46u, 74u + 4u + 3u}) {
    std::string patched = good;
    patched[at] = static_cast<char>(patched[at] + 1);
    EXPECT_FALSE(fileindex::parse(recrc(patched), *l.s.log)) << at;
  }
  // The second path ("b", after the one unknown rid and the 12 bytes of
  // "a") made equal to the first or put before it, under a matching CRC:
  // a lookup stops at the first path past its own, so the paths must ascend.
  ASSERT_EQ(good.substr(80, 1), "a");
  ASSERT_EQ(good.substr(92, 1), "b");
  for (char second : {'a', '0'}) {
    std::string patched = good;
    patched[92] = second;
    EXPECT_FALSE(fileindex::parse(recrc(patched), *l.s.log)) << second;
  }
  // A log whose last frame differs is not the one the key describes.
  EXPECT_FALSE(fileindex::parse(good, *l.other.log));
  // A log that grew still has the key as a prefix; a changed shun table
  // does not match.
  l.s.put("third artifact\n");
  EXPECT_TRUE(fileindex::parse(good, *l.s.log));
  l.s.shun(repoview::testing::sha3hex("anything"));
  EXPECT_FALSE(fileindex::parse(good, *l.s.log));
}

// The frames appended after an index go into a segment of their own: the
// index with it answers as one written whole for everything, a torn or
// damaged segment leaves the state before it, and one that does not
// continue that state is ignored.
TEST(FileIndex, SegmentsExtendTheIndexInPlace) {
  Logs l;
  auto f1 = files({{FileDisp::added, "b"}, {FileDisp::added, "a"}});
  const std::string blob = twoRidIndex(l.s, f1);
  fileindex::Builder other_base;
  other_base.emit(1, nullptr);
  const std::string other = *fileindex::serialize(*l.s.log, other_base, 2);
  const auto key_before = *l.s.log->logKey();
  l.s.put("third artifact\n");
  l.s.put("fourth artifact\n");
  auto idx = fileindex::parse(blob, *l.s.log);
  ASSERT_TRUE(idx);
  // The segment for `b` after `from` (the index `bytes`), covering rids 1
  // to `n`: the index with it appended describes that state.
  auto segmentFor = [&](const fileindex::Index& from, const std::string& bytes, const fileindex::Builder& b,
                        uint64_t n) {
    const std::string seg = fileindex::segment(from, *l.s.log, b, n).value_or("");
    EXPECT_FALSE(seg.empty());
    auto after = fileindex::parse(bytes + seg, *l.s.log);
    EXPECT_TRUE(after && after->n_rids == n);
    return seg;
  };
  fileindex::Builder added;
  auto f3 = files({{FileDisp::modified, "a"}, {FileDisp::added, "c"}});
  added.emit(3, &f3);
  added.emit(4, nullptr);
  const std::string extended = blob + segmentFor(*idx, blob, added, 4);
  auto ext = fileindex::parse(extended, *l.s.log);
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->key_entries, 4u);
  EXPECT_EQ(ext->key, *l.s.log->logKey());
  EXPECT_EQ(ext->valid_end, extended.size());
  EXPECT_EQ(ext->changedBy("a"), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(ext->changedBy("b"), (std::vector<uint32_t>{1}));
  EXPECT_EQ(ext->changedBy("c"), (std::vector<uint32_t>{3}));
  EXPECT_EQ(ext->unknownRids(), (std::vector<uint32_t>{2, 4}));
  // Held as two pieces in buffers of their own (a mapped base and the
  // segments read after it), the index is the same; a base piece of another
  // length than the base says is none.
  {
    const std::string head = extended.substr(0, blob.size()), rest = extended.substr(blob.size());
    EXPECT_EQ(fileindex::baseLength(head), blob.size());
    auto split = fileindex::parse(head, rest, *l.s.log);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->valid_end, ext->valid_end);
    EXPECT_EQ(split->key, ext->key);
    for (const char* path : {"a", "b", "c", "d"}) EXPECT_EQ(split->changedBy(path), ext->changedBy(path)) << path;
    EXPECT_EQ(split->unknownRids(), ext->unknownRids());
    EXPECT_FALSE(fileindex::parse(extended.substr(0, blob.size() + 1), extended.substr(blob.size() + 1), *l.s.log));
    EXPECT_FALSE(fileindex::parse(blob.substr(0, blob.size() - 1), extended.substr(blob.size() - 1), *l.s.log));
    EXPECT_FALSE(fileindex::baseLength("YOTFIDX"));
  }

  // Differential: absorbed and written whole, it is the index of one
  // builder that saw every change set.
  fileindex::Builder whole, all;
  whole.emit(1, &f1);
  whole.emit(2, nullptr);
  whole.emit(3, &f3);
  whole.emit(4, nullptr);
  all.absorb(*ext);
  EXPECT_EQ(fileindex::serialize(*l.s.log, all, 4), fileindex::serialize(*l.s.log, whole, 4));

  // Every cut inside the segment and every bit flip in it leaves the base's
  // state, and the next segment goes where the base ends.
  auto expectBase = [&](const std::string& bytes, const std::string& what) {
    auto got = fileindex::parse(bytes, *l.s.log);
    ASSERT_TRUE(got) << what;
    EXPECT_EQ(got->n_rids, 2u) << what;
    EXPECT_EQ(got->key, key_before) << what;
    EXPECT_EQ(got->valid_end, blob.size()) << what;
    EXPECT_EQ(got->changedBy("c"), std::nullopt) << what;
  };
  for (size_t cut = blob.size(); cut < extended.size(); ++cut)
    expectBase(extended.substr(0, cut), "cut at " + std::to_string(cut));
  for (size_t i = blob.size(); i < extended.size(); ++i) {
    std::string flipped = extended;
    flipped[i] ^= 0x20;
    expectBase(flipped, "flip at " + std::to_string(i));
  }
  // A segment written for another base (its CRC chains to that base's) or
  // from another state is not this index's.
  auto other_seg = fileindex::segment(*fileindex::parse(other, *l.s.log), *l.s.log, added, 4);
  ASSERT_TRUE(other_seg);
  expectBase(blob + *other_seg, "segment of another base");
  // Two segments in a row: the second continues the first.
  l.s.put("fifth artifact\n");
  fileindex::Builder more;
  auto f5 = files({{FileDisp::deleted, "b"}});
  more.emit(5, &f5);
  const std::string seg2 = segmentFor(*ext, extended, more, 5);
  const std::string both = extended + seg2;
  auto two = fileindex::parse(both, *l.s.log);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->changedBy("b"), (std::vector<uint32_t>{1, 5}));
  // Appended to the base alone, that second segment does not continue it.
  expectBase(blob + seg2, "segment that skips one");
}

// A member is appended to in place only while it is the file that was read,
// as long as it was then; what lies past the append point is cut off first.
TEST(CacheMembers, AppendOnlyToTheFileThatWasRead) {
  ScratchDir dir;
  ASSERT_TRUE(repocache::ensureCacheDir(dir.fd()));
  const int fd = dir.fd();
  // A base as long as its first byte says (a digit).
  auto baseLength = [](std::string_view head) -> std::optional<uint64_t> {
    if (head.empty() || head[0] < '1' || head[0] > '9') return std::nullopt;
    return uint64_t(head[0] - '0');
  };
  auto load = [&] { return repocache::tryLoadMemberForAppend(fd, "finfo", 1, baseLength); };
  repocache::storeMember(fd, "finfo", "4123456789");
  auto loaded = load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->base.bytes(), "4123");
  EXPECT_EQ(loaded->rest, "456789");
  EXPECT_EQ(loaded->size, 10u);
  EXPECT_TRUE(repocache::appendFileIndex(fd, *loaded, 6, "ab"));
  EXPECT_EQ(*repocache::tryLoadMember(fd, "finfo"), "412345ab");
  // Now longer than when it was read, then replaced: refused, unchanged.
  EXPECT_FALSE(repocache::appendFileIndex(fd, *loaded, 6, "cd"));
  EXPECT_EQ(*repocache::tryLoadMember(fd, "finfo"), "412345ab");
  auto again = *load();
  repocache::storeMember(fd, "finfo", "412345ab");
  EXPECT_FALSE(repocache::appendFileIndex(fd, again, 8, "ef"));
  EXPECT_EQ(*repocache::tryLoadMember(fd, "finfo"), "412345ab");
  // A base the header cannot tell, or longer than the file: no member.
  repocache::storeMember(fd, "finfo", "x12345ab");
  EXPECT_FALSE(load());
  repocache::storeMember(fd, "finfo", "9123");
  EXPECT_FALSE(load());
  repocache::storeMember(fd, "finfo", "4123");
  ASSERT_TRUE(load());
  EXPECT_EQ(load()->rest, "");
}

// ---------------------------------------------------------------------------
// Cluster index

TEST(ClusterIndex, RoundTripAndExactCounts) {
  Logs l;
  const std::vector<std::string> names = {std::string(40, 'a'), std::string(64, 'b')};
  auto blob = clusterindex::serialize(*l.s.log, 7, names);
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->size(), 54u + 41u + 65u);
  auto p = clusterindex::parse(*blob, *l.s.log);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->n_rids, 7u);
  ASSERT_EQ(p->names.size(), 2u);
  EXPECT_EQ(p->names[1], names[1]);

  auto empty = clusterindex::serialize(*l.s.log, 0, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 54u);
  EXPECT_TRUE(clusterindex::parse(*empty, *l.s.log));

  // One name more than the count says, and one byte more.
  {
    std::string more = *blob;
    more[46] = 1;
    EXPECT_FALSE(clusterindex::parse(recrc(more), *l.s.log));
    std::string extra = blob->substr(0, blob->size() - 4) + "x" + blob->substr(blob->size() - 4);
    EXPECT_FALSE(clusterindex::parse(recrc(extra), *l.s.log));
    std::string fewer = *blob;
    fewer[46] = 3;
    EXPECT_FALSE(clusterindex::parse(recrc(fewer), *l.s.log));
  }
  for (size_t cut = 0; cut < blob->size(); ++cut) EXPECT_FALSE(clusterindex::parse(blob->substr(0, cut), *l.s.log));
  for (size_t i = 0; i < blob->size(); ++i) {
    std::string flipped = *blob;
    flipped[i] ^= 0x04;
    EXPECT_FALSE(clusterindex::parse(flipped, *l.s.log)) << i;
  }
  EXPECT_FALSE(clusterindex::parse(*blob, *l.other.log));
  l.s.put("third artifact\n");
  EXPECT_TRUE(clusterindex::parse(*blob, *l.s.log));
  // No shun fingerprint in this format.
  l.s.shun(repoview::testing::sha3hex("anything"));
  EXPECT_TRUE(clusterindex::parse(*blob, *l.s.log));

  EXPECT_FALSE(clusterindex::serialize(*l.s.log, 1, {std::string(256, 'c')}));
}

TEST(ClusterIndex, ClusterMemberScan) {
  const std::string h40(40, 'a'), h64(64, 'F');
  struct Case {
    std::string text;
    bool ok;
    size_t members;
  };
  const std::vector<Case> cases = {
      {"M " + h40 + "\nM " + h64 + "\nZ 0123\n", true, 2},
      {"D 2026-01-01\n", true, 0},  // not a cluster at all
      {"M " + h40.substr(1) + "\n", false, 0},
      {"M " + h40 + "\nP " + h40 + "\n", false, 0},
      {"M " + h40 + "\nM\n", false, 0},
      {"M " + h40 + "\nM " + h40 + " " + h40 + "\n", false, 0},
      {"M " + h40, false, 0},  // no final line feed
      {"M " + h40 + "\n\n", false, 0},
      {"M " + h40 + "\nMx\n", false, 0},
      {"M " + std::string(39, 'a') + "g\n", false, 0},
  };
  for (auto& c : cases) {
    std::vector<std::string> out = {"kept"};
    EXPECT_EQ(clusterindex::collectClusterMembers(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out.size(), 1 + c.members) << c.text;
  }
  EXPECT_TRUE(clusterindex::isCluster("M "));
  EXPECT_FALSE(clusterindex::isCluster("M"));
  EXPECT_FALSE(clusterindex::isCluster("D x"));
  EXPECT_TRUE(clusterindex::nameLessThan("ab", "abc"));
  EXPECT_TRUE(clusterindex::nameLessThan("a", "\x80"));
  EXPECT_FALSE(clusterindex::nameLessThan("b", "b"));
}

// ---------------------------------------------------------------------------
// Store cone and worktrees registry

// Writes the member `name` under ".yot-cache" of `d` as given, the
// directory made first when missing.
void writeMember(ScratchDir& d, const std::string& name, const std::string& bytes) {
  ASSERT_TRUE(repocache::ensureCacheDir(d.fd()));
  d.put(".yot-cache/" + name, bytes);
}

TEST(StoreCone, WriteReadDelete) {
  ScratchDir d;
  EXPECT_FALSE(repocache::readStoreCone(d.fd()));
  std::vector<std::string_view> members = {"src", "docs/a"};
  auto c = cone::Cone::init(members, {});
  ASSERT_TRUE(c);
  repocache::writeStoreCone(d.fd(), &*c);
  auto back = repocache::readStoreCone(d.fd());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *c);
  repocache::writeStoreCone(d.fd(), nullptr);
  EXPECT_FALSE(d.exists(".yot-cache/store-cone"));
  EXPECT_FALSE(repocache::readStoreCone(d.fd()));
  writeMember(d, "store-cone", "");
  EXPECT_FALSE(repocache::readStoreCone(d.fd()));
  writeMember(d, "store-cone", "\x01\x02");
  EXPECT_FALSE(repocache::readStoreCone(d.fd()));
}

TEST(StoreCone, TheLargestConeIsRead) {
  ScratchDir d;
  // 255 members of 4,096 bytes: the largest cone without exclusions.
  std::vector<std::string> paths;
  for (int i = 0; i < 255; ++i) {
    char head[8];
    std::snprintf(head, sizeof head, "m%03d", i);
    paths.push_back(head + std::string(4096 - 4, 'x'));
  }
  std::vector<std::string_view> members(paths.begin(), paths.end());
  auto c = cone::Cone::init(members, {});
  ASSERT_TRUE(c);
  const std::string bytes = c->serialize();
  ASSERT_EQ(bytes.size(), 1044991u);
  writeMember(d, "store-cone", bytes);
  auto back = repocache::readStoreCone(d.fd());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->members.size(), 255u);
  writeMember(d, "store-cone", bytes + "x");
  EXPECT_FALSE(repocache::readStoreCone(d.fd()));
}

TEST(Worktrees, ReadFiltersAndLimits) {
  ScratchDir d;
  EXPECT_TRUE(repocache::readWorktrees(d.fd()).empty());
  writeMember(d, "worktrees", "relative/path\n\n/abs/one\n/abs/two");
  EXPECT_EQ(repocache::readWorktrees(d.fd()), (std::vector<std::string>{"/abs/one", "/abs/two"}));
  writeMember(d, "worktrees", std::string(5 << 20, '/'));
  EXPECT_TRUE(repocache::readWorktrees(d.fd()).empty());
  std::string many;
  for (int i = 0; i < 1100; ++i) many += "/w" + std::to_string(i) + "\n";
  writeMember(d, "worktrees", many);
  auto got = repocache::readWorktrees(d.fd());
  ASSERT_EQ(got.size(), 1024u);
  EXPECT_EQ(got.back(), "/w1023");
}

TEST(Worktrees, StampAndRewrite) {
  ScratchDir d;
  repocache::stampWorktree(d.fd(), "/a");
  repocache::stampWorktree(d.fd(), "/a");
  repocache::stampWorktree(d.fd(), "relative");
  repocache::stampWorktree(d.fd(), "");
  repocache::stampWorktree(d.fd(), "/b");
  EXPECT_EQ(repocache::readWorktrees(d.fd()), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(d.get(".yot-cache/worktrees"), "/a\n/b\n");

  std::vector<std::string> full;
  for (int i = 0; i < 1024; ++i) full.push_back("/w" + std::to_string(i));
  repocache::writeWorktrees(d.fd(), full);
  repocache::stampWorktree(d.fd(), "/one-more");
  auto got = repocache::readWorktrees(d.fd());
  EXPECT_EQ(got.size(), 1024u);
  EXPECT_EQ(got.back(), "/w1023");

  repocache::writeWorktrees(d.fd(), {});
  EXPECT_FALSE(d.exists(".yot-cache/worktrees"));
  EXPECT_TRUE(repocache::readWorktrees(d.fd()).empty());
}

}  // namespace
}  // namespace yot
