// The columnar history image: a differential test of the image-backed model
// against the derived one over generated histories, the image's own edge
// cases, and validation of damaged images.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "base/digest.hpp"
#include "base/bytes.hpp"
#include "model/repoimage.hpp"
#include "model/repostate.hpp"

namespace yot::repoimage {
namespace {

using repostate::MemStore;
using repostate::Pick;
using repostate::Record;
using repostate::RepoState;
using repostate::Rid;
using repostate::TagOp;
using repostate::TagType;

// A store that counts every question put to it; the image-backed model must
// never ask one.
class CountingStore final : public repostate::ArtifactStore {
 public:
  // Each override below bumps this before handing back an empty answer. Reading it at the end of a
  // test therefore reveals a question that slipped through to the store, even when the made-up
  // answer happened to do no harm.
  int calls = 0;
  // The comma operator counts the call first and then yields the value after it, so the body stays
  // a single return statement.
  Rid intern(std::string_view) override { return ++calls, 0; }
  Rid put(std::string_view, std::string_view) override { return ++calls, 0; }
  std::optional<std::string_view> content(Rid) override { return ++calls, std::nullopt; }
  std::string_view hashOf(Rid) override { return ++calls, ""; }
  std::optional<Rid> lookup(std::string_view) override { return ++calls, std::nullopt; }
  uint64_t count() override { return ++calls, 0; }
  std::optional<repostate::WireFrame> wire(Rid) override { return ++calls, std::nullopt; }
  void retain(Rid, const repostate::WireIngest&) override { ++calls; }
  bool held(Rid) override { return ++calls, false; }
};

// The bytes are copied into a shared string that is handed to the loader together with the view of
// it, so callers may pass a temporary. A refused image comes back as a null pointer, which the
// tests take as "damage detected".
std::shared_ptr<const Image> loadImage(const std::string& bytes) {
  auto owner = std::make_shared<const std::string>(bytes);
  auto img = Image::load(owner, *owner);
  return img ? *img : nullptr;
}

// A failed serialization marks the test failed but still returns, since the fatal ASSERT macros
// cannot be used in a function with a return value. `main` is the branch name recorded for
// check-ins that have no branch value.
std::string imageOf(const RepoState& rs, std::string_view main = "trunk") {
  std::string out;
  EXPECT_TRUE(serialize(rs, main, out));
  return out;
}

// A random history: check-ins folded in a partly shuffled order, some
// parents never folded (phantoms), control artifacts tagging anything, hashes sharing
// prefixes and times sharing minutes.
struct Generated {
  // Declared before `rs`, which is built with this store: members are initialized in the order
  // they are declared.
  MemStore store;
  RepoState rs{store};
  std::vector<std::string> hashes;  // of every named artifact
  // A name goes in before the kind of tag is drawn, so some names here may have no branch or
  // symbol behind them. Those serve as queries that should find nothing in both models.
  std::set<std::string> names;      // branch and symbol names used

