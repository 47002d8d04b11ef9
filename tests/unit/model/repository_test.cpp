// The repository facade: bytes by name, manifests and effective file lists,
// the working tree's check-in, ancestry and the bisect span.
#include <gtest/gtest.h>

#include "workspace/checkout.hpp"
#include "model/repository.hpp"
#include "model/repository_fixture.hpp"

namespace yot::repository {
namespace {

using testing::Ci;
using testing::checkinText;
using testing::controlText;
using testing::linear;
using testing::Repo;
using testing::sha3hex;
using testing::sha3raw;
using testing::stamp;

class RepositoryTest : public testing::OpenedRepoTest {};

TEST_F(RepositoryTest, BlobByName) {
  const std::string text = "some file content\n";
  const std::string name = r.put(text);
  const std::string shunned = r.put("shunned content");
  // A frame whose bytes hash to another name.
  const std::string liar = sha3hex("what the name promises");
  r.withLog([&](logstore::LogStore& s) {
    ASSERT_TRUE(s.putZlib(sha3raw("what the name promises"), "something else"));
    ASSERT_TRUE(s.putShun(sha3raw("shunned content"), 1, "test"));
  });
  auto& repo = open();
  EXPECT_EQ(repo.blob(name).value(), text);
  std::string upper = name;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(repo.blob(upper).value(), text);
  for (const std::string& bad : {std::string("abc"), std::string("zz"), std::string(), std::string(66, 'a'),
                                std::string(64, 'f'), shunned}) {
    SCOPED_TRACE(bad);
    auto b = repo.blob(bad);
    ASSERT_TRUE(b);
    EXPECT_FALSE(*b);
  }
  auto l = repo.blob(liar);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), Error::Corrupt);
  logstore::PlaintextCache cache(1 << 20, 16);
  EXPECT_EQ(repo.blobCached(name, cache).value(), text);
  EXPECT_FALSE(repo.blobCached(shunned, cache).value());
  EXPECT_TRUE(repo.blobPresent(name).value());
  EXPECT_FALSE(repo.blobPresent("xyz").value());
  EXPECT_FALSE(repo.blobPresent(std::string(64, '0')).value());
  // Content was opened lazily, and wrote the log index, from which the
  // next repository opens its content.
  EXPECT_TRUE(r.has("index"));
  Repository again;
  ASSERT_TRUE(again.open(r.fd(), false, repocache::LoadMode::fast_read));
  auto log = again.logStore().value();
  EXPECT_EQ(log->borrowed_entries, log->entryCount());
  EXPECT_EQ(again.blob(name).value(), text);
  // Under --no-cache the index is neither read nor written.
  r.drop("index");
  Repository bypass;
  ASSERT_TRUE(bypass.open(r.fd(), true, repocache::LoadMode::full));
  EXPECT_EQ(bypass.logStore().value()->borrowed_entries, 0u);
  EXPECT_FALSE(r.has("index"));
}

TEST_F(RepositoryTest, EffectiveFilesOfFlatAndDeltaManifests) {
  const std::string a = sha3hex("a"), b = sha3hex("b"), c = sha3hex("c");
  Ci base;
  base.date = stamp(0);
  base.files = {{"a", a}, {"b", b}};
  const std::string base_name = r.put(checkinText(base));
  Ci d1;
  d1.date = stamp(1);
  d1.parents = {base_name};
  d1.baseline = base_name;
  d1.files = {{"b", std::nullopt}, {"c", c}};
  const std::string d1_name = r.put(checkinText(d1));
  Ci d2 = d1;
  d2.date = stamp(2);
  d2.parents = {d1_name};
  d2.files = {{"a", b}};
  const std::string d2_name = r.put(checkinText(d2));
  Ci bad = d1;
  bad.date = stamp(3);
  bad.baseline = sha3hex("missing");
  const std::string missing_name = r.put(checkinText(bad));
  bad.date = stamp(4);
  bad.baseline = d1_name;
  const std::string on_delta = r.put(checkinText(bad));
  const std::string ctl = r.put(controlText(stamp(5), {"+sym-x " + base_name}));
  auto& repo = open();

  auto names = [&](const std::string& n, Repository::BaselineMemo* memo) {
    auto list = repo.filesMemo(rid(n), memo).value().value();
    std::string out;
    auto it = list.iterator();
    while (auto f = it.next()) out += std::string(f->filename) + "=" + std::string(f->hash->substr(0, 4)) + " ";
    return out;
  };
  EXPECT_EQ(names(base_name, nullptr), "a=" + a.substr(0, 4) + " b=" + b.substr(0, 4) + " ");
  EXPECT_EQ(names(d1_name, nullptr), "a=" + a.substr(0, 4) + " c=" + c.substr(0, 4) + " ");

  // Two delta manifests over one baseline read it once through the memo.
  Repository::BaselineMemo memo;
  EXPECT_EQ(names(d1_name, &memo), "a=" + a.substr(0, 4) + " c=" + c.substr(0, 4) + " ");
  ASSERT_TRUE(memo.owned);
  const char* held = memo.owned->bytes.data();
  EXPECT_EQ(names(d2_name, &memo), "a=" + b.substr(0, 4) + " b=" + b.substr(0, 4) + " ");
  EXPECT_EQ(memo.owned->bytes.data(), held);
  EXPECT_EQ(memo.hash, base_name);

  EXPECT_FALSE(repo.fileAt(rid(d1_name), "b").value());  // deleted by the delta
  auto fa = repo.fileAt(rid(d2_name), "a").value();
  ASSERT_TRUE(fa);
  EXPECT_EQ(fa->hash, b);
  EXPECT_FALSE(repo.fileAt(rid(d2_name), "A").value());

  struct Case {
    std::string name;
    Error error;
  };
  for (const Case& k : {Case{missing_name, Error::BaselineUnresolvable}, Case{on_delta, Error::BaselineIsDelta},
                        Case{ctl, Error::NotManifest}}) {
    auto l = repo.files(rid(k.name));
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), k.error);
  }
  const uint64_t reads = manifest_reads.load();
  auto m = repo.manifest(rid(base_name)).value();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->manifest.f.size(), 2u);
  EXPECT_EQ(manifest_reads.load(), reads + 1);
}

