#include <gtest/gtest.h>

#include <cstring>

#include "base/bytes.hpp"
#include "base/io.hpp"

namespace yot {
namespace {

// Growing keeps what was written and gives zeros after it, across moves
// and sizes that are no multiple of a page; a moved-from block is empty.
TEST(ZeroedPages, GrowKeepsContentsAndZeroesTheRest) {
  io::ZeroedPages z;
  EXPECT_EQ(z.size(), 0u);
  ASSERT_TRUE(z.grow(10));
  std::memcpy(z.data(), "0123456789", 10);
  for (size_t len : {size_t(4095), size_t(4097), size_t(1) << 20, (size_t(3) << 20) + 5}) {
    ASSERT_TRUE(z.grow(len));
    ASSERT_GE(z.size(), len);
    const char* p = static_cast<const char*>(z.data());
    EXPECT_EQ(std::string_view(p, 10), "0123456789") << len;
    for (size_t i = 10; i < len; i += 997) EXPECT_EQ(p[i], 0) << len << " at " << i;
    EXPECT_EQ(p[len - 1], 0) << len;
  }
  const size_t before = z.size();
  ASSERT_TRUE(z.grow(16));  // never shrinks
  EXPECT_EQ(z.size(), before);
  io::ZeroedPages moved = std::move(z);
  EXPECT_EQ(z.data(), nullptr);
  EXPECT_EQ(std::string_view(static_cast<const char*>(moved.data()), 10), "0123456789");
}

// The little-endian readers agree with the byte-wise definition at every
// width and alignment.
TEST(LittleEndian, LoadsAgreeWithTheByteDefinition) {
  unsigned char raw[24];
  for (size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<unsigned char>(0x9d * (i + 1) + 0x31);
  const char* p = reinterpret_cast<const char*>(raw);
  for (size_t at = 0; at + 8 <= sizeof raw; ++at) {
    for (size_t width = 0; width <= 8; ++width) {
      uint64_t want = 0;
      for (size_t i = 0; i < width; ++i) want |= uint64_t(raw[at + i]) << (8 * i);
      EXPECT_EQ(bytes::loadLe(p + at, width), want) << at << "/" << width;
    }
    EXPECT_EQ(bytes::load16(p + at), bytes::loadLe(p + at, 2));
    EXPECT_EQ(bytes::load32(p + at), bytes::loadLe(p + at, 4));
    EXPECT_EQ(bytes::load64(p + at), bytes::loadLe(p + at, 8));
  }
}

}  // namespace
}  // namespace yot