  // The whole history follows from the seed through a single generator. Adding, removing or
  // reordering a draw changes what later draws give, so a seed noted from a failure means the same
  // history only while this sequence stays as it is.
  explicit Generated(uint32_t seed) {
    std::mt19937 rng(seed);
    // Gives 0 to n - 1 and needs n above 0, because it takes a remainder. That is why the calls
    // with `pick(i)` below are guarded by `i > 0`.
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    auto hash = [&] {
      std::string h;
      // Four letters out of two make only 16 prefixes. With more than 16 hashes at least two must
      // share one, so short prefix queries such as "abab" meet ambiguous matches as well as unique
      // and missing ones.
      for (int i = 0; i < 4; ++i) h.push_back("ab"[rng() % 2]);  // shared prefixes
      while (h.size() < 40) h.push_back(digest::hexDigit(rng() % 16));
      return h;
    };
    static const char* kBranches[] = {"trunk", "feature", "fix", "rel"};
    static const char* kUsers[] = {"", "alice", "bob"};
    // Gives 4 to 31 records, and so 7 to 34 hashes on the next line. The last three hashes get no
    // record of their own and exist only where a parent, tag target or pick names them.
    const size_t n = 4 + pick(28);
    for (size_t i = 0; i < n + 3; ++i) hashes.push_back(hash());

    // Holds its text by value, because the folding loop further down makes string views into it
    // that have to stay valid while the record is being folded.
    struct Rec {
      std::string hash;
      uint64_t mtime;
      std::vector<std::string> parents;
      // Name, value, type and target. A missing value and an empty one are kept apart, as the
      // image must keep them apart too.
      std::vector<std::tuple<std::string, std::optional<std::string>, TagType, std::optional<std::string>>> tags;
      std::string comment, user;
      std::vector<std::pair<std::string, artifact::QSign>> picks;
      bool control;
    };
    std::vector<Rec> recs;
    // Adds up to three tags. Control artifacts pass true and get a target on each tag, while a
    // check-in's tag names a target one time in five and otherwise goes without.
    auto randomTags = [&](Rec& r, bool with_targets) {
      const size_t k = pick(4);
      for (size_t t = 0; t < k; ++t) {
        const std::string b = kBranches[pick(4)];
        std::optional<std::string> target;
        if (with_targets || pick(5) == 0) target = hashes[pick(hashes.size())];
        names.insert(b);
        // Case 1 raises a symbol without a value and case 5 with an empty one, and cases 2 and 7
        // cancel what others may have set. Names, values and cancellations thus collide often
        // within one small history.
        switch (pick(8)) {
          case 0: r.tags.emplace_back("branch", b, TagType::propagate, target); break;
          case 1: r.tags.emplace_back("sym-" + b, std::nullopt, TagType::propagate, target); break;
          case 2: r.tags.emplace_back("sym-" + b, std::nullopt, TagType::cancel, target); break;
          case 3: r.tags.emplace_back("closed", std::nullopt, TagType::singleton, target); break;
          case 4: r.tags.emplace_back("comment", "amended", TagType::singleton, target); break;
          case 5: r.tags.emplace_back("sym-" + b, "", TagType::singleton, target); break;
          case 6: r.tags.emplace_back("branch", b, TagType::singleton, target); break;
          default: r.tags.emplace_back("closed", std::nullopt, TagType::cancel, target); break;
        }
      }
    };
    for (size_t i = 0; i < n; ++i) {
      Rec r;
      // Record 0 is never a control artifact, so the history has at least one check-in. The `i >
      // 0` test comes first and also skips the draw.
      r.control = i > 0 && pick(6) == 0;
      r.hash = hashes[i];
      // Twelve possible times, 0 to 660000 ms in steps of one minute. Ties are common, and a child
      // may be older than its parent, so tie-breaking and date queries get exercised.
      r.mtime = uint64_t(pick(12)) * 60000;
      if (!r.control) {
        // Parents are drawn from lower indices only, which rules out cycles. The one drawn may be
        // a control artifact and need not be a check-in.
        if (i > 0) r.parents.push_back(hashes[pick(i)]);
        // A merge parent: an earlier artifact or one never folded (a phantom);
        // histories stay acyclic, as content-addressed ones are.
        if (pick(4) == 0) r.parents.push_back(i > 0 && pick(3) ? hashes[pick(i)] : hashes[n + pick(3)]);
        // Names the first parent a second time, so that both models have to treat a repeated
        // parent alike.
        if (pick(10) == 0 && !r.parents.empty()) r.parents.push_back(r.parents[0]);
        r.comment = pick(3) ? "comment " + std::to_string(i) : "";
        r.user = kUsers[pick(3)];
        // Unlike a parent, a pick may point at a later record, at this one or at a hash with no
        // record, since picks are drawn from the whole list.
        if (pick(5) == 0) r.picks.emplace_back(hashes[pick(hashes.size())], artifact::QSign(pick(2)));
      }
      randomTags(r, r.control);
      recs.push_back(std::move(r));
    }
    // Mostly in order, with some records swapped so that parents come late.
    for (size_t i = 0; i + 1 < recs.size(); ++i) {
      // A record swapped forward is looked at again in the next round and may be swapped once
      // more. It can therefore drift several places later, while the records it passes move only
      // one place earlier.
      if (pick(5) == 0) std::swap(recs[i], recs[i + 1]);
    }
    // The repeat is folded last, after the rest of the history is known. Passing push_back an
    // element of the same vector is allowed, as the copy is made even when the storage grows.
    if (pick(4) == 0) recs.push_back(recs[pick(recs.size())]);  // a record folded twice
    for (const Rec& r : recs) {
      std::vector<TagOp> ops;
      for (const auto& [name, value, type, target] : r.tags) {
        TagOp op;
        op.name = name;
        // Value and target are assigned only when present, which leaves the op's own "not set"
        // state in place for the others.
        if (value) op.value = *value;
        op.type = type;
        if (target) op.target = *target;
        ops.push_back(op);
      }
      // Control artifacts bring only a hash, a time and tags, and go in by their own entry point,
      // so they are not folded as check-ins.
      if (r.control) {
        rs.ingestControlTags(r.hash, r.mtime, ops);
        continue;
      }
      // Views into `r.parents`, valid for the crosslink call because `r` refers to a record that
      // stays in `recs`.
      std::vector<std::string_view> parents(r.parents.begin(), r.parents.end());
      std::vector<Pick> picks;
      for (const auto& [t, s] : r.picks) picks.push_back(Pick{t, s});
      rs.crosslink(Record{r.hash, r.mtime, parents, ops, r.comment, r.user, picks});
    }
  }
};

// Works for iterators whose `next()` gives an optional and ends with an empty one. The element
// type is taken from an expression that is never evaluated, so no element is lost in finding it.
template <typename It>
auto drain(It it) {
  std::vector<std::remove_cvref_t<decltype(*it.next())>> out;
  while (auto v = it.next()) out.push_back(*v);
  return out;
}

// Keeps the order in which the iterator yields the edges, so comparing two results checks the
// order of parents and children as well as their rids and primary flags.
std::vector<std::pair<Rid, bool>> edges(RepoState::EdgeIterator it) {
  std::vector<std::pair<Rid, bool>> out;
  while (auto e = it.next()) out.emplace_back(e->rid, e->is_primary);
  return out;
}

// Turns a result into text so that values and errors compare with a single EXPECT_EQ and read well
// when they differ. An error other than NotFound is shown as Ambiguous.
template <typename T>
std::string show(const repostate::Result<T>& r) {
  if (!r) return r.error() == repostate::Error::NotFound ? "NotFound" : "Ambiguous";
  // A plain rid prints as a number. The other branch handles an optional rid inside the result,
  // where "none" means success without a match, which is distinct from an error.
  if constexpr (std::is_same_v<T, Rid>) {
    return std::to_string(*r);
  } else {
    return *r ? std::to_string(**r) : "none";
  }
}

// Every query of the history model and of name resolution, asked of both.
void expectSameAnswers(const RepoState& d, const RepoState& m, const Generated& g) {
  const uint64_t n = d.ridCount();
  // The loops below take their range from this count. A fatal failure leaves only this function,
  // and the caller carries on with its remaining checks.
  ASSERT_EQ(m.ridCount(), n);
  // "bran" is a proper prefix of "branch" and "nope" is not a tag in these histories, so a lookup
  // that compared only the first bytes would be caught.
  std::vector<std::string> tag_names = {"branch", "closed", "comment", "user", "date", "bran", "nope"};
  for (const auto& b : g.names) tag_names.push_back("sym-" + b);

  // Starts at 0 and runs to n + 1, both outside the valid rids 1 to n, so the models must also
  // agree on what an unknown rid answers.
  for (Rid rid = 0; rid <= n + 1; ++rid) {
    SCOPED_TRACE("rid " + std::to_string(rid));
    EXPECT_EQ(d.hasEvent(rid), m.hasEvent(rid));
    EXPECT_EQ(d.mtimeOf(rid), m.mtimeOf(rid));
    EXPECT_EQ(d.commentOf(rid), m.commentOf(rid));
    EXPECT_EQ(d.userOf(rid), m.userOf(rid));
    auto pd = d.picksOf(rid), pm = m.picksOf(rid);
    ASSERT_EQ(pd.size(), pm.size());
    for (size_t i = 0; i < pd.size(); ++i) {
      EXPECT_EQ(pd[i].target, pm[i].target);
      EXPECT_EQ(pd[i].sign, pm[i].sign);
    }
    EXPECT_EQ(edges(d.edgesOf(RepoState::EdgeDir::parents, rid)), edges(m.edgesOf(RepoState::EdgeDir::parents, rid)));
    EXPECT_EQ(edges(d.edgesOf(RepoState::EdgeDir::children, rid)),
              edges(m.edgesOf(RepoState::EdgeDir::children, rid)));
    EXPECT_EQ(d.parentCount(rid), m.parentCount(rid));
    EXPECT_EQ(d.primaryParentOf(rid), m.primaryParentOf(rid));
    for (const auto& t : tag_names) EXPECT_EQ(d.activeTagValue(rid, t), m.activeTagValue(rid, t)) << t;
    EXPECT_EQ(d.branchOf(rid, "other"), m.branchOf(rid, "other"));
    EXPECT_EQ(d.branchValueOf(rid), m.branchValueOf(rid));
    EXPECT_EQ(d.hasActiveClosed(rid), m.hasActiveClosed(rid));
    for (auto f : {DisplayOverride::comment, DisplayOverride::user, DisplayOverride::date}) {
      EXPECT_EQ(d.displayOverride(rid, f), m.displayOverride(rid, f));
    }
    auto td = d.tagsOf(rid), tm = m.tagsOf(rid);
    ASSERT_EQ(td.size(), tm.size());
    for (size_t i = 0; i < td.size(); ++i) {
      EXPECT_EQ(td[i].name, tm[i].name);
      EXPECT_EQ(td[i].value, tm[i].value);
      EXPECT_EQ(td[i].tagtype, tm[i].tagtype);
    }
    EXPECT_EQ(d.isLeaf(rid), m.isLeaf(rid));
    EXPECT_EQ(d.isOpenLeaf(rid), m.isOpenLeaf(rid));
    // These queries are asked only for rids that exist, unlike the ones above, which are also put
    // to 0 and n + 1.
    if (rid >= 1 && rid <= n) {
      EXPECT_EQ(d.hashOf(rid), m.hashOf(rid));
      for (auto v : {RepoState::WalkVariant::earliest_on_branch, RepoState::WalkVariant::first_off_branch}) {
        EXPECT_EQ(d.branchWalk(rid, v), m.branchWalk(rid, v));
      }
      // Ancestors are compared as sets, so the two models may visit them in different orders.
      std::unordered_set<Rid> ad, am;
      d.collectAncestors(rid, ad);
      m.collectAncestors(rid, am);
      EXPECT_EQ(ad, am);
    }
  }

  // The declaration in the loop condition ends the loop at the first empty optional. Rids and
  // times are kept in the order yielded, so that order is compared too.
  auto ev = [](const RepoState& rs) {
    std::vector<std::pair<Rid, uint64_t>> out;
    for (auto it = rs.eventsIter(); auto e = it.next();) out.emplace_back(e->rid, e->mtime);
    return out;
  };
  EXPECT_EQ(ev(d), ev(m));
  EXPECT_EQ(d.tagNames(), m.tagNames());
  for (auto t : {TagType::cancel, TagType::singleton, TagType::propagate}) {
    EXPECT_EQ(d.tagNamesOfType(t), m.tagNamesOfType(t));
  }
  auto syms = [](const RepoState& rs) {
    // A set, so the order in which the two models list their symbols does not matter here, unlike
    // that of events, branches and leaves.
    std::set<std::pair<std::string, Rid>> out;
    for (const auto& s : rs.resolvedSymbols()) out.emplace(s.name, s.rid);
    return out;
  };
  EXPECT_EQ(syms(d), syms(m));
  auto bd = d.branches(), bm = m.branches();
  ASSERT_EQ(bd.size(), bm.size());
  for (size_t i = 0; i < bd.size(); ++i) {
    EXPECT_EQ(bd[i].name, bm[i].name);
    EXPECT_EQ(bd[i].tip, bm[i].tip);
    EXPECT_EQ(bd[i].mtime, bm[i].mtime);
    EXPECT_EQ(bd[i].count, bm[i].count);
    EXPECT_EQ(bd[i].closed, bm[i].closed);
  }
  EXPECT_EQ(drain(d.leaves()), drain(m.leaves()));
  for (const auto& b : g.names) EXPECT_EQ(d.openLeavesOf(b), m.openLeavesOf(b)) << b;
  EXPECT_EQ(d.checkinsByMtime(), m.checkinsByMtime());

  std::vector<Rid> checkins;
  for (auto it = d.eventsIter(); auto e = it.next();) checkins.push_back(e->rid);
  // Both pickers are offered the same check-ins in the same order. As times often tie, agreeing on
  // the winner also means breaking ties alike.
  RepoState::MtimeMaxPick sd(d), sm(m);
  for (Rid a : checkins) {
    sd.offer(a, *d.mtimeOf(a));
    sm.offer(a, *m.mtimeOf(a));
    // Goes through ordered pairs, including a check-in with itself, so an answer that depends on
    // the order of its arguments is compared both ways.
    for (Rid b : checkins) {
      EXPECT_EQ(d.mergeBaseOf(a, b), m.mergeBaseOf(a, b));
      EXPECT_EQ(d.isAncestorOf(a, b), m.isAncestorOf(a, b));
      EXPECT_EQ(d.bisectLess(a, b), m.bisectLess(a, b));
    }
  }
  EXPECT_EQ(sd.winner(), sm.winner());

  // Mixes well-formed names with malformed ones such as "rid:x" and "tag:", prefixes in both
  // cases, and dates on both sides of the epoch. Errors have to match as well as hits.
  std::vector<std::string> queries = {"tip", "tip.", "rid:1", "rid:2", "rid:x", "rid:", "tag:", "sym-", "current",
                                      "aaaa", "abab", "ABAB", "bbbb", "baba", "aab",
                                      "1970-01-01", "1970-01-01 00:05", "1970-01-01T00:03Z", "date:1970-01-01 00:04",
                                      "utc:1970-01-01 00:04", "local:1970-01-01 00:04", "1969-12-31"};
  for (Rid rid = 1; rid <= n; ++rid) {
    queries.push_back("rid:" + std::to_string(rid));
    // Six characters are the four shared letters and two more hex digits, which usually single out
    // one hash where four would not.
    queries.push_back(std::string(d.hashOf(rid).substr(0, 6)));
    queries.push_back(std::string(d.hashOf(rid)));
  }
  for (const auto& b : g.names) {
    for (const std::string& q : {b, b + "^", b + ".:", "sym-" + b, "tag:" + b, "root:" + b, "start:" + b,
                                 "merge-in:" + b, b + ":1970-01-01 00:06", b + ":1970-01-01"}) {
      queries.push_back(q);
    }
    EXPECT_EQ(show(d.resolveName(b)), show(m.resolveName(b)));
    // The bounds lie at the earliest time, at minute 3 exactly, between minutes 6 and 7 (360000
    // and 420000), and at the largest value, beyond the latest check-in.
    for (uint64_t bound : {0ull, 180000ull, 400000ull, ~0ull}) {
      EXPECT_EQ(show(d.dateResolveScoped(b, bound)), show(m.dateResolveScoped(b, bound)));
    }
  }
  // Each query also goes to the prefix matcher, so text that is no hash prefix at all, such as a
  // date, is tried there too.
  for (const auto& q : queries) {
    EXPECT_EQ(show(d.resolve(q)), show(m.resolve(q))) << q;
    EXPECT_EQ(show(d.hashPrefixMatch(q)), show(m.hashPrefixMatch(q))) << q;
  }
  // Half-minute steps put bounds on the generated times and between them. The last one, 750000,
  // lies past the latest possible time of 660000.
  for (uint64_t bound = 0; bound < 13 * 60000; bound += 30000) EXPECT_EQ(d.dateResolve(bound), m.dateResolve(bound));
}

TEST(RepoImageDifferential, ImageBackedModelAnswersLikeTheDerivedOne) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generated g(seed);
    const std::string bytes = imageOf(g.rs);
    auto img = loadImage(bytes);
    ASSERT_TRUE(img);
    // Stands in for the store behind the image-backed model and is declared first so that it
    // outlives the model.
    CountingStore trap;
    RepoState m(trap, "trunk");
    m.adoptImage(trap, img);
    EXPECT_EQ(m.backing(), RepoState::Backing::image);
    expectSameAnswers(g.rs, m, g);
    // The image-backed model's newest check-in is the one with the highest rid.
    std::optional<Rid> highest;
    // Keeps the last rid yielded, which is the highest as long as events come in rising rid order.
    // Newest here goes by rid, not by time.
    for (auto it = g.rs.eventsIter(); auto e = it.next();) highest = e->rid;
    EXPECT_EQ(m.newestCheckin(), highest);
    // Every name finds its rid by the name order; a name just beside one
    // finds nothing.
    for (Rid rid = 1; rid <= g.rs.ridCount(); ++rid) {
      const std::string h(g.rs.hashOf(rid));
      EXPECT_EQ(img->lookup(h), rid);
      EXPECT_EQ(img->lookup(h + "0"), std::nullopt);
      // A shortened name is compared with the store's own answer instead of a fixed "not found",
      // so the store decides what the image should say.
      EXPECT_EQ(img->lookup(h.substr(0, h.size() - 1)), g.rs.store().lookup(h.substr(0, h.size() - 1)));
    }
    // Checked before the second serialization and again after it, so a failure shows whether the
    // queries or the writing went to the store.
    EXPECT_EQ(trap.calls, 0);
    // A second image from the image-backed model is byte for byte the first.
    std::string again;
    // Here the writer reads from the image-backed model, so an identical result shows that the
    // image keeps what is needed to write it again.
    ASSERT_TRUE(serialize(m, "trunk", again));
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(trap.calls, 0);
  }
}

