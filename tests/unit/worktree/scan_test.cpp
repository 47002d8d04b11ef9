#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "worktree/status_preload.hpp"
#include "worktree/update.hpp"
#include "worktree/worktree_fixture.hpp"

namespace {

using namespace yot;
using artifact::FileMode;
using testutil::Files;
using testutil::TFile;
using testutil::MemLog;
using testutil::ScratchDir;
using update::DivergenceKind;
using update::Error;

const std::string kVStat = ".yot-cache/vstat";

// Sets a path's modification time (a link's own) to `sec` seconds.
void setMtime(const ScratchDir& d, const std::string& path, int64_t sec, long nsec = 0) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(d.fd(), path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

int64_t mtimeSec(const ScratchDir& d, const std::string& path) {
  return io::statAt(d.fd(), path, false).value().mtime_sec;
}

// A checkout of a check-in whose files are all written out, tracked, and
// recorded in a fresh stat cache.
struct Checkout {
  MemLog l;
  ScratchDir root;
  std::string version;
  std::vector<std::string> tracked;

  explicit Checkout(const Files& files, bool write_cache = true) {
    version = l.checkin(files);
    auto plan = update::buildPlan(*l.log, version, nullptr);
    EXPECT_TRUE(plan);
    for (const auto& e : plan->entries) {
      const auto& f = files.at(e.path);
      EXPECT_TRUE(update::writePayload(root.fd(), e.path, *f.content, e.mode, true, nullptr, false, nullptr));
      tracked.push_back(e.path);
    }
    testutil::setCheckout(root, version, tracked);
    if (write_cache) update::VStat::writeForPlan(root.fd(), plan->entries, version);
  }
  managed::ManagedSet set() const { return managed::ManagedSet::read(root.fd()).value(); }
  std::vector<std::string> scan(const managed::ManagedSet& s) {
    std::vector<update::Divergence> found;
    auto plan = update::scanTree(root.fd(), *l.log, s, &found);
    EXPECT_TRUE(plan) << (plan ? "" : update::errorName(plan.error()));
    std::vector<std::string> out;
    for (const auto& d : found) out.push_back(d.path + ":" + std::to_string(int(d.kind)));
    return out;
  }
  std::vector<std::string> scan() { return scan(set()); }
  // Makes every row of the cache old enough to prove its file.
  void ageCache() { setMtime(root, kVStat, mtimeSec(root, "a") + 10); }
};

const Files kFiles = {{"a", {"alpha"}}, {"b/c", {"gamma", "x"}}, {"b/d", {"delta"}}, {"l", {"a", "l"}}};

TEST(Scan, CleanTreeAndEachKindOfDivergence) {
  Checkout co(kFiles);
  EXPECT_TRUE(co.scan().empty());
  EXPECT_TRUE(update::requireCleanTree(co.root.fd(), *co.l.log));

  co.root.put("b/d", "DELTA");                              // same size, new bytes
  ASSERT_EQ(::fchmodat(co.root.fd(), "a", 0755, 0), 0);     // execute bit added
  ASSERT_TRUE(io::unlinkAt(co.root.fd(), "b/c"));           // deleted
  ASSERT_TRUE(io::unlinkAt(co.root.fd(), "l"));             // link replaced by a file
  co.root.put("l", "a");
  auto s = co.set();
  s.remove("a");                                             // yot rm
  ASSERT_TRUE(s.insert("new"));                              // yot add
  co.root.put("new", "n");
  // "a" is no longer tracked, so its mode change is not examined.
  EXPECT_EQ(co.scan(s), (std::vector<std::string>{"a:3", "b/c:1", "b/d:0", "l:0", "new:2"}));
  auto strict = update::scanTree(co.root.fd(), *co.l.log, s, nullptr);
  EXPECT_EQ(strict.error(), Error::WorktreeNotClean);
  EXPECT_EQ(update::requireCleanTree(co.root.fd(), *co.l.log).error(), Error::WorktreeNotClean);
  // With the same membership, the mode change alone is seen.
  EXPECT_EQ(co.scan(), (std::vector<std::string>{"a:0", "b/c:1", "b/d:0", "l:0"}));
}

TEST(Scan, RegularFileReplacedByALinkToIdenticalContent) {
  Checkout co(kFiles);
  co.root.put("copy", "alpha");
  ASSERT_TRUE(io::unlinkAt(co.root.fd(), "a"));
  ASSERT_TRUE(io::symlinkAt("copy", co.root.fd(), "a"));
  EXPECT_EQ(co.scan(), (std::vector<std::string>{"a:0"}));
}

TEST(Scan, RewrittenOrTouchedFilesCompareEqual) {
  Checkout co(kFiles);
  co.ageCache();
  ASSERT_TRUE(io::unlinkAt(co.root.fd(), "a"));
  co.root.put("a", "alpha");  // new inode
  setMtime(co.root, "b/d", 1000000);
  EXPECT_TRUE(co.scan().empty());
}

TEST(Scan, NothingCheckedOutYet) {
  MemLog l;
  ScratchDir root;
  for (auto p : {"x", "y/z", "w"}) root.put(p[0] == 'y' ? "yz" : p, "1");
  testutil::setCheckout(root, "", {"w", "x", "y/z"});
  std::vector<update::Divergence> found;
  auto plan = update::scanTree(root.fd(), *l.log, managed::ManagedSet::read(root.fd()).value(), &found);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->entries.empty());
  ASSERT_EQ(found.size(), 3u);
  for (auto& d : found) EXPECT_EQ(d.kind, DivergenceKind::added);

  checkout::CheckoutState st;
  st.merge_parent = std::string(64, 'a');
  ASSERT_TRUE(checkout::write(root.fd(), st));
  found.clear();
  EXPECT_EQ(update::scanTree(root.fd(), *l.log, managed::ManagedSet::read(root.fd()).value(), &found).error(),
            Error::CurrentStateInvalid);
}

TEST(Scan, UntrustworthyState) {
  Checkout co(kFiles, false);
  // A current check-in the log does not hold cannot be planned.
  MemLog empty;
  EXPECT_EQ(update::scanTree(co.root.fd(), *empty.log, co.set(), nullptr).error(), Error::CurrentStateInvalid);
  // Stored content that does not hash to its name.
  MemLog l2;
  const std::string misnamed_content = testutil::sha3raw("alpha");
  const std::string v = l2.checkin({{"a", {std::nullopt, "", testutil::sha3hex("alpha")}}});
  ASSERT_TRUE(l2.log->putArtifact(misnamed_content, "other"));
  ScratchDir root;
  root.put("a", "alphx");
  testutil::setCheckout(root, v, {"a"});
  EXPECT_EQ(update::scanTree(root.fd(), *l2.log, managed::ManagedSet::read(root.fd()).value(), nullptr).error(),
            Error::CurrentStateInvalid);
}

TEST(Scan, CacheStandsInForTheManifest) {
  Checkout co(kFiles);
  co.ageCache();
  // A log that lacks the manifest and every content: the cache's rows are the
  // plan, and every regular file is proved without reading it. The link is
  // always compared, so its content must be there.
  MemLog bare;
  bare.put("a");
  std::vector<update::Divergence> found;
  auto plan = update::scanTree(co.root.fd(), *bare.log, co.set(), &found);
  ASSERT_TRUE(plan) << update::errorName(plan.error());
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(plan->entries.size(), 4u);
  EXPECT_FALSE(plan->r_checksum);

  // A cache of another check-in is neither a plan nor a proof.
  const std::string bytes = co.root.get(kVStat);
  auto v = update::VStat::parse(bytes);
  ASSERT_TRUE(v);
  co.root.put(kVStat, update::VStat::encode(std::string(64, 'b'), v->entries));
  co.ageCache();
  EXPECT_EQ(update::scanTree(co.root.fd(), *bare.log, co.set(), &found).error(), Error::CurrentStateInvalid);
  // Nor one whose rows are not the tracked set.
  co.root.put(kVStat, bytes);
  co.ageCache();
  auto s = co.set();
  s.remove("a");
  EXPECT_EQ(update::scanTree(co.root.fd(), *bare.log, s, &found).error(), Error::CurrentStateInvalid);
}

TEST(Scan, RacyRowProvesNothing) {
  Checkout co(kFiles);
  // An edit that keeps the size, the inode and the time stamp.
  const int64_t t = mtimeSec(co.root, "b/d");
  const long ns = long(io::statAt(co.root.fd(), "b/d", false)->mtime_nsec);
  auto fd = io::openAt(co.root.fd(), "b/d", io::write_only | io::no_follow);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(io::pwriteAll(fd->get(), "DELTA", 0));
  *fd = io::Fd();
  setMtime(co.root, "b/d", t, ns);

  // The cache was written within the margin of the file's time: no proof.
  setMtime(co.root, kVStat, t + 1, ns);
  EXPECT_EQ(co.scan(), (std::vector<std::string>{"b/d:0"}));
  // Written well after it: the row proves the file (size, inode and
  // nanosecond time all agree).
  setMtime(co.root, kVStat, t + 3, ns);
  EXPECT_TRUE(co.scan().empty());
}

TEST(Scan, CarriedPlansWriteNoCache) {
  Checkout co(kFiles, false);
  auto plan = update::buildPlan(*co.l.log, co.version, nullptr);
  update::Carry::Content local{"local", FileMode::regular};
  plan->setCarried("a", local);
  update::VStat::writeForPlan(co.root.fd(), plan->entries, co.version);
  EXPECT_FALSE(co.root.exists(kVStat));
  // A missing file abandons the write too.
  ASSERT_TRUE(io::unlinkAt(co.root.fd(), "a"));
  auto clean = update::buildPlan(*co.l.log, co.version, nullptr);
  update::VStat::writeForPlan(co.root.fd(), clean->entries, co.version);
  EXPECT_FALSE(co.root.exists(kVStat));
}

// A whole plan the caller holds gives the scan what it would have found
// without it: the cache's plan where the cache holds one of this check-in
// (even one that lacks a file the manifest has, as after a carried
// removal), else the manifest's.
TEST(Scan, AHeldPlanChangesNothingTheScanFinds) {
  Checkout co(kFiles);
  co.ageCache();
  auto scanWith = [&](const managed::ManagedSet& s, bool held, const std::string& of) {
    std::optional<update::Plan> whole = update::buildPlan(*co.l.log, co.version, nullptr).value();
    std::vector<update::Divergence> found;
    auto plan = update::scanTree(co.root.fd(), *co.l.log, s, &found, nullptr,
                                 held ? update::HeldPlan{of, &whole} : update::HeldPlan{});
    EXPECT_TRUE(plan);
    if (held && of == co.version) {
      EXPECT_FALSE(whole);
    }
    std::string out;
    for (const auto& e : plan->entries) out += e.path + " " + e.name + " " + std::to_string(int(e.mode)) + "\n";
    for (const auto& d : found) out += d.path + ":" + std::to_string(int(d.kind)) + "\n";
    return out;
  };
  auto all = [&](const managed::ManagedSet& s, const std::string& what) {
    const std::string alone = scanWith(s, false, "");
    EXPECT_EQ(scanWith(s, true, co.version), alone) << what;
    EXPECT_EQ(scanWith(s, true, std::string(64, 'b')), alone) << what;
    return alone;
  };
  EXPECT_EQ(all(co.set(), "clean").find(':'), std::string::npos);

  // The cache and the tracked set both without "b/d".
  auto plan = update::buildPlan(*co.l.log, co.version, nullptr).value();
  plan.removePath("b/d");
  update::VStat::writeForPlan(co.root.fd(), plan.entries, co.version);
  co.ageCache();
  auto s = co.set();
  s.remove("b/d");
  EXPECT_EQ(all(s, "cache without a file").find("b/d"), std::string::npos);

  // Without a cache the manifest's plan finds the file no longer tracked.
  ASSERT_TRUE(io::unlinkAt(co.root.fd(), kVStat));
  EXPECT_NE(all(s, "no cache").find("b/d:"), std::string::npos);
}

TEST(VStatCodec, RoundTripAndDamage) {
  std::vector<update::VStat::Entry> rows(2);
  rows[0].path = "a";
  rows[0].row = {-5, 7, 9, {}, 20, FileMode::executable};
  rows[0].row.digest[0] = 0xAB;
  rows[1].path = "b/c";
  rows[1].row = {int64_t(1) << 62, 1, 2, {}, 32, FileMode::symlink};
  const std::string name(64, 'c');
  const std::string good = update::VStat::encode(name, rows);
  auto v = update::VStat::parse(good);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->checkin, name);
  ASSERT_EQ(v->entries.size(), 2u);
  EXPECT_EQ(v->entries[0].row.mtime_ns, -5);
  EXPECT_EQ(v->entries[0].row.digest[0], 0xAB);
  EXPECT_EQ(v->entries[1].row.mode, FileMode::symlink);
  EXPECT_EQ(v->find("b/c"), 1u);
  EXPECT_EQ(v->find("a", 1), 0u);
  EXPECT_EQ(v->find("b"), std::nullopt);
  // Rows out of order are found as well.
  const std::vector<update::VStat::Entry> backwards = {rows[1], rows[0]};
  auto reversed = update::VStat::parse(update::VStat::encode(name, backwards));
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->find("b/c"), 0u);
  EXPECT_EQ(reversed->find("a", 0), 1u);
  EXPECT_EQ(reversed->find("b"), std::nullopt);
  // The smallest file: no name, no rows.
  auto empty = update::VStat::parse(update::VStat::encode("", {}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(update::VStat::encode("", {}).size(), 16u);

  auto recrc = [](std::string b) {
    b.resize(b.size() - 4);
    bytes::put32(b, crc32::Crc32::hash(b));
    return b;
  };
  std::string flipped = good;
  flipped[20] ^= 1;
  std::string v1 = good;
  v1[8] = 1;
  std::vector<update::VStat::Entry> twice = {rows[0], rows[0]};
  std::string long_digest = good;
  long_digest[12 + 64 + 2 + 1 + 28] = 33;
  std::string bad_mode = good;
  bad_mode[12 + 64 + 2 + 1 + 28 + 1 + 20] = 3;
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"one byte changed", flipped},
      {"version 1", recrc(v1)},
      {"path twice", update::VStat::encode(name, twice)},
      {"short", good.substr(0, 15)},
      {"row cut", recrc(good.substr(0, good.size() - 10) + "1234")},
      {"digest over 32", recrc(long_digest)},
      {"mode 3", recrc(bad_mode)},
  };
  for (const auto& [what, b] : damaged) EXPECT_EQ(update::VStat::parse(b).error(), Error::Corrupt) << what;
}

}  // namespace

