/*
 * Exercises a sorted set of paths that also carries an ordered list of pending renames, and the
 * payload both are stored in. The payload is a 4-byte little-endian path count, the paths each
 * behind a 2-byte length, then the renames as old and new name up to the end. The set keeps the
 * size of that payload in a running count, which the tests compare with a real encoding after
 * changes. Bulk insertion and the rename list are checked against simpler ways to the same result,
 * and the last tests cover damaged payloads and storage in a checkout.
 */
#include "workspace/managed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "workspace/checkout.hpp"
#include "workspace/checkout_testutil.hpp"

namespace {

using namespace yot;
using managed::Error;
using managed::ManagedSet;
using managed::Rename;
using testutil::le;
using namespace std::string_literals;

TEST(Managed, SortedInsertionAndTheDocumentedPayload) {
  ManagedSet s = ManagedSet::init();
  // The star reads the flag inside the result, true when the path was new; a result without the
  // star only tells that the call did not fail.
  for (std::string p : {"b", "a", "a/b"}) EXPECT_TRUE(*s.insert(p)) << p;
  EXPECT_FALSE(*s.insert("a"));
  EXPECT_EQ(s.paths, (std::vector<std::string>{"a", "a/b", "b"}));
  // 4 bytes of count, then 2+1 for a, 2+3 for a/b and 2+1 for b make 15.
  EXPECT_EQ(s.bytes, 15u);
  // The literal is split before each path because a hex escape would otherwise swallow the letter
  // a or b as another digit. The explicit length is needed as the bytes hold NULs.
  EXPECT_EQ(s.encode(), std::string("\x03\x00\x00\x00\x01\x00" "a\x03\x00" "a/b\x01\x00" "b", 15));
  EXPECT_TRUE(s.contains("a/b"));
  EXPECT_FALSE(s.contains("a/"));
  // A byte above 0x7f sorts after ASCII (unsigned comparison).
  EXPECT_TRUE(*s.insert("\xe4"));
  EXPECT_TRUE(*s.insert("c"));
  EXPECT_EQ(s.paths.back(), "\xe4");
  EXPECT_TRUE(s.remove("a/b"));
  EXPECT_FALSE(s.remove("a/b"));
  EXPECT_TRUE(s.sortedUnique());
  EXPECT_EQ(s.bytes, s.encode().size());

  // 4096 bytes is the longest path accepted. The two refused ones after it must leave the byte
  // count unchanged.
  EXPECT_TRUE(*s.insert(std::string(4096, 'x')));
  EXPECT_EQ(s.insert(std::string(4097, 'x')).error(), Error::TooLong);
  EXPECT_EQ(s.insert("a\0b"s).error(), Error::InvalidPath);
  EXPECT_EQ(s.bytes, s.encode().size());
}

TEST(Managed, BulkInsertAgreesWithOneByOne) {
  std::mt19937 rng(7);
  std::vector<std::string> given;
  // 3000 draws from 900 * 7 = 6300 names bring repeats, and the fixed seed gives the same list on
  // every run.
  for (int i = 0; i < 3000; ++i) given.push_back("d" + std::to_string(rng() % 900) + "/f" + std::to_string(rng() % 7));
  ManagedSet one, bulk;
  // Both sets start with content, so the bulk call has to merge: d1/f1 may come up again in the
  // list, and zz sorts after all of it.
  for (auto p : {"d1/f1", "zz"}) {
    ASSERT_TRUE(one.insert(p));
    ASSERT_TRUE(bulk.insert(p));
  }
  size_t added = 0;
  // Adds 1 for a new path and 0 for a repeat, so the sum is the count insertAll must return.
  for (auto& p : given) added += *one.insert(p);
  EXPECT_EQ(*bulk.insertAll(given), added);
  EXPECT_EQ(bulk.paths, one.paths);
  EXPECT_EQ(bulk.bytes, one.bytes);
  EXPECT_TRUE(bulk.sortedUnique());
  // A bad path anywhere leaves the set as it was.
  std::vector<std::string> bad = {"new1", std::string(4097, 'y'), "new2"};
  EXPECT_EQ(bulk.insertAll(bad).error(), Error::TooLong);
  EXPECT_EQ(bulk.paths, one.paths);
}

TEST(Managed, FromSortedPaths) {
  std::vector<std::string> ok = {"a", "a/b", "b"};
  auto s = ManagedSet::fromSortedPaths(ok);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->encode(), std::string("\x03\x00\x00\x00\x01\x00" "a\x03\x00" "a/b\x01\x00" "b", 15));
  struct Case {
    std::vector<std::string> paths;
    Error want;
  };
  // The input must be strictly ascending: it is not sorted on the way in, and two equal neighbours
  // count as NotSorted too.
  std::vector<Case> cases = {
      {{"b", "a"}, Error::NotSorted},
      {{"a", "a"}, Error::NotSorted},
      {{"a", std::string(4097, 'z')}, Error::TooLong},
      {{"a\0"s}, Error::InvalidPath},
  };
  for (auto& c : cases) EXPECT_EQ(ManagedSet::fromSortedPaths(c.paths).error(), c.want);
}

