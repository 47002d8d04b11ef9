// Check-in name resolution: every name form against one fixture history.
#include <gtest/gtest.h>

#include "model/repository.hpp"
#include "model/repostate.hpp"
#include "model/repostate_fixture.hpp"

namespace {

using namespace yot::repostate;
using namespace yot::repostate::testing;
using NameType = RepoState::NameType;

uint64_t at(const char* stamp) { return *expandTimestamp(stamp, TimestampMode::direct); }

std::string hash(std::string_view prefix) {
  std::string h(prefix);
  h.resize(40, '7');
  return h;
}

// trunk:   R(abcd...) - T1 [+v1.0] - T2 - D1 [dead] - D2
//                        \- F1 [feature] - F2
// R also starts the branches beef (X1), abcd (Y) and ABCD (Z).
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.ci(hash("abcd1111"), at("2026-07-30 10:00"), {}, trunkRoot());
    h.ci("T1", at("2026-07-31 10:00"), {hash("abcd1111")}, {add("sym-v1.0")});
    h.ci("F1", at("2026-08-01 09:00"), {"T1"}, newBranch("feature"));
    h.ci("F2", at("2026-08-01 10:00:30"), {"F1"});
    h.ci("T2", at("2026-08-01 12:00"), {"T1"});
    h.ci(hash("dead00aa"), at("2026-08-02 08:00"), {"T2"}, newBranch("dead"));
    h.ci(hash("dead11bb"), at("2026-08-02 09:00"), {hash("dead00aa")});
    h.ci("X1", at("2026-07-30 11:00"), {hash("abcd1111")}, newBranch("beef"));
    h.ci("Y", at("2026-07-30 12:00"), {hash("abcd1111")}, newBranch("abcd"));
    h.ci("Z", at("2026-07-30 13:00"), {hash("abcd1111")}, newBranch("ABCD"));
    file = h.store.put(hash("abcdffff"), "a file, not a check-in");
    h.store.put(hash("dead0fff"), "another file");
  }

  std::string show(const Result<Rid>& r) {
    if (r) return h.labelOf(*r);
    return r.error() == Error::NotFound ? "NotFound" : "Ambiguous";
  }
  Hist h;
  Rid file = 0;
};