TEST_F(RepositoryTest, CurrentCheckinHintAndNames) {
  auto names = linear(r, 3);
  const std::string ctl = r.put(controlText(stamp(50), {"+sym-rel " + names[1]}));
  auto& repo = open();
  EXPECT_FALSE(repo.currentCheckoutRid());
  checkout::CheckoutState st;
  st.version = names[1];
  st.branch = "trunk";
  ASSERT_TRUE(checkout::write(r.fd(), st));
  EXPECT_EQ(repo.currentCheckoutRid(), rid(names[1]));
  st.version = ctl;  // known to the view, but no check-in
  ASSERT_TRUE(checkout::write(r.fd(), st));
  EXPECT_FALSE(repo.currentCheckoutRid());

  repo.setCurrentHint("no-such-name");
  EXPECT_FALSE(repo.current_hint);
  repo.setCurrentHint("rel");
  EXPECT_EQ(repo.current_hint, rid(names[1]));
  EXPECT_EQ(repo.resolve("prev").value(), rid(names[0]));
  EXPECT_EQ(repo.resolve("next").value(), rid(names[2]));
  EXPECT_EQ(repo.resolve("tip").value(), rid(names[2]));
  EXPECT_EQ(repo.resolve("nothing").error(), Error::NotFound);
  EXPECT_EQ(repo.branchOf(rid(names[0])), "trunk");
}

TEST_F(RepositoryTest, AncestryAndBisect) {
  // root - a - b - m(merge of b and x), root - x; c on top of m.
  auto chain = linear(r, 3);  // root, a, b
  Ci x;
  x.date = stamp(10);
  x.parents = {chain[0]};
  x.files = {{"x", sha3hex("x")}};
  const std::string xn = r.put(checkinText(x));
  Ci m;
  m.date = stamp(20);
  m.parents = {chain[2], xn};
  const std::string mn = r.put(checkinText(m));
  auto top = linear(r, 3, 30, mn);
  auto& repo = open();

  EXPECT_EQ(repo.ancestryLinearized(rid(chain[0])), std::vector<Repository::Rid>{rid(chain[0])});
  auto order = repo.ancestryLinearized(rid(top[2]));
  ASSERT_EQ(order.size(), 8u);
  EXPECT_EQ(order.front(), rid(chain[0]));
  EXPECT_EQ(order.back(), rid(top[2]));
  std::map<Repository::Rid, size_t> pos;
  for (size_t i = 0; i < order.size(); ++i) pos[order[i]] = i;
  for (auto child : order) {
    auto it = repo.state().parentsOf(child);
    while (auto e = it.next()) EXPECT_LT(pos[e->rid], pos[child]);
  }

  const std::vector<Repository::Rid> bad{rid(top[2])}, good{rid(chain[1])}, none;
  auto span = repo.bisectSpan(bad, good, none).value();
  EXPECT_EQ(span.culprit, rid(top[2]));
  // Strictly between: b, x, m, top0, top1.
  EXPECT_EQ(span.untested, 5u);
  ASSERT_TRUE(span.probe);
  EXPECT_EQ(*span.probe, rid(mn));  // index 2 of b, x, m, top0, top1 by time
  const std::vector<Repository::Rid> skip{rid(mn)};
  EXPECT_EQ(repo.bisectSpan(bad, good, skip).value().untested, 4u);
  const std::vector<Repository::Rid> inverted_good{rid(top[2])}, early_bad{rid(chain[1])};
  EXPECT_EQ(repo.bisectSpan(early_bad, inverted_good, none).error(), Error::InvertedMarks);
}

