/*
 * Checks cones, sets of member paths with exclusions below them, from construction to digest.
 * Cone::init reduces its input to one normal form, serialize() writes that form as bytes, and
 * parse() accepts nothing but such bytes, so equal sets share one encoding and one digest. The
 * coverage tests then ask which entry decides for a path and whether a subtree can hold anything
 * covered.
 */
#include "base/digest.hpp"
#include "workspace/cone.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace yot::cone;
using namespace std::string_literals;
using namespace std::string_view_literals;
using SV = std::vector<std::string_view>;

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns a Cone. After a failure the caller goes on with an empty cone.
Cone make(SV m, SV x = {}) {
  auto c = Cone::init(m, x);
  EXPECT_TRUE(c) << (c ? 0 : int(c.error()));
  return c ? *c : Cone{};
}

TEST(Cone, NormalisationAndCanonicalBytes) {
  struct Case {
    const char* what;
    SV members, exclusions;
    std::vector<std::string> want_members, want_exclusions;
    std::string bytes;  // empty: not checked
  };
  // Without exclusions the bytes are a count and then, per path, a 2-byte length and the text.
  // With exclusions they start with 00 02, then the count, and a kind byte (0 member, 1 exclusion)
  // precedes each length. "src/lib" is dropped because "src" covers it, but "src/gen/keep" stays,
  // since the exclusion "src/gen" lies between.
  std::vector<Case> cases = {
      {"redundant member", {"src", "src/lib", "docs"}, {}, {"docs", "src"}, {},
       "\x02\x04\x00" "docs\x03\x00" "src"s},
      {"one exclusion", {"src"}, {"src/gen"}, {"src"}, {"src/gen"},
       "\x00\x02\x02\x00\x03\x00" "src\x01\x07\x00" "src/gen"s},
      {"re-inclusion", {"src", "src/gen/keep"}, {"src/gen"}, {"src", "src/gen/keep"}, {"src/gen"}, ""},
      {"exclusion under exclusion", {"src"}, {"src/gen", "src/gen/x"}, {"src"}, {"src/gen"}, ""},
      {"duplicate member", {"a", "a"}, {}, {"a"}, {}, "\x01\x01\x00" "a"s},
      {"member beside, not under", {"src", "srcx"}, {}, {"src", "srcx"}, {}, ""},
      {"member under its own exclusion's member", {"b", "a", "a/x/y"}, {"a/x"},
       {"a", "a/x/y", "b"}, {"a/x"}, ""},
  };
  for (auto& c : cases) {
    Cone k = make(c.members, c.exclusions);
    EXPECT_EQ(k.members, c.want_members) << c.what;
    EXPECT_EQ(k.not_members, c.want_exclusions) << c.what;
    std::string b = k.serialize();
    if (!c.bytes.empty()) {
      EXPECT_EQ(b, c.bytes) << c.what;
    }
    // Round trips every case, including those whose exact bytes are not spelled out.
    auto back = Cone::parse(b);
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(*back, k) << c.what;
  }
}

TEST(Cone, RefusedSets) {
  std::string long_path(4097, 'p');
  std::vector<std::string> many;
  for (int i = 0; i < 256; ++i) many.push_back("d" + std::to_string(i));
  // The views point into the strings of `many`, so it must be filled completely before this line
  // and must not change afterwards.
  SV m255(many.begin(), many.begin() + 255), m256(many.begin(), many.end());
  // 255 entries are still accepted; the limit counts members and exclusions together, so one
  // exclusion more is refused below.
  EXPECT_EQ(make(m255).members.size(), 255u);
  struct Case {
    const char* what;
    SV members, exclusions;
    Error want;
  };
  // An exclusion is dead when no member lies above it, and a contradiction when the same path is
  // also a member. Duplicates do not hide the contradiction. Reserved names are refused at any
  // depth shown here, in exclusions too.
  std::vector<Case> cases = {
      {"no member", {}, {"a"}, Error::Bounds},
      {"256 entries", m256, {}, Error::Bounds},
      {"255 plus one exclusion", m255, {"d1/x"}, Error::Bounds},
      {"dead exclusion", {"src"}, {"docs/old"}, Error::DeadExclusion},
      {"contradiction", {"a"}, {"a"}, Error::Contradiction},
      {"contradiction after duplicate", {"a", "a"}, {"a"}, Error::Contradiction},
      {"invalid member", {"a/../b"}, {}, Error::InvalidMember},
      {"absolute", {"/a"}, {}, Error::InvalidMember},
      {"NUL", {"a\0b"sv}, {}, Error::InvalidMember},
      {"too long", {long_path}, {}, Error::InvalidMember},
      {"reserved", {".yot-cache"}, {}, Error::ReservedMember},
      {"reserved deeper", {"a/.yot"}, {}, Error::ReservedMember},
      {"reserved exclusion", {"a"}, {"a/.yot-stash"}, Error::ReservedMember},
  };
  for (auto& c : cases) {
    auto r = Cone::init(c.members, c.exclusions);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.want) << c.what;
  }
}

