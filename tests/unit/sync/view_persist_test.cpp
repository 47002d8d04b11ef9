// A session that persists while it runs: past its budget a pass writes
// what the view holds and the view lets it go, reading it back from the
// grown file; the last pass writes the rest; nothing is written twice; a
// later failure keeps the passes already made and nothing of its own.
#include <gtest/gtest.h>

#include <map>

#include "base/digest.hpp"
#include "model/repository_fixture.hpp"
#include "store/delta.hpp"
#include "sync/logindex_store.hpp"
#include "sync/sync_fixture.hpp"
#include "sync/view_persist.hpp"

namespace yot::persist {
namespace {

using namespace synctest;
using repository::testing::Repo;

struct Opened {
  logstore::StoreFile file;
  std::unique_ptr<logindex::LogIndexStore> view;
};

Opened openView(const Repo& r) {
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto v = logindex::LogIndexStore::openFromFile(f.fd.get(), f.storage.end()).value();
  return {std::move(f), std::move(v)};
}

// Every artifact of the store, by name, with how often it was written.
std::map<std::string, int> writtenNames(const Repo& r) {
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto log = logstore::LogStore::openReadOnly(f.storage).value();
  std::map<std::string, int> out;
  for (size_t i = 1; i <= log.entryCount(); ++i) {
    const auto rid = static_cast<logstore::Rid>(i);
    if (log.isPhantom(rid) || log.kindOf(rid) == logstore::FrameKind::config) continue;
    ++out[digest::toHex(log.hashOf(rid))];
  }
  return out;
}

std::string fileHash(const Repo& r) { return sha3hex(r.dir.get(".yot")); }

TEST(ViewPersist, PastTheBudgetWrittenReleasedAndReadBack) {
  Repo r;
  const std::string stored = blobText(1);
  r.append({stored});
  auto [file, view] = openView(r);
  const uint64_t n = view->logRids();
  ViewPersist keeper(r.fd(), checkout::StoreAt::location, *view, nullptr);

  // Round 1: three artifacts and a name still to come.
  const std::vector<std::string> first = {blobText(2), blobText(3), stored + "a change\n"};
  uint64_t bytes = 0;
  for (const auto& t : first) {
    view->put(sha3hex(t), t);
    bytes += t.size();
  }
  const std::string later = blobText(4);
  const auto later_rid = view->intern(sha3hex(later));
  EXPECT_EQ(view->appendixBytes(), bytes);
  keeper.budget = bytes + 1;
  ASSERT_TRUE(keeper.step(nullptr));
  EXPECT_EQ(keeper.passes, 0u);  // under the budget: nothing

  keeper.budget = bytes;
  ASSERT_TRUE(keeper.step(nullptr));
  EXPECT_EQ(keeper.passes, 1u);
  EXPECT_EQ(keeper.total.written, 3u);
  EXPECT_EQ(view->appendixBytes(), 0u);
  for (const auto& t : first) {
    const auto rid = view->lookup(sha3hex(t)).value();
    EXPECT_GT(rid, n);
    EXPECT_TRUE(view->persisted(rid));
    EXPECT_TRUE(view->held(rid));
    EXPECT_FALSE(view->appendix.entry(rid - n).bytes.has_value());
    EXPECT_EQ(view->content(rid).value_or("<none>"), t);  // read back from the file
  }
  EXPECT_FALSE(view->held(later_rid));
  EXPECT_FALSE(view->persisted(later_rid));

  // Round 2: the name's bytes, and an artifact rebuilt from a read-back base.
  view->put(sha3hex(later), later);
  const std::string base(*view->content(view->lookup(sha3hex(first[0])).value()));
  const std::string derived = delta::apply(base, delta::create(base, base + "more\n").value()).value();
  view->put(sha3hex(derived), derived);
  keeper.budget = uint64_t{1} << 40;
  ASSERT_TRUE(keeper.step(nullptr));
  EXPECT_EQ(keeper.passes, 1u);
  ASSERT_TRUE(keeper.finish(nullptr));
  EXPECT_EQ(keeper.passes, 2u);
  EXPECT_EQ(keeper.total.written, 5u);

  const auto names = writtenNames(r);
  for (const auto& t : {stored, first[0], first[1], first[2], later, derived}) EXPECT_EQ(names.at(sha3hex(t)), 1) << t;
  EXPECT_EQ(names.size(), 6u);
  // A view opened afresh reads everything.
  auto [file2, fresh] = openView(r);
  for (const auto& t : {stored, first[0], first[1], first[2], later, derived})
    EXPECT_EQ(fresh->content(fresh->lookup(sha3hex(t)).value()).value_or("<none>"), t);
}

TEST(ViewPersist, ALaterFailureKeepsTheEarlierPassesOnly) {
  Repo r;
  r.append({blobText(1)});
  auto [file, view] = openView(r);
  ViewPersist keeper(r.fd(), checkout::StoreAt::location, *view, nullptr);
  keeper.budget = 1;
  const std::string a = blobText(2);
  view->put(sha3hex(a), a);
  ASSERT_TRUE(keeper.step(nullptr));
  const std::string after_first = fileHash(r);

  view->put(sha3hex(blobText(3)), blobText(3));
  view->put(sha3hex("what it claims"), "something else");
  PersistFault fault;
  EXPECT_EQ(keeper.step(&fault).error(), Error::Corrupt);
  EXPECT_FALSE(fault.local_corrupt);
  EXPECT_EQ(fileHash(r), after_first);
  EXPECT_EQ(view->content(view->lookup(sha3hex(a)).value()).value_or("<none>"), a);
  EXPECT_EQ(writtenNames(r).count(sha3hex(blobText(3))), 0u);
}

TEST(ViewPersist, WithoutAPassTheLastOneIsTheWholePersist) {
  // Under the budget a session persists once, at its end, as it did before.
  Repo r;
  r.append({blobText(1)});
  auto [file, view] = openView(r);
  ViewPersist keeper(r.fd(), checkout::StoreAt::location, *view, nullptr);
  for (int i = 2; i < 6; ++i) view->put(sha3hex(blobText(i)), blobText(i));
  ASSERT_TRUE(keeper.step(nullptr));
  EXPECT_EQ(keeper.passes, 0u);
  ASSERT_TRUE(keeper.finish(nullptr));
  EXPECT_EQ(keeper.passes, 1u);
  EXPECT_EQ(keeper.total.written, 4u);
  EXPECT_EQ(writtenNames(r).size(), 5u);
}

}  // namespace
}  // namespace yot::persist
