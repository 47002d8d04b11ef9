// Composition of F-card lists and T cards, and control artifacts minted
// into the store.
#include "commit/compose.hpp"

#include <gtest/gtest.h>

#include "artifact/artifact.hpp"
#include "workspace/checkout.hpp"
#include "workspace/checkout_testutil.hpp"
#include "base/digest.hpp"
#include "store/logstore.hpp"

namespace yot {
namespace {

using artifact::FCard;
using artifact::TCard;
using artifact::TSign;

// Checks three steps that lead to stored artifacts: merging a parent's file cards with captured
// ones, turning tag requests into T cards, and writing such cards to a store as a control
// artifact. The first two groups work on cards in memory and compare their wire text, as printed
// by lines() and tcards(). The Mint tests use store files in scratch directories: makeStore() has
// to run before a mint that should succeed, and stored() then reads the artifact back through a
// fresh read-only open. The sample hashes are only names here; no content is stored under them.
const std::string H1 = digest::hex(digest::Algo::sha3_256, "one");
const std::string H2 = digest::hex(digest::Algo::sha3_256, "two");
const std::string H64 = digest::hex(digest::Algo::sha3_256, "a check-in");

// The card holds views, not copies, so the arguments must outlive it; string literals and the
// constants above do. The mode is derived from the permission string, so the two cannot disagree.
FCard card(std::string_view name, std::optional<std::string_view> hash = H1,
           std::optional<std::string_view> perm = std::nullopt, std::optional<std::string_view> old = std::nullopt) {
  return FCard{name, hash, perm, old, artifact::fileModeOf(perm)};
}

// Prints each card in wire form, so one vector comparison covers names, hashes, permissions, old
// names and their order.
std::vector<std::string> lines(const std::vector<FCard>& cards) {
  std::vector<std::string> out;
  for (const FCard& f : cards) {
    std::string l;
    artifact::appendFCardTokens(l, f);
    // The last character ends the card's line; the expected strings leave it out.
    l.pop_back();
    // Hashes shortened to their first digits for readable expectations.
    if (f.hash) l.replace(l.find(*f.hash), f.hash->size(), f.hash->substr(0, 4));
    out.push_back(l);
  }
  return out;
}

// ---------------------------------------------------------------------------
// F cards

TEST(ComposeFCards, Cases) {
  // Four digits, the same length to which lines() cuts a hash.
  const std::string h1 = H1.substr(0, 4), h2 = H2.substr(0, 4);
  // The parent: a, b (executable), c/d, c/e, e (renamed from z, with the
  // placeholder permission), f (renamed from y, executable).
  const std::vector<FCard> parent = {card("a"),      card("b", H1, "x"),       card("c/d"),
                                     card("c/e"),    card("e", H1, "w", "z"), card("f", H1, "x", "y")};
  std::vector<std::string_view> c_only = {"c"};
  std::vector<std::string_view> c_minus_d = {"c/d"};
  // The first cone covers what lies below c; the second leaves c/d out of it, which makes that
  // path count as outside.
  auto cone_c = cone::Cone::init(c_only, {});
  auto cone_c_not_d = cone::Cone::init(c_only, c_minus_d);
  ASSERT_TRUE(cone_c && cone_c_not_d);

  struct Case {
    const char* what;
    std::vector<FCard> captured;
    // Null means no cone: a snapshot then decides over the whole tree.
    const cone::Cone* sparse;
    compose::ComposePolicy policy;
    std::vector<std::string> want;
    // Whether names, hashes and modes all equal the parent's. Dropping a lone w or an old name
    // does not count: e goes from "w z" to a bare card in the cases that still expect true.
    bool unchanged;
  };
  using P = compose::ComposePolicy;
  // A snapshot drops parent files that were not captured, except those outside the cone; carry
  // forward keeps them. In both, the old name of a captured rename goes away: capturing g with old
  // name a removes a. Captured cards keep their permission and old name, as in "w a", while
  // carried ones keep at most the x.
  const std::vector<Case> cases = {
      {"snapshot: files not captured are gone",
       {card("b", H1, "x"), card("a")},
       nullptr,
       P::snapshot,
       {"F a " + h1, "F b " + h1 + " x"},
       false},
      {"snapshot of every file, only permission strings differ",
       {card("a"), card("b", H1, "x"), card("c/d"), card("c/e"), card("e"), card("f", H1, "x")},
       nullptr,
       P::snapshot,
       {"F a " + h1, "F b " + h1 + " x", "F c/d " + h1, "F c/e " + h1, "F e " + h1, "F f " + h1 + " x"},
       true},
      {"snapshot: a changed mode with the same hash is a change",
       {card("a", H1, "x"), card("b", H1, "x"), card("c/d"), card("c/e"), card("e"), card("f", H1, "x")},
       nullptr,
       P::snapshot,
       {"F a " + h1 + " x", "F b " + h1 + " x", "F c/d " + h1, "F c/e " + h1, "F e " + h1, "F f " + h1 + " x"},
       false},
      {"carry forward: a rename from a to g",
       {card("g", H1, "w", "a")},
       nullptr,
       P::carry_forward,
       {"F b " + h1 + " x", "F c/d " + h1, "F c/e " + h1, "F e " + h1, "F f " + h1 + " x",
        "F g " + h1 + " w a"},
       false},
      {"carry forward: a changed file replaces its card; carried cards lose old names, and a lone w",
       {card("c/d", H2)},
       nullptr,
       P::carry_forward,
       {"F a " + h1, "F b " + h1 + " x", "F c/d " + h2, "F c/e " + h1, "F e " + h1, "F f " + h1 + " x"},
       false},
      {"carry forward of the same content is unchanged",
       {card("a")},
       nullptr,
       P::carry_forward,
       {"F a " + h1, "F b " + h1 + " x", "F c/d " + h1, "F c/e " + h1, "F e " + h1, "F f " + h1 + " x"},
       true},
      {"carry forward ignores the cone",
       {card("c/x", H2)},
       &*cone_c,
       P::carry_forward,
       {"F a " + h1, "F b " + h1 + " x", "F c/d " + h1, "F c/e " + h1, "F c/x " + h2, "F e " + h1,
        "F f " + h1 + " x"},
       false},
      {"snapshot in a cone: inside it the captured set decides, outside the parent's cards stay",
       {card("c/x", H2)},
       &*cone_c,
       P::snapshot,
       {"F a " + h1, "F b " + h1 + " x", "F c/x " + h2, "F e " + h1, "F f " + h1 + " x"},
       false},
      {"snapshot in a cone with an exclusion: the excluded path is carried",
       {card("c/e")},
       &*cone_c_not_d,
       P::snapshot,
       {"F a " + h1, "F b " + h1 + " x", "F c/d " + h1, "F c/e " + h1, "F e " + h1, "F f " + h1 + " x"},
       true},
      {"snapshot in a cone: a rename into the cone from outside takes the old path away",
       {card("c/a", H1, "w", "a"), card("c/d"), card("c/e")},
       &*cone_c,
       P::snapshot,
       {"F b " + h1 + " x", "F c/a " + h1 + " w a", "F c/d " + h1, "F c/e " + h1, "F e " + h1,
        "F f " + h1 + " x"},
       false},
  };
  for (const Case& c : cases) {
    auto r = compose::composeFCards(compose::ComposeInput{parent, c.captured, c.sparse, c.policy});
    EXPECT_EQ(lines(r.f), c.want) << c.what;
    // Checked apart from the list, because the printed cards can differ from the parent's while
    // the result still counts as unchanged.
    EXPECT_EQ(r.unchanged, c.unchanged) << c.what;
  }
}

// Bytes must compare as unsigned: 0xc3 is above 'z' (0x7a), but as a negative char it would sort
// first. Likewise '-' (0x2d) comes before '/' (0x2f), so "a-" precedes "a/b".
TEST(ComposeFCards, SortsByBytes) {
  // "a" < "a-" < "a/b" < "z" < a name starting with a byte above 0x7f.
  std::vector<FCard> captured = {card("\xc3\xa9"), card("a/b"), card("z"), card("a-"), card("a")};
  auto r = compose::composeFCards(compose::ComposeInput{{}, captured, nullptr, compose::ComposePolicy::snapshot});
  std::vector<std::string> names;
  for (const FCard& f : r.f) names.emplace_back(f.filename);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a-", "a/b", "z", "\xc3\xa9"}));
  // The parent is empty, so all five files are additions.
  EXPECT_FALSE(r.unchanged);

  // An empty parent and nothing captured: unchanged.
  EXPECT_TRUE(compose::composeFCards(compose::ComposeInput{}).unchanged);
}

// ---------------------------------------------------------------------------
// T cards

std::string tcards(const std::vector<TCard>& cards) {
  artifact::Manifest m;
  m.t = cards;
  std::string text = artifact::create(m);
  // The Z checksum card is the last line, so cutting at the last "Z " leaves just the T lines.
  return text.substr(0, text.rfind("Z "));
}

TEST(ComposeTags, TagCards) {
  cli::Arena arena;
  std::vector<TCard> sym, raw;
  {
    // These strings die at the closing brace, before the cards are printed. The arena lives on, so
    // the cards must refer to copies in it.
    std::string target = H64, name = "release", value = "v1";
    // The last field tells whether the name is used raw: false turns release into sym-release,
    // true on the next line leaves it as it is.
    sym = compose::composeTagCards(arena, target, {name, std::nullopt, TSign::add, false});
    raw = compose::composeTagCards(arena, target, {name, value, TSign::propagate, true});
  }  // the cards keep their own copies
  EXPECT_EQ(tcards(sym), "T +sym-release " + H64 + "\n");
  EXPECT_EQ(tcards(raw), "T *release " + H64 + " v1\n");
  auto cancel = compose::composeTagCards(arena, H64, {"closed", std::nullopt, TSign::cancel, true});
  EXPECT_EQ(tcards(cancel), "T -closed " + H64 + "\n");
}

// Each override that is set yields its own cards, and one left unset yields none.
TEST(ComposeTags, AmendTags) {
  cli::Arena arena;
  compose::AmendOverrides only_date;
  only_date.date = "2024-05-06T07:08:09";
  EXPECT_EQ(tcards(compose::composeAmendTags(arena, H64, only_date)),
            "T +date " + H64 + " 2024-05-06T07:08:09\n");

  std::vector<TCard> all;
  {
    compose::AmendOverrides o;
    o.comment = "a new comment";
    o.user = "bob";
    o.date = "2024-05-06T07:08:09";
    // A branch change needs two propagating cards, the branch value and its sym- tag, and each
    // symbol listed in parent_syms gets a cancelling card.
    o.branch = "feature";
    o.parent_syms = {"sym-trunk"};
    // The temporary target string is gone after this statement, so the cards may not view it.
    all = compose::composeAmendTags(arena, std::string(H64), o);
  }
  // Ordered by sign character, then by name: '*' (0x2a), '+' (0x2b), '-' (0x2d). Spaces inside a
  // value are written as \s, since a plain space separates the fields.
  EXPECT_EQ(tcards(all), "T *branch " + H64 + " feature\n" +       //
                             "T *sym-feature " + H64 + "\n" +      //
                             "T +comment " + H64 + " a\\snew\\scomment\n" +  //
                             "T +date " + H64 + " 2024-05-06T07:08:09\n" +   //
                             "T +user " + H64 + " bob\n" +                   //
                             "T -sym-trunk " + H64 + "\n");

  // The cards are in reader order: a control artifact of them parses.
  artifact::Manifest m;
  // With a date and a user added, the T cards form a whole artifact that the parser can classify.
  m.d = artifact::DCard{"2024-05-06T07:08:09.000"};
  m.t = all;
  m.u = artifact::UCard{"bob"};
  auto parsed = artifact::parse(artifact::create(m));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->kind, artifact::ArtifactType::control);
  // Two cards for the branch, one each for comment, date and user, and one cancel.
  EXPECT_EQ(parsed->t.size(), 6u);

