// The history model, derived and image-backed, against the naive oracle on
// random histories: out-of-order arrival (children before their parents,
// tags naming check-ins that arrive later), equal times, merges, phantoms,
// propagating, singleton and cancelled tags from check-ins and control
// artifacts.
#include <gtest/gtest.h>

#include <random>

#include "base/digest.hpp"
#include "model/history_oracle.hpp"
#include "model/repoimage.hpp"
#include "model/repostate.hpp"

namespace yot::repostate {
namespace {

using oracle::Oracle;

struct History {
  std::vector<oracle::Record> records;  // in arrival order
  std::vector<std::string> names;       // branch and symbol names used
};

History randomHistory(uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  History h;
  h.names = {"trunk", "feature", "fix"};
  const size_t n = 3 + pick(20);
  std::vector<std::string> hashes;
  for (size_t i = 0; i < n + 2; ++i) {
    std::string s;
    for (int k = 0; k < 3; ++k) s.push_back("ab"[pick(2)]);
    while (s.size() < 40) s.push_back(digest::hexDigit(unsigned(pick(16))));
    hashes.push_back(s);
  }
  // Few distinct times, so that equal times are common.
  const size_t n_times = 1 + pick(4);
  std::vector<oracle::Record> made;
  for (size_t i = 0; i < n; ++i) {
    oracle::Record r;
    r.hash = hashes[i];
    r.control = i > 1 && pick(7) == 0;
    r.mtime = 1000 * uint64_t(pick(n_times));
    if (!r.control && i > 0) {
      // Parents are made earlier, so the history is acyclic whatever the
      // arrival order; the last two hashes are never folded (phantoms).
      r.parents.push_back(hashes[pick(i)]);
      if (pick(3) == 0) r.parents.push_back(pick(4) ? hashes[pick(i)] : hashes[n + pick(2)]);
    }
    const size_t k = pick(r.control ? 4 : 3);
    for (size_t t = 0; t < k; ++t) {
      oracle::Tag g;
      if (r.control || pick(4) == 0) g.target = hashes[pick(n)];
      const std::string b = h.names[pick(h.names.size())];
      switch (pick(7)) {
        case 0: g = {"branch", g.target, b, TagType::propagate}; break;
        case 1: g = {"sym-" + b, g.target, std::nullopt, TagType::propagate}; break;
        case 2: g = {"sym-" + b, g.target, std::nullopt, TagType::cancel}; break;
        case 3: g = {"sym-" + b, g.target, std::nullopt, TagType::singleton}; break;
        case 4: g = {"closed", g.target, std::nullopt, pick(2) ? TagType::singleton : TagType::cancel}; break;
        case 5: g = {"branch", g.target, b, TagType::cancel}; break;
        default: g = {"branch", g.target, b, TagType::singleton}; break;
      }
      r.tags.push_back(g);
    }
    made.push_back(r);
  }
  switch (pick(3)) {
    case 0: std::shuffle(made.begin(), made.end(), rng); break;  // any order
    case 1: std::reverse(made.begin(), made.end()); break;       // children first
    default:
      for (size_t i = 0; i + 1 < made.size(); ++i) {
        if (pick(3) == 0) std::swap(made[i], made[i + 1]);
      }
  }
  h.records = std::move(made);
  return h;
}

void foldInto(RepoState& rs, const oracle::Record& r) {
  std::vector<TagOp> ops;
  for (const auto& t : r.tags) {
    TagOp op;
    op.name = t.name;
    if (t.target) op.target = *t.target;
    if (t.value) op.value = *t.value;
    op.type = t.type;
    ops.push_back(op);
  }
  if (r.control) {
    rs.ingestControlTags(r.hash, r.mtime, ops);
    return;
  }
  std::vector<std::string_view> parents(r.parents.begin(), r.parents.end());
  rs.crosslink(Record{r.hash, r.mtime, parents, ops, "", "", {}});
}

std::string describe(const History& h) {
  std::string s;
  for (const auto& r : h.records) {
    s += (r.control ? "control " : "checkin ") + r.hash.substr(0, 6) + " t=" + std::to_string(r.mtime);
    for (const auto& p : r.parents) s += " p=" + p.substr(0, 6);
    for (const auto& t : r.tags) {
      s += " [" + std::to_string(int(t.type)) + t.name + " " + (t.target ? t.target->substr(0, 6) : "*") +
           (t.value ? " " + *t.value : "") + "]";
    }
    s += "\n";
  }
  return s;
}

std::optional<std::string> nameOf(const RepoState& rs, std::optional<Rid> rid) {
  if (!rid) return std::nullopt;
  return std::string(rs.hashOf(*rid));
}

// Every answer of `rs` that the oracle can check.
void expectAgrees(const RepoState& rs, const Oracle& o, const History& h) {
  const auto& rids = o.rids();
  ASSERT_EQ(rs.ridCount(), rids.size());
  for (Rid rid = 1; rid <= rids.size(); ++rid) {
    const std::string& x = rids[rid - 1];
    SCOPED_TRACE("rid " + std::to_string(rid) + " " + x.substr(0, 6));
    ASSERT_EQ(rs.hashOf(rid), x);
    EXPECT_EQ(rs.hasEvent(rid), o.isCheckin(x));
    EXPECT_EQ(rs.mtimeOf(rid), o.mtimeOf(x));
    std::vector<std::pair<std::string, bool>> got, want;
    for (auto it = rs.parentsOf(rid); auto e = it.next();) got.emplace_back(rs.hashOf(e->rid), e->is_primary);
    for (const auto& e : o.parentsOf(x)) want.emplace_back(e.hash, e.primary);
    EXPECT_EQ(got, want);
    std::map<std::string, std::pair<std::optional<std::string>, TagType>> tags;
    for (const auto& t : rs.tagsOf(rid)) {
      tags[std::string(t.name)] = {t.value ? std::optional<std::string>(*t.value) : std::nullopt, t.tagtype};
    }
    EXPECT_EQ(tags, o.activeTags(x));
    if (o.isCheckin(x)) {
      EXPECT_EQ(rs.branchValueOf(rid), o.branchOf(x));
    }
    EXPECT_EQ(rs.isLeaf(rid), o.isLeaf(x));
    EXPECT_EQ(rs.isOpenLeaf(rid), o.isLeaf(x) && !o.closed(x));
  }

  std::vector<std::string> timeline;
  for (Rid r : rs.checkinsByMtime()) timeline.emplace_back(rs.hashOf(r));
  EXPECT_EQ(timeline, o.timeline());

  auto tip = rs.resolve("tip");
  EXPECT_EQ(nameOf(rs, tip ? std::optional<Rid>(*tip) : std::nullopt), o.tip());
  for (const auto& name : h.names) {
    auto r = rs.resolveName(name);
    EXPECT_EQ(nameOf(rs, r ? std::optional<Rid>(*r) : std::nullopt), o.resolveName(name)) << name;
    std::set<std::string> open;
    std::optional<uint64_t> last;
    for (Rid leaf : rs.openLeavesOf(name)) {
      open.emplace(rs.hashOf(leaf));
      EXPECT_LE(*rs.mtimeOf(leaf), last.value_or(UINT64_MAX));
      last = rs.mtimeOf(leaf);
    }
    std::set<std::string> want_open;
    for (const auto& c : o.checkins()) {
      if (o.isLeaf(c) && !o.closed(c) && o.activeValue(c, "branch") == name) want_open.insert(c);
    }
    EXPECT_EQ(open, want_open) << name;
  }
  auto got_b = rs.branches();
  auto want_b = o.branches();
  ASSERT_EQ(got_b.size(), want_b.size());
  for (size_t i = 0; i < got_b.size(); ++i) {
    EXPECT_EQ(got_b[i].name, want_b[i].name);
    EXPECT_EQ(rs.hashOf(got_b[i].tip), want_b[i].tip);
    EXPECT_EQ(got_b[i].count, want_b[i].count);
    EXPECT_EQ(got_b[i].closed, want_b[i].closed);
  }

  const auto checkins = o.checkins();
  std::map<std::string, Rid> rid_of;
  for (Rid rid = 1; rid <= rids.size(); ++rid) rid_of[rids[rid - 1]] = rid;
  for (const auto& a : rids) {
    std::unordered_set<Rid> anc;
    rs.collectAncestors(rid_of[a], anc);
    std::set<std::string> got;
    for (Rid r : anc) got.emplace(rs.hashOf(r));
    EXPECT_EQ(got, o.ancestors(a)) << a.substr(0, 6);
  }
  for (const auto& a : checkins) {
    for (const auto& b : checkins) {
      EXPECT_EQ(nameOf(rs, rs.mergeBaseOf(rid_of[a], rid_of[b])), o.mergeBase(a, b))
          << a.substr(0, 6) << " " << b.substr(0, 6);
      EXPECT_EQ(rs.isAncestorOf(rid_of[a], rid_of[b]), o.ancestors(b).contains(a));
    }
  }
}

// The check-ins in the order they were first folded, by name and time.
std::vector<std::pair<std::string, uint64_t>> foldOrder(const RepoState& rs) {
  std::vector<std::pair<std::string, uint64_t>> out;
  for (const auto& e : rs.events()) out.emplace_back(rs.hashOf(e.rid), e.mtime);
  return out;
}

TEST(HistoryOracle, BothBackingsAgreeWithTheOracleOnRandomHistories) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    const History h = randomHistory(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + describe(h));
    Oracle o;
    MemStore store;
    RepoState rs(store);
    for (const auto& r : h.records) {
      o.fold(r);
      foldInto(rs, r);
    }
    expectAgrees(rs, o, h);

