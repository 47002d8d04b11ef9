#include "store/storage.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/io.hpp"
#include "store/mem_storage.hpp"

namespace {

using yot::storage::FileStorage;

class FileStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "/tmp/yot-storage-test-" + yot::io::randomHex(16);
    auto fd = yot::io::openAt(yot::io::cwd, name_,
                              yot::io::read_write | yot::io::create | yot::io::exclusive, 0600);
    ASSERT_TRUE(fd.has_value());
    fd_ = std::move(*fd);
  }
  void TearDown() override { (void)yot::io::unlinkAt(yot::io::cwd, name_); }

  std::string fileBytes() {
    auto s = yot::io::readFileAt(yot::io::cwd, name_);
    return s ? *s : std::string("<unreadable>");
  }

  std::string name_;
  yot::io::Fd fd_;
};

// Shared reads give what plain reads give, also through a read-ahead
// (which forwards them past its windows), and record no failure.
TEST_F(FileStorageTest, SharedReadsAreThePlainReads) {
  FileStorage fs(fd_.get(), 0);
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>('a' + i % 23);
  ASSERT_TRUE(fs.append(bytes));
  yot::storage::ReadAhead ahead(fs, 256, 2);
  EXPECT_TRUE(fs.sharesReads());
  EXPECT_TRUE(ahead.sharesReads());
  for (uint64_t at : {uint64_t{0}, uint64_t{17}, uint64_t{4990}, uint64_t{5000}, uint64_t{9000}}) {
    char a[40], b[40], c[40];
    auto plain = fs.pread(at, a);
    auto shared = fs.preadShared(at, b);
    auto through = ahead.preadShared(at, c);
    ASSERT_TRUE(plain && shared && through);
    EXPECT_EQ(*shared, *plain);
    EXPECT_EQ(*through, *plain);
    EXPECT_EQ(std::string(b, *shared), std::string(a, *plain));
    EXPECT_EQ(std::string(c, *through), std::string(a, *plain));
  }
  FileStorage closed(-1, 0);
  char d[4];
  EXPECT_FALSE(closed.preadShared(0, d));
  // A storage that offers none refuses them.
  yot::testutil::MemStorage mem("abc");
  mem.shared_reads = false;
  yot::storage::ReadAhead over_mem(mem);
  EXPECT_FALSE(over_mem.sharesReads());
  EXPECT_FALSE(over_mem.preadShared(0, d));
}

TEST_F(FileStorageTest, AppendReadTruncateKeepTheLayerEnd) {
  FileStorage fs(fd_.get(), 0);
  yot::storage::StorageFile& f = fs.storageFile();
  ASSERT_TRUE(f.append(std::string(100, 'a')));
  ASSERT_TRUE(f.append(""));
  EXPECT_EQ(*f.size(), 100u);

  char buf[10];
  // Ten bytes asked 4 before the end give 4; at the end 0, not an error.
  auto n = f.pread(96, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
  n = f.pread(100, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  n = f.pread(5000, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);

  ASSERT_TRUE(f.truncate(64));
  EXPECT_EQ(*f.size(), 64u);
  ASSERT_TRUE(f.append("xyz"));
  EXPECT_EQ(*f.size(), 67u);
  EXPECT_EQ(fileBytes(), std::string(64, 'a') + "xyz");
  EXPECT_TRUE(f.sync());
}

TEST_F(FileStorageTest, EndStartsAtTheGivenLengthAndIgnoresLaterGrowth) {
  ASSERT_TRUE(yot::io::pwriteAll(fd_.get(), "0123456789", 0));
  FileStorage fs(fd_.get(), 10);
  // Another writer grows the file; the layer's end does not follow.
  ASSERT_TRUE(yot::io::pwriteAll(fd_.get(), "ZZ", 10));
  EXPECT_EQ(*fs.size(), 10u);
  ASSERT_TRUE(fs.append("ab"));
  EXPECT_EQ(fileBytes(), "0123456789ab");
}

TEST(FileStorageFailTest, FailuresAreIoAndLeaveTheEnd) {
  // A descriptor opened read-only cannot be written or truncated.
  auto fd = yot::io::openAt(yot::io::cwd, "/dev/null", yot::io::read_only);
  ASSERT_TRUE(fd);
  FileStorage fs(fd->get(), 7);
  auto a = fs.append("abc");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), yot::storage::Error::Io);
  EXPECT_EQ(*fs.size(), 7u);
  EXPECT_FALSE(fs.truncate(0));
  EXPECT_EQ(*fs.size(), 7u);
  FileStorage bad(-1, 0);
  char b[4];
  EXPECT_FALSE(bad.pread(0, b));
  EXPECT_FALSE(bad.sync());
}

}  // namespace

