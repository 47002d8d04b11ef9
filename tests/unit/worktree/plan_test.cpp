/*
 * Checks how a check-in becomes a plan, the ordered list of paths with their modes and content
 * names, and what is done with that plan afterwards. Tests that need check-ins write them to an
 * in-memory log, pass the returned name to buildPlan and compare the entries or the error. Built
 * plans then go on to the aggregate check, to the comparison with another plan or to edits by
 * path. Path order matters throughout: entries are addressed by index, and the topology check
 * accepts only sorted, distinct paths.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "worktree/update.hpp"
#include "worktree/worktree_fixture.hpp"

namespace {

using namespace yot;
using artifact::FileMode;
using testutil::Files;
using testutil::MemLog;
using update::Error;

// One line per entry with path, mode, the first 8 digits of the name and the digest length.
// Carried content and the unchanged flag are left out, so two plans that differ only there compare
// equal.
std::vector<std::string> describe(const update::Plan& p) {
  std::vector<std::string> out;
  for (const auto& e : p.entries) {
    out.push_back(e.path + " " + std::to_string(int(e.mode)) + " " + e.name.substr(0, 8) + " " +
                  std::to_string(e.digest_len));
  }
  return out;
}

// Keeps the order of the plan, so a comparison with a literal list checks the sorting as well as
// the set of paths.
std::vector<std::string> paths(const update::Plan& p) {
  std::vector<std::string> out;
  for (const auto& e : p.entries) out.push_back(e.path);
  return out;
}

TEST(Plan, FlatDeltaAndTreeCheckinsGiveTheSamePlan) {
  MemLog l;
  const Files files = {{"a", {"A", ""}},        {"b/c", {"C", "x"}}, {"b/d", {"D", ""}},
                       {"e/f/g", {"target", "l"}}, {"h", {"H", ""}},   {"i", {"I", ""}}};
  auto flat = update::buildPlan(*l.log, l.checkin(files), nullptr);
  ASSERT_TRUE(flat);
  auto tree = update::buildPlan(*l.log, l.treeCheckin(files), nullptr);
  ASSERT_TRUE(tree);
  EXPECT_EQ(describe(*flat), describe(*tree));
  // Entries are in byte order of their paths: a, b/c, b/d, e/f/g, h, i. Index 1 is therefore the
  // "x" file and index 3 the "l" one.
  EXPECT_EQ(flat->entries[1].mode, FileMode::executable);
  EXPECT_EQ(flat->entries[3].mode, FileMode::symlink);
  EXPECT_EQ(flat->entries[0].name, testutil::sha3hex("A"));
  EXPECT_EQ(flat->entries[0].digestBytes(), testutil::sha3raw("A"));

  // A delta over the flat baseline: a changed file, a removed one, a new one.
  Files base = files;
  const std::string base_name = l.checkin(base, std::nullopt, false, 1);
  // A missing content removes the path from the baseline. The new b/c has no permission, so it
  // must also lose the baseline's execute bit, which is checked below. Paths the delta does not
  // mention come from the baseline.
  Files delta = {{"b/c", {"C2", ""}}, {"h", {std::nullopt, ""}}, {"j", {"J", ""}}};
  auto d = update::buildPlan(*l.log, l.checkin(delta, base_name), nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ(paths(*d), (std::vector<std::string>{"a", "b/c", "b/d", "e/f/g", "i", "j"}));
  EXPECT_EQ(d->entries[1].name, testutil::sha3hex("C2"));
  EXPECT_EQ(d->entries[1].mode, FileMode::regular);

  // A delta over a tree-shaped baseline.
  auto dt = update::buildPlan(*l.log, l.checkin(delta, l.treeCheckin(files)), nullptr);
  ASSERT_TRUE(dt);
  EXPECT_EQ(describe(*dt), describe(*d));

  // Limited to a cone.
  std::vector<std::string_view> members = {"b", "i"};
  auto c = cone::Cone::init(members, {});
  ASSERT_TRUE(c);
  auto sparse = update::buildPlan(*l.log, l.treeCheckin(files), &*c);
  ASSERT_TRUE(sparse);
  EXPECT_EQ(paths(*sparse), (std::vector<std::string>{"b/c", "b/d", "i"}));
}

TEST(Plan, PlansOverOneBaselineShareItsRead) {
  MemLog l;
  const Files files = {{"a", {"A", ""}}, {"b/c", {"C", "x"}}, {"d", {"D", ""}}};
  const std::string flat_base = l.checkin(files);
  const std::string tree_base = l.treeCheckin(files);
  const std::string over_flat1 = l.checkin({{"a", {"A2", ""}}, {"e", {"E", ""}}}, flat_base);
  const std::string over_flat2 = l.checkin({{"d", {std::nullopt, ""}}}, flat_base);
  const std::string over_tree = l.checkin({{"b/c", {"C3", "x"}}}, tree_base);
  // One memo through deltas over two baselines and back, and a whole
  // check-in between them, against a fresh read of each.
  update::PlanBaselineMemo memo;
  // The order covers reuse (the first two share the flat baseline), a switch to the tree baseline,
  // a check-in without a baseline, a switch back and forth, and the same delta twice in a row. A
  // stale memo would show as a difference from the fresh plan.
  for (const std::string& c : {over_flat1, over_flat2, over_tree, flat_base, over_flat1, over_tree, over_tree}) {
    SCOPED_TRACE(c);
    auto shared = update::buildPlan(*l.log, c, nullptr, &memo);
    auto fresh = update::buildPlan(*l.log, c, nullptr);
    ASSERT_TRUE(shared);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(describe(*shared), describe(*fresh));
  }
  // The memo has a single hash, and the last delta planned was over the tree baseline.
  EXPECT_EQ(memo.hash, tree_base);
  // A baseline that fails its check is not remembered.
  const std::string missing(64, 'e');
  const std::string over_missing = l.checkin({{"a", {"A", ""}}}, missing);
  // The failed build must leave the earlier baseline in place, so the memo still names tree_base
  // afterwards.
  EXPECT_EQ(update::buildPlan(*l.log, over_missing, nullptr, &memo).error(), Error::BaselineNotFound);
  EXPECT_EQ(memo.hash, tree_base);
}

TEST(Plan, ErrorsInTheOrderTheyAreChecked) {
  MemLog l;
  const std::string wiki = l.put("D 2026-01-01T00:00:00\nL Page\nU u\nW 2\nhi\n" + std::string());
  const Files one = {{"f", {"F", ""}}};
  const std::string good = l.checkin(one);
  const std::string delta_base = l.checkin({{"g", {"G", ""}}}, good);
  const std::string unknown = std::string(64, 'a');
  const std::string phantom_name = testutil::sha3hex("never stored");
  // Interning makes the name known to the log without storing content, which is why it gives
  // "content missing" where the unknown name gives "not found".
  l.log->intern(testutil::sha3raw("never stored"));
  const std::string shunned = l.checkin({{"s", {"S", ""}}});
  ASSERT_TRUE(l.log->putShun(*digest::fromHex(shunned), 0, "r"));
  // Bytes stored under another text's name.
  const std::string other = l.checkinText({{"o", {"O", ""}}});
  ASSERT_TRUE(l.log->putArtifact(testutil::sha3raw(other), l.checkinText({{"p", {"P", ""}}})));
  const std::string misnamed = testutil::sha3hex(other);

  struct Case {
    const char* what;
    std::string name;
    Error want;
  };
  std::string upper = good;
  for (char& ch : upper) ch = char(std::toupper(ch));
  // The baseline rows put a delta of the same harmless file on each of the bad names made above,
  // so the baseline is the only thing that can be at fault. They mirror the errors of the target
  // itself, with one more for a baseline that is itself a delta.
  const std::vector<Case> cases = {
      {"upper case", upper, Error::InvalidCheckinId},
      {"39 digits", good.substr(0, 39), Error::InvalidCheckinId},
      {"41 digits", good.substr(0, 40) + "a", Error::InvalidCheckinId},
      {"unknown", unknown, Error::CheckinNotFound},
      {"phantom", phantom_name, Error::CheckinContentMissing},
      {"shunned", shunned, Error::CheckinContentMissing},
      {"misnamed", misnamed, Error::CheckinNameMismatch},
      {"wiki page", wiki, Error::TargetNotManifest},
      {"unknown baseline", l.checkin(one, unknown), Error::BaselineNotFound},
      {"phantom baseline", l.checkin(one, phantom_name), Error::BaselineContentMissing},
      {"misnamed baseline", l.checkin(one, misnamed), Error::BaselineNameMismatch},
      {"baseline not a manifest", l.checkin(one, wiki), Error::BaselineNotManifest},
      {"baseline is a delta", l.checkin(one, delta_base), Error::BaselineIsDelta},
      {"reserved path", l.checkin({{"sub/.yot", {"x", ""}}}), Error::ReservedPath},
      {"file and directory", l.checkin({{"lib", {"1", ""}}, {"lib/x", {"2", ""}}}), Error::InvalidPath},
      // In byte order "lib", "lib.rs", "lib/x": not neighbours.
      {"file and directory apart", l.checkin({{"lib", {"1", ""}}, {"lib.rs", {"2", ""}}, {"lib/x", {"3", ""}}}),
       Error::InvalidPath},
      {"deep file and directory", l.checkin({{"a/b", {"1", ""}}, {"a/b.c", {"2", ""}}, {"a/b/c/d", {"3", ""}}}),
       Error::InvalidPath},
  };
  for (const auto& c : cases) {
    auto p = update::buildPlan(*l.log, c.name, nullptr);
    ASSERT_FALSE(p) << c.what;
    // Compared by name so that a failure prints readable errors.
    EXPECT_EQ(update::errorName(p.error()), update::errorName(c.want)) << c.what;
  }
}

TEST(Plan, TopologyTable) {
  // Only the path matters to the topology check; the other fields are filler.
  auto plan = [](std::vector<std::string> ps) {
    std::vector<update::PlanEntry> v;
    for (auto& p : ps) v.push_back(update::PlanEntry{p, "", {}, {}, 0, FileMode::regular, false});
    return v;
  };
  // A shared prefix is harmless without the slash: a, a.b and a0 can stand together. Duplicates
  // and unsorted paths are refused too. In the last two rows a path with '-' or '!', which sort
  // before '/', stands between the file and the path below it, so comparing neighbours alone would
  // miss the clash.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{}, true},
      {{"a"}, true},
      {{"a", "a.b", "a0", "b/c"}, true},
      {{"a", "a"}, false},
      {{"b", "a"}, false},
      {{"a", "a/b"}, false},
      {{"a", "a-b", "a/b"}, false},
      {{"x/a", "x/a!", "x/a/b/c"}, false},
  };
  for (const auto& [ps, ok] : cases) {
    auto v = plan(ps);
    EXPECT_EQ(update::Plan::validateTopology(v).has_value(), ok) << ::testing::PrintToString(ps);
  }
}

// The check against its definition, on sorted path sets drawn from a few
// characters on either side of '/': no file may be a directory above
// another.
TEST(Plan, TopologyAgreesWithItsDefinition) {
  // A fixed seed makes each run draw the same paths, so a failing set can be reproduced.
  std::mt19937 rng(65);
  const std::string alphabet = "a.-/0";
  for (int round = 0; round < 4000; ++round) {
    // The set sorts the paths and drops duplicates, so the order rules are already met and only a
    // clash of file and directory can make the answer false.
    std::set<std::string> drawn;
    const int n = int(rng() % 7);
    for (int i = 0; i < n; ++i) {
      std::string p;
      const int len = 1 + int(rng() % 5);
      for (int k = 0; k < len; ++k) p += alphabet[rng() % alphabet.size()];
      // Paths with an empty component are dropped, so a round may end with fewer paths than it
      // drew, or none.
      if (p.front() == '/' || p.back() == '/' || p.find("//") != std::string::npos) continue;
      drawn.insert(p);
    }
    // Each directory above a path is looked up among the files: for "a/0/-" these are "a" and
    // "a/0". It is slower than a single pass but follows the definition directly.
    bool want = true;
    for (const std::string& p : drawn)
      for (size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1))
        if (drawn.contains(p.substr(0, slash))) want = false;
    std::vector<update::PlanEntry> v;
    for (const std::string& p : drawn) v.push_back(update::PlanEntry{p, "", {}, {}, 0, FileMode::regular, false});
    EXPECT_EQ(update::Plan::validateTopology(v).has_value(), want)
        << ::testing::PrintToString(std::vector<std::string>(drawn.begin(), drawn.end()));
  }
}

TEST(Plan, AggregateChecksum) {
  MemLog l;
  const Files files = {{"a", {"one", ""}}, {"b/c", {"two", "x"}}};
  auto good = update::buildPlan(*l.log, l.checkin(files, std::nullopt, true), nullptr);
  ASSERT_TRUE(good);
  ASSERT_TRUE(good->r_checksum);
  EXPECT_TRUE(update::verifyPlanAggregate(*l.log, *good));

  // A wrong R card fails; with one file's content absent the check passes.
  std::string text = l.checkinText(files, std::nullopt, true);
  // The offset skips the newline, the letter and the space, so it points at the first of the 32
  // digits.
  const size_t r = text.find("\nR ") + 3;
  text.replace(r, 32, std::string(32, '0'));
  // The old Z card covers the text before the change. Cutting just after the newline in front of
  // it and appending a new one keeps the check-in well formed, so the plan builds and only the
  // aggregate check can object.
  text.resize(text.find("\nZ ") + 1);
  artifact::appendZCard(text);
  auto bad = update::buildPlan(*l.log, l.put(text), nullptr);
  ASSERT_TRUE(bad);
  EXPECT_EQ(update::verifyPlanAggregate(*l.log, *bad).error(), Error::AggregateChecksumMismatch);
  // The extra entry is a copy whose digest alone is replaced with one the log does not hold. The R
  // card is still wrong, so passing here means that the check was skipped, not that it matched.
  bad->entries.push_back(good->entries[0]);
  bad->entries.back().path = "z";
  auto raw = testutil::sha3raw("not stored");
  std::copy(raw.begin(), raw.end(), bad->entries.back().digest.begin());
  EXPECT_TRUE(update::verifyPlanAggregate(*l.log, *bad));
}

// A match is remembered under the check-in's name and not paid again; a
// skipped check and a mismatch are not remembered; the file keeps the
// newest names and a damaged one counts as empty.
TEST(Plan, AggregateProofsAreRememberedOnce) {
  MemLog l;
  testutil::ScratchDir root;
  const Files files = {{"a", {"one", ""}}, {"b/c", {"two", "x"}}};
  const std::string good_name = l.checkin(files, std::nullopt, true);
  auto good = update::buildPlan(*l.log, good_name, nullptr);
  ASSERT_TRUE(good);
  // Proofs are kept under raw digests, while check-in names are hex.
  auto digestOf = [](const std::string& hex) { return digest::fromHex(hex).value(); };
  // Nothing has been written under this root yet, and loading then gives an empty set.
  EXPECT_FALSE(update::AggregateProofs::load(root.fd()).holds(digestOf(good_name)));
  ASSERT_TRUE(update::verifyPlanAggregateOnce(root.fd(), *l.log, *good, good_name));
  EXPECT_TRUE(update::AggregateProofs::load(root.fd()).holds(digestOf(good_name)));
  // Once proven the plan's contents are not read again: a plan that would
  // now fail passes under the proven name.
  update::Plan tampered = *good;
  tampered.r_checksum = std::string(32, '0');
  EXPECT_TRUE(update::verifyPlanAggregateOnce(root.fd(), *l.log, tampered, good_name));

  std::string text = l.checkinText(files, std::nullopt, true);
  const size_t r = text.find("\nR ") + 3;
  text.replace(r, 32, std::string(32, '0'));
  text.resize(text.find("\nZ ") + 1);
  artifact::appendZCard(text);
  const std::string bad_name = l.put(text);
  auto bad = update::buildPlan(*l.log, bad_name, nullptr);
  ASSERT_TRUE(bad);
  // The second round shows that a mismatch is worked out again and does not turn into a proof.
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(update::verifyPlanAggregateOnce(root.fd(), *l.log, *bad, bad_name).error(),
              Error::AggregateChecksumMismatch);
  bad->entries.push_back(good->entries[0]);
  bad->entries.back().path = "z";
  auto raw = testutil::sha3raw("not stored");
  std::copy(raw.begin(), raw.end(), bad->entries.back().digest.begin());
  EXPECT_TRUE(update::verifyPlanAggregateOnce(root.fd(), *l.log, *bad, bad_name));
  // The call above succeeded only because content was absent, so it must leave no proof: the check
  // has to run again once the content is there.
  EXPECT_FALSE(update::AggregateProofs::load(root.fd()).holds(digestOf(bad_name)));

  update::AggregateProofs many;
  // Makes distinct 32-byte digests by putting the index into the last two bytes, high byte first.
  auto nth = [](size_t i) { return std::string(30, 'd') + char(i >> 8) + char(i & 0xff); };
  // Indexes 0 to kMax + 2 are added, which pushes out 0, 1 and 2. Adding the last one again must
  // change nothing, and the new 20-byte digest then pushes out 3. So nth(3) is gone and nth(4) is
  // the oldest left; had the repeat taken a place, nth(4) would be gone too.
  for (size_t i = 0; i < update::AggregateProofs::kMax + 3; ++i) many.add(nth(i));
  many.add(many.digests.back());
  many.add(std::string(20, 'e'));
  EXPECT_EQ(many.digests.size(), update::AggregateProofs::kMax);
  EXPECT_FALSE(many.holds(nth(3)));
  EXPECT_TRUE(many.holds(nth(4)));
  EXPECT_TRUE(many.holds(std::string(20, 'e')));
  std::string bytes = many.encode();
  auto back = update::AggregateProofs::parse(bytes);
  ASSERT_TRUE(back);
  // The set holds digests of 20 and of 32 bytes, so the round trip also covers mixed lengths and
  // the order of the entries.
  EXPECT_EQ(back->digests, many.digests);
  // One flipped bit at the start, near it, in the middle or in the last byte must make the whole
  // file unreadable rather than give a partial set.
  for (size_t at : {size_t(0), size_t(12), bytes.size() / 2, bytes.size() - 1}) {
    std::string damaged = bytes;
    damaged[at] ^= 1;
    EXPECT_FALSE(update::AggregateProofs::parse(damaged)) << at;
  }
  EXPECT_FALSE(update::AggregateProofs::parse(bytes.substr(0, bytes.size() - 5)));
}

TEST(Plan, CarriedRemovedAndUnchanged) {
  MemLog l;
  auto old = update::buildPlan(*l.log, l.checkin({{"a", {"A", ""}}, {"b", {"B", ""}}, {"c", {"C", ""}}}), nullptr);
  auto target =
      update::buildPlan(*l.log, l.checkin({{"a", {"A", ""}}, {"b", {"B", "x"}}, {"c", {"C2", ""}}, {"d", {"D", ""}}}),
                        nullptr);
  ASSERT_TRUE(old && target);
  // Marks both plans: an entry is unchanged only if the other plan has the same path with the same
  // content and mode. Here c differs in content and d exists only in the target.
  update::markUnchanged(*target, *old);
  std::vector<bool> t, o;
  for (auto& e : target->entries) t.push_back(e.unchanged);
  for (auto& e : old->entries) o.push_back(e.unchanged);
  EXPECT_EQ(t, (std::vector<bool>{true, false, false, false}));  // b differs only in mode
  EXPECT_EQ(o, (std::vector<bool>{true, false, false}));

  update::Carry::Content local{"local a", FileMode::executable};
  // Carrying local content over an existing entry replaces its bytes and mode but keeps the
  // check-in's name for it. It also clears the unchanged mark, since the file no longer equals the
  // old plan's.
  target->setCarried("a", local);
  const auto* a = target->find("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->carry, std::optional<std::string_view>("local a"));
  EXPECT_EQ(a->name, testutil::sha3hex("A"));
  EXPECT_EQ(a->mode, FileMode::executable);
  EXPECT_FALSE(a->unchanged);
  update::Carry::Content added{"new", FileMode::regular};
  // A path the plan lacks is inserted at its sorted place, between b and c. It comes from no
  // stored artifact, so it has neither name nor digest.
  target->setCarried("bb", added);
  EXPECT_EQ(paths(*target), (std::vector<std::string>{"a", "b", "bb", "c", "d"}));
  EXPECT_EQ(target->find("bb")->digest_len, 0);
  EXPECT_TRUE(target->find("bb")->name.empty());
  target->removePath("c");
  // Removing a path that is not in the plan does nothing.
  target->removePath("none");
  EXPECT_EQ(paths(*target), (std::vector<std::string>{"a", "b", "bb", "d"}));
}

TEST(Plan, StoredCone) {
  testutil::ScratchDir d;
  auto none = update::readStoredCone(d.fd());
  ASSERT_TRUE(none);
  // A checkout without a cone is a success holding an empty optional, distinct from an error.
  // Callers must test both levels before using the cone.
  EXPECT_FALSE(*none);
  std::vector<std::string_view> members = {"src"};
  auto c = cone::Cone::init(members, {});
  const std::string bytes = c->serialize();
  ASSERT_TRUE(checkout::updateSections(d.fd(), {{bytes, checkout::SectionTag::cone}}));
  auto got = update::readStoredCone(d.fd());
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, *c);
  ASSERT_TRUE(checkout::updateSections(d.fd(), {{std::string_view("\x01\x00\x00"), checkout::SectionTag::cone}}));
  // A section that is present but cannot be read is an error, not the empty answer given when
  // there is none.
  EXPECT_EQ(update::readStoredCone(d.fd()).error(), Error::Corrupt);
}

}  // namespace
