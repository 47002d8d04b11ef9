// Phantoms and the sidecars keyed to the log: a store that interned names
// it did not hold (as a clone does for the artifacts it asks for) numbers
// its entries otherwise than the next open of the file, and a check-in the
// history knew only by name may arrive after the caches were written. In
// every case the caches must answer as a fresh derivation of the store.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/digest.hpp"
#include "model/fileindex.hpp"
#include "model/repocache.hpp"
#include "model/repository.hpp"
#include "model/repository_fixture.hpp"
#include "model/repoview.hpp"
#include "model/repoview_fixture.hpp"

namespace yot::repository {
namespace {

using testing::Ci;
using testing::checkinText;
using testing::dump;
using testing::Repo;
using testing::sha3hex;
using testing::sha3raw;
using testing::stamp;
using Way = Repository::Way;

using PathNames = std::map<std::string, std::set<std::string>>;

// What the per-path index of `dir` says, by name: per path the check-ins
// that changed it, under "<unknown>" those whose change set is
// undetermined, the rids read through a fresh open of the store.
PathNames indexByName(int dir) {
  auto blob = repocache::tryLoadFileIndex(dir);
  if (!blob) return {{"<no index>", {}}};
  auto f = logstore::openStoreFileRead(dir, ".yot").value();
  auto log = logstore::LogStore::openReadOnly(f.storage).value();
  auto idx = fileindex::parse(*blob, log);
  if (!idx) return {{"<unusable index>", {}}};
  auto name = [&](uint32_t rid) {
    return rid >= 1 && rid <= log.entryCount() ? digest::toHex(log.hashOf(rid)) : "<rid " + std::to_string(rid) + ">";
  };
  PathNames out;
  idx->eachPath([&](std::string_view path, std::span<const uint32_t> rids) {
    for (uint32_t r : rids) out[std::string(path)].insert(name(r));
  });
  for (uint32_t r : idx->unknownRids()) out["<unknown>"].insert(name(r));
  return out;
}

// Whether an index gives the answers of `truth`: every check-in it names for
// a path changed that path, and every one that did is named for it or left
// undetermined (those the log of a path reads for itself).
::testing::AssertionResult answersAs(const PathNames& index, const PathNames& truth) {
  const auto unknown = index.contains("<unknown>") ? index.at("<unknown>") : std::set<std::string>{};
  for (const auto& [path, names] : index) {
    if (path == "<unknown>") continue;
    const auto it = truth.find(path);
    for (const auto& n : names)
      if (it == truth.end() || !it->second.contains(n)) return ::testing::AssertionFailure() << n << " named for " << path;
  }
  for (const auto& [path, names] : truth) {
    if (path == "<unknown>") continue;
    const auto it = index.find(path);
    for (const auto& n : names)
      if ((it == index.end() || !it->second.contains(n)) && !unknown.contains(n))
        return ::testing::AssertionFailure() << n << " missing for " << path;
  }
  return ::testing::AssertionSuccess();
}

class PhantomTest : public ::testing::Test {
 public:
  // Opens `r` and returns the dump; records the way taken.
  std::string openDump() {
    Repository repo;
    EXPECT_TRUE(repo.open(r.fd(), false, repocache::LoadMode::full).has_value());
    way = repo.way;
    return dump(repo);
  }
  // A full derivation of a copy of the store, with nothing of the sidecars
  // of `r`: its dump, and its per-path index by name in `index`.
  std::string derived(PathNames* index = nullptr) {
    testutil::ScratchDir copy;
    copy.put(".yot", r.dir.get(".yot"));
    Repository repo;
    EXPECT_TRUE(repo.open(copy.fd(), true, repocache::LoadMode::full).has_value());
    EXPECT_EQ(repo.way, Way::derivation);
    if (index) *index = indexByName(copy.fd());
    return dump(repo);
  }
  // Opens `r` by a full derivation that reads the dispositions the warm-up
  // left: the caches that would spare it are dropped first.
  std::string derivedFromDispositions() {
    EXPECT_TRUE(r.has("dispositions"));
    r.drop("repo");
    r.drop("checkpoint");
    const std::string d = openDump();
    EXPECT_EQ(way, Way::derivation);
    return d;
  }