  EXPECT_TRUE(compose::composeAmendTags(arena, H64, {}).empty());
}

TEST(ComposeTags, DigestToWireName) {
  // Room for the longest name used here: 32 digest bytes at two hex digits each. Every result is
  // compared before the next call reuses the buffer.
  std::array<char, 64> buf{};
  std::string sha1 = digest::raw(digest::Algo::sha1, "x");
  std::string sha3 = digest::raw(digest::Algo::sha3_256, "x");
  EXPECT_EQ(compose::digestToWireName(sha1, buf), digest::hex(digest::Algo::sha1, "x"));
  EXPECT_EQ(compose::digestToWireName(sha1, buf).size(), 40u);
  EXPECT_EQ(compose::digestToWireName(sha3, buf), digest::hex(digest::Algo::sha3_256, "x"));
  // The explicit length keeps the leading zero byte in the string. The bytes check that small
  // values are padded to two digits and that 0xff is not sign-extended.
  EXPECT_EQ(compose::digestToWireName(std::string("\x00\x0f\xf0\xff", 4), buf), "000ff0ff");
  EXPECT_EQ(compose::digestToWireName("", buf), "");
}

// ---------------------------------------------------------------------------
// Minting control artifacts

class Mint : public ::testing::Test {
 protected:
  testutil::ScratchDir root;

