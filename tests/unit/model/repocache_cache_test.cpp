// The repository cache ".yot-cache/repo": written for a log state, used only
// while it describes that log exactly, and ignored when damaged in any way.
#include <gtest/gtest.h>

#include <functional>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "base/io.hpp"
#include "model/repocache.hpp"
#include "model/repoimage.hpp"
#include "model/repoview_fixture.hpp"
#include "workspace/checkout_testutil.hpp"

using namespace yot;
using namespace yot::repoview::testing;
using repocache::LoadMode;

namespace {

// The repository cache member of a store directory.
std::string cacheBytes(const testutil::ScratchDir& d) { return d.get(".yot-cache/repo"); }
void writeCache(testutil::ScratchDir& d, const std::string& bytes) { d.put(".yot-cache/repo", bytes); }

// The byte storage over the log, counting what is read from it.
class CountingFile final : public storage::StorageFile {
 public:
  explicit CountingFile(storage::StorageFile& inner) : inner_(inner) {}
  int reads = 0;
  uint64_t bytes_read = 0;
  storage::Result<void> append(std::string_view b) override { return inner_.append(b); }
  storage::Result<size_t> pread(uint64_t off, std::span<char> dest) override {
    ++reads;
    auto n = inner_.pread(off, dest);
    if (n) bytes_read += *n;
    return n;
  }
  storage::Result<void> sync() override { return inner_.sync(); }
  storage::Result<uint64_t> size() override { return inner_.size(); }
  storage::Result<void> truncate(uint64_t len) override { return inner_.truncate(len); }

 private:
  storage::StorageFile& inner_;
};

using bytes::get32;
void set16(std::string& s, size_t at, uint16_t v) { bytes::store16(s.data() + at, v); }
void set32(std::string& s, size_t at, uint32_t v) { bytes::store32(s.data() + at, v); }
// Recomputes the trailing CRC after a patch, so that only the patched field
// is wrong.
void reseal(std::string& s) { set32(s, s.size() - 4, crc32::Crc32::hash(std::string_view(s).substr(0, s.size() - 4))); }

// A small history in a store log, its derived view and record body.
struct Fixture {
  testutil::ScratchDir dir;
  Store st;
  std::string a, b, c;
  std::string body;
  std::unique_ptr<repoview::RepoView> derived;

  Fixture() {
    Checkin ca;
    ca.date = stamp(0);
    ca.comment = "first";
    ca.files = {{"f", {sha3hex("x"), ""}}};
    ca.tags = {{'*', "branch", "*", "trunk"}, {'*', "sym-trunk", "*", std::nullopt}};
    a = st.put(checkinText(ca));
    Checkin cb;
    cb.date = stamp(5);
    cb.parents = {a};
    cb.tags = {{'*', "branch", "*", "feature"}, {'*', "sym-feature", "*", std::nullopt}, {'-', "sym-trunk", "*", std::nullopt}};
    b = st.put(checkinText(cb));
    Checkin cc;
    cc.date = stamp(7);
    cc.parents = {a};
    cc.comment = "third";
    c = st.put(checkinText(cc));
    st.put(controlText(stamp(9), {{'+', "closed", b, std::nullopt}}));
    derived = derive(*st.log, &body);
  }

  static std::unique_ptr<repoview::RepoView> derive(const logstore::LogStore& log, std::string* sink) {
    auto v = repoview::RepoView::loadCapturingDispositions(log, sink, nullptr, nullptr, nullptr);
    EXPECT_TRUE(v);
    return v ? std::move(*v) : nullptr;
  }

  // Writes the cache for the log as it stands, with or without an image.
  void storeCache(bool with_image = true, uint32_t shun_fp = 0x5a5a) {
    std::string image;
    if (with_image) {
      ASSERT_TRUE(repoimage::serialize(derived->state, derived->main_branch(), image));
    }
    repocache::store(dir.fd(), *st.log->logKey(), shun_fp, derived->main_branch(), body, image);
  }