// Stores a check-in of one file named `file` (also its comment) at
// `minute`; its name.
std::string putCheckin(Repo& r, int minute, std::vector<std::string> parents, std::string file) {
  Ci c;
  c.date = stamp(minute);
  c.parents = std::move(parents);
  c.files = {{file, sha3hex(file)}};
  c.comment = file;
  return r.put(checkinText(c));
}

// A history of skewed dates: merges, a child dated before its parent,
// equal times, and a parent the store lacks. The names of its check-ins.
std::vector<std::string> skewedHistory(Repo& r) {
  auto trunk = linear(r, 4);
  auto put = [&](int minute, std::vector<std::string> parents, std::string file) {
    return putCheckin(r, minute, std::move(parents), std::move(file));
  };
  const std::string early = put(1, {trunk[3]}, "skewed");  // older than its parent
  const std::string side = put(3, {trunk[1]}, "side");
  const std::string tied = put(3, {trunk[1]}, "tied");
  const std::string merged = put(20, {early, side}, "merged");
  const std::string again = put(21, {merged, tied, trunk[2]}, "again");
  const std::string orphan = put(22, {sha3hex("missing parent")}, "orphan");
  const std::string adopted = put(23, {again, orphan}, "adopted");
  std::vector<std::string> names = trunk;
  names.insert(names.end(), {early, side, tied, merged, again, orphan, adopted});
  return names;
}

// The ancestry above another check-in is the whole ancestry with the
// other's left out, in the same order, for every pair.
TEST_F(RepositoryTest, AncestryAboveIsTheFilteredAncestry) {
  const std::vector<std::string> names = skewedHistory(r);
  auto& repo = open();
  for (const auto& a : names) {
    const auto order = repo.ancestryLinearized(rid(a));
    for (const auto& b : names) {
      const auto below = repo.ancestorsOf(rid(b));
      std::vector<Repository::Rid> want;
      for (auto x : order)
        if (!below.contains(x)) want.push_back(x);
      EXPECT_EQ(repo.ancestryAbove(rid(a), rid(b)), want) << a << " over " << b;
    }
  }
}

// Being an ancestor is being among the ancestors, for every pair of the
// skewed history and the parent it lacks, whichever way the history was
// had: derived, from the cache, extended by later check-ins (one dated
// before everything, one after).
TEST_F(RepositoryTest, IsAncestorOfIsMembershipInTheAncestry) {
  std::vector<std::string> names = skewedHistory(r);
  auto check = [&](const Repository& repo, std::string_view how) {
    std::vector<Repository::Rid> rids;
    for (const auto& n : names) rids.push_back(repo.lookup(n).value());
    const auto missing = repo.lookup(sha3hex("missing parent"));
    ASSERT_TRUE(missing) << how;
    rids.push_back(*missing);
    for (const auto b : rids) {
      const auto below = repo.ancestorsOf(b);
      for (const auto a : rids)
        EXPECT_EQ(repo.isAncestorOf(a, b), below.contains(a)) << how << ": " << a << " under " << b;
    }
  };
  check(open(), "derived");
  EXPECT_EQ(repo->way, Repository::Way::derivation);
  check(open(), "from the cache");
  EXPECT_EQ(repo->way, Repository::Way::cache);
  names.push_back(putCheckin(r, 0, {names.back()}, "dated first"));
  names.push_back(putCheckin(r, 90, {names[5]}, "dated last"));
  check(open(), "extended");
  EXPECT_EQ(repo->way, Repository::Way::extension);
}

TEST_F(RepositoryTest, OpenFailures) {
  {
    testutil::ScratchDir empty;
    Repository repo;
    auto e = repo.open(empty.fd(), false, repocache::LoadMode::full);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), Error::NotARepo);
    EXPECT_FALSE(repo.isOpen());
  }
  {
    testutil::ScratchDir d;
    ASSERT_TRUE(io::mkdirAt(d.fd(), ".yot", 0755));
    Repository repo;
    auto e = repo.open(d.fd(), false, repocache::LoadMode::full);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), Error::CannotRead);
  }
  {
    testutil::ScratchDir d;
    d.put(".yot", std::string(100, 'x'));
    Repository repo;
    auto e = repo.open(d.fd(), false, repocache::LoadMode::full);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), Error::Corrupt);
  }
}

}  // namespace
}  // namespace yot::repository
