// The digest table against a plain map: the same answers after any run of
// inserts, replacements and removals, while it grows in slots and in the
// width of its rid fields, and however badly the digests' hashes collide.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/wyhash.hpp"
#include "store/colliding_hash.hpp"
#include "store/logstore/digest_table.hpp"

namespace yot::logstore {
namespace {

// Rid -> digest, as a store's entries are; a rid's digest never changes.
struct Entries {
  std::map<Rid, std::string> of;
  DigestTable::DigestOf digests() const {
    return {this, [](const void* c, Rid r) -> std::string_view {
              return static_cast<const Entries*>(c)->of.at(r);
            }};
  }
};

// A table run beside a map: the rids handed out, in order, and the digest
// each holds, so that rollbacks can undo the newest first.
struct TableRun {
  Entries entries;
  std::map<std::string, Rid> model;
  std::vector<Rid> added;
  Rid next = 1;

  // A new frame: a later frame of a held digest replaces it.
  void frame(DigestTable& t, const std::string& d) {
    const Rid r = next++;
    entries.of[r] = d;
    added.push_back(r);
    ASSERT_EQ(t.assign(d, r, entries.digests()), !model.count(d));
    model[d] = r;
  }
  // A phantom: only a digest not held yet.
  void phantom(DigestTable& t, const std::string& d) {
    const Rid r = next++;
    entries.of[r] = d;
    added.push_back(r);
    const bool fresh = !model.count(d);
    ASSERT_EQ(t.insertNew(d, r, entries.digests()), fresh);
    if (fresh) model[d] = r;
  }
  // A rollback of up to K of the latest rids, newest first.
  void rollback(DigestTable& t, int k) {
    for (; k > 0 && !added.empty(); --k) {
      const Rid r = added.back();
      added.pop_back();
      const std::string& of = entries.of.at(r);
      t.eraseIfNames(of, r, entries.digests());
      if (auto m = model.find(of); m != model.end() && m->second == r) model.erase(m);
    }
  }
  Rid held(const std::string& d) const { return model.count(d) ? model.at(d) : 0; }
};

using testutil::allAlikeHash;
using testutil::fewHomesHash;

// Beside those: one home with tags that differ, and homes that differ with
// one tag.
uint64_t oneHome(std::string_view d) {
  return d.empty() ? 0 : uint64_t{static_cast<uint8_t>(d.back())} << 56 | uint64_t{static_cast<uint8_t>(d[0])} << 40;
}
uint64_t oneTag(std::string_view d) { return d.empty() ? 0 : static_cast<uint8_t>(d.back()) * 2654435761u; }

struct HashCase {
  const char* name;
  uint64_t (*hash)(std::string_view);
};

class DigestTableModel : public ::testing::TestWithParam<HashCase> {
 protected:
  void SetUp() override { DigestTable::test_hash = GetParam().hash; }
  void TearDown() override { DigestTable::test_hash = nullptr; }
};

// Digests of 20 and 32 bytes, many of them prefixes of one another or equal
// but for their last byte, drawn from a small pool so that names repeat.
std::string drawDigest(std::mt19937& rng) {
  const unsigned n = rng() % 300;
  std::string d(n % 2 ? 20 : 32, static_cast<char>(n % 7));
  d.back() = static_cast<char>(n);
  d[1] = static_cast<char>(n / 7);
  return d;
}

TEST_P(DigestTableModel, AnswersAsAMapThroughGrowthAndRemovals) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    DigestTable t;
    // Rids start past a run that the table does not hold (as after the
    // entries a sidecar lends), far past it for some seeds, so that the
    // rid fields widen while the table is small, up to all 32 bits.
    TableRun run;
    run.next = seed == 6 ? 0xfffff000u : seed == 5 ? (Rid{1} << 24) : 1 + rng() % 1000;
    auto& [entries, model, added, next] = run;
    for (int op = 0; op < 3000; ++op) {
      const std::string d = drawDigest(rng);
      switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
          ASSERT_NO_FATAL_FAILURE(run.frame(t, d));
          break;
        case 3:
          ASSERT_NO_FATAL_FAILURE(run.phantom(t, d));
          break;
        case 4:
          run.rollback(t, static_cast<int>(rng() % 4));
          break;
        case 5:  // a removal for a rid the digest does not name changes nothing
          if (auto it = model.find(d); it != model.end()) t.eraseIfNames(d, it->second + 1, entries.digests());
          break;
        default:
          break;
      }
      ASSERT_EQ(t.find(d, entries.digests()), run.held(d)) << op;
      ASSERT_EQ(t.size(), model.size()) << op;
    }
    for (const auto& [d, r] : model) ASSERT_EQ(t.find(d, entries.digests()), r);
    for (int i = 0; i < 300; ++i) {
      const std::string d = drawDigest(rng);
      EXPECT_EQ(t.find(d, entries.digests()), model.count(d) ? model.at(d) : 0);
      EXPECT_EQ(t.find(d.substr(0, 19), entries.digests()), 0u);
    }
    // Three in four slots at most are in use, and the slots stay a small
    // multiple of the digests held.
    EXPECT_LE(t.size() * 4, t.slotCount() * 3);
    // Emptied one rid at a time, newest first, the table holds nothing.
    while (!added.empty()) {
      const Rid r = added.back();
      added.pop_back();
      t.eraseIfNames(entries.of.at(r), r, entries.digests());
    }
    EXPECT_EQ(t.size(), 0u);
    for (const auto& [d, r] : model) EXPECT_EQ(t.find(d, entries.digests()), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Hashes, DigestTableModel,
                         ::testing::Values(HashCase{"spread", nullptr}, HashCase{"all_alike", allAlikeHash},
                                           HashCase{"few_homes", fewHomesHash}, HashCase{"one_home", oneHome},
                                           HashCase{"one_tag", oneTag}),
                         [](const auto& info) { return std::string(info.param.name); });

// Homes spread, every tag alike: each probe step reads a digest.
uint64_t noTag(std::string_view d) { return wyhash::hash(d) & 0xffffffffu; }

// A table of many chunks: grown from one small chunk into full ones and on
// over several, its rid fields widened while it spans them, rolled back and
// copied, it answers as the map; the copy answers alone after the original
// changes.
TEST(DigestTable, AnswersAsAMapAcrossChunks) {
  for (auto* hash : {static_cast<uint64_t (*)(std::string_view)>(nullptr), &noTag}) {
    SCOPED_TRACE(hash ? "no tag" : "spread");
    testutil::CollidingHash guard(hash);
    std::mt19937 rng(7);
    TableRun run;
    run.next = 1 + 5000;
    auto& [entries, model, added, next] = run;
    std::map<std::string, Rid> at_copy;
    DigestTable t;
    std::optional<DigestTable> copy;
    const auto draw = [&] {
      const uint32_t n = static_cast<uint32_t>(rng() % 30000);
      std::string d(n % 5 ? 32 : 20, '\x5a');
      for (int i = 0; i < 4; ++i) d[static_cast<size_t>(i)] = static_cast<char>(n >> (8 * i));
      return d;
    };
    for (int op = 0; op < 40000; ++op) {
      if (op == 30000) next = Rid{1} << 26;  // wider rid fields, no more slots
      if (op == 25000) {
        copy.emplace(t);
        at_copy = model;
      }
      const std::string d = draw();
      const unsigned pick = rng() % 20;
      if (pick < 12) {
        ASSERT_NO_FATAL_FAILURE(run.frame(t, d));
      } else if (pick < 15) {
        ASSERT_NO_FATAL_FAILURE(run.phantom(t, d));
      } else if (pick < 17) {
        run.rollback(t, static_cast<int>(rng() % 4));
      }
      ASSERT_EQ(t.find(d, entries.digests()), run.held(d)) << op;
      ASSERT_EQ(t.size(), model.size()) << op;
    }
    EXPECT_GT(t.slotCount(), 2 * DigestTable::kChunkSlots);
    EXPECT_LE(t.size() * 4, t.slotCount() * 3);
    for (const auto& [d, r] : model) ASSERT_EQ(t.find(d, entries.digests()), r);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size(), at_copy.size());
    for (const auto& [d, r] : at_copy) ASSERT_EQ(copy->find(d, entries.digests()), r);
    for (int i = 0; i < 2000; ++i) {
      const std::string d = draw();
      EXPECT_EQ(copy->find(d, entries.digests()), at_copy.count(d) ? at_copy.at(d) : 0);
    }
    // Moved, the table answers where it went and holds nothing where it was.
    DigestTable moved(std::move(t));
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.find(model.begin()->first, entries.digests()), 0u);
    for (const auto& [d, r] : model) ASSERT_EQ(moved.find(d, entries.digests()), r);
  }
}

// A large table: slots a power of two, about 4 to 11 bytes a digest held.
TEST(DigestTable, GrowsToAFewBytesADigest) {
  Entries entries;
  DigestTable t;
  for (Rid r = 1; r <= 100000; ++r) {
    std::string d(32, '\0');
    for (int i = 0; i < 4; ++i) d[static_cast<size_t>(i)] = static_cast<char>(r >> (8 * i));
    entries.of[r] = d;
    ASSERT_TRUE(t.assign(d, r, entries.digests()));
  }
  EXPECT_EQ(t.size(), 100000u);
  EXPECT_EQ(t.slotCount() & (t.slotCount() - 1), 0u);
  EXPECT_LE(t.heapBytes(), 100000u * 11);
  for (Rid r = 1; r <= 100000; r += 97) EXPECT_EQ(t.find(entries.of.at(r), entries.digests()), r);
}

}  // namespace
}  // namespace yot::logstore