TEST(Managed, PendingRenames) {
  ManagedSet s;
  ASSERT_TRUE(s.recordRename("x", "y"));
  ASSERT_TRUE(s.recordRename("p", "q"));
  ASSERT_TRUE(s.recordRename("y", "z"));  // x -> y -> z is x -> z, in x's place
  EXPECT_EQ(s.renames, (std::vector<Rename>{{"x", "z"}, {"p", "q"}}));
  ASSERT_TRUE(s.recordRename("z", "x"));  // back home: nothing pending for it
  EXPECT_EQ(s.renames, (std::vector<Rename>{{"p", "q"}}));
  ASSERT_TRUE(s.recordRename("x", "y"));
  // A rename is cleared by its new name, so y drops x -> y; a name no rename leads to changes
  // nothing.
  s.clearRename("y");
  s.clearRename("nothing");
  EXPECT_EQ(s.renames, (std::vector<Rename>{{"p", "q"}}));
  EXPECT_EQ(s.bytes, s.encode().size());
  EXPECT_EQ(s.recordRename("", "a").error(), Error::InvalidPath);
  EXPECT_EQ(s.recordRename("a", std::string(4097, 'n')).error(), Error::TooLong);
  // The renames run to the end of the payload and read back.
  ASSERT_TRUE(s.insert("q"));
  auto back = ManagedSet::parse(s.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->paths, s.paths);
  EXPECT_EQ(back->renames, s.renames);
  EXPECT_EQ(back->bytes, s.bytes);
}

// The pending renames as a plain list walked from the front on every call:
// the reference the set's rename bookkeeping must agree with.
struct PlainRenames {
  std::vector<Rename> list;
  void record(const std::string& old, const std::string& new_) {
    // The first entry that ends at the old name is the one continued. With a -> c and b -> c
    // pending, c -> d gives a -> d and leaves b -> c alone.
    auto again = std::find_if(list.begin(), list.end(), [&](const Rename& r) { return r.new_ == old; });
    if (again == list.end())
      list.push_back({old, new_});
    else if (again->old == new_)
      list.erase(again);
    else
      again->new_ = new_;
  }
  void clear(const std::string& path) {
    // Drops only the first entry with this new name; a later one with the same new name stays.
    auto it = std::find_if(list.begin(), list.end(), [&](const Rename& r) { return r.new_ == path; });
    if (it != list.end()) list.erase(it);
  }
  uint64_t bytes() const {
    // The 4 bytes are the path count, so this equals the set's size only while the set holds no
    // paths.
    uint64_t n = 4;
    for (const Rename& r : list) n += managed::renameBytes(r);
    return n;
  }
};

TEST(Managed, RenameBookkeepingAgreesWithAPlainList) {
  // Few names, so that chains, returns home, repeated new names and clears
  // of absent names all come up; the list is read only now and then, so
  // that several changes pile up between two reads.
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&] { return names[rng() % names.size()]; };
    ManagedSet s;
    PlainRenames model;
    for (int step = 0; step < 300; ++step) {
      if (rng() % 4 == 0) {
        const std::string p = pick();
        s.clearRename(p);
        model.clear(p);
      } else {
        // Both names may be the same: a -> a is appended when no entry ends at a, and a second a
        // -> a then erases it. Separate declarators also fix the order of the two draws.
        const std::string o = pick(), n = pick();
        ASSERT_TRUE(s.recordRename(o, n));
        model.record(o, n);
      }
      // Checked on every step, so the count must be right even while the list has not been read
      // since the last change.
      ASSERT_EQ(s.bytes, model.bytes()) << "seed " << seed << " step " << step;
      if (rng() % 8 == 0) {
        ASSERT_EQ(s.renames, model.list) << "seed " << seed << " step " << step;
      }
    }
    EXPECT_EQ(s.renames, model.list) << "seed " << seed;
    EXPECT_EQ(s.encode().size(), s.bytes);
    auto back = ManagedSet::parse(s.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->renames, s.renames);
    // A set read back from its payload goes on the same way.
    ASSERT_TRUE(back->recordRename("a", "z"));
    model.record("a", "z");
    EXPECT_EQ(back->renames, model.list);
  }
}

