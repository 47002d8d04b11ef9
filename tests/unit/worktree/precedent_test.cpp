// Remembered conflict resolutions: the file, its damage table, the list
// operations and the limits.
#include "worktree/precedent.hpp"

#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "workspace/checkout_testutil.hpp"

namespace yot {
namespace {

namespace pr = precedent;
using namespace std::string_literals;
using testutil::ScratchDir;

pr::Entry entry(std::string path, std::string conflicted, std::string resolved, bool pending) {
  pr::Entry e{path, conflicted, resolved, pr::key(path, conflicted), pending};
  return e;
}

pr::Precedents sample() {
  pr::Precedents l;
  l.entries.push_back(entry("a.txt", "<<<<<<< current\nx\n", "x\n", false));
  l.entries.push_back(entry("dir/b", "c", "", true));
  return l;
}

// Re-seals `body` (a file without its checksum).
std::string sealed(std::string body) {
  bytes::put32(body, crc32::Crc32::hash(body));
  return body;
}
std::string unsealed(const std::string& file) { return file.substr(0, file.size() - 4); }

TEST(PrecedentKey, LengthPathConflicted) {
  // The path's length keeps a boundary between path and bytes.
  EXPECT_NE(pr::key("ab", "c"), pr::key("a", "bc"));
  EXPECT_EQ(pr::key("p", "x"), pr::key("p", "x"));
  EXPECT_NE(pr::key("p", "x"), pr::key("q", "x"));
  EXPECT_EQ(pr::idOf(pr::key("p", "x")).size(), 64u);
}

TEST(PrecedentFile, EncodeParseRoundTrip) {
  const pr::Precedents l = sample();
  const std::string f = pr::encode(l);
  EXPECT_EQ(f.substr(0, 15), "YOTPREC\x01\x00\x00\x00\x02\x00\x00\x00"s);
  auto back = pr::parse(f);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, l);
  // The smallest file holds no entry.
  EXPECT_EQ(pr::encode({}).size(), 19u);
  EXPECT_TRUE(pr::parse(pr::encode({})));
}

TEST(PrecedentFile, DamageTable) {
  const std::string good = unsealed(pr::encode(sample()));
  pr::Precedents many;
  for (int i = 0; i < 257; ++i) many.entries.push_back(entry("p" + std::to_string(i), "c", "", true));
  // The offset of the first entry's pending byte.
  const size_t pending_at = 15 + 32 + 2 + 5 + 4 + 18 + 4 + 2;
  std::string wrong_key = good;
  wrong_key[15] ^= 1;
  std::string pending2 = good;
  pending2[pending_at] = 2;
  std::string bad_version = good;
  bad_version[7] = 2;
  std::string reserved = good;
  reserved[9] = 1;
  std::string wrong_count = good;
  wrong_count[11] = 3;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"wrong checksum", good + "\0\0\0\0"s},
      {"version 2", sealed(bad_version)},
      {"reserved set", sealed(reserved)},
      {"257 entries", pr::encode(many)},
      {"pending byte 2", sealed(pending2)},
      {"key of other bytes", sealed(wrong_key)},
      {"garbage before the checksum", sealed(good + "!")},
      {"count past the entries", sealed(wrong_count)},
      {"cut inside an entry", sealed(good.substr(0, good.size() - 3))},
      {"too short", "YOTPREC\x01\x00\x00\x00"s},
      {"other magic", sealed("YOTPRED\x01\x00\x00\x00\x00\x00\x00\x00"s)},
      {"empty", ""},
  };
  ASSERT_EQ(pending2[pending_at - 2], 'x');  // the resolution's last byte precedes it
  for (const Case& c : cases) EXPECT_FALSE(pr::parse(c.bytes)) << c.what;
  EXPECT_TRUE(pr::parse(sealed(good)));
}

TEST(PrecedentFile, LoadAndStore) {
  ScratchDir d;
  // Missing: empty, not damaged.
  pr::Loaded l = pr::load(d.fd());
  EXPECT_FALSE(l.damaged);
  EXPECT_TRUE(l.precedents.entries.empty());

  ASSERT_TRUE(pr::store(sample(), d.fd()));
  l = pr::load(d.fd());
  EXPECT_FALSE(l.damaged);
  EXPECT_EQ(l.precedents, sample());
  EXPECT_FALSE(d.hasTemporaries());

  d.put(".yot-precedent", "garbage");
  l = pr::load(d.fd());
  EXPECT_TRUE(l.damaged);
  EXPECT_TRUE(l.precedents.entries.empty());

  // An empty list deletes the file; deleting a missing file is no failure.
  ASSERT_TRUE(pr::store({}, d.fd()));
  EXPECT_FALSE(d.exists(".yot-precedent"));
  ASSERT_TRUE(pr::store({}, d.fd()));

  // A link at the name is never followed: it reads as damage.
  ASSERT_TRUE(io::symlinkAt("elsewhere", d.fd(), ".yot-precedent"));
  d.put("elsewhere", pr::encode(sample()));
  EXPECT_TRUE(pr::load(d.fd()).damaged);
}

TEST(PrecedentList, RecordResolveFindForget) {
  pr::Precedents l;
  ASSERT_TRUE(l.recordPending("f", "conflict"));
  const pr::Key k = pr::key("f", "conflict");
  EXPECT_EQ(l.find(k), nullptr);  // pending never fires
  // The same bytes at another path, and other bytes at the same path, are
  // other precedents.
  ASSERT_TRUE(l.recordPending("g", "conflict"));
  ASSERT_TRUE(l.recordPending("f", "other conflict"));
  EXPECT_EQ(l.entries.size(), 3u);
  // Recording the same conflict again replaces it and moves it to the end.
  ASSERT_TRUE(l.recordPending("f", "conflict"));
  ASSERT_EQ(l.entries.size(), 3u);
  EXPECT_EQ(l.entries.back().key, k);

  EXPECT_TRUE(l.resolve(k, "resolved"));
  EXPECT_FALSE(l.resolve(k, "again"));  // no longer pending
  ASSERT_NE(l.find(k), nullptr);
  EXPECT_EQ(l.find(k)->resolved, "resolved");

  const std::string_view paths[] = {"f"};
  EXPECT_EQ(l.forgetPending(paths), 1u);  // "other conflict" at f, not the resolved one
  EXPECT_EQ(l.entries.size(), 2u);
  EXPECT_TRUE(l.forget(k));
  EXPECT_FALSE(l.forget(k));
  EXPECT_EQ(l.forgetAll(), 1u);
  EXPECT_FALSE(l.recordPending("", "x"));
}

TEST(PrecedentList, Eviction) {
  pr::Precedents l;
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(l.recordPending("p" + std::to_string(i), "c"));
  ASSERT_EQ(l.entries.size(), 256u);
  EXPECT_EQ(l.entries.front().path, "p1");
  EXPECT_EQ(l.entries.back().path, "p256");

  // One precedent past the byte limit stays while it is alone, and goes
  // once another one arrives.
  pr::Precedents big;
  const std::string huge(pr::kMaxTotalBytes, 'x');
  ASSERT_TRUE(big.recordPending("big", huge));
  EXPECT_EQ(big.entries.size(), 1u);
  ASSERT_TRUE(big.recordPending("small", "c"));
  ASSERT_EQ(big.entries.size(), 1u);
  EXPECT_EQ(big.entries[0].path, "small");
}

}  // namespace
}  // namespace yot
