// The importers' node store over the content log.
#include <gtest/gtest.h>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "store/log_tree_store.hpp"
#include "store/mem_storage.hpp"

namespace yot::log_tree_store {
namespace {

using logstore::LogStore;
using testutil::MemStorage;

// The digest in its text form, as the store's callers and "P " lines give it; rawOf below gives
// the same digest as the log's own calls take it.
std::string nameOf(std::string_view bytes) {
  return artifact::artifactName(artifact::HashAlgo::sha3_256, bytes);
}
std::string rawOf(std::string_view bytes) { return digest::raw(digest::Algo::sha3_256, bytes); }

// A node text: an optional "P " line naming its predecessor, then file cards.
std::string node(const std::string& parent, int variant) {
  std::string s;
  if (!parent.empty()) s += "P " + parent + "\n";
  // Only the card numbered variant % 12 carries 'b's. Variants 0 and 5 thus differ in the cards of
  // file0 and file5 alone, while variants 0 and 12 under one parent give the same text.
  for (int i = 0; i < 12; ++i)
    s += "F src/file" + std::to_string(i) + ".c " + std::string(40, i == variant % 12 ? 'b' : 'a') +
         "\n";
  return s;
}

class LogTreeStoreTest : public ::testing::Test {
 protected:
  // Declaration order matters: the log opens over m and the store is built on the log, so each
  // must be constructed before its user and destroyed after it.
  MemStorage m;
  LogStore log = LogStore::open(m, 2).value();
  LogTreeStore store{log, 1 << 20, 64};
};

TEST_F(LogTreeStoreTest, PutThenLoadByEitherCase) {
  const std::string a = node("", 0);
  ASSERT_TRUE(store.put(nameOf(a), a));
  EXPECT_EQ(store.load(nameOf(a)).value(), a);
  std::string upper = nameOf(a);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(store.load(upper).value(), a);
  store.deinitCache();
  EXPECT_EQ(store.load(nameOf(a)).value(), a);  // from the log itself
}

TEST_F(LogTreeStoreTest, MissingNodes) {
  const std::string a = node("", 0);
  ASSERT_TRUE(store.put(nameOf(a), a));
  EXPECT_EQ(store.load(nameOf(a).substr(0, 39)).error(), Error::MissingNode);
  EXPECT_EQ(store.load(std::string(64, 'z')).error(), Error::MissingNode);
  EXPECT_EQ(store.load(nameOf("absent")).error(), Error::MissingNode);
  // Interning gives the digest an entry but no bytes, so a lookup that finds a rid is not enough
  // for a load to succeed.
  log.intern(rawOf("phantom"));
  EXPECT_EQ(store.load(nameOf("phantom")).error(), Error::MissingNode);
  ASSERT_TRUE(log.putShun(rawOf(a), 1, "shunned node"));
  // The node was loadable before the shun, so the cache is dropped to make the log itself answer.
  store.deinitCache();
  EXPECT_EQ(store.load(nameOf(a)).error(), Error::MissingNode);
}

TEST_F(LogTreeStoreTest, WrongNameIsRefusedAndWritesNothing) {
  const std::string a = node("", 0);
  const uint64_t end = log.end;
  EXPECT_EQ(store.put(nameOf("something else"), a).error(), Error::StorageFailure);
  std::string upper = nameOf(a);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digest is right and only the letter case differs: load accepts either case, put just the
  // exact name.
  EXPECT_EQ(store.put(upper, a).error(), Error::StorageFailure);
  const std::string na = nameOf(a), nx = nameOf("x");
  // The first pair is valid and the second is not, since nx names "x" and not "y". The unchanged
  // end below shows that the good node is not written either.
  const StoreBatchNode batch[] = {{na, a}, {nx, "y"}};
  EXPECT_EQ(store.putBatch(batch).error(), Error::StorageFailure);
  EXPECT_EQ(log.end, end);
}

TEST_F(LogTreeStoreTest, NodeIsDeltaAgainstItsPredecessor) {
  const std::string parent = node("", 0);
  ASSERT_TRUE(store.put(nameOf(parent), parent));
  // Unrelated artifacts in between, so the predecessor is not simply the
  // newest entry.
  for (int i = 0; i < 3; ++i) {
    const std::string other = std::string(300, static_cast<char>('k' + i));
    ASSERT_TRUE(log.putArtifact(rawOf(other), other));
  }
  const std::string kid = node(nameOf(parent), 5);
  EXPECT_EQ(parentHint(log, kid), log.lookup(rawOf(parent)));
  ASSERT_TRUE(store.put(nameOf(kid), kid));
  // The dereference relies on the put above having succeeded.
  const auto rid = *log.lookup(rawOf(kid));
  EXPECT_EQ(log.kindOf(rid), logstore::FrameKind::delta);
  EXPECT_EQ(log.deltaBaseHashOf(rid), rawOf(parent));
  EXPECT_EQ(store.load(nameOf(kid)).value(), kid);
}

TEST_F(LogTreeStoreTest, ParentHints) {
  const std::string a = node("", 0);
  ASSERT_TRUE(store.put(nameOf(a), a));
  const auto ra = log.lookup(rawOf(a));
  EXPECT_EQ(parentHint(log, "P " + nameOf(a) + "\n"), ra);
  // The P line need not come first, and extra spaces before the name or words after it do not
  // matter.
  EXPECT_EQ(parentHint(log, "X y\nP   " + nameOf(a) + " more\n"), ra);
  EXPECT_FALSE(parentHint(log, "P zz\nP " + nameOf(a) + "\n"));  // the first P line decides
  EXPECT_FALSE(parentHint(log, "P " + nameOf("absent") + "\n"));
  EXPECT_FALSE(parentHint(log, "F a b\n"));
  EXPECT_FALSE(parentHint(log, ""));
}

TEST_F(LogTreeStoreTest, FailedBatchLeavesTheLogAsItWas) {
  const std::string base = node("", 0);
  ASSERT_TRUE(store.put(nameOf(base), base));
  const auto snap = log.snapshotBatch();
  // Taken after the base is stored, so the comparison covers the batch alone: the storage byte for
  // byte, and the log's own counters through the snapshot.
  const std::string bytes_before = m.data;
  const std::string n1 = node(nameOf(base), 1), n2 = node(nameOf(base), 2), n3 = node("", 3);
  const std::string m1 = nameOf(n1), m2 = nameOf(n2), m3 = nameOf(n3);
  const StoreBatchNode batch[] = {{m1, n1}, {m2, n2}, {m3, n3}};
  m.appends_before_fail = 2;
  m.fail_append_after = 10;
  EXPECT_EQ(store.putBatch(batch).error(), Error::StorageFailure);
  EXPECT_EQ(m.data, bytes_before);
  const auto after = log.snapshotBatch();
  EXPECT_EQ(after.end, snap.end);
  EXPECT_EQ(after.frame_count, snap.frame_count);
  EXPECT_EQ(after.entry_count, snap.entry_count);
  // The batch's first node must not be loadable either, from the cache or from the log.
  EXPECT_EQ(store.load(nameOf(n1)).error(), Error::MissingNode);

  // The same batch now goes through on the same store and log, with no reopening, so the failure
  // left both usable.
  ASSERT_TRUE(store.putBatch(batch));
  for (const auto& n : batch) EXPECT_EQ(store.load(n.name).value(), n.bytes);
}

}  // namespace
}  // namespace yot::log_tree_store