  std::unique_ptr<repoview::RepoView> load(LoadMode mode) { return repocache::tryLoad(dir.fd(), st.file, mode); }
};

// What the verbs read, compared between a loaded view and the derived one.
void expectSameHistory(repoview::RepoView& v, repoview::RepoView& d) {
  auto names = [](repoview::RepoView& view, const std::vector<repostate::Rid>& rids) {
    std::vector<std::string> out;
    for (auto r : rids) out.emplace_back(view.hashOf(r));
    return out;
  };
  EXPECT_EQ(names(v, v.state.checkinsByMtime()), names(d, d.state.checkinsByMtime()));
  for (const char* q : {"tip", "trunk", "feature", "root:feature", "closed"}) {
    auto rv = v.state.resolve(q), rd = d.state.resolve(q);
    ASSERT_EQ(rv.has_value(), rd.has_value()) << q;
    if (rv) {
      EXPECT_EQ(v.hashOf(*rv), d.hashOf(*rd)) << q;
    }
  }
  auto bv = v.state.branches(), bd = d.state.branches();
  ASSERT_EQ(bv.size(), bd.size());
  for (size_t i = 0; i < bv.size(); ++i) {
    EXPECT_EQ(bv[i].name, bd[i].name);
    EXPECT_EQ(v.hashOf(bv[i].tip), d.hashOf(bd[i].tip));
    EXPECT_EQ(bv[i].closed, bd[i].closed);
  }
  EXPECT_EQ(v.main_branch(), d.main_branch());
}

TEST(RepoCache, ValidCacheIsUsedReadingOnlyTheLastFrameHeader) {
  Fixture fx;
  fx.storeCache();
  const std::string written = cacheBytes(fx.dir);
  ASSERT_GE(written.size(), repocache::kRepoMinSize);
  {
    // For contrast: opening the log by its walk reads every frame's header,
    // and so the whole log behind the file header.
    CountingFile counted(fx.st.file);
    ASSERT_TRUE(logstore::LogStore::openReadOnly(counted));
    const uint64_t frames = fx.st.log->logKey()->frame_count;
    ASSERT_GE(frames, 4u);
    EXPECT_GT(counted.bytes_read, 64u * (frames - 1));
    EXPECT_GE(counted.bytes_read, *fx.st.file.size() - logstore::kFileHeaderSize);
  }
  for (LoadMode mode : {LoadMode::full, LoadMode::fast_read}) {
    SCOPED_TRACE(int(mode));
    CountingFile counted(fx.st.file);
    auto view = repocache::tryLoad(fx.dir.fd(), counted, mode);
    ASSERT_TRUE(view);
    // The store file is not scanned: only the last frame's header is read.
    EXPECT_LE(counted.reads, 2);
    EXPECT_LE(counted.bytes_read, 64u);
    // Both modes read the history model in place from the image.
    EXPECT_EQ(view->state.backing(), repostate::RepoState::Backing::image);
    expectSameHistory(*view, *fx.derived);
    EXPECT_EQ(view->lookup(fx.c), fx.derived->lookup(fx.c));
    EXPECT_EQ(view->lookup(std::string(64, '0')), std::nullopt);
    // A cache with a usable image is not rewritten.
    EXPECT_EQ(cacheBytes(fx.dir), written);
  }
}

TEST(RepoCache, DamagedOrForeignCachesAreIgnored) {
  Fixture fx;
  fx.storeCache();
  const std::string good = cacheBytes(fx.dir);
  const size_t m = get32(good, 40) & 0xFFFF;
  struct Case {
    const char* what;
    std::function<void(std::string&)> patch;
  };
  const std::vector<Case> cases = {
      {"empty file", [](std::string& s) { s.clear(); }},
      {"shorter than the smallest cache", [](std::string& s) { s.resize(repocache::kRepoMinSize - 1); }},
      {"truncated by one byte", [](std::string& s) { s.pop_back(); }},
      {"truncated in the body", [&](std::string& s) { s.resize(repocache::kRepoFixed + m + 10); }},
      {"bit flip in the magic", [](std::string& s) { s[0] ^= 1; }},
      {"bit flip in the key", [](std::string& s) { s[13] ^= 4; }},
      {"bit flip in the image", [](std::string& s) { s[s.size() - 9] ^= 0x10; }},
      {"bit flip in the image CRC", [](std::string& s) { s[50] ^= 1; }},
      {"format version 4", [](std::string& s) { set16(s, 8, 4), reseal(s); }},
      {"empty main branch", [](std::string& s) { set16(s, 40, 0), reseal(s); }},
      {"image longer than the file", [](std::string& s) { set32(s, 42, uint32_t(s.size())), reseal(s); }},
      {"key of another log end", [](std::string& s) { s[12] ^= 1, reseal(s); }},
      {"key with another header CRC", [](std::string& s) { s[36] ^= 1, reseal(s); }},
  };
  for (const auto& c : cases) {
    std::string bad = good;
    c.patch(bad);
    writeCache(fx.dir, bad);
    for (LoadMode mode : {LoadMode::full, LoadMode::fast_read}) EXPECT_FALSE(fx.load(mode)) << c.what;
  }
  // Damage to what the open does not read (the body, the file's CRC) leaves
  // the image usable in place; the extension, which needs the body, refuses it.
  for (const char* what : {"body", "file CRC"}) {
    std::string bad = good;
    if (std::string_view(what) == "body") bad[repocache::kRepoFixed + m + 3] ^= 0x10;
    else bad.back() ^= 0x80;
    writeCache(fx.dir, bad);
    for (LoadMode mode : {LoadMode::full, LoadMode::fast_read}) EXPECT_TRUE(fx.load(mode)) << what;
    EXPECT_FALSE(repocache::loadForExtension(fx.dir.fd())) << what;
  }
  // A 54-byte file (empty main branch) is refused, and never written.
  std::string tiny = std::string(repocache::kRepoMagic) + std::string(42, '\0');
  set16(tiny, 8, 5), set16(tiny, 10, 7);
  tiny += "1234";
  reseal(tiny);
  ASSERT_EQ(tiny.size(), 54u);
  writeCache(fx.dir, tiny);
  EXPECT_FALSE(fx.load(LoadMode::full));
  (void)io::unlinkAt(fx.dir.fd(), ".yot-cache/repo");
  repocache::store(fx.dir.fd(), *fx.st.log->logKey(), 0, "", fx.body, "");
  EXPECT_FALSE(fx.dir.exists(".yot-cache/repo"));
}

TEST(RepoCache, StaleCacheFailsTheLoadButServesAnExtension) {
  Fixture fx;
  fx.storeCache(true, 0x77);
  const auto old_key = *fx.st.log->logKey();
  Checkin cd;
  cd.date = stamp(20);
  cd.parents = {fx.c};
  fx.st.put(checkinText(cd));
  for (LoadMode mode : {LoadMode::full, LoadMode::fast_read}) EXPECT_FALSE(fx.load(mode));
  auto raw = repocache::loadForExtension(fx.dir.fd());
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->key, old_key);
  EXPECT_EQ(raw->shun_fp, 0x77u);
  EXPECT_EQ(raw->main_branch, "trunk");
  EXPECT_EQ(raw->body, fx.body);
  EXPECT_TRUE(logstore::LogStore::validatePrefix(fx.st.file, raw->key));
  // Damage still makes it absent for extension too.
  std::string bad = cacheBytes(fx.dir);
  bad[20] ^= 1;
  writeCache(fx.dir, bad);
  EXPECT_FALSE(repocache::loadForExtension(fx.dir.fd()));
}

