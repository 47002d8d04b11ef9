// The working-tree comparison: verdicts on single files, the stat cache
// with a controllable clock, and the walk.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <map>

#include "base/digest.hpp"
#include "model/repository_fixture.hpp"
#include "tracking/compare.hpp"
#include "workspace/checkout_testutil.hpp"
#include "testutil/hex.hpp"
#include "testutil/hex_corpus.hpp"

namespace {

using namespace yot;
using namespace yot::tracking;
using D = DiffInspection;

using testutil::sha1hex;
using testutil::sha3hex;

constexpr Nanos kSec = 1'000'000'000;

struct Tree : testutil::ScratchDir {
  void file(const std::string& rel, std::string_view bytes, mode_t mode = 0644) {
    for (size_t s = rel.find('/'); s != std::string::npos; s = rel.find('/', s + 1))
      (void)io::mkdirAt(fd(), rel.substr(0, s));
    put(rel, bytes);
    ::fchmodat(fd(), rel.c_str(), mode, 0);
  }
  // Sets a file's modification time (seconds since the epoch).
  void at(const std::string& rel, int64_t sec) {
    struct timespec ts[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(fd(), rel.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  }
};

// Cards view strings kept for the whole test run.
artifact::FCard card(std::string_view name, std::string hash,
                     artifact::FileMode mode = artifact::FileMode::regular) {
  static std::deque<std::string> kept;
  artifact::FCard c;
  c.filename = kept.emplace_back(name);
  c.hash = kept.emplace_back(std::move(hash));
  c.mode = mode;
  return c;
}

TEST(Inspect, Verdicts) {
  Tree t;
  t.file("same", "abc\n");
  t.file("dir/exec", "run\n", 0755);
  t.file("old1", "sha one\n");
  (void)io::mkdirAt(t.fd(), "adir");
  ASSERT_TRUE(io::symlinkAt("same", t.fd(), "link"));
  t.file("blocker", "a file where a directory was\n");
  const std::string h_same = sha3hex("abc\n"), h_exec = sha3hex("run\n"), h_link = sha3hex("same");
  struct Case {
    std::string path;
    std::optional<artifact::FCard> card;
    D want;
  } cases[] = {
      {"same", card("same", h_same), D::same},
      {"same", card("same", sha3hex("other")), D::modified},
      {"same", card("same", h_same, artifact::FileMode::executable), D::modified},
      {"dir/exec", card("dir/exec", h_exec, artifact::FileMode::executable), D::same},
      {"dir/exec", card("dir/exec", h_exec), D::modified},  // only the execute bit
      {"old1", card("old1", sha1hex("sha one\n")), D::same},
      {"same", card("same", h_same.substr(0, 41)), D::corrupt},
      {"same", std::nullopt, D::added},
      {"gone", card("gone", h_same), D::deleted},
      {"gone", std::nullopt, D::none},
      {"adir", card("adir", h_same), D::deleted},
      {"adir", std::nullopt, D::none},
      {"blocker/x", card("blocker/x", h_same), D::deleted},
      // A link is judged by its target text.
      {"link", card("link", h_link, artifact::FileMode::symlink), D::same},
      {"link", card("link", sha3hex("elsewhere"), artifact::FileMode::symlink), D::modified},
      {"link", card("link", h_link), D::modified},  // a file became a link
      {"same", card("same", sha3hex("abc\n"), artifact::FileMode::symlink), D::modified},  // a link became a file
      {"link", std::nullopt, D::added},
  };
  for (auto& c : cases)
    EXPECT_EQ(inspectDiffFile(t.fd(), c.path, c.card ? &*c.card : nullptr, nullptr), c.want) << c.path;
}

TEST(TreeStatCache, MarginAndTrust) {
  Tree t;
  t.file("f", "aaaa\n");
  t.at("f", 1000);
  const auto c = card("f", sha3hex("aaaa\n"));
  // Loaded one second after the change: nothing is recorded.
  {
    TreeStat st = TreeStat::load(t.fd(), 1001 * kSec);
    EXPECT_EQ(inspectDiffFile(t.fd(), "f", &c, &st), D::same);
    EXPECT_FALSE(st.dirty());
  }
  // A same-size edit inside the margin is read again, so it is seen.
  t.file("f", "bbbb\n");
  t.at("f", 1000);
  {
    TreeStat st = TreeStat::load(t.fd(), 1001 * kSec);
    EXPECT_EQ(inspectDiffFile(t.fd(), "f", &c, &st), D::modified);
  }
  // Old enough: the name is recorded and later trusted without reading,
  // even for an edit that restores size and time exactly.
  t.file("f", "aaaa\n");
  t.at("f", 1000);
  {
    TreeStat st = TreeStat::load(t.fd(), 1002 * kSec);
    EXPECT_EQ(inspectDiffFile(t.fd(), "f", &c, &st), D::same);
    EXPECT_TRUE(st.dirty());
    st.persist(t.fd());
  }
  t.file("f", "bbbb\n");
  t.at("f", 1000);
  {
    TreeStat st = TreeStat::load(t.fd(), 1003 * kSec);
    EXPECT_EQ(st.size(), 1u);
    EXPECT_EQ(inspectDiffFile(t.fd(), "f", &c, &st), D::same);  // trusted, by design
    // An execute bit is seen through the cache too.
    ::fchmodat(t.fd(), "f", 0755, 0);
    EXPECT_EQ(inspectDiffFile(t.fd(), "f", &c, &st), D::modified);
    ::fchmodat(t.fd(), "f", 0644, 0);
    // A cached 64-digit name is not trusted against a 40-digit card.
    const auto c1 = card("f", sha1hex("bbbb\n"));
    EXPECT_EQ(inspectDiffFile(t.fd(), "f", &c1, &st), D::same);
  }
  // An entry whose time is not before the load time is not trusted.
  {
    TreeStat st = TreeStat::load(t.fd(), 1000 * kSec);
    EXPECT_EQ(inspectDiffFile(t.fd(), "f", &c, &st), D::modified);
  }
}

TEST(TreeStatCache, RoundTripAndDamage) {
  TreeStat st = TreeStat::fromBytes(std::nullopt, 100 * kSec);
  st.note("a", -5 * kSec - 7, 3, sha3hex("x"));  // a time before the epoch
  st.note("b/c", 50 * kSec, 1u << 31, sha1hex("y"));
  st.note("young", 99 * kSec, 1, sha3hex("z"));  // inside the margin
  const std::string bytes = st.encode();
  TreeStat back = TreeStat::fromBytes(bytes, 100 * kSec);
  ASSERT_EQ(back.size(), 2u);
  ASSERT_NE(back.lookup("a"), nullptr);
  EXPECT_EQ(back.lookup("a")->mtime_ns, -5 * kSec - 7);
  EXPECT_EQ(back.lookup("b/c")->size, 1u << 31);
  EXPECT_EQ(back.lookup("b/c")->hash, sha1hex("y"));
  EXPECT_EQ(back.lookup("young"), nullptr);

  auto recrc = [](std::string b) {
    const uint32_t crc = crc32::Crc32::hash(std::string_view(b).substr(8));
    for (int i = 0; i < 4; ++i) b[4 + i] = char(uint8_t(crc >> (8 * i)));
    return b;
  };
  std::string bad_crc = bytes;
  bad_crc.back() ^= 1;
  TreeStat one = TreeStat::fromBytes(std::nullopt, 100 * kSec);
  one.note("a", kSec, 3, sha3hex("x"));
  std::string bad_len = one.encode();
  bad_len[8 + 2 + 1 + 12 + 8] = 41;  // the row's hash length
  const std::string damaged[] = {bytes.substr(0, 7), "yTS2" + bytes.substr(4), bad_crc,
                                 recrc(bytes + "x"), recrc(bad_len)};
  for (const auto& d : damaged) EXPECT_EQ(TreeStat::fromBytes(d, 100 * kSec).size(), 0u) << d.size();
  EXPECT_EQ(TreeStat::fromBytes(one.encode(), 100 * kSec).size(), 1u);
  EXPECT_EQ(TreeStat::fromBytes(bytes.substr(0, 8), 0).size(), 0u);
}

// A cache of many rows, mapped from its file and handed over in a string,
// answers the same; with names noted among its rows, what `persist` writes
// as it encodes is what `encode` gives and what a plain encoder makes.
TEST(TreeStatCache, MappedLoadAndStreamedWriteAgreeWithThePlainForms) {
  auto row = [](std::string_view path, uint64_t size, Nanos mtime, const std::string& hash) {
    const auto u = static_cast<unsigned __int128>(mtime);
    std::string r = testutil::le(path.size(), 2) + std::string(path) + testutil::le(uint64_t(u), 8) +
                    testutil::le(uint64_t(u >> 64), 4) + testutil::le(size, 8);
    r.push_back(char(hash.size()));
    return r + hash;
  };
  auto file = [&](const std::map<std::string, std::pair<uint64_t, std::string>>& rows) {
    std::string body;
    for (const auto& [p, v] : rows) body += row(p, v.first, 5 * kSec, v.second);
    return std::string(kTreeStatMagic) + testutil::le(crc32::Crc32::hash(body), 4) + body;
  };
  std::map<std::string, std::pair<uint64_t, std::string>> rows;
  for (int i = 0; i < 5000; ++i) {
    char p[32];
    std::snprintf(p, sizeof p, "d%02d/f%05d.txt", i % 37, i);
    rows[p] = {uint64_t(i), i % 3 ? sha3hex(p) : sha1hex(p)};
  }
  const std::string bytes = file(rows);
  ASSERT_GT(bytes.size(), 300000u);
  Tree t;
  ASSERT_TRUE(io::mkdirAt(t.fd(), ".yot-cache").has_value());
  t.put(".yot-cache/treestat", bytes);
  TreeStat mapped = TreeStat::load(t.fd(), 100 * kSec);
  TreeStat owned = TreeStat::fromBytes(bytes, 100 * kSec);
  ASSERT_EQ(mapped.size(), rows.size());
  for (const auto& [p, v] : rows) {
    const TreeStat::Entry* a = mapped.lookup(p);
    ASSERT_TRUE(a) << p;
    EXPECT_EQ(a->size, v.first);
    EXPECT_EQ(a->hash, v.second);
    const TreeStat::Entry* b = owned.lookup(p);
    ASSERT_TRUE(b) << p;
    EXPECT_EQ(b->hash, a->hash);
  }
  EXPECT_FALSE(mapped.lookup("d00/missing"));
  EXPECT_EQ(mapped.encode(), bytes);

  // Notes: a changed row every so often, new paths between rows and after
  // the last.
  auto expected = rows;
  int k = 0;
  for (const auto& [p, v] : rows) {
    if (k++ % 97 != 0) continue;
    mapped.note(p, 5 * kSec, v.first + 1, sha3hex(p + "!"));
    expected[p] = {v.first + 1, sha3hex(p + "!")};
    mapped.note(p + "+", 5 * kSec, 7, sha1hex(p));
    expected[p + "+"] = {7, sha1hex(p)};
  }
  mapped.note("zz/last", 5 * kSec, 1, sha3hex("last"));
  expected["zz/last"] = {1, sha3hex("last")};
  const std::string want = file(expected);
  EXPECT_EQ(mapped.encode(), want);
  mapped.persist(t.fd());
  EXPECT_EQ(t.get(".yot-cache/treestat"), want);
  EXPECT_EQ(TreeStat::load(t.fd(), 100 * kSec).size(), expected.size());
}

// Rows are read in any order, the last row of a path holding; a cache not in
// path order is written back once, in order; noted names replace rows and
// are merged in order when written.
TEST(TreeStatCache, OrderNotesAndLookups) {
  auto row = [](std::string_view path, uint64_t size, const std::string& hash) {
    std::string r = testutil::le(path.size(), 2) + std::string(path) + testutil::le(uint64_t(5 * kSec), 8) +
                    testutil::le(0, 4) + testutil::le(size, 8);
    r.push_back(char(hash.size()));
    return r + hash;
  };
  auto file = [](const std::string& rows) {
    std::string b = std::string(kTreeStatMagic) + testutil::le(crc32::Crc32::hash(rows), 4);
    return b + rows;
  };
  const std::string ha = sha3hex("a"), hb = sha3hex("b"), hb2 = sha1hex("b2"), hc = sha3hex("c");
  const std::string shuffled = file(row("b", 1, hb) + row("c", 4, hc) + row("a", 2, ha) + row("b", 3, hb2));
  TreeStat st = TreeStat::fromBytes(shuffled, 100 * kSec);
  ASSERT_EQ(st.size(), 3u);
  for (std::string_view p : {"c", "b", "a", "b", "zz", "c", "", "a"}) {
    const TreeStat::Entry* e = st.lookup(p);
    if (p == "a") ASSERT_TRUE(e && e->size == 2 && e->hash == ha);
    else if (p == "b") ASSERT_TRUE(e && e->size == 3 && e->hash == hb2) << "the last row holds";
    else if (p == "c") ASSERT_TRUE(e && e->size == 4 && e->mtime_ns == 5 * kSec);
    else EXPECT_EQ(e, nullptr) << p;
  }
  const std::string ordered = file(row("a", 2, ha) + row("b", 3, hb2) + row("c", 4, hc));
  EXPECT_EQ(st.encode(), ordered);

  // Written back once when out of order, not when in order and unchanged.
  Tree t;
  ASSERT_TRUE(io::mkdirAt(t.fd(), ".yot-cache").has_value());
  t.put(".yot-cache/treestat", shuffled);
  TreeStat::load(t.fd(), 100 * kSec).persist(t.fd());
  EXPECT_EQ(t.get(".yot-cache/treestat"), ordered);
  t.put(".yot-cache/treestat", ordered);
  TreeStat same = TreeStat::load(t.fd(), 100 * kSec);
  EXPECT_FALSE(same.dirty());
  (void)io::unlinkAt(t.fd(), ".yot-cache/treestat");
  same.persist(t.fd());
  EXPECT_FALSE(t.exists(".yot-cache/treestat"));

  // A note replaces a row and adds paths; all are merged in order.
  st.note("b", 7 * kSec, 9, hb);
  st.note("0", 8 * kSec, 1, hc);
  st.note("bb", 8 * kSec, 1, hc);
  st.note("bb", 9 * kSec, 2, ha);  // noted twice: the last holds
  st.note("d", 99 * kSec, 1, hc);  // inside the margin: not recorded
  EXPECT_TRUE(st.dirty());
  EXPECT_EQ(st.size(), 5u);
  ASSERT_TRUE(st.lookup("b") && st.lookup("b")->size == 9 && st.lookup("b")->hash == hb);
  ASSERT_TRUE(st.lookup("bb") && st.lookup("bb")->mtime_ns == 9 * kSec);
  TreeStat back = TreeStat::fromBytes(st.encode(), 100 * kSec);
  EXPECT_EQ(back.encode(), st.encode());
  std::string paths;
  for (std::string_view p : {"0", "a", "b", "bb", "c", "d"})
    if (const TreeStat::Entry* e = back.lookup(p)) paths += std::string(p) + "=" + std::to_string(e->size) + " ";
  EXPECT_EQ(paths, "0=1 a=2 b=9 bb=2 c=4 ");
}

// A checkout root with its store and a check-in of the given files.
struct Checkout {
  repository::testing::Repo repo;
  std::string name;
  int fd() const { return repo.fd(); }
  Checkout(const std::map<std::string, std::string>& files, std::optional<std::string> baseline = {}) {
    repository::testing::Ci ci;
    ci.date = repository::testing::stamp(0);
    std::vector<std::string> blobs;
    for (const auto& [p, b] : files) {
      ci.files[p] = sha3hex(b);
      blobs.push_back(b);
    }
    ci.baseline = baseline;
    repo.append(blobs);
    name = repo.put(repository::testing::checkinText(ci));
  }
};

TEST(Walk, JoinsTrackedWithCheckin) {
  Checkout co({{"a", "1\n"}, {"b", "2\n"}, {"c", "3\n"}});
  co.repo.dir.put("a", "1\n");
  co.repo.dir.put("c", "changed\n");
  co.repo.dir.put("n", "new\n");
  CheckinBaseline base;
  ASSERT_TRUE(base.open(co.fd(), co.name).has_value());
  std::vector<std::string> tracked{"a", "c", "n"};
  std::string seen;
  auto r = walkWorkingTree(co.fd(), tracked, &base.walk(), [&](const WorkingTreeEntry& e) {
    seen += std::string(e.path) + ":" + std::to_string(int(e.inspection)) + (e.tracked ? "" : "u") +
            (e.baseline_hash ? "h" : "") + " ";
    return std::expected<void, WalkError>();
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(seen, "a:2h b:4uh c:3h n:1 ");
  EXPECT_EQ(base.findFile("b")->hash, sha3hex("2\n"));
  EXPECT_FALSE(base.findFile("n"));
  EXPECT_TRUE(base.pathCleanAgainstCheckin(co.fd(), "a"));
  EXPECT_FALSE(base.pathCleanAgainstCheckin(co.fd(), "c"));
}

TEST(Walk, OutOfOrderAndSinkErrors) {
  Checkout co(std::map<std::string, std::string>{{"a", "1\n"}});
  co.repo.dir.put("a", "1\n");
  const std::string before = co.repo.dir.get(".yot-cache/treestat");
  CheckinBaseline base;
  ASSERT_TRUE(base.open(co.fd(), co.name).has_value());
  std::vector<std::string> bad{"b", "a"};
  int calls = 0;
  auto sink = [&](const WorkingTreeEntry&) -> std::expected<void, WalkError> {
    ++calls;
    return std::unexpected(WalkError::Storage);
  };
  auto r = walkWorkingTree(co.fd(), bad, &base.walk(), sink);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), WalkError::Corrupt);
  EXPECT_EQ(calls, 0);
  // A failing sink ends the walk and the cache is not written, although the
  // file is old enough to be recorded.
  std::vector<std::string> good{"a"};
  r = walkWorkingTree(co.fd(), good, &base.walk(), sink, Nanos(4'000'000'000) * kSec);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), WalkError::Storage);
  EXPECT_EQ(co.repo.dir.get(".yot-cache/treestat"), before);
}

// The walk that takes every status first with a pool of workers and the walk
// that asks file by file see one tree the same way, with the stat cache
// learning the same names: edits of every kind, in more paths than one
// worker's share, over a cache filled by an earlier walk.
TEST(Walk, PreloadAgreesWithOneByOne) {
  const std::string link_target = "d1/s1/f1";
  std::map<std::string, std::string> content;  // the check-in's files
  std::map<std::string, std::string> perm;     // their permissions, when not plain
  for (int i = 0; i < 1500; ++i)
    content["d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f" + std::to_string(i)] =
        "content " + std::to_string(i) + "\n";
  content["x/run"] = "run\n", perm["x/run"] = "x";
  content["x/link"] = link_target, perm["x/link"] = "l";
  content["x/link2"] = link_target, perm["x/link2"] = "l";
  content["x/file2link"] = "plain\n";
  content["x/dir"] = "was a file\n";
  content["x/fifo"] = "was a file\n";
  content["x/dropped"] = "not tracked any more\n";
  content["x/young"] = "changed in the margin\n";

  repository::testing::Repo repo;
  repository::testing::Ci ci;
  ci.date = repository::testing::stamp(0);
  std::vector<std::string> blobs;
  for (const auto& [p, b] : content) {
    ci.files[p] = sha3hex(b) + (perm.count(p) ? " " + perm[p] : "");
    blobs.push_back(b);
  }
  repo.append(blobs);
  const std::string name = repo.put(repository::testing::checkinText(ci));
  const int root = repo.fd();
  auto write = [&](const std::string& rel, std::string_view bytes) {
    for (size_t s = rel.find('/'); s != std::string::npos; s = rel.find('/', s + 1))
      (void)io::mkdirAt(root, rel.substr(0, s));
    repo.dir.put(rel, bytes);
  };
  for (const auto& [p, b] : content) {
    if (perm.count(p) && perm[p] == "l") continue;
    if (p != "x/dropped") write(p, b);
  }
  ::fchmodat(root, "x/run", 0755, 0);
  ASSERT_TRUE(io::symlinkAt(link_target, root, "x/link"));
  ASSERT_TRUE(io::symlinkAt(link_target, root, "x/link2"));

  std::vector<std::string> tracked;
  for (const auto& [p, b] : content)
    if (p != "x/dropped") tracked.push_back(p);
  tracked.push_back("x/ghost");  // tracked, in neither the check-in nor the tree
  tracked.push_back("x/new");    // tracked and written, not in the check-in
  write("x/new", "new\n");
  std::sort(tracked.begin(), tracked.end());

  const io::Timespec t = io::realtime();
  const Nanos now = Nanos(t.sec) * kSec + t.nsec + 10 * kSec;
  auto walkOnce = [&](unsigned threads) {
    CheckinBaseline base;
    EXPECT_TRUE(base.open(root, name).has_value());
    std::string seen;
    auto r = walkWorkingTree(
        root, tracked, &base.walk(),
        [&](const WorkingTreeEntry& e) {
          seen += std::string(e.path) + ":" + std::to_string(int(e.inspection)) + (e.tracked ? "" : "u") +
                  std::string(e.baseline_hash.value_or("-")) + "\n";
          return std::expected<void, WalkError>();
        },
        now, threads);
    EXPECT_TRUE(r.has_value());
    return seen;
  };
  // Fill the cache, then change the tree in every way the walk tells apart.
  walkOnce(0);
  ASSERT_TRUE(repo.dir.exists(".yot-cache/treestat"));
  write("d0/s0/f0", "an edit of another size\n");
  write("d0/s1/f7", "content 8\n");  // same size, another time: read again
  {
    struct timespec ts[2] = {{time_t(now / kSec - 100), 0}, {time_t(now / kSec - 100), 0}};
    ASSERT_EQ(::utimensat(root, "d0/s1/f7", ts, AT_SYMLINK_NOFOLLOW), 0);
  }
  (void)io::unlinkAt(root, "d2/s2/f2");
  ::fchmodat(root, "d3/s0/f3", 0755, 0);
  ::fchmodat(root, "x/run", 0644, 0);
  (void)io::unlinkAt(root, "x/link2");
  write("x/link2", link_target);  // a link became a file
  (void)io::unlinkAt(root, "x/file2link");
  ASSERT_TRUE(io::symlinkAt("plain\n", root, "x/file2link"));  // a file became a link
  (void)io::unlinkAt(root, "x/dir");
  ASSERT_TRUE(io::mkdirAt(root, "x/dir").has_value());
  (void)io::unlinkAt(root, "x/fifo");
  ASSERT_EQ(::mkfifoat(root, "x/fifo", 0644), 0);
  // A directory replaced by a link to another: nothing is read through it.
  ASSERT_TRUE(io::removeTreeAt(root, "d5/s2").has_value());
  ASSERT_TRUE(io::symlinkAt("../d5/s1", root, "d5/s2"));
  // Changed within the margin before the walk's clock: never recorded.
  write("x/young", "changed in the margin, again\n");
  {
    struct timespec ts[2] = {{time_t((now - kSec) / kSec), 0}, {time_t((now - kSec) / kSec), 0}};
    ASSERT_EQ(::utimensat(root, "x/young", ts, AT_SYMLINK_NOFOLLOW), 0);
  }

  const std::string cache_before = repo.dir.get(".yot-cache/treestat");
  const std::string plain = walkOnce(0);
  const std::string cache_plain = repo.dir.get(".yot-cache/treestat");
  for (unsigned threads : {2u, 4u, 8u}) {
    repo.dir.put(".yot-cache/treestat", cache_before);
    EXPECT_EQ(walkOnce(threads), plain) << threads << " workers";
    EXPECT_EQ(repo.dir.get(".yot-cache/treestat"), cache_plain) << threads << " workers";
  }
  // The verdicts themselves, for the paths that changed.
  const std::string lines = "\n" + plain;
  auto verdict = [&](const std::string& path) {
    const size_t at = lines.find("\n" + path + ":");
    return at == std::string::npos ? std::string("?") : lines.substr(at + path.size() + 2, 1);
  };
  const std::pair<std::string, D> want[] = {
      {"d0/s0/f0", D::modified}, {"d0/s1/f7", D::modified}, {"d2/s2/f2", D::deleted},
      {"d3/s0/f3", D::modified}, {"x/run", D::modified},    {"x/link", D::same},
      {"x/link2", D::modified},  {"x/file2link", D::modified}, {"x/dir", D::deleted},
      {"x/fifo", D::deleted},    {"d5/s2/f5", D::deleted},  {"x/young", D::modified},
      {"x/ghost", D::none},      {"x/new", D::added},       {"d4/s1/f4", D::same},
  };
  for (const auto& [path, d] : want) EXPECT_EQ(verdict(path), std::to_string(int(d))) << path;
  EXPECT_NE(plain.find("\nx/dropped:4u"), std::string::npos);
}

// A check-in large enough to have its name checked beside the parse: a
// good one opens, and one whose bytes are not what its name says is
// refused as before.
TEST(Baseline, LargeCheckinNameCheckedBesideTheParse) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 15000; ++i) files["d" + std::to_string(i % 10) + "/file-" + std::to_string(i)] = "x\n";
  Checkout co(files);
  CheckinBaseline base;
  ASSERT_TRUE(base.open(co.fd(), co.name).has_value());
  EXPECT_EQ(base.manifest().f.size(), files.size());
  // The same bytes filed under another name.
  auto f = logstore::openStoreFileRead(co.fd(), ".yot").value();
  auto log = logstore::LogStore::openReadOnly(f.storage).value();
  const std::string text = log.content(*log.lookup(*decodeDiffId(co.name))).value().value();
  ASSERT_GE(text.size(), size_t{1} << 20);
  const std::string other = sha3hex("not the check-in");
  co.repo.withLog([&](logstore::LogStore& s) { ASSERT_TRUE(s.putZlib(*decodeDiffId(other), text)); });
  CheckinBaseline wrong;
  auto bad = wrong.open(co.fd(), other);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, CheckinBaseline::OpenFailure::Kind::current_corrupt);
}

TEST(Baseline, OpenFailures) {
  Checkout co(std::map<std::string, std::string>{{"a", "1\n"}}, std::string(64, 'e'));  // a delta over an absent baseline
  CheckinBaseline base;
  auto r = base.open(co.fd(), co.name);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CheckinBaseline::OpenFailure::Kind::baseline);
  EXPECT_EQ(r.error().baseline, DiffBaselineResolver::Failure::unresolved);
  std::string err;
  {
    cli::Writer w(&err);
    compareOpenFail(w, "status", r.error());
  }
  EXPECT_EQ(err, "yot status: cannot resolve baseline\n");
  CheckinBaseline other;
  auto bad = other.open(co.fd(), std::string(64, 'a'));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, CheckinBaseline::OpenFailure::Kind::current_corrupt);
  EXPECT_FALSE(decodeDiffId(std::string(40, 'A')));
  EXPECT_EQ(decodeDiffId("00" + std::string(38, 'f'))->size(), 20u);
}

// A diff id is read as its own hand-written loop read it: 40 or 64
// lower-case digits, nothing else.
TEST(DiffId, TakesWhatItTookBefore) {
  auto old = [](std::string_view text) -> std::optional<std::string> {
    if (text.size() != 40 && text.size() != 64) return std::nullopt;
    std::string out(text.size() / 2, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      int v;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else return std::nullopt;
      out[i / 2] = char(uint8_t(out[i / 2]) | uint8_t(i % 2 == 0 ? v << 4 : v));
    }
    return out;
  };
  for (const std::string& text : testutil::hexCorpus()) EXPECT_EQ(decodeDiffId(text), old(text)) << text;
}

}  // namespace