TEST_F(ResolveTest, EveryNameForm) {
  const std::string R = hash("abcd1111"), D1 = hash("dead00aa"), D2 = hash("dead11bb");
  struct Case {
    std::string name;
    std::string want;  // a label, a full hash, NotFound or Ambiguous
  } cases[] = {
      {"tip", D2},
      // Full names and prefixes: check-ins only, before names.
      {h.hashOf("F1"), "F1"},
      {R, R},
      {"abcd", R},            // a check-in begins with abcd: wins over the branch abcd
      {"abcd1", R},
      {"abcdf", "NotFound"},  // only a file artifact begins with abcdf
      {"beef", "X1"},         // no check-in begins with beef: the branch
      {"ABCD", "Z"},          // upper case never matches a hash: the branch ABCD
      {"dead", "Ambiguous"},  // two check-ins, even though a branch dead exists
      {"dead0", D1},
      {"dead1", D2},
      {"f0", "NotFound"},     // too short to be a prefix, and no such name
      // Branch and tag names.
      {"trunk", "T2"},
      {"feature", "F2"},
      {"v1.0", "T1"},
      {"tag:v1.0", "T1"},
      {"tag:feature", "F2"},
      {"sym-feature", "F2"},  // no tag sym-sym-feature: the text after sym-
      {"sym-", "NotFound"},
      {"nosuch", "NotFound"},
      // Trailing punctuation is dropped, one character at a time.
      {"trunk.", "T2"},
      {"trunk^^", "T2"},
      {"feature~", "F2"},
      {"v1.0.", "T1"},
      {"tag:", "NotFound"},
      // rid:N
      {"rid:" + std::to_string(h.rid("T1")), "T1"},
      {"rid:" + std::to_string(file), "NotFound"},
      {"rid:0", "NotFound"},
      {"rid:x", "NotFound"},
      {"rid:", "NotFound"},
      {"rid:99999999999999999999999", "NotFound"},
      // Branch walks.
      {"root:feature", "T1"},
      {"start:feature", "F1"},
      {"merge-in:feature", "T1"},
      {"start:" + h.hashOf("F2"), "F1"},
      {"root:trunk", R},  // a branch back to the first check-in: all three the same
      {"start:trunk", R},
      {"merge-in:trunk", R},
      {"root:dead0", "T2"},
      {"root:dead", "Ambiguous"},
      {"root:", "NotFound"},
      {"root:nosuch", "NotFound"},
      {"merge-in:dead", "Ambiguous"},
      // Time stamps.
      {"2026-08-01", "T2"},
      {"2026-08-01T10:00Z", "F2"},  // bound 10:00:59.999
      {"2026-08-01 10:00", "F2"},
      {"2026-08-01 09:59", "F1"},
      {"2026-08-01T10:00:30", "F2"},
      {"2026-08-01T10:00:29.999", "F1"},
      {"2026-07-01", "NotFound"},  // no check-in that old; names are not tried
      {"date:2026-08-01 10:00", "F2"},
      {"utc:2026-08-01 10:00", "F2"},
      {"local:2026-08-01 10:00", "F1"},  // exactly 10:00:00.000
      {"date:2026-08-01T10:00Z", "F2"},
      {"date:garbage", "NotFound"},
      {"date:2026-08-01T10:00:00.0001", "NotFound"},  // 24 characters with the T
      // BRANCH:TIMESTAMP
      {"trunk:2026-08-01", "T2"},
      {"trunk:2026-07-31", "T1"},
      {"feature:2026-08-01 09:30", "F1"},
      {"feature:2026-08-01T10:00Z", "F2"},
      {"feature:2026-07-01", "NotFound"},
      {"nosuch:2026-08-01", "NotFound"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(h.rs.resolve(c.name)), c.want.size() >= 40 ? h.labelOf(*h.store.lookup(c.want)) : c.want)
        << c.name;
  }
}

TEST_F(ResolveTest, CheckoutRelativeNamesAndNameTypes) {
  using yot::repository::resolveCheckin;
  const std::string R = hash("abcd1111");
  struct Case {
    std::optional<std::string> hint;
    std::string name;
    NameType type;
    std::string want;
  } cases[] = {
      {"F2", "current", NameType::checkin, "F2"},
      {"F2", "ckout", NameType::checkin, "F2"},
      {"F2", "current", NameType::branch, "F2"},  // returned as it is
      {"F2", "prev", NameType::checkin, "F1"},
      {"F2", "previous", NameType::branch, "F1"},
      {"T1", "next", NameType::checkin, "T2"},  // the newer of F1 and T2
      {"F2", "next", NameType::checkin, "NotFound"},
      {R, "prev", NameType::checkin, "NotFound"},
      {"F2", "Current", NameType::checkin, "NotFound"},  // exact, case-sensitive
      {std::nullopt, "current", NameType::checkin, "NotFound"},  // ordinary names without a tree
      {std::nullopt, "prev", NameType::checkin, "NotFound"},
      {std::nullopt, "", NameType::checkin, "NotFound"},
      {"F2", "", NameType::checkin, "NotFound"},
      {std::nullopt, "F2-hash", NameType::branch, "F1"},  // first check-in of its branch
      {std::nullopt, "F2-hash", NameType::checkin, "F2"},
      {std::nullopt, "trunk", NameType::branch, R},
      {std::nullopt, "dead", NameType::branch, "Ambiguous"},
  };
  for (const auto& c : cases) {
    std::optional<Rid> hint;
    if (c.hint) hint = h.rid(*c.hint);
    const std::string name = c.name == "F2-hash" ? h.hashOf("F2") : c.name;
    const std::string want = c.want.size() >= 40 ? h.labelOf(*h.store.lookup(c.want)) : c.want;
    EXPECT_EQ(show(resolveCheckin(h.rs, hint, name, c.type)), want) << c.name;
  }
}