TEST(Cone, ParseAcceptsOnlyCanonicalBytes) {
  // Several of these describe a sensible set in the wrong spelling. The long form without
  // exclusions, for one, could be written in the short form, and accepting both would give one set
  // two digests.
  std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"short form out of order", "\x02\x01\x00" "b\x01\x00" "a"s},
      {"short form redundant", "\x02\x01\x00" "a\x03\x00" "a/b"s},
      {"short form trailing byte", "\x01\x01\x00" "a" "x"s},
      {"short form cut", "\x02\x01\x00" "a"s},
      {"zero length", "\x01\x00\x00"s},
      {"long form without exclusions", "\x00\x02\x01\x00\x01\x00" "a"s},
      {"long form version 1", "\x00\x01\x02\x00\x01\x00" "a\x01\x03\x00" "a/b"s},
      {"long form kind 2", "\x00\x02\x02\x00\x01\x00" "a\x02\x03\x00" "a/b"s},
      {"long form cut", "\x00\x02\x02\x00\x01\x00" "a"s},
      {"long form exclusion first", "\x00\x02\x02\x01\x03\x00" "a/b\x00\x01\x00" "a"s},
  };
  for (auto& [what, b] : cases) {
    auto r = Cone::parse(b);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), Error::InvalidMember) << what;
  }
  // Bytes that are well formed but break a rule on sets report that rule's own error, as init
  // does: no entries, "b" excluded without a member above it, a reserved name.
  EXPECT_EQ(Cone::parse("\x00\x02\x00"s).error(), Error::Bounds);
  EXPECT_EQ(Cone::parse("\x00\x02\x02\x00\x01\x00" "a\x01\x01\x00" "b"s).error(), Error::DeadExclusion);
  EXPECT_EQ(Cone::parse("\x01\x04\x00.yot"s).error(), Error::ReservedMember);
}

TEST(Cone, Coverage) {
  Cone c = make({"src", "src/gen/keep", "docs/a.md"}, {"src/gen"});
  struct Case {
    std::string path;
    bool in;
    std::string decider;  // empty: none
  };
  // The deepest entry at or above the path decides. For "src/gen/keep/a" the entries "src",
  // "src/gen" and "src/gen/keep" all match, and the last wins. A match has to end at a slash, so
  // "srcx" is not under "src".
  std::vector<Case> cases = {
      {"src", true, "src"},
      {"src/x", true, "src"},
      {"srcx", false, ""},
      {"sr", false, ""},
      {"src/gen", false, "src/gen"},
      {"src/gen/b", false, "src/gen"},
      {"src/genx", true, "src"},
      {"src/gen/keep", true, "src/gen/keep"},
      {"src/gen/keep/a", true, "src/gen/keep"},
      {"docs/a.md", true, "docs/a.md"},
      {"docs", false, ""},
      {"docs/b.md", false, ""},
  };
  for (auto& k : cases) {
    EXPECT_EQ(c.covers(k.path), k.in) << k.path;
    Decision d = c.decide(k.path);
    EXPECT_EQ(d.covered, k.in) << k.path;
    // A path that no entry reaches is uncovered with a null entry, unlike an excluded path, which
    // names its exclusion.
    EXPECT_EQ(d.entry ? std::string(d.entry->path) : "", k.decider) << k.path;
  }
  EXPECT_TRUE(memberCovers("src", "src/a.c"));
  EXPECT_FALSE(memberCovers("src", "srcx"));
  // Subtrees: the directory itself, or a member deeper down.
  Cone lib = make({"lib/core/x"});
  // A subtree counts if it lies above a member, like "lib", or below one, like "lib/core/x/y";
  // "li" shares only letters.
  EXPECT_TRUE(lib.intersectsSubtree("lib"));
  EXPECT_TRUE(lib.intersectsSubtree("lib/core/x/y"));
  EXPECT_FALSE(lib.intersectsSubtree("lib/other"));
  EXPECT_FALSE(lib.intersectsSubtree("li"));
  EXPECT_TRUE(c.intersectsSubtree("src/gen"));  // holds the re-included keep
  // The parent holds a re-included path, but this directory lies beside "keep" and stays excluded.
  EXPECT_FALSE(c.intersectsSubtree("src/gen/other"));
}

TEST(Cone, DigestIsTheSha3OfTheCanonicalBytes) {
  // SHA3-256 of the 1-member cone {a}, bytes 01 01 00 61.
  Cone a = make({"a"});
  const auto d = a.digest();
  const std::string hex = yot::digest::toHex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  EXPECT_EQ(hex, "99d8204d44e9d72cdf817f969f98b93442cf7e5943b52a93e767cad32635eacd");
  // "a/b" is redundant under "a" and is dropped before hashing, so both cones have the same bytes.
  Cone a2 = make({"a", "a/b"});
  EXPECT_EQ(a.digest(), a2.digest());
  EXPECT_NE(a.digest(), make({"b"}).digest());
}

}  // namespace