    std::string bytes;
    ASSERT_TRUE(repoimage::serialize(rs, "trunk", bytes));
    auto owner = std::make_shared<const std::string>(bytes);
    auto img = repoimage::Image::load(owner, *owner);
    ASSERT_TRUE(img.has_value());
    RepoState m(repoimage::trapStore(), "trunk");
    m.adoptImage(repoimage::trapStore(), *img);
    expectAgrees(m, o, h);
    EXPECT_EQ(foldOrder(m), foldOrder(rs));
    if (::testing::Test::HasFailure()) return;  // one printed history is enough
  }
}

// Records folded onto the image of an earlier state answer like the whole
// history replayed from scratch, and their image is byte for byte the image
// of that replay: at every split of random histories (out-of-order arrival,
// phantoms made check-ins, tags on old check-ins propagating into them).
TEST(HistoryOracle, FoldingOntoAnImageAgreesWithAFreshReplay) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    const History h = randomHistory(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + describe(h));
    Oracle o;
    MemStore full_store;
    RepoState full(full_store);
    for (const auto& r : h.records) {
      o.fold(r);
      foldInto(full, r);
    }
    std::string want;
    ASSERT_TRUE(repoimage::serialize(full, "trunk", want));
    for (size_t k = 0; k <= h.records.size(); ++k) {
      SCOPED_TRACE("split " + std::to_string(k));
      MemStore prefix_store;
      RepoState prefix(prefix_store);
      for (size_t i = 0; i < k; ++i) foldInto(prefix, h.records[i]);
      std::string bytes;
      ASSERT_TRUE(repoimage::serialize(prefix, "trunk", bytes));
      auto owner = std::make_shared<const std::string>(bytes);
      auto img = repoimage::Image::load(owner, *owner);
      ASSERT_TRUE(img.has_value());
      repoimage::ImageNames names(*img);
      RepoState m(names, "trunk");
      m.adoptImage(names, *img);
      for (size_t i = k; i < h.records.size(); ++i) foldInto(m, h.records[i]);
      expectAgrees(m, o, h);
      EXPECT_EQ(m.tagNames(), full.tagNames());
      EXPECT_EQ(m.tagNamesOfType(TagType::propagate), full.tagNamesOfType(TagType::propagate));
      EXPECT_EQ(m.walkKeys(), full.walkKeys());
      EXPECT_EQ(foldOrder(m), foldOrder(full));
      {
        // As the image-backed model of the whole history answers.
        auto whole = std::make_shared<const std::string>(want);
        RepoState w(repoimage::trapStore(), "trunk");
        w.adoptImage(repoimage::trapStore(), *repoimage::Image::load(whole, *whole));
        EXPECT_EQ(m.newestCheckin(), w.newestCheckin());
      }
      for (const char* prefix_text : {"a", "ab", "ba", "bb", "aab"}) {
        EXPECT_EQ(m.hashPrefixMatch(prefix_text), full.hashPrefixMatch(prefix_text)) << prefix_text;
      }
      auto syms = [](const RepoState& s) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& y : s.resolvedSymbols()) out.emplace_back(y.name, s.hashOf(y.rid));
        return out;
      };
      EXPECT_EQ(syms(m), syms(full));
      std::string got;
      ASSERT_TRUE(repoimage::serialize(m, "trunk", got));
      EXPECT_TRUE(got == want);
      if (::testing::Test::HasFailure()) return;  // one printed history is enough
    }
  }
}