// ---- edge cases ------------------------------------------------------------------

using bytes::get32;
// Overwrites four bytes in place without a bounds check, so `at + 4` must not exceed the string's
// size.
void set32(std::string& s, size_t at, uint32_t v) { bytes::store32(s.data() + at, v); }
// The header holds a pair of 32-bit words for each column from byte 16 on, offset first and length
// second. Column 2, for example, has its offset at byte 32 and its length at byte 36.
size_t extentOff(const std::string& img, Col c) { return get32(img, 16 + 8 * size_t(c)); }
size_t extentLen(const std::string& img, Col c) { return get32(img, 20 + 8 * size_t(c)); }

// Two check-ins and one phantom: `a` is the root, `b` has `a` as its first parent and the phantom
// `c` as its second, and `b` also backs out `c`. The damage cases patch this history's image and
// rely on its columns having entries to patch.
struct Small {
  MemStore store;
  RepoState rs{store};
  Small() {
    const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
    // The fields are name, target, value and type. The first nullopt means the tag names no other
    // artifact, and the second that it has no value, while "xempty" has an empty one.
    std::vector<TagOp> root_tags = {{"branch", std::nullopt, "trunk", TagType::propagate},
                                    {"sym-release", std::nullopt, std::nullopt, TagType::singleton},
                                    {"sym-trunk", std::nullopt, std::nullopt, TagType::propagate},
                                    {"xempty", std::nullopt, "", TagType::singleton}};
    std::vector<Pick> picks = {{c, artifact::QSign::backout}};
    rs.crosslink(Record{a, 60000, {}, root_tags, "first", "", {}});
    std::vector<std::string_view> pa = {a, c};  // c stays a phantom
    rs.crosslink(Record{b, 120000, pa, {}, "second", "bob", picks});
  }
};