namespace {

// One read of LEN bytes at OFF gives the same count and bytes through the
// read-ahead as from the storage under it.
void expectSameRead(yot::testutil::MemStorage& inner, yot::storage::ReadAhead& ahead, uint64_t off, size_t len,
                    int round) {
  std::string want(len, '\0'), got(len, '\0');
  auto w = inner.pread(off, want);
  auto g = ahead.pread(off, got);
  ASSERT_TRUE(w && g);
  ASSERT_EQ(*g, *w) << "round " << round << " at " << off << " for " << len;
  ASSERT_EQ(got.substr(0, *g), want.substr(0, *w)) << "round " << round;
}

// ReadAhead must answer every read exactly as the storage under it does,
// whatever mix of offsets, lengths and writes comes in.
TEST(ReadAhead, AnswersAsTheInnerStorageThroughWritesAndTruncation) {
  yot::testutil::MemStorage inner;
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes.push_back(char('a' + i * 7 % 26));
  ASSERT_TRUE(inner.append(bytes));
  yot::storage::ReadAhead ahead(inner, 256, 3);
  uint64_t seed = 42;
  auto next = [&](uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    if (round == 1000) {
      ASSERT_TRUE(ahead.append("tail bytes"));
    }
    if (round == 2000) {
      ASSERT_TRUE(ahead.truncate(3000));
    }
    const uint64_t off = next(5200);
    const size_t len = size_t(next(round % 10 == 0 ? 600 : 80));
    ASSERT_NO_FATAL_FAILURE(expectSameRead(inner, ahead, off, len, round));
  }
  EXPECT_EQ(*ahead.size(), *inner.size());
  // Sequential small reads cost about one inner read per window.
  yot::storage::ReadAhead seq(inner, 1000, 1);
  char b[10];
  for (uint64_t off = 0; off + 10 <= 3000; off += 10) ASSERT_TRUE(seq.pread(off, b));
  EXPECT_LE(seq.innerReads(), 4u);
  // So do small reads walking back through the file, each just before the
  // last (a delta chain read from its newest frame to its base).
  yot::storage::ReadAhead back(inner, 1000, 2);
  for (uint64_t off = 2990; off >= 10; off -= 10) {
    ASSERT_EQ(back.pread(off, b).value(), 10u);
    ASSERT_EQ(std::string(b, 10), bytes.substr(off, 10)) << off;
  }
  EXPECT_LE(back.innerReads(), 5u);
}

// With windows larger than a read far from them takes, scans forward and
// back and scattered reads mixed still answer as the storage does.
TEST(ReadAhead, ScansAndScatteredReadsAnswerAsTheInnerStorage) {
  yot::testutil::MemStorage inner;
  std::string bytes;
  for (int i = 0; i < 600000; ++i) bytes.push_back(char('a' + i * 13 % 26));
  ASSERT_TRUE(inner.append(bytes));
  yot::storage::ReadAhead ahead(inner, 200000, 2);
  uint64_t seed = 7, scan = 0, back = 590000;
  auto next = [&](uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % n;
  };
  for (int round = 0; round < 4000; ++round) {
    uint64_t off;
    const uint64_t kind = next(3);
    if (kind == 0) off = scan += next(700);
    else if (kind == 1) off = back = back > 800 ? back - next(800) : 0;
    else off = next(610000);
    if (scan > 600000) scan = 0;
    const size_t len = size_t(next(round % 50 == 0 ? 150000 : 900));
    ASSERT_NO_FATAL_FAILURE(expectSameRead(inner, ahead, off, len, round));
  }
}

}  // namespace