// Among equal times descendants come first, also when the child was
// interned before its parent: q and p at 100, c at 200 naming q and p,
// arriving as c, q, p.
TEST(HistoryOracle, EqualTimesListDescendantsFirstWhateverTheArrivalOrder) {
  const std::string q(40, 'a'), p(40, 'b'), c(40, 'c');
  MemStore store;
  RepoState rs(store);
  std::vector<std::string_view> cp = {q, p}, pp = {q};
  rs.crosslink(Record{c, 200, cp, {}, "", "", {}});
  rs.crosslink(Record{q, 100, {}, {}, "", "", {}});
  rs.crosslink(Record{p, 100, pp, {}, "", "", {}});
  auto names = [](const RepoState& s) {
    std::vector<std::string> out;
    for (Rid r : s.checkinsByMtime()) out.emplace_back(s.hashOf(r));
    return out;
  };
  const std::vector<std::string> want = {c, p, q};
  EXPECT_EQ(names(rs), want);
  std::string bytes;
  ASSERT_TRUE(repoimage::serialize(rs, "trunk", bytes));
  auto owner = std::make_shared<const std::string>(bytes);
  RepoState m(repoimage::trapStore(), "trunk");
  m.adoptImage(repoimage::trapStore(), *repoimage::Image::load(owner, *owner));
  EXPECT_EQ(names(m), want);
}

}  // namespace
}  // namespace yot::repostate