TEST(RepoImage, EmptyHistoryHasSingleZeroOffsetsAndNoLeaves) {
  MemStore store;
  RepoState rs(store);
  const std::string bytes = imageOf(rs);
  EXPECT_EQ(get32(bytes, 0), 0u);
  for (Col c : {Col::hash_off, Col::parent_off, Col::child_off, Col::comment_off, Col::rid_tag_off, Col::pick_off}) {
    // An offset column has one entry more than the items it delimits, since item i runs from entry
    // i to entry i + 1. With no items that leaves a single four-byte zero.
    EXPECT_EQ(extentLen(bytes, c), 4u);
    EXPECT_EQ(get32(bytes, extentOff(bytes, c)), 0u);
  }
  // Columns lie contiguously from the header on, in column order.
  size_t at = kHeaderSize;
  for (size_t k = 0; k < kColumns; ++k) {
    EXPECT_EQ(extentOff(bytes, Col(k)), at);
    at += extentLen(bytes, Col(k));
  }
  // The last column ends exactly at the end of the image, so nothing trails behind the columns.
  EXPECT_EQ(at, bytes.size());
  auto img = loadImage(bytes);
  ASSERT_TRUE(img);
  EXPECT_TRUE(img->leaf_rids.empty());
  RepoState m(trapStore(), "trunk");
  m.adoptImage(trapStore(), img);
  EXPECT_EQ(m.ridCount(), 0u);
  // With no check-ins "tip" gives an error, not a rid of 0.
  EXPECT_FALSE(m.resolve("tip"));
  EXPECT_TRUE(m.checkinsByMtime().empty());
}

