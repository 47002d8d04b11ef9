#include "base/wyhash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Published test vectors of the final version (seed i for the i-th text).
// Delta bytes depend on this function; a change here changes every delta.
TEST(WyhashTest, PublishedVectors) {
  struct Case {
    uint64_t seed;
    const char* text;
    uint64_t want;
  };
  const Case cases[] = {
      {0, "", 0x0409638ee2bde459ull},
      {1, "a", 0xa8412d091b5fe0a9ull},
      {2, "abc", 0x32dd92e4b2915153ull},
      {3, "message digest", 0x8619124089a3a16bull},
      {4, "abcdefghijklmnopqrstuvwxyz", 0x7a43afb61d7f5f40ull},
      {5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 0xff42329b90e50d58ull},
      {6, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       0xc39cab13b115aad3ull},
  };
  for (const auto& c : cases) EXPECT_EQ(yot::wyhash::hash(c.text, c.seed), c.want) << c.text;
}

// The delta encoder's only use: 16-byte blocks with seed 0.
TEST(WyhashTest, SixteenByteBlockSeedZero) {
  EXPECT_EQ(yot::wyhash::hash("0123456789abcdef", 0), 0xc304e72c387cd229ull);
}

}  // namespace