TEST(Managed, ManyRenamesOfOneTree) {
  // A tree moved twice, then half of it moved home and the other half
  // committed: what a large mv, a second mv, an mv back and a commit do.
  constexpr int kFiles = 20000;
  auto name = [](const char* dir, int i) { return std::string(dir) + "/" + std::to_string(i); };
  ManagedSet s;
  for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(s.recordRename(name("d", i), name("e", i)));
  for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(s.recordRename(name("e", i), name("f", i)));
  // The second move rewrites each d -> e entry to d -> f in place, so there are still 20000
  // entries and not 40000.
  ASSERT_EQ(s.renames.size(), size_t(kFiles));
  for (int i = 0; i < kFiles; i += 2) ASSERT_TRUE(s.recordRename(name("f", i), name("d", i)));
  for (int i = 1; i < kFiles; i += 4) s.clearRename(name("f", i));
  std::vector<Rename> want;
  uint64_t bytes = 4;
  // Even numbers went home and 1, 5, 9 and so on were cleared, which leaves 3, 7, 11 up to 19999:
  // 5000 entries in the order first recorded.
  for (int i = 3; i < kFiles; i += 4) {
    want.push_back({name("d", i), name("f", i)});
    bytes += managed::renameBytes(want.back());
  }
  EXPECT_EQ(s.renames, want);
  EXPECT_EQ(s.bytes, bytes);
  EXPECT_EQ(s.encode().size(), bytes);
}

TEST(Managed, MalformedPayloadsAreCorrupt) {
  auto path = [](std::string p) { return le(p.size(), 2) + p; };
  // Whatever follows the counted paths is read as renames, so a single byte left over is half of a
  // length field.
  std::vector<std::pair<const char*, std::string>> cases = {
      {"short count", std::string("\x01\x00\x00", 3)},
      {"paths out of order", le(2, 4) + path("b") + path("a")},
      {"a path twice", le(2, 4) + path("a") + path("a")},
      {"count past the end", le(3, 4) + path("a") + path("b")},
      {"path over 4096", le(1, 4) + path(std::string(4097, 'p'))},
      {"path with NUL", le(1, 4) + path("a\0b"s)},
      {"one byte into a rename", le(1, 4) + path("a") + "\x01"},
      {"rename cut short", le(1, 4) + path("a") + path("old")},
      {"empty old name", le(1, 4) + path("a") + path("") + path("n")},
      {"empty new name", le(1, 4) + path("a") + path("o") + path("")},
  };
  for (auto& [what, bytes] : cases) {
    auto r = ManagedSet::parse(bytes);
    ASSERT_FALSE(r) << what;
    // Bad order, length or NUL have errors of their own on insertion, but in a stored payload each
    // is reported as Corrupt.
    EXPECT_EQ(r.error(), Error::Corrupt) << what;
  }
}

TEST(Managed, ReadAndWriteSectionTwo) {
  testutil::ScratchDir d;
  // A directory with nothing stored reads as an empty set, not as an error.
  auto empty = ManagedSet::read(d.fd());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->paths.empty());
  ASSERT_TRUE(empty->write(d.fd()));
  // The outer star opens the result and the inner one the optional section: an empty set is still
  // written, as a zero count.
  EXPECT_EQ(**checkout::readSectionAlloc(d.fd(), checkout::SectionTag::managed), le(0, 4));
  ManagedSet s;
  ASSERT_TRUE(s.insert("src/a.c"));
  ASSERT_TRUE(s.recordRename("old.c", "src/a.c"));
  ASSERT_TRUE(s.write(d.fd()));
  auto r = ManagedSet::read(d.fd());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->paths, s.paths);
  EXPECT_EQ(r->renames, s.renames);
  // Overwrites the file that holds the section; a damaged file must give an error and not pass for
  // an empty set.
  d.put(".yot-checkout", "YOT damaged");
  EXPECT_EQ(ManagedSet::read(d.fd()).error(), Error::Corrupt);
}

}  // namespace