TEST(RepoImage, ColumnsOfASmallHistory) {
  Small s;
  // Written with "main" although the root's tag says "trunk", so the branch checks below show that
  // a tagged value wins over the name given to the writer.
  auto img = loadImage(imageOf(s.rs, "main"));
  ASSERT_TRUE(img);
  // Rids are looked up by hash, so the checks do not depend on the order in which the store
  // numbered the three artifacts.
  const Rid a = *s.store.lookup(std::string(40, 'a')), b = *s.store.lookup(std::string(40, 'b')),
            c = *s.store.lookup(std::string(40, 'c'));
  // A check-in without a branch tag records the main branch's name; a
  // phantom records no branch and no user.
  EXPECT_EQ(img->branchOf(a), "trunk");
  EXPECT_EQ(img->branchOf(b), "trunk");  // inherited
  EXPECT_EQ(img->branchOf(c), std::nullopt);
  EXPECT_EQ(img->userOf(c), std::nullopt);
  // An empty user on a check-in is a recorded value and differs from the phantom's missing one
  // just above.
  EXPECT_EQ(img->userOf(a), "");
  EXPECT_EQ(img->userOf(b), "bob");
  // A tag without a value differs from one with an empty value.
  EXPECT_EQ(img->activeTagValue(a, "sym-release")->value, std::nullopt);
  EXPECT_EQ(img->activeTagValue(a, "xempty")->value, "");
  EXPECT_EQ(img->activeTagValue(a, "sym-releas"), std::nullopt);
  // Rid 0 and rid 99 lie outside the three rids of this history and must read as having no tag.
  EXPECT_EQ(img->activeTagValue(0, "xempty"), std::nullopt);
  EXPECT_EQ(img->activeTagValue(99, "xempty"), std::nullopt);
  // Symbols are found by their exact bytes only.
  EXPECT_EQ(img->resolveName("release"), a);
  EXPECT_EQ(img->resolveName("releas"), std::nullopt);
  // Symbols are stored without their "sym-" prefix, so the full tag name is not found.
  EXPECT_EQ(img->resolveName("sym-release"), std::nullopt);
  // A phantom has a name and a rid like the others, although it has no event.
  EXPECT_EQ(img->lookup(std::string(40, 'c')), c);
  EXPECT_EQ(img->lookup("cc"), std::nullopt);
  EXPECT_EQ(img->pickCount(b), 1u);
  EXPECT_EQ(img->picksOf(b)[0].sign, artifact::QSign::backout);
  EXPECT_FALSE(img->hasEvent(c));
  EXPECT_TRUE(img->isOpenLeaf(b));
  EXPECT_FALSE(img->isLeaf(a));
  // A main branch other than the model's is what a check-in without a branch
  // value records.
  MemStore store;
  RepoState bare(store);
  bare.crosslink(Record{std::string(40, 'd'), 1, {}, {}, "", "", {}});
  auto img2 = loadImage(imageOf(bare, "main"));
  ASSERT_TRUE(img2);
  // The only artifact in a fresh store has rid 1.
  EXPECT_EQ(img2->branchOf(1), "main");
}

