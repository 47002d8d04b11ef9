// The kept file list against the checked read of the same check-in: the
// same files over flat, delta and tree-shaped check-ins with escaped names
// and every mode; no list for another check-in, after a shun, over another
// log, or from a member with any byte changed or cut.
#include <gtest/gtest.h>

#include "history/listcache.hpp"
#include "model/repocache.hpp"
#include "model/repository_fixture.hpp"

namespace yot::history {
namespace {

using repository::Repository;
using repository::testing::Ci;
using repository::testing::checkinText;
using repository::testing::Repo;
using repository::testing::sha3hex;
using repository::testing::sha3raw;
using repository::testing::stamp;

using repository::testing::h;

// A file list as lines of mode, content name and file name.
template <typename Walk>
std::string dump(Walk w) {
  std::string out;
  while (auto f = w.next())
    out += std::to_string(int(f->mode)) + " " + std::string(*f->hash) + " " + std::string(f->filename) + "\n";
  return out;
}

class ListCacheTest : public repository::testing::OpenedRepoTest {
 protected:
  std::string checked(const std::string& name) {
    auto list = repo->files(rid(name));
    EXPECT_TRUE(list && *list);
    return dump((*list)->iterator());
  }
  void keep(const std::string& name) {
    auto list = repo->files(rid(name));
    ASSERT_TRUE(list && *list);
    ListedFiles::store(*repo, rid(name), **list);
  }
  std::optional<std::string> kept(const std::string& name) {
    auto l = ListedFiles::load(*repo, rid(name));
    if (!l) return std::nullopt;
    return dump(l->walk());
  }

  // A flat check-in with modes and escaped names, a delta over it, and a
  // tree-shaped one.
  std::vector<std::string> history() {
    Ci root;
    root.date = stamp(0);
    root.files = {{"a", h("a0")}, {"b c", h("b0")}, {"d\\e", h("d0")}, {"dir/f", h("f0")}};
    std::string t = checkinText(root);
    // Give one file the executable bit and one a link's.
    t = t.substr(0, t.find("Z "));
    auto at = t.find("F a " + h("a0"));
    t.insert(at + 4 + h("a0").size(), " x");
    at = t.find("F dir/f " + h("f0"));
    t.insert(at + 8 + h("f0").size(), " l");
    artifact::appendZCard(t);
    const std::string r0 = r.put(t);
    Ci delta;
    delta.date = stamp(1);
    delta.parents = {r0};
    delta.baseline = r0;
    delta.files = {{"a", std::nullopt}, {"e", h("e1")}};
    const std::string r1 = r.put(checkinText(delta));
    std::string leaf;
    for (const char* n : {"a", "b"}) leaf += "F " + std::string(n) + " " + h(n) + "\n";
    artifact::appendZCard(leaf);
    const std::string l = r.put(leaf);
    std::string tree = "C tree\nD " + stamp(2) + "\nP " + r1 + "\nS a " + l + "\nU u\n";
    artifact::appendZCard(tree);
    return {r0, r1, r.put(tree)};
  }
};

TEST_F(ListCacheTest, GivesWhatTheCheckedReadGaveForTheCheckInKept) {
  const auto names = history();
  open();
  EXPECT_EQ(checked(names[0]).substr(0, 2), "1 ");
  for (const auto& n : names) {
    EXPECT_FALSE(kept(n));
    keep(n);
    EXPECT_EQ(kept(n), checked(n)) << n;
    // One list at a time: the others are not kept.
    for (const auto& other : names) {
      if (other != n) {
        EXPECT_FALSE(kept(other));
      }
    }
  }
  // Frames appended after it leave it standing; a new open reads it too.
  r.put("unrelated content");
  open();
  EXPECT_EQ(kept(names[2]), checked(names[2]));
}

TEST_F(ListCacheTest, IsNoListAfterAShun) {
  const auto names = history();
  open();
  keep(names[1]);
  r.withLog([](logstore::LogStore& s) { ASSERT_TRUE(s.putShun(sha3raw("elsewhere"), 1, "t")); });
  open();
  EXPECT_FALSE(kept(names[1]));
}

TEST_F(ListCacheTest, IsNoListOverAnotherLog) {
  // The same check-ins written into a new log after another artifact:
  // the member's log state is not a prefix of it.
  const auto names = history();
  open();
  keep(names[1]);
  const std::string member = r.member("flist");
  repo.reset();
  ASSERT_TRUE(io::unlinkAt(r.fd(), ".yot").has_value());
  r.append({"first in the new log"});
  EXPECT_EQ(history(), names);
  repocache::storeMember(r.fd(), "flist", member);
  open();
  EXPECT_FALSE(kept(names[1]));
  keep(names[1]);
  EXPECT_EQ(kept(names[1]), checked(names[1]));
}

TEST_F(ListCacheTest, IsNoListFromADamagedMember) {
  const auto names = history();
  open();
  keep(names[0]);
  const std::string good = r.member("flist");
  ASSERT_TRUE(kept(names[0]));
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x20);
    repocache::storeMember(r.fd(), "flist", bad);
    EXPECT_FALSE(kept(names[0])) << "byte " << i;
  }
  for (size_t n : {size_t{0}, size_t{1}, good.size() / 2, good.size() - 1}) {
    repocache::storeMember(r.fd(), "flist", good.substr(0, n));
    EXPECT_FALSE(kept(names[0])) << "cut at " << n;
  }
  repocache::storeMember(r.fd(), "flist", good);
  EXPECT_EQ(kept(names[0]), checked(names[0]));
}

}  // namespace
}  // namespace yot::history
