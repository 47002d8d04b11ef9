#include <gtest/gtest.h>

#include <cstdint>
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

// Huge-page blocks come in whole 2 MiB pages, aligned to them, zeroed,
// writable to their last byte, and can still grow.
TEST(ZeroedPages, HugeBlocksAreWholeAlignedAndZero) {
  constexpr size_t kHuge = size_t{2} << 20;
  for (size_t len : {size_t{1}, kHuge, kHuge + 1, 5 * kHuge - 3}) {
    auto z = io::ZeroedPages::huge(len);
    ASSERT_TRUE(z) << len;
    ASSERT_GE(z->size(), len);
    EXPECT_EQ(z->size() % kHuge, 0u) << len;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(z->data()) % kHuge, 0u) << len;
    char* p = static_cast<char*>(z->data());
    for (size_t i = 0; i < z->size(); i += 4093) EXPECT_EQ(p[i], 0) << len << " at " << i;
    p[0] = 'a';
    p[z->size() - 1] = 'z';
    const size_t was = z->size();
    ASSERT_TRUE(z->grow(was + 10));
    p = static_cast<char*>(z->data());
    EXPECT_EQ(p[0], 'a');
    EXPECT_EQ(p[was - 1], 'z');
    EXPECT_EQ(p[was + 9], 0);
  }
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