// Damaged images: each case patches a valid image and must be refused.
TEST(RepoImage, ValidationRefusesDamage) {
  Small s;
  const std::string good = imageOf(s.rs);
  // Without this check the refusals below would prove nothing, as an image that never loaded would
  // pass them too.
  ASSERT_TRUE(loadImage(good));
  struct Case {
    const char* what;
    std::function<void(std::string&)> patch;
  };
  // Patches at 16 + 8c or 20 + 8c change a column's offset or length in the header, while those
  // that start from `extentOff` change the column's contents and leave the layout alone.
  const std::vector<Case> cases = {
      {"short header", [](std::string& b) { b.resize(kHeaderSize - 1); }},
      {"extent inside the header", [](std::string& b) { set32(b, 16 + 8 * size_t(Col::flags), kHeaderSize - 1); }},
      {"extent past the end", [](std::string& b) { set32(b, 20 + 8 * size_t(Col::pick_target_pool), uint32_t(b.size())); }},
      {"rid count off by one", [](std::string& b) { set32(b, 0, get32(b, 0) + 1); }},
      {"rid count at the limit", [](std::string& b) { set32(b, 0, 0xFFFFFFFFu); }},
      {"leaf count wrong", [](std::string& b) { set32(b, 4, get32(b, 4) + 1); }},
      {"leaf rid 0", [](std::string& b) { set32(b, extentOff(b, Col::leaf_rids), 0); }},
      {"leaf rid past the rids", [](std::string& b) { set32(b, extentOff(b, Col::leaf_rids), get32(b, 0) + 1); }},
      // The counts agree with the columns' lengths but not with the flags:
      // a rid flagged a leaf that the leaf list leaves out.
      {"a leaf flag the leaf list lacks", [](std::string& b) { b[extentOff(b, Col::flags)] |= kFlagLeaf; }},
      {"pick sign 2", [](std::string& b) { b[extentOff(b, Col::pick_sign)] = 2; }},
      {"parent rid 0", [](std::string& b) { set32(b, extentOff(b, Col::parent_rid), 0); }},
      {"child rid past the rids", [](std::string& b) { set32(b, extentOff(b, Col::child_rid), 99); }},
      {"tag provenance index", [](std::string& b) { set32(b, extentOff(b, Col::rid_tag_prov), 50); }},
      {"tag name index", [](std::string& b) { set32(b, extentOff(b, Col::prov_name), 50); }},
      {"tag type 3", [](std::string& b) { b[extentOff(b, Col::prov_flags)] |= 3; }},
      {"tag source past the rids", [](std::string& b) { set32(b, extentOff(b, Col::prov_src), 99); }},
      {"branch id", [](std::string& b) { set32(b, extentOff(b, Col::branch_id), 7); }},
      {"user id", [](std::string& b) { set32(b, extentOff(b, Col::user_id), 7); }},
      {"sym rid", [](std::string& b) { set32(b, extentOff(b, Col::sym_rid), 0); }},
      {"offsets not from 0", [](std::string& b) { set32(b, extentOff(b, Col::hash_off), 1); }},
      {"offsets decreasing", [](std::string& b) { set32(b, extentOff(b, Col::hash_off) + 4, 0xFFFF); }},
      {"offsets end short", [](std::string& b) { set32(b, 20 + 8 * size_t(Col::hash_pool), uint32_t(extentLen(b, Col::hash_pool) - 1)); }},
      {"edge count mismatch", [](std::string& b) { set32(b, 20 + 8 * size_t(Col::parent_primary), 0); }},
      {"tag name offsets empty", [](std::string& b) { set32(b, 20 + 8 * size_t(Col::tag_name_off), 0); }},
      {"mtime column short", [](std::string& b) { set32(b, 20 + 8 * size_t(Col::mtime), 8); }},
      {"name order unsorted", [](std::string& b) {
         // Exchanges the first two rids of the order and leaves the names and the position column
         // untouched.
         const size_t at = extentOff(b, Col::hash_order);
         const uint32_t first = get32(b, at);
         set32(b, at, get32(b, at + 4));
         set32(b, at + 4, first);
       }},
      {"names out of order in the pool", [](std::string& b) {
         // The first two names have the same length: swapping them keeps
         // every offset and breaks only the order.
         const size_t at = extentOff(b, Col::hash_pool), len = get32(b, extentOff(b, Col::hash_off) + 4);
         // With names of 40 bytes this exchanges bytes 0 to 39 of the pool with bytes 40 to 79.
         std::swap_ranges(b.begin() + at, b.begin() + at + len, b.begin() + at + len);
       }},
      {"name position of another name", [](std::string& b) { set32(b, extentOff(b, Col::hash_pos), get32(b, extentOff(b, Col::hash_pos) + 4)); }},
      {"name position past the names", [](std::string& b) { set32(b, extentOff(b, Col::hash_pos), 99); }},
      {"name order repeats a rid", [](std::string& b) { set32(b, extentOff(b, Col::hash_order) + 4, get32(b, extentOff(b, Col::hash_order))); }},
      {"name order rid 0", [](std::string& b) { set32(b, extentOff(b, Col::hash_order), 0); }},
      {"name order short", [](std::string& b) { set32(b, 20 + 8 * size_t(Col::hash_order), 4); }},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so its refusal is due to its own patch alone.
    std::string bad = good;
    c.patch(bad);
    EXPECT_FALSE(loadImage(bad)) << c.what;
  }
}