  Repo r;
  Way way = Way::none;
};

Ci checkin(int minute, std::vector<std::string> parents, std::map<std::string, std::optional<std::string>> files) {
  Ci c;
  c.date = stamp(minute);
  c.parents = std::move(parents);
  c.files = std::move(files);
  c.comment = "at " + std::to_string(minute);
  return c;
}

// A clone asks for a check-in before it holds it: the phantom keeps its rid
// when the check-in arrives after other frames, so the clone's store and
// the next open of the file number the entries differently. The warm-up
// after the clone must write the sidecars the next open can read.
TEST_F(PhantomTest, WarmUpAfterPhantomsWereFilledOutOfOrder) {
  const std::string one = checkinText(checkin(0, {}, {{"a", sha3hex("a1")}}));
  const std::string two = checkinText(checkin(1, {sha3hex(one)}, {{"a", sha3hex("a2")}}));
  const std::string three =
      checkinText(checkin(2, {sha3hex(two)}, {{"a", sha3hex("a2")}, {"b", sha3hex("b3")}}));
  {
    auto f = logstore::openStoreFileAppend(r.fd(), ".yot", true).value();
    auto log = logstore::LogStore::open(f.storage, 2).value();
    ASSERT_TRUE(log.putArtifact(sha3raw(one), one));
    const logstore::Rid wanted = log.intern(sha3raw(two));
    ASSERT_TRUE(log.putArtifact(sha3raw("a blob\n"), "a blob\n"));
    ASSERT_TRUE(log.putArtifact(sha3raw(three), three));
    auto filled = log.putArtifact(sha3raw(two), two);
    ASSERT_TRUE(filled);
    ASSERT_EQ(*filled, wanted);
    ASSERT_TRUE(log.commit());
    EXPECT_FALSE(repoview::ridsFollowFrames(log));
    Repository::warmCacheFromLog(r.fd(), log);
  }
  PathNames truth_index;
  const std::string truth = derived(&truth_index);
  ASSERT_EQ(truth_index["a"], (std::set<std::string>{sha3hex(one), sha3hex(two)}));
  ASSERT_EQ(truth_index["b"], (std::set<std::string>{sha3hex(three)}));

  EXPECT_EQ(indexByName(r.fd()), truth_index);
  EXPECT_EQ(openDump(), truth);
  EXPECT_EQ(derivedFromDispositions(), truth);
}

// A phantom the clone never got counts as no rid of the file: the next
// frames take the rids after the stored ones, and the artifact arriving
// later takes a rid of its own.
TEST_F(PhantomTest, WarmUpWithAPhantomNeverFilled) {
  const std::string one = checkinText(checkin(0, {}, {{"a", sha3hex("a1")}}));
  const std::string two = checkinText(checkin(1, {sha3hex(one)}, {{"a", sha3hex("a2")}}));
  const std::string three = checkinText(checkin(2, {sha3hex(one)}, {{"a", sha3hex("a1")}, {"b", sha3hex("b3")}}));
  {
    auto f = logstore::openStoreFileAppend(r.fd(), ".yot", true).value();
    auto log = logstore::LogStore::open(f.storage, 2).value();
    logstore::Config c;
    c.project_code = "clone";
    ASSERT_TRUE(log.putConfig(c));
    ASSERT_TRUE(log.putArtifact(sha3raw(one), one));
    log.intern(sha3raw(two));
    ASSERT_TRUE(log.putArtifact(sha3raw(three), three));
    ASSERT_TRUE(log.commit());
    Repository::warmCacheFromLog(r.fd(), log);
  }
  PathNames truth_index;
  std::string truth = derived(&truth_index);
  EXPECT_EQ(indexByName(r.fd()), truth_index);
  EXPECT_EQ(derivedFromDispositions(), truth);

  // The wanted check-in arrives: the caches extended answer as a fresh
  // derivation does, and so does a derivation from the dispositions.
  r.put(two);
  truth = derived(&truth_index);
  ASSERT_EQ(truth_index["a"], (std::set<std::string>{sha3hex(one), sha3hex(two)}));
  EXPECT_EQ(openDump(), truth);
  EXPECT_EQ(way, Way::extension);
  EXPECT_EQ(indexByName(r.fd()), truth_index);
  EXPECT_EQ(derivedFromDispositions(), truth);
}

// The sidecars that record rids are not written from a store whose rids do
// not follow its frames.
TEST(PhantomSidecars, RidKeyedSidecarsNeedRidsInFrameOrder) {
  repoview::testing::Store st;
  st.put("first\n");
  fileindex::Builder b;
  repoview::BuiltDispositions built{1, std::string(1, '\1')};
  ASSERT_TRUE(repoview::ridsFollowFrames(*st.log));
  EXPECT_TRUE(repoview::ridsFollowFrames(*st.log, 1));
  EXPECT_TRUE(repoview::ridsFollowFrames(*st.log, 2));
  const std::string index = fileindex::serialize(*st.log, b, 1).value();
  ASSERT_TRUE(repoview::serializeDispositions(*st.log, built));

  // An unfilled phantom, then the same phantom filled after a later frame.
  const logstore::Rid wanted = st.log->intern(sha3raw("wanted\n"));
  EXPECT_FALSE(repoview::ridsFollowFrames(*st.log));
  EXPECT_FALSE(repoview::ridsFollowFrames(*st.log, wanted));
  EXPECT_FALSE(repoview::serializeDispositions(*st.log, built));
  EXPECT_FALSE(fileindex::serialize(*st.log, b, st.log->entryCount()));
  st.put("later\n");
  EXPECT_EQ(st.put("wanted\n"), sha3hex("wanted\n"));
  EXPECT_FALSE(st.log->isPhantom(wanted));
  EXPECT_FALSE(repoview::ridsFollowFrames(*st.log));
  // Counted from a later rid: "later" stands before the filled phantom.
  EXPECT_FALSE(repoview::ridsFollowFrames(*st.log, wanted + 1));
  EXPECT_TRUE(repoview::ridsFollowFrames(*st.log, st.log->entryCount() + 1));
  EXPECT_FALSE(repoview::serializeDispositions(*st.log, built));
  EXPECT_FALSE(fileindex::serialize(*st.log, b, st.log->entryCount()));
  auto idx = fileindex::parse(index, *st.log);
  ASSERT_TRUE(idx);
  EXPECT_FALSE(fileindex::segment(*idx, *st.log, b, st.log->entryCount()));

  // The file opened afresh numbers the entries in frame order.
  repoview::testing::Snapshot fresh(st.file.data, st.file.data.size());
  EXPECT_TRUE(repoview::ridsFollowFrames(*fresh.log));
  EXPECT_TRUE(repoview::serializeDispositions(*fresh.log, built));
}

// The history knew a check-in only as the parent of another when the
// caches were written; its manifest arrives later. The cache extended by
// it answers as a fresh derivation does, the branch the late parent starts
// included; the per-path index keeps the child's change set undetermined
// (it was, when the child was linked), which the log of a path reads for
// itself. `limit` is the tail rule of the cache.
void lateParent(PhantomTest& t, uint64_t limit) {
  repocache::tail_limit_override = limit;
  Ci parent = checkin(0, {}, {{"a", sha3hex("a1")}});
  parent.tags = {"*branch * feature", "*sym-feature *"};
  const std::string first = checkinText(parent);
  const std::string child = checkinText(checkin(1, {sha3hex(first)}, {{"a", sha3hex("a2")}}));
  const std::string grandchild =
      checkinText(checkin(2, {sha3hex(child)}, {{"a", sha3hex("a2")}, {"b", sha3hex("b")}}));
  t.r.put(child);
  t.r.put(grandchild);
  PathNames truth_index;
  std::string truth = t.derived(&truth_index);
  EXPECT_EQ(t.openDump(), truth);
  EXPECT_EQ(t.way, Way::derivation);
  EXPECT_TRUE(answersAs(indexByName(t.r.fd()), truth_index));

  t.r.put(first);
  truth = t.derived(&truth_index);
  EXPECT_NE(truth.find("b=feature"), std::string::npos);
  EXPECT_EQ(t.openDump(), truth);
  EXPECT_EQ(t.way, Way::extension);
  EXPECT_EQ(t.openDump(), truth);
  EXPECT_EQ(t.way, Way::cache);
  EXPECT_TRUE(answersAs(indexByName(t.r.fd()), truth_index));
  repocache::tail_limit_override.reset();
}

TEST_F(PhantomTest, ALateParentExtendsTheCacheAfresh) { lateParent(*this, 0); }
TEST_F(PhantomTest, ALateParentExtendsTheCacheByATail) { lateParent(*this, UINT64_MAX); }

}  // namespace
}  // namespace yot::repository