namespace yot::repostate {
namespace {

// The merge base as the rule states it: every common check-in ancestor by
// whole ancestor sets, the newest, ties to the one no other tied one
// descends from, then the smallest hash.
std::optional<Rid> wholeSetMergeBase(const RepoState& rs, Rid a, Rid b) {
  std::unordered_set<Rid> sa, sb;
  rs.collectAncestors(a, sa);
  rs.collectAncestors(b, sb);
  std::vector<Rid> tied;
  uint64_t best = 0;
  for (Rid r : sa) {
    if (!sb.contains(r) || !rs.hasEvent(r)) continue;
    const uint64_t m = *rs.mtimeOf(r);
    if (tied.empty() || m > best) best = m, tied.assign(1, r);
    else if (m == best) tied.push_back(r);
  }
  std::optional<Rid> win;
  for (Rid c : tied) {
    bool below = false;
    for (Rid o : tied) below |= o != c && rs.isAncestorOf(c, o);
    if (!below && (!win || rs.hashOf(c) < rs.hashOf(*win))) win = c;
  }
  return win;
}

// Longer histories than the oracle can take: clocks that go backwards along
// edges, runs of equal times, merges across distant check-ins, folded out
// of order; the walk bounded by keys agrees with whole ancestor sets.
TEST(HistoryOracle, BoundedMergeBaseAgreesWithWholeAncestorSets) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const size_t n = 300;
    std::vector<std::string> hashes;
    for (size_t i = 0; i < n; ++i) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%08x%032x", unsigned(rng()), unsigned(i));
      hashes.emplace_back(buf);
    }
    std::vector<std::pair<size_t, std::vector<std::string_view>>> recs;
    std::vector<uint64_t> times(n);
    for (size_t i = 0; i < n; ++i) {
      // Mostly rising, sometimes a step back, often equal.
      times[i] = i == 0 ? 1000 : times[i - 1] + (rng() % 4 == 0 ? 0 : 10) - (rng() % 9 == 0 ? 60 : 0);
      std::vector<std::string_view> ps;
      if (i > 0) ps.push_back(hashes[i - 1 - rng() % std::min<size_t>(i, 3)]);
      if (i > 1 && rng() % 5 == 0) ps.push_back(hashes[rng() % i]);
      recs.emplace_back(i, ps);
    }
    for (size_t i = 0; i + 1 < recs.size(); ++i) {
      if (rng() % 4 == 0) std::swap(recs[i], recs[i + 1]);
    }
    MemStore store;
    RepoState rs(store);
    for (const auto& [i, ps] : recs) rs.crosslink(Record{hashes[i], times[i], ps, {}, "", "", {}});
    std::string bytes;
    ASSERT_TRUE(repoimage::serialize(rs, "trunk", bytes));
    auto owner = std::make_shared<const std::string>(bytes);
    RepoState m(repoimage::trapStore(), "trunk");
    m.adoptImage(repoimage::trapStore(), *repoimage::Image::load(owner, *owner));
    for (int k = 0; k < 100; ++k) {
      const Rid a = 1 + rng() % n, b = 1 + rng() % n;
      const auto want = wholeSetMergeBase(rs, a, b);
      EXPECT_EQ(rs.mergeBaseOf(a, b), want) << a << " " << b;
      EXPECT_EQ(m.mergeBaseOf(a, b), want) << a << " " << b;
    }
    // Ties of the newest-check-in selector, bounded the same way.
    for (int k = 0; k < 20; ++k) {
      RepoState::MtimeMaxPick pick(rs);
      std::vector<Rid> offered;
      const uint64_t t = times[rng() % n];
      for (Rid r = 1; r <= n; ++r) {
        if (*rs.mtimeOf(r) == t && rng() % 2) pick.offer(r, t), offered.push_back(r);
      }
      if (offered.empty()) continue;
      std::optional<Rid> want;
      for (Rid c : offered) {
        bool below = false;
        for (Rid o : offered) below |= o != c && rs.isAncestorOf(c, o);
        if (!below && (!want || rs.hashOf(c) < rs.hashOf(*want))) want = c;
      }
      EXPECT_EQ(pick.winner(), want);
    }
  }
}

}  // namespace
}  // namespace yot::repostate
