// The write-nothing probe over committed check-ins: one merge's verdict
// with its both-modified paths, and a stack judged with the earlier names
// merged in memory.
#include <gtest/gtest.h>

#include "model/repository_fixture.hpp"
#include "worktree/merge.hpp"

namespace yot::merge {
namespace {

namespace rt = repository::testing;

// Check-ins are appended to one growing store, and the repository over it is opened on demand.
// Tests can mix ci() and rid() freely: a new check-in drops the open repository, and the next
// repo() or rid() reads the store afresh. A reference taken from repo() must not be kept across a
// call to ci().
class ProbeTest : public ::testing::Test {
 protected:
  // A check-in of `files` (path to content; none: no such file) on `parents`.
  std::string ci(int minute, std::vector<std::string> parents,
                 const std::map<std::string, std::string>& files) {
    rt::Ci c;
    c.date = rt::stamp(minute);
    c.parents = std::move(parents);
    std::vector<std::string> blobs;
    for (const auto& [path, bytes] : files) {
      blobs.push_back(bytes);
      c.files[path] = rt::sha3hex(bytes);
    }
    store.append(blobs);
    held.reset();
    return store.put(rt::checkinText(c));
  }
  // The repository as the store now stands.
  repository::Repository& repo() {
    if (!held) {
      held = std::make_unique<repository::Repository>();
      EXPECT_TRUE(held->open(store.fd(), false, repocache::LoadMode::full, checkout::StoreAt::here));
    }
    return *held;
  }
  Rid rid(const std::string& name) { return repo().lookup(name).value(); }

  rt::Repo store;
  std::unique_ptr<repository::Repository> held;
};

// Seven lines leave unchanged text between an edit of the first line and one of the last, so a
// three-way text merge can take both.
const std::string k7 = "1\n2\n3\n4\n5\n6\n7\n";

TEST_F(ProbeTest, OneMergeSeparatesBothModifiedFromConflicts) {
  const std::string base = ci(0, {}, {{"same", "s\n"}, {"mergeable", k7}, {"clash", "x\n"}, {"gone", "g\n"}});
  const std::string ours = ci(1, {base}, {{"same", "s2\n"}, {"mergeable", "1\n2\n3\n4\n5\n6\nours\n"},
                                          {"clash", "ours\n"}, {"gone", "edited\n"}});
  const std::string theirs = ci(2, {base}, {{"same", "s2\n"}, {"mergeable", "theirs\n2\n3\n4\n5\n6\n7\n"},
                                            {"clash", "theirs\n"}});
  auto p = probeMergeability(repo(), rid(ours), rid(theirs));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->verdict.kind, Mergeability::Kind::conflicts);
  EXPECT_EQ(p->verdict.paths, (std::vector<std::string>{"clash", "gone"}));
  EXPECT_EQ(p->both_modified, (std::vector<std::string>{"clash", "gone", "mergeable"}));

  // The base is an ancestor of ours, so there is nothing to merge although the two trees differ.
  auto same = probeMergeability(repo(), rid(ours), rid(base));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->verdict.kind, Mergeability::Kind::up_to_date);
  EXPECT_TRUE(same->both_modified.empty());

  const std::string stranger = ci(3, {}, {{"other", "o\n"}});
  auto unrelated = probeMergeability(repo(), rid(ours), rid(stranger));
  ASSERT_TRUE(unrelated.has_value());
  EXPECT_EQ(unrelated->verdict.kind, Mergeability::Kind::unrelated);
}

TEST_F(ProbeTest, StackMergesEachNameOverTheOnesBefore) {
  const std::string base = ci(0, {}, {{"f", k7}});
  const std::string target = ci(1, {base}, {{"f", "1\n2\n3\n4\n5\n6\nT\n"}});
  const std::string a = ci(2, {base}, {{"f", "A\n2\n3\n4\n5\n6\n7\n"}});
  // B changes A's line again: clean only when A is already merged in.
  const std::string b = ci(3, {a}, {{"f", "AB\n2\n3\nB\n5\n6\n7\n"}});
  const std::string clash = ci(4, {base}, {{"f", "1\n2\n3\n4\n5\n6\nC\n"}});
  const std::string after = ci(5, {base}, {{"g", "g\n"}, {"f", k7}});

  auto v = probeChain(repo(), rid(target), std::vector<Rid>{rid(a), rid(b), rid(a), rid(clash), rid(after)});
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->size(), 5u);
  using K = ChainVerdict::Kind;
  EXPECT_EQ((*v)[0].kind, K::clean);
  EXPECT_EQ((*v)[1].kind, K::clean);
  EXPECT_EQ((*v)[2].kind, K::up_to_date);  // contained in B, which landed
  EXPECT_EQ((*v)[3].kind, K::conflicts);
  EXPECT_EQ((*v)[3].paths, std::vector<std::string>{"f"});
  EXPECT_EQ((*v)[4].kind, K::not_reached);

  const std::string stranger = ci(6, {}, {{"f", "s\n"}});
  // An unrelated name ends the walk as a conflict does: a, clean over the same target above, is
  // not reached.
  auto u = probeChain(repo(), rid(target), std::vector<Rid>{rid(stranger), rid(a)});
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ((*u)[0].kind, K::unrelated);
  EXPECT_EQ((*u)[1].kind, K::not_reached);
}

}  // namespace
}  // namespace yot::merge