// Every truncation and every bit flip of a small image either fails
// validation or gives a model whose queries stay inside the bytes (the
// sanitizer build would stop on any read outside them).
TEST(RepoImage, DamagedBytesNeverReadOutOfBounds) {
  Small s;
  const std::string good = imageOf(s.rs);
  // Returns whether the image loaded. The answers are thrown away, because a damaged image may
  // give wrong ones, and only where the queries read matters.
  auto exercise = [](const std::string& bytes) {
    auto img = loadImage(bytes);
    if (!img) return false;
    RepoState m(trapStore(), "trunk");
    m.adoptImage(trapStore(), img);
    for (Rid rid = 0; rid <= m.ridCount() + 1; ++rid) {
      (void)m.tagsOf(rid);
      (void)m.picksOf(rid);
      (void)m.commentOf(rid);
      (void)m.userOf(rid);
      (void)m.branchValueOf(rid);
      (void)edges(m.edgesOf(RepoState::EdgeDir::children, rid));
      // The same range as in the differential test: these two are not asked about rids 0 and count
      // + 1.
      if (rid >= 1 && rid <= m.ridCount()) {
        (void)m.hashOf(rid);
        (void)m.branchWalk(rid, RepoState::WalkVariant::first_off_branch);
      }
    }
    (void)m.checkinsByMtime();
    (void)m.branches();
    (void)m.resolve("tip");
    (void)m.resolve("release");
    (void)m.resolve("trunk:1970-01-01");
    (void)m.tagNames();
    return true;
  };
  // Stops before the full length, which would be the valid image. The columns reach the last byte,
  // so even a cut of one byte leaves a column running past the end.
  for (size_t cut = 0; cut < good.size(); ++cut) EXPECT_FALSE(exercise(good.substr(0, cut))) << cut;
  int loaded = 0;
  for (size_t i = 0; i < good.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bad = good;
      // Flips one bit and leaves the other seven alone, so a byte is tried in eight variants, each
      // made from the undamaged image.
      bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
      // Adds 1 for an image that passed validation and 0 for one that was refused. The total shows
      // that the queries really ran on damaged bytes.
      loaded += exercise(bad);
    }
  }
  EXPECT_GT(loaded, 0);  // flips inside pools and times are still valid images
}

}  // namespace
}  // namespace yot::repoimage
