// Kept plans against the checked build of the same check-in: the same plan
// over flat, delta and tree-shaped check-ins, with and without an R card;
// the slots a sequence of moves leaves; no plan after a shun, over another
// log, or from a slot with any byte changed or cut.
#include <gtest/gtest.h>

#include "model/repocache.hpp"
#include "worktree/plan_cache.hpp"
#include "worktree/worktree_fixture.hpp"

namespace {

using namespace yot;
using testutil::Files;
using testutil::MemLog;
using testutil::ScratchDir;
using update::KeptPlans;

// Everything a plan holds, one line per entry.
std::string dump(const update::Plan& p) {
  std::string out = "R " + p.r_checksum.value_or("-") + "\n";
  for (const auto& e : p.entries) {
    out += e.path + " " + std::to_string(int(e.mode)) + " " + e.name + " " + std::to_string(e.digest_len) + " " +
           std::string(e.digestBytes()) + " " + (e.carry ? "carry" : "") + (e.unchanged ? "unchanged" : "") + "\n";
  }
  return out;
}

std::string built(MemLog& l, const std::string& name) {
  auto p = update::buildPlan(*l.log, name, nullptr);
  EXPECT_TRUE(p) << name;
  return p ? dump(*p) : "";
}

std::optional<std::string> kept(const ScratchDir& d, MemLog& l, const std::string& name) {
  auto p = KeptPlans::load(d.fd(), *l.log, name);
  if (!p) return std::nullopt;
  return dump(*p);
}

void keep(const ScratchDir& d, MemLog& l, const std::string& name) {
  auto p = update::buildPlan(*l.log, name, nullptr);
  ASSERT_TRUE(p) << name;
  KeptPlans::store(d.fd(), *l.log, name, *p);
}

// A flat check-in with every mode and an R card, a delta over it, a
// tree-shaped one, and two more flat ones.
std::vector<std::string> history(MemLog& l) {
  const Files flat = {{"a", {"A", "x"}}, {"b c", {"B", ""}}, {"d-e", {"D", ""}}, {"dir/f", {"target", "l"}}};
  const std::string r0 = l.checkin(flat, std::nullopt, true);
  const std::string r1 = l.checkin({{"a", {std::nullopt, ""}}, {"e", {"E", ""}}}, r0, false, 1);
  const std::string r2 = l.treeCheckin({{"a", {"A", ""}}, {"b/c", {"C", "x"}}, {"b/d", {"D", ""}},
                                        {"e/f/g", {"target", "l"}}, {"h", {"H", ""}}, {"i", {"I", ""}}});
  const std::string r3 = l.checkin({{"one", {"1", ""}}}, std::nullopt, true, 3);
  const std::string r4 = l.checkin({{"two", {"2", ""}}}, std::nullopt, false, 4);
  return {r0, r1, r2, r3, r4};
}

TEST(KeptPlans, GiveWhatTheCheckedBuildGaveForEachCheckInKept) {
  MemLog l;
  ScratchDir d;
  const auto names = history(l);
  EXPECT_NE(built(l, names[0]).substr(0, 3), "R -");
  EXPECT_NE(built(l, names[1]).find("\ne 0 "), std::string::npos);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(kept(d, l, names[i]));
    auto p = update::keptOrBuiltPlan(d.fd(), *l.log, names[i], nullptr);
    ASSERT_TRUE(p);
    EXPECT_EQ(dump(*p), built(l, names[i]));
    EXPECT_EQ(kept(d, l, names[i]), built(l, names[i])) << i;
  }
  // Four slots: all four stay; a fifth plan replaces the one written first,
  // and keeping one again leaves the others standing.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(kept(d, l, names[i]), built(l, names[i])) << i;
  keep(d, l, names[4]);
  EXPECT_FALSE(kept(d, l, names[0]));
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(kept(d, l, names[i]), built(l, names[i])) << i;
  keep(d, l, names[1]);
  keep(d, l, names[0]);
  EXPECT_FALSE(kept(d, l, names[2]));
  for (size_t i : {0, 1, 3, 4}) EXPECT_EQ(kept(d, l, names[i]), built(l, names[i])) << i;
  // Frames appended later leave them standing.
  l.put("unrelated content");
  EXPECT_EQ(kept(d, l, names[3]), built(l, names[3]));
}

TEST(KeptPlans, AreNoPlansAfterAShunOrOverAnotherLog) {
  MemLog l;
  ScratchDir d;
  const auto names = history(l);
  keep(d, l, names[2]);
  ASSERT_TRUE(kept(d, l, names[2]));
  // The same check-ins in a new log after another artifact: the slot's log
  // state is not a prefix of it.
  MemLog other;
  other.put("first in the new log");
  EXPECT_EQ(history(other), names);
  EXPECT_FALSE(kept(d, other, names[2]));

  ASSERT_TRUE(l.log->putShun(testutil::sha3raw("elsewhere"), 1, "t"));
  EXPECT_FALSE(kept(d, l, names[2]));
}

TEST(KeptPlans, AreNoPlanFromADamagedSlot) {
  MemLog l;
  ScratchDir d;
  const auto names = history(l);
  keep(d, l, names[0]);
  const std::string good = d.get(".yot-cache/plan0");
  ASSERT_TRUE(kept(d, l, names[0]));
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x20);
    repocache::storeMember(d.fd(), "plan0", bad);
    EXPECT_FALSE(kept(d, l, names[0])) << "byte " << i;
  }
  for (size_t n : {size_t{0}, size_t{1}, good.size() / 2, good.size() - 1}) {
    repocache::storeMember(d.fd(), "plan0", good.substr(0, n));
    EXPECT_FALSE(kept(d, l, names[0])) << "cut at " << n;
  }
  repocache::storeMember(d.fd(), "plan0", good);
  EXPECT_EQ(kept(d, l, names[0]), built(l, names[0]));
}

}  // namespace