TEST(RepoCache, CacheWithoutUsableImageIsReplayedAndRewrittenOnce) {
  struct Case {
    const char* what;
    LoadMode mode;
    std::function<void(Fixture&)> prepare;
  };
  const std::vector<Case> cases = {
      {"no image, full", LoadMode::full, [](Fixture& fx) { fx.storeCache(false); }},
      {"no image, fast_read", LoadMode::fast_read, [](Fixture& fx) { fx.storeCache(false); }},
      {"other image version, full", LoadMode::full,
       [](Fixture& fx) {
         fx.storeCache();
         std::string s = cacheBytes(fx.dir);
         set16(s, 10, 6), reseal(s);
         writeCache(fx.dir, s);
       }},
      {"image that fails validation, fast_read", LoadMode::fast_read,
       [](Fixture& fx) {
         fx.storeCache();
         std::string s = cacheBytes(fx.dir);
         const size_t image_at = s.size() - 4 - get32(s, 42);
         set32(s, image_at + 16, 3);  // the first extent begins inside the header
         reseal(s);
         writeCache(fx.dir, s);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fx;
    c.prepare(fx);
    const std::string before = cacheBytes(fx.dir);
    auto view = fx.load(c.mode);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->state.backing(), repostate::RepoState::Backing::derived);
    expectSameHistory(*view, *fx.derived);
    // Rewritten with a fresh image for the same key, shun fingerprint, main
    // branch and body.
    const std::string after = cacheBytes(fx.dir);
    EXPECT_NE(after, before);
    auto raw = repocache::loadForExtension(fx.dir.fd());
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->image_version, repoimage::kImageVersion);
    EXPECT_FALSE(raw->image.empty());
    EXPECT_EQ(raw->body, fx.body);
    EXPECT_EQ(raw->shun_fp, 0x5a5au);
    EXPECT_EQ(raw->key, *fx.st.log->logKey());
    // The next load takes the cache as it stands, the image included.
    auto again = fx.load(c.mode);
    ASSERT_TRUE(again);
    EXPECT_EQ(cacheBytes(fx.dir), after);
    auto fast = fx.load(LoadMode::fast_read);
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->state.backing(), repostate::RepoState::Backing::image);
    expectSameHistory(*fast, *fx.derived);
  }
}

TEST(RepoCache, BodyThatDoesNotReplayIsNoCache) {
  Fixture fx;
  fx.body.push_back('\x02');  // a record of an unknown kind
  fx.storeCache(false);
  EXPECT_FALSE(fx.load(LoadMode::full));
  EXPECT_FALSE(fx.load(LoadMode::fast_read));
}

TEST(RepoCache, EmptyLogCache) {
  testutil::ScratchDir dir;
  Store st;
  std::string body;
  auto v = Fixture::derive(*st.log, &body);
  ASSERT_TRUE(v);
  std::string image;
  ASSERT_TRUE(repoimage::serialize(v->state, "trunk", image));
  repocache::store(dir.fd(), *st.log->logKey(), 0, "trunk", body, image);
  auto fast = repocache::tryLoad(dir.fd(), st.file, LoadMode::fast_read);
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->state.ridCount(), 0u);
  EXPECT_FALSE(fast->state.resolve("tip"));
}

}  // namespace
