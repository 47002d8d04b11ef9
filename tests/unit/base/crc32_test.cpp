#include "base/crc32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

using yot::crc32::Crc32;

TEST(Crc32Test, KnownValues) {
  EXPECT_EQ(Crc32::hash(""), 0u);
  EXPECT_EQ(Crc32::hash("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32::hash("a"), 0xE8B7BE43u);
  EXPECT_EQ(Crc32::hash("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

// The slicing loop and the byte loop must agree with zlib for every length
// and alignment, and feeding in pieces must equal one call.
TEST(Crc32Test, AgreesWithZlibAcrossLengthsAndSplits) {
  std::string data;
  uint32_t x = 12345;
  for (int i = 0; i < 300; ++i) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<char>(x >> 16));
  }
  for (size_t len = 0; len <= data.size(); ++len) {
    std::string_view v(data.data(), len);
    uint32_t want = static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(v.data()), static_cast<uInt>(v.size())));
    ASSERT_EQ(Crc32::hash(v), want) << len;
    for (size_t cut : {size_t{1}, size_t{3}, size_t{7}, size_t{8}, len / 2}) {
      if (cut > len) continue;
      Crc32 c;
      c.update(v.substr(0, cut));
      c.update(v.substr(cut));
      ASSERT_EQ(c.final(), want) << len << " split at " << cut;
    }
  }
}

}  // namespace