// A tree large enough that the statuses are taken on threads ahead of the
// walk: every kind of divergence is found where it is, also when the
// tracked set is shifted against the plan, and the statuses the scan hands
// back make a cache whose rows prove every file.
TEST(Scan, StatusesTakenAheadInALargeTree) {
  Files files;
  for (int i = 0; i < 3000; ++i)
    files.emplace("d" + std::to_string(i % 7) + "/f" + std::to_string(1000 + i), TFile("content " + std::to_string(i)));
  Checkout co(files, false);
  ASSERT_GE(update::StatusPreload::defaultThreads(co.tracked.size()), 2u);
  std::vector<update::Divergence> found;
  std::vector<std::optional<io::Stat>> seen;
  auto plan = update::scanTree(co.root.fd(), *co.l.log, co.set(), &found, &seen);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(found.empty());
  ASSERT_EQ(seen.size(), co.tracked.size());
  update::VStat::writeForPlan(co.root.fd(), plan->entries, co.version, seen);
  // The rows hold each file's own status, as a status read one by one gives it.
  const update::VStat written = update::VStat::load(co.root.fd());
  ASSERT_EQ(written.entries.size(), co.tracked.size());
  for (const update::VStat::Entry& row : written.entries) {
    auto st = io::statAt(co.root.fd(), row.path, false);
    ASSERT_TRUE(st) << row.path;
    ASSERT_EQ(row.row.inode, st->ino) << row.path;
    ASSERT_EQ(row.row.size, st->size) << row.path;
  }
  setMtime(co.root, kVStat, mtimeSec(co.root, co.tracked[0]) + 10);
  // Only the cache stands for the manifest and the contents now.
  MemLog bare;
  auto proved = update::scanTree(co.root.fd(), *bare.log, co.set(), &found);
  ASSERT_TRUE(proved) << update::errorName(proved.error());
  EXPECT_TRUE(found.empty());

  const std::string& edited = co.tracked[2500];
  const std::string& gone = co.tracked[2700];
  const std::string& flipped = co.tracked[10];
  co.root.put(edited, "CONTENT " + files.at(edited).content->substr(8));  // same size
  ASSERT_TRUE(io::unlinkAt(co.root.fd(), gone));
  ASSERT_EQ(::fchmodat(co.root.fd(), flipped.c_str(), 0755, 0), 0);
  std::vector<std::string> want = {flipped + ":0", edited + ":0", gone + ":1"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(co.scan(), want);

  // One path fewer near the start and one more: the plan and the tracked
  // set no longer line up position by position.
  auto s = co.set();
  const std::string& dropped = co.tracked[5];
  s.remove(dropped);
  ASSERT_TRUE(s.insert("d0/e0"));
  co.root.put("d0/e0", "new");
  want.push_back(dropped + ":3");
  want.push_back("d0/e0:2");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(co.scan(s), want);
}
