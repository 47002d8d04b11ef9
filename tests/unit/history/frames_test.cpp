// The frames feed's parts: cursors and tokens as a consumer hands them back,
// the worker count's rule, the strides of a batch, and the bytes a flush
// writes (stopping at a job that does not hash to its name).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "history/frames.hpp"

namespace yot::history {
namespace {

TEST(FramesCursor, DigitsOnlyWithinSixtyFourBits) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> want;
  } cases[] = {
      {"0", 0},
      {"17", 17},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"1_0", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseCursor(c.text), c.want) << c.text;
}

TEST(FramesToken, FourFieldsLastOneThirtyTwoBits) {
  auto k = parseToken("100-3-80-4294967295");
  ASSERT_TRUE(k);
  EXPECT_EQ(*k, (logstore::LogStore::LogKey{100, 3, 80, 4294967295u}));
  std::string back;
  appendToken(back, *k);
  EXPECT_EQ(back, "100-3-80-4294967295");
  for (std::string_view bad : {"1-2-3", "1-2-3-4-5", "1-2-3-4294967296", "1-2--3", "-1-2-3", "1-2-3-",
                               "", "1-2-3-x", "18446744073709551616-0-64-0"})
    EXPECT_FALSE(parseToken(bad)) << bad;
}

TEST(FramesWorkers, AffinityCappedAtEight) {
  EXPECT_EQ(framesWorkerCount(std::nullopt), 1u);  // the count cannot be read
  EXPECT_EQ(framesWorkerCount(0u), 1u);
  EXPECT_EQ(framesWorkerCount(1u), 1u);
  EXPECT_EQ(framesWorkerCount(2u), 2u);
  EXPECT_EQ(framesWorkerCount(8u), 8u);
  EXPECT_EQ(framesWorkerCount(32u), 8u);
  EXPECT_GE(framesWorkerCount(), 1u);
}

FrameJob job(std::string bytes, bool sha1 = false) {
  FrameJob j;
  j.setName(digest::raw(sha1 ? digest::Algo::sha1 : digest::Algo::sha3_256, bytes));
  j.bytes = std::move(bytes);
  return j;
}

TEST(FramesVerify, StridesAreMinOfWorkersAndJobs) {
  struct Case {
    size_t jobs;
    unsigned workers;
    size_t startable;
    unsigned strides;
  } cases[] = {
      {3, 8, SIZE_MAX, 3},   // a batch of 3 uses 3
      {256, 8, SIZE_MAX, 8},
      {256, 1, SIZE_MAX, 1},  // one processor: the calling thread alone
      {1, 8, SIZE_MAX, 1},
      {0, 8, SIZE_MAX, 1},
      {20, 4, 0, 4},  // no thread starts: the calling thread takes every stride
      {20, 4, 1, 4},  // one starts, the rest fall to the calling thread
  };
  for (const Case& c : cases) {
    std::vector<FrameJob> jobs;
    for (size_t i = 0; i < c.jobs; ++i) jobs.push_back(job("blob " + std::to_string(i), i % 2 == 0));
    // One job in the middle is named for other bytes.
    if (c.jobs > 2) jobs[c.jobs / 2].bytes += "!";
    EXPECT_EQ(framesVerifyBatch(jobs, c.workers, c.startable), c.strides) << c.jobs << " " << c.workers;
    for (size_t i = 0; i < c.jobs; ++i) {
      EXPECT_EQ(jobs[i].ok, !(c.jobs > 2 && i == c.jobs / 2)) << i;
      EXPECT_FALSE(jobs[i].oom);
    }
  }
}

TEST(FramesVerify, NameOfAnotherLengthIsFalse) {
  std::vector<FrameJob> jobs{job("x")};
  jobs[0].hex_len = 62;
  framesVerifyStride(jobs, 0, 1);
  EXPECT_FALSE(jobs[0].ok);
}

TEST(FramesFlush, WritesHeaderBytesAndLineFeed) {
  std::string sink;
  cli::Writer out(&sink);
  std::vector<FrameJob> jobs{job("hello"), job(std::string("\0\n", 2), true)};
  const std::string h1(jobs[0].hex()), h2(jobs[1].hex());
  auto r = framesFlushBatch(out, jobs, 2);
  EXPECT_EQ(r.outcome, FlushOutcome::written);
  EXPECT_EQ(sink, "artifact " + h1 + " 5\nhello\nartifact " + h2 + " 2\n" + std::string("\0\n", 2) + "\n");
}

TEST(FramesFlush, StopsBeforeTheFirstJobThatFails) {
  std::string sink;
  cli::Writer out(&sink);
  std::vector<FrameJob> jobs{job("a"), job("b"), job("c")};
  jobs[1].bytes = "B";
  auto r = framesFlushBatch(out, jobs, 3);
  EXPECT_EQ(r.outcome, FlushOutcome::bad_hash);
  EXPECT_EQ(r.bad, 1u);
  EXPECT_EQ(sink, "artifact " + std::string(jobs[0].hex()) + " 1\na\n");
}

}  // namespace
}  // namespace yot::history
