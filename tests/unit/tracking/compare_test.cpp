// The working-tree comparison: verdicts on single files, the stat cache
// with a controllable clock, and the walk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <deque>

#include "base/digest.hpp"
#include "model/repository_fixture.hpp"
#include "tracking/compare.hpp"
#include "workspace/checkout_testutil.hpp"
#include "testutil/hex.hpp"

namespace {

using namespace yot;
using namespace yot::cmd::tracking;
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

}  // namespace
