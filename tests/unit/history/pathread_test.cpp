// One path's content through the per-path change index against the file
// list read of every check-in: the same answers over flat, delta and
// tree-shaped check-ins, merges, removals and damaged manifests, before and
// after the check-ins it relies on are proven.
#include <gtest/gtest.h>

#include <map>

#include "base/diagcounters.hpp"
#include "history/pathread.hpp"
#include "model/fileindex.hpp"
#include "model/repocache.hpp"
#include "model/repository_fixture.hpp"

namespace yot::history {
namespace {

using repository::manifest_reads;
using repository::Repository;
using repository::testing::Ci;
using repository::testing::checkinText;
using repository::testing::Repo;
using repository::testing::sha3hex;
using repository::testing::sha3raw;
using repository::testing::stamp;

using repository::testing::h;

std::string leafText(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string t;
  for (auto& [name, content] : files) t += "F " + name + " " + h(content) + "\n";
  artifact::appendZCard(t);
  return t;
}

std::string treeText(int minute, const std::string& parent,
                     const std::vector<std::pair<std::string, std::string>>& subs) {
  std::string t = "C tree\nD " + stamp(minute) + "\n";
  t += "P " + parent + "\n";
  for (auto& [name, hash] : subs) t += "S " + name + " " + hash + "\n";
  t += "U u\n";
  artifact::appendZCard(t);
  return t;
}

// An answer as text: the content name, "-" for none, or the error.
std::string shown(const repository::Result<std::optional<std::string>>& r) {
  if (!r) return "error " + std::to_string(int(r.error()));
  if (!*r) return "-";
  return digest::toHex(*repository::decodeName(**r));
}

class PathReadTest : public repository::testing::OpenedRepoTest {
 protected:

  // What the file list read says of every path at every check-in named.
  std::map<std::string, std::string> truth(const std::vector<std::string>& names,
                                           const std::vector<std::string>& paths) {
    std::map<std::string, std::string> out;
    for (const auto& n : names)
      for (const auto& p : paths) {
        auto card = repo->fileAt(rid(n), p);
        repository::Result<std::optional<std::string>> hash = std::optional<std::string>{};
        if (!card) hash = std::unexpected(card.error());
        else if (*card && (*card)->hash) hash = *(*card)->hash;
        out[n + " " + p] = shown(hash);
      }
    return out;
  }
  // The same through one reader per path, as a command makes them.
  std::map<std::string, std::string> indexed(const std::vector<std::string>& names,
                                             const std::vector<std::string>& paths) {
    std::map<std::string, std::string> out;
    logstore::PlaintextCache cache(1 << 20, 64);
    for (const auto& p : paths) {
      PathReader reader(*repo, p, cache, false);
      EXPECT_TRUE(reader.changes().changed.has_value());
      for (const auto& n : names) out[n + " " + p] = shown(reader.hashAt(rid(n)));
    }
    return out;
  }
};

TEST_F(PathReadTest, AgreesWithTheFileListsAndReadsNoManifestOnceProven) {
  std::vector<std::string> names;
  auto put = [&](const Ci& c) {
    names.push_back(r.put(checkinText(c)));
    return names.back();
  };
  Ci root;
  root.date = stamp(0);
  root.files = {{"a", h("a0")}, {"b", h("b0")}, {"c", h("c0")}, {"dir/e", h("e0")}};
  const std::string r0 = put(root);
  // Flat: a changes, b goes.
  Ci c1;
  c1.date = stamp(1);
  c1.parents = {r0};
  c1.files = {{"a", h("a1")}, {"c", h("c0")}, {"dir/e", h("e0")}};
  const std::string r1 = put(c1);
  // Delta manifests over r1: c changes, then a goes and d comes.
  Ci d1;
  d1.date = stamp(2);
  d1.parents = {r1};
  d1.baseline = r1;
  d1.files = {{"c", h("c2")}};
  const std::string r2 = put(d1);
  Ci d2;
  d2.date = stamp(3);
  d2.parents = {r2};
  d2.baseline = r1;
  d2.files = {{"a", std::nullopt}, {"c", h("c2")}, {"d", h("d3")}};
  const std::string r3 = put(d2);
  // A side line from the root that changes c and brings b back, merged
  // into the delta line: the merge keeps its primary parent's c.
  Ci side;
  side.date = stamp(4);
  side.parents = {r0};
  side.files = {{"a", h("a0")}, {"b", h("b4")}, {"c", h("c4")}, {"dir/e", h("e0")}};
  const std::string r4 = put(side);
  Ci merge;
  merge.date = stamp(5);
  merge.parents = {r3, r4};
  merge.files = {{"b", h("b4")}, {"c", h("c2")}, {"d", h("d3")}, {"dir/e", h("e0")}};
  const std::string r5 = put(merge);
  // Tree-shaped over the flat merge, then a tree that changes one leaf.
  const std::string l1 = r.put(leafText({{"b", "b4"}, {"c", "c2"}}));
  const std::string l2 = r.put(leafText({{"d", "d3"}, {"dir/e", "e0"}}));
  const std::string l2b = r.put(leafText({{"d", "d7"}, {"dir/e", "e0"}}));
  names.push_back(r.put(treeText(6, r5, {{"b", l1}, {"d", l2}})));
  const std::string t6 = names.back();
  names.push_back(r.put(treeText(7, t6, {{"b", l1}, {"d", l2b}})));
  const std::string t7 = names.back();
  // A flat check-in over the tree that changes nothing of d.
  Ci after;
  after.date = stamp(8);
  after.parents = {t7};
  after.files = {{"b", h("b4")}, {"c", h("c8")}, {"d", h("d7")}, {"dir/e", h("e0")}};
  put(after);

  const std::vector<std::string> paths = {"a", "b", "c", "d", "dir/e", "never"};
  open();
  const auto expected = truth(names, paths);
  EXPECT_EQ(expected.at(r5 + " c"), h("c2"));
  EXPECT_EQ(expected.at(r3 + " a"), "-");
  EXPECT_EQ(indexed(names, paths), expected);
  EXPECT_TRUE(r.has("fproof"));

  // Every check-in was asked about, and so proven: a new command's readers
  // take the answers from the index without reading a manifest, except
  // where the path is absent all the way to the root (d before it came).
  open();
  uint64_t reads = manifest_reads.load();
  const std::vector<std::string> kept = {"a", "b", "c", "dir/e"};
  EXPECT_EQ(indexed(names, kept), truth(names, kept));
  EXPECT_EQ(manifest_reads.load() - reads, names.size() * kept.size());
  reads = manifest_reads.load();
  EXPECT_EQ(indexed({t7, names.back()}, {"d"}), truth({t7, names.back()}, {"d"}));
  EXPECT_EQ(manifest_reads.load() - reads, 2u);

  // Damaged or missing proofs only cost the reads again.
  for (const std::string& bad : {std::string("damaged"), std::string()}) {
    if (bad.empty()) r.drop("fproof");
    else repocache::storeMember(r.fd(), "fproof", bad);
    open();
    EXPECT_EQ(indexed(names, paths), expected);
  }
}

// Damage shows as it does without the index, in the check-in asked about
// and in one whose record the index would use.
TEST_F(PathReadTest, ARecordFromADamagedManifestIsNotUsed) {
  Ci root;
  root.date = stamp(0);
  root.files = {{"a", h("a0")}, {"b", h("b0")}};
  const std::string r0 = r.put(checkinText(root));
  // A check-in whose stored bytes are not those its name promises: what
  // they say changes a.
  Ci promised;
  promised.date = stamp(1);
  promised.parents = {r0};
  promised.files = {{"a", h("a1")}, {"b", h("b0")}};
  Ci stored = promised;
  stored.files["a"] = h("forged");
  const std::string liar = sha3hex(checkinText(promised));
  r.withLog([&](logstore::LogStore& s) { ASSERT_TRUE(s.putZlib(sha3raw(checkinText(promised)), checkinText(stored))); });
  Ci child;
  child.date = stamp(2);
  child.parents = {liar};
  child.files = {{"a", h("a1")}, {"b", h("b0")}, {"c", h("c2")}};
  const std::string r2 = r.put(checkinText(child));

  const std::vector<std::string> names = {r0, liar, r2};
  open();
  const auto expected = truth(names, {"a", "b"});
  EXPECT_EQ(expected.at(liar + " a").substr(0, 5), "error");
  EXPECT_EQ(expected.at(r2 + " a"), h("a1"));
  // Twice: a failed proof is not remembered.
  EXPECT_EQ(indexed(names, {"a", "b"}), expected);
  open();
  EXPECT_EQ(indexed(names, {"a", "b"}), expected);
}

// A check-in asked about is proven by its own read, the one the record
// comes from by a read the next time; then nothing is read.
TEST_F(PathReadTest, ProofsComeOneReadAtATime) {
  Ci c;
  c.date = stamp(0);
  c.files = {{"a", h("a0")}, {"b", h("b0")}};
  std::string last = r.put(checkinText(c));
  for (int i = 1; i <= 3; ++i) {
    c.date = stamp(i);
    c.parents = {last};
    c.files["b"] = h("b" + std::to_string(i));
    last = r.put(checkinText(c));
  }
  std::vector<uint64_t> reads;
  for (int round = 0; round < 3; ++round) {
    open();
    logstore::PlaintextCache cache(1 << 20, 64);
    const uint64_t before = manifest_reads.load();
    {
      PathReader reader(*repo, "a", cache, false);
      EXPECT_EQ(shown(reader.hashAt(rid(last))), h("a0"));
    }
    reads.push_back(manifest_reads.load() - before);
  }
  EXPECT_EQ(reads, (std::vector<uint64_t>{1, 1, 0}));
}

TEST_F(PathReadTest, WithoutTheIndexEveryReadTakesTheFileList) {
  Ci root;
  root.date = stamp(0);
  root.files = {{"a", h("a0")}};
  const std::string r0 = r.put(checkinText(root));
  open();
  logstore::PlaintextCache cache(1 << 20, 64);
  PathReader reader(*repo, "a", cache, true);
  EXPECT_FALSE(reader.changes().changed);
  const uint64_t reads = manifest_reads.load();
  EXPECT_EQ(shown(reader.hashAt(rid(r0))), h("a0"));
  EXPECT_EQ(manifest_reads.load() - reads, 1u);
}

TEST(ListProofs, KeepsTheNewestAndRefusesDamage) {
  ListProofs p;
  for (size_t i = 0; i < ListProofs::kMax + 2; ++i) p.add(sha3raw(std::to_string(i)));
  p.add(sha3raw("5"));  // once only
  EXPECT_EQ(p.digests.size(), ListProofs::kMax);
  EXPECT_FALSE(p.holds(sha3raw("0")));
  EXPECT_FALSE(p.holds(sha3raw("1")));
  EXPECT_TRUE(p.holds(sha3raw("2")));
  const std::string bytes = p.encode();
  auto back = ListProofs::parse(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->digests, p.digests);
  EXPECT_TRUE(back->holds(sha3raw(std::to_string(ListProofs::kMax + 1))));
  std::string flipped = bytes;
  flipped[20] ^= 1;
  EXPECT_FALSE(ListProofs::parse(flipped));
  EXPECT_FALSE(ListProofs::parse(bytes.substr(0, bytes.size() - 1)));
}

}  // namespace
}  // namespace yot::history
