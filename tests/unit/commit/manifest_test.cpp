// The base list under a pending merge's overlay, the delta list and the
// full-or-delta choice, and the repository flag for delta manifests.
#include <gtest/gtest.h>

#include "commit/manifest.hpp"
#include "store/mem_storage.hpp"

namespace yot::commit {
namespace {

using artifact::FCard;
using artifact::FileMode;

FCard card(std::string_view name, std::optional<std::string_view> hash, std::optional<std::string_view> perm = {},
           std::optional<std::string_view> old = {}) {
  FCard c;
  c.filename = name;
  c.hash = hash;
  c.perm = perm;
  c.old_name = old;
  if (perm == std::optional<std::string_view>("x")) c.mode = FileMode::executable;
  return c;
}

std::string show(std::span<const FCard> cards) {
  std::string s;
  for (const auto& c : cards) {
    s += std::string(c.filename) + ":" + std::string(c.hash.value_or("-"));
    if (c.perm) s += ":" + std::string(*c.perm);
    if (c.old_name) s += "<" + std::string(*c.old_name);
    s += " ";
  }
  return s;
}

TEST(CommitManifest, OverlayDropsReplacesAndAdds) {
  const std::vector<FCard> eff = {card("a", "h1"), card("b", "h2", "x"), card("c", "h3")};
  const std::vector<update::OverlayEntry> ov = {
      {"c", std::nullopt, std::nullopt},   // deleted by the merge
      {"b", "h9", std::nullopt},           // new content, permission dropped
      {"aa", "h7", "x"},                   // a path the parent lacks
      {"zz", std::nullopt, std::nullopt},  // deleting an untracked path changes nothing
      {"b", "h8", std::nullopt},           // only the first entry of a path counts
  };
  EXPECT_EQ(show(applyOverlay(eff, ov)), "a:h1 aa:h7:x b:h9 ");
  EXPECT_EQ(show(applyOverlay(eff, {})), "a:h1 b:h2:x c:h3 ");
}

TEST(CommitManifest, DeltaListAgainstBaseline) {
  const std::vector<FCard> base = {card("a", "1"), card("a/b", "2"), card("c", "3", "x"), card("d", "4")};
  struct Case {
    const char* name;
    std::vector<FCard> next;
    std::string delta;
  };
  const Case cases[] = {
      {"unchanged", base, ""},
      {"one edit", {card("a", "1"), card("a/b", "9"), card("c", "3", "x"), card("d", "4")}, "a/b:9 "},
      {"removed and added", {card("a", "1"), card("a/b", "2"), card("c", "3", "x"), card("e", "5")},
       "d:- e:5 "},
      {"mode change", {card("a", "1"), card("a/b", "2"), card("c", "3"), card("d", "4")}, "c:3 "},
      {"a rename is always repeated",
       {card("a", "1"), card("a/b", "2"), card("c", "3", "x"), card("d", "4", "w", "old")}, "d:4:w<old "},
      {"everything gone", {}, "a:- a/b:- c:- d:- "},
  };
  for (const auto& c : cases) EXPECT_EQ(show(deltaList(c.next, base)), c.delta) << c.name;

  // One edit among many: the delta is cheaper; a full rewrite is not.
  const std::vector<FCard> edited = {card("a", "1"), card("a/b", "9"), card("c", "3", "x"), card("d", "4")};
  EXPECT_TRUE(deltaIsCheaper(edited, deltaList(edited, base)));
  const std::vector<FCard> fresh = {card("a", "5"), card("a/b", "6"), card("c", "7", "x"), card("d", "8")};
  EXPECT_FALSE(deltaIsCheaper(fresh, deltaList(fresh, base)));  // equal cost: full
}

TEST(CommitManifest, SeenDeltaFlagIsRecordedOnce) {
  testutil::MemStorage mem;
  auto store = std::move(*logstore::LogStore::open(mem, 2));
  EXPECT_FALSE(seenDeltaManifest(store));
  ASSERT_TRUE(setSeenDelta(store));
  EXPECT_TRUE(seenDeltaManifest(store));
  const uint64_t size = *mem.size();
  ASSERT_TRUE(setSeenDelta(store));
  EXPECT_EQ(*mem.size(), size);  // nothing appended the second time

  // Other fields of the newest record are kept.
  testutil::MemStorage mem2;
  auto s2 = std::move(*logstore::LogStore::open(mem2, 2));
  logstore::Config c;
  c.project_code = "abc";
  ASSERT_TRUE(s2.putConfig(c));
  ASSERT_TRUE(setSeenDelta(s2));
  auto got = s2.readConfig();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->config.project_code, "abc");
  EXPECT_TRUE((*got)->config.seen_delta_manifest);
}

}  // namespace
}  // namespace yot::commit