TEST(ResolveEdgeTest, PrevSkipsPhantomPrimaryParent) {
  Hist h;
  h.ci("a", M(1));
  const Rid m = h.ci("m", M(2), {"ghost", "a"});
  EXPECT_EQ(yot::repository::resolveCheckin(h.rs, m, "prev", NameType::checkin), h.rid("a"));
}

TEST(ResolveEdgeTest, NextOnEqualTimesTakesTheFirstChild) {
  Hist h;
  const Rid a = h.ci("a", M(1));
  h.ci("z", M(2), {"a"});
  h.ci("b", M(2), {"a"});
  EXPECT_EQ(yot::repository::resolveCheckin(h.rs, a, "next", NameType::checkin), h.rid("z"));
}

TEST(ResolveEdgeTest, TipPrefersTheChildAmongEqualTimes) {
  Hist h;
  EXPECT_EQ(h.rs.resolve("tip"), std::unexpected(Error::NotFound));  // empty history
  h.ci("b", M(5));
  h.ci("a", M(5), {"b"});  // child of b, with the smaller hash anyway
  h.ci("c", M(5), {"a"});  // the grandchild wins over both
  EXPECT_EQ(h.rs.resolve("tip"), h.rid("c"));
  Hist u;
  u.ci("b", M(5));
  u.ci("a", M(5));
  EXPECT_EQ(u.rs.resolve("tip"), u.rid("a"));  // unrelated: the smaller hash
}

TEST(ResolveEdgeTest, ClosedAndNonLeafCheckinsResolveByRecency) {
  Hist h;
  h.ci("a", M(1), {}, trunkRoot());
  h.ci("b", M(2), {"a"}, newBranch("rel"));
  h.ci("c", M(3), {"b"}, {add("closed")});
  h.ci("d", M(4), {"a"});
  EXPECT_EQ(h.rs.resolve("rel"), h.rid("c"));
  EXPECT_EQ(h.rs.resolve("trunk"), h.rid("d"));
  EXPECT_EQ(h.rs.currentTrunk("trunk"), h.rid("d"));
}

TEST(CompoundSplitTest, SplitsAtTheFirstUsableColon) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
    std::optional<const char*> bound;  // upper-bound stamp
  } cases[] = {
      {"trunk:2026-08-01", "trunk", "2026-08-01"},
      {"a:b:2026-08-01", "a:b", "2026-08-01"},  // the name may hold ":"
      {"br:2026-08-01T10:00Z", "br", "2026-08-01 10:00"},
      {"br:2026-08-01 10:00:05.5", "br", "2026-08-01 10:00:05.5"},
      {":2026-08-01", std::nullopt, std::nullopt},  // empty name
      {"br:", std::nullopt, std::nullopt},
      {"br:x", std::nullopt, std::nullopt},
      {"ab", std::nullopt, std::nullopt},
      {"br:2026-08-01T10:00:00.0001", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = compoundSplit(c.text);
    ASSERT_EQ(s.has_value(), c.name.has_value()) << c.text;
    if (!s) continue;
    EXPECT_EQ(s->name, *c.name) << c.text;
    EXPECT_EQ(s->bound_ms, *expandTimestamp(*c.bound, TimestampMode::upper_bound)) << c.text;
  }
}

TEST(ResolveEdgeTest, HashPrefixMatchIsCaseSensitiveOverCheckinsOnly) {
  Hist h;
  const Rid a = h.ci(hash("abc123"), M(1));
  h.store.put(hash("abc999"), "file");
  EXPECT_EQ(*h.rs.hashPrefixMatch("abc"), a);
  EXPECT_EQ(*h.rs.hashPrefixMatch("ABC1"), std::nullopt);
  EXPECT_EQ(*h.rs.hashPrefixMatch("abc9"), std::nullopt);
  EXPECT_EQ(*h.rs.hashPrefixMatch(hash("abc123") + "0"), std::nullopt);  // longer than the name
  EXPECT_EQ(h.rs.dateResolve(M(1)), a);
  EXPECT_EQ(h.rs.dateResolve(M(1) - 1), std::nullopt);
}

}  // namespace
