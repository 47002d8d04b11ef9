// The path tests and the batched additions of the tracking verbs.
#include <gtest/gtest.h>

#include <random>

#include "cmd/tracking/verbs.hpp"

namespace yot::cmd::tracking {
namespace {

TEST(TrackingPaths, UnderDirectory) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> dir;
    bool under;
  };
  const Case cases[] = {
      {"a", std::nullopt, true},     {"src/a", "src", true}, {"src/x/y", "src", true},
      {"srcfile", "src", false},     {"src", "src", false},  {"src/", "src", false},
      {"s/src/a", "src", false},     {"src/a", "sr", false}, {"src/a", "src/a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pathUnderDir(c.path, c.dir), c.under) << c.path;
}

TEST(TrackingPaths, DotExemption) {
  struct Case {
    bool show;
    std::optional<std::string_view> dir;
    bool needs;
  };
  const Case cases[] = {
      {false, std::nullopt, false}, {false, ".github", true}, {false, "a/.git/x", true},
      {false, "a.b/c", false},      {true, ".github", false}, {false, "src", false},
  };
  for (const Case& c : cases) EXPECT_EQ(needsDotExempt(c.show, c.dir), c.needs);
}

// Batched additions end in the set that one insert per path would give,
// with the same verdict for every path on the way.
TEST(TrackingAdditions, AgreesWithSingleInserts) {
  std::mt19937 rng(7);
  std::vector<std::string> pool;
  for (int i = 0; i < 300; ++i) pool.push_back("d" + std::to_string(rng() % 7) + "/f" + std::to_string(rng() % 90));
  std::vector<std::string> start(pool.begin(), pool.begin() + 60);
  std::sort(start.begin(), start.end());
  start.erase(std::unique(start.begin(), start.end()), start.end());
  auto base = managed::ManagedSet::fromSortedPaths(std::span<const std::string>(start));
  ASSERT_TRUE(base);
  managed::ManagedSet single = *base;
  Additions adds(*base);
  for (const std::string& p : pool) {
    auto a = adds.insert(p);
    auto b = single.insert(p);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b) << p;
    EXPECT_TRUE(adds.contains(p));
  }
  managed::ManagedSet merged = *base;
  ASSERT_TRUE(adds.mergeInto(merged));
  EXPECT_EQ(merged.paths, single.paths);
  EXPECT_EQ(merged.bytes, single.bytes);
}

TEST(TrackingAdditions, RefusesWhatTheSetRefuses) {
  managed::ManagedSet base;
  Additions adds(base);
  EXPECT_EQ(adds.insert(std::string(4097, 'x')).error(), managed::Error::TooLong);
  EXPECT_TRUE(adds.insert(std::string(4096, 'x')).value());
  EXPECT_EQ(adds.insert(std::string_view("a\0b", 3)).error(), managed::Error::InvalidPath);
  EXPECT_EQ(adds.size(), 1u);
}

}  // namespace
}  // namespace yot::cmd::tracking

namespace yot::cmd::tracking {
namespace {

TEST(TrackingPaths, MvJoinAndUnder) {
  EXPECT_EQ(mvJoin("", "a"), "a");
  EXPECT_EQ(mvJoin("d/e", "a"), "d/e/a");
  EXPECT_FALSE(mvUnder("a", ""));
  EXPECT_TRUE(mvUnder("d/a", "d"));
  EXPECT_FALSE(mvUnder("da", "d"));
  auto set = managed::ManagedSet::fromSortedPaths(std::vector<std::string>{"d.x", "d/a", "e"}).value();
  EXPECT_TRUE(mvTrackedUnder(set, "d"));
  EXPECT_FALSE(mvTrackedUnder(set, "d."));
  EXPECT_FALSE(mvTrackedUnder(set, "e"));
  EXPECT_FALSE(mvTrackedUnder(set, ""));
}

TEST(TrackingRemovals, DirectoriesAndOnePass) {
  auto set = managed::ManagedSet::fromSortedPaths(std::vector<std::string>{"a", "s/x", "s/y/z", "s0", "srcfile"})
                 .value();
  Removals rm(set);
  EXPECT_EQ(rm.under(std::string_view("s")), (std::vector<std::string_view>{"s/x", "s/y/z"}));
  EXPECT_TRUE(rm.remove("s/x"));
  EXPECT_FALSE(rm.remove("s/x"));
  EXPECT_FALSE(rm.remove("nope"));
  EXPECT_EQ(rm.under(std::string_view("s")), (std::vector<std::string_view>{"s/y/z"}));
  EXPECT_TRUE(rm.under(std::string_view("src")).empty());
  EXPECT_EQ(rm.under(std::nullopt).size(), 4u);
  EXPECT_TRUE(rm.remove("srcfile"));
  managed::ManagedSet expect = set;
  expect.remove("s/x");
  expect.remove("srcfile");
  rm.applyTo(set);
  EXPECT_EQ(set.paths, expect.paths);
  EXPECT_EQ(set.bytes, expect.bytes);
}

// clean's choice per entry: cone first, keep-glob over everything, then
// --force or clean-glob.
TEST(TrackingClean, Selection) {
  const std::vector<extras::Entry> entries{
      {"a.o", false}, {"k.o", false}, {"keep.txt", false}, {"out/x.o", false}, {"x.c", false}};
  const std::optional<ignore::Set> keeps = ignore::Set("k*", "");
  const std::optional<ignore::Set> cleans = ignore::Set("*.o", "");
  auto cone = cone::Cone::init(std::vector<std::string_view>{"a.o", "k.o", "keep.txt", "x.c"}, {});
  ASSERT_TRUE(cone);
  const std::optional<cone::Cone> sparse(std::move(*cone));

  Selection s = selectClean(entries, std::nullopt, keeps, cleans, false);
  EXPECT_EQ(s.delete_, (std::vector<std::string_view>{"a.o", "out/x.o"}));
  EXPECT_EQ(s.kept, 2u);
  EXPECT_EQ(s.by_glob, 2u);
  EXPECT_EQ(s.refuse, 1u);

  s = selectClean(entries, sparse, keeps, cleans, true);
  EXPECT_EQ(s.delete_, (std::vector<std::string_view>{"a.o", "x.c"}));
  EXPECT_EQ(s.by_glob, 1u);
  EXPECT_EQ(s.refuse, 0u);

  s = selectClean(entries, std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_TRUE(s.delete_.empty());
  EXPECT_EQ(s.refuse, 5u);
}

}  // namespace
}  // namespace yot::cmd::tracking