  // An empty store, as init leaves it.
  static void makeStore(int dir) {
    auto f = logstore::openStoreFileAppend(dir, ".yot", true);
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_TRUE(f.has_value());
    auto log = logstore::LogStore::open(f->storage, 1);
    ASSERT_TRUE(log.has_value());
    ASSERT_TRUE(log->commit().has_value());
  }
  // Gives nullopt when the store cannot be opened or lacks the name, so a test can check for
  // presence alone.
  static std::optional<std::string> stored(int dir, const std::string& name) {
    auto f = logstore::openStoreFileRead(dir, ".yot");
    if (!f) return std::nullopt;
    auto log = logstore::LogStore::openReadOnly(f->storage);
    if (!log) return std::nullopt;
    std::string raw;
    // Lookup takes raw digest bytes, so each pair of hex digits becomes one byte: "0f" gives 15.
    // The name must be valid hex, since stoi throws on a pair without a leading digit.
    for (size_t i = 0; i < name.size(); i += 2) raw.push_back(char(std::stoi(name.substr(i, 2), nullptr, 16)));
    auto rid = log->lookup(raw);
    if (!rid) return std::nullopt;
    auto c = log->content(*rid);
    if (!c || !*c) return std::nullopt;
    return **c;
  }
};

TEST_F(Mint, AppendsCommitsAndNamesBySha3) {
  makeStore(root.fd());
  cli::Ambient amb;
  amb.now_epoch = 1700000000;  // 2023-11-14 22:13:20 UTC
  // The millisecond part of the time, padded to three digits in the D card: 42 becomes .042.
  amb.now_ms = 42;
  amb.user_env = "alice smith";
  cli::Arena arena;
  auto tags = compose::composeTagCards(arena, H64, {"release", std::nullopt, TSign::add, false});

  auto name = compose::mintControlArtifact(root.fd(), amb, tags);
  ASSERT_TRUE(name.has_value());
  std::string body = "D 2023-11-14T22:13:20.042\nT +sym-release " + H64 + "\nU alice\\ssmith\n";
  // The Z card holds the MD5 of all the text before it, while the artifact's name is the SHA3-256
  // of the whole text, Z line included.
  const std::string text = body + "Z " + digest::hex(digest::Algo::md5, body) + "\n";
  EXPECT_EQ(*name, digest::hex(digest::Algo::sha3_256, text));
  EXPECT_EQ(stored(root.fd(), *name), text);
  auto parsed = artifact::parse(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->kind, artifact::ArtifactType::control);

  // Without a user the U card is empty, which reads as "anonymous".
  amb.user_env.reset();
  // The new time shows up in the second D card, which is checked below.
  amb.now_ms = 43;
  auto second = compose::mintControlArtifact(root.fd(), amb, tags);
  ASSERT_TRUE(second.has_value());
  auto again = stored(root.fd(), *second);
  ASSERT_TRUE(again);
  EXPECT_NE(again->find("D 2023-11-14T22:13:20.043\n"), std::string::npos);
  EXPECT_NE(again->find("\nU \n"), std::string::npos);
  EXPECT_EQ(artifact::parse(*again)->u->login, "anonymous");
  EXPECT_EQ(stored(root.fd(), *name), text);  // the first is still there
}

TEST_F(Mint, StoreNamedByTheCheckout) {
  // A checkout whose store lives elsewhere: the artifact goes there.
  testutil::ScratchDir store;
  makeStore(store.fd());
  ASSERT_TRUE(checkout::updateSections(
                  root.fd(), {checkout::SectionUpdate{store.path(), checkout::SectionTag::store_location}})
                  .has_value());
  cli::Ambient amb;
  amb.user_env = "u";
  cli::Arena arena;
  auto name = compose::mintControlArtifact(
      root.fd(), amb, compose::composeTagCards(arena, H64, {"closed", std::nullopt, TSign::add, true}));
  ASSERT_TRUE(name.has_value());
  // Looked up in the other directory, which proves that the recorded location was followed.
  EXPECT_TRUE(stored(store.fd(), *name));
  // No second store may appear in the checkout itself.
  EXPECT_FALSE(root.exists(".yot"));
}

TEST_F(Mint, NoStoreIsStorage) {
  cli::Ambient amb;
  cli::Arena arena;
  auto r = compose::mintControlArtifact(root.fd(), amb,
                                     compose::composeTagCards(arena, H64, {"x", std::nullopt, TSign::add, false}));
  // The root has no store and names none elsewhere, so minting fails.
  EXPECT_EQ(r, std::unexpected(logstore::Error::Storage));
  // The failed mint must not create a store as a side effect.
  EXPECT_FALSE(root.exists(".yot"));
}

}  // namespace
}  // namespace yot
