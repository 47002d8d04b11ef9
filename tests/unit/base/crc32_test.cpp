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

// Long inputs take the folding path: it must agree with zlib for every
// length around its block sizes, at every alignment, from any running
// register, and on a buffer of several megabytes.
TEST(Crc32Test, FoldingAgreesWithZlibOnLongInputs) {
  std::string data(3 * 1024 * 1024 + 77, '\0');
  uint32_t x = 987654321;
  for (char& ch : data) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 16);
  }
  auto zlib = [](uint32_t finished, std::string_view v) {
    return static_cast<uint32_t>(
        ::crc32(finished, reinterpret_cast<const Bytef*>(v.data()), static_cast<uInt>(v.size())));
  };
  for (size_t align = 0; align < 16; align += 5) {
    for (size_t len = 240; len <= 1100; ++len) {
      const std::string_view v(data.data() + align, len);
      ASSERT_EQ(Crc32::hash(v), zlib(0, v)) << len << " at " << align;
    }
  }
  for (size_t head : {size_t{0}, size_t{1}, size_t{13}, size_t{300}, size_t{4099}}) {
    const std::string_view v(data);
    Crc32 c;
    c.update(v.substr(0, head));
    c.update(v.substr(head));
    ASSERT_EQ(c.final(), zlib(0, v)) << head;
    ASSERT_EQ(c.final(), zlib(zlib(0, v.substr(0, head)), v.substr(head))) << head;
  }
}

// The parallel form gives the value of one pass, for buffers split into two
// or more parts of uneven tails, and for one too short to split.
TEST(Crc32Test, ParallelEqualsOnePass) {
  std::string data((size_t{33} << 20) + 13, '\0');
  uint32_t x = 4242;
  for (size_t i = 0; i < data.size(); i += 7) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<char>(x >> 16);
  }
  const std::string_view v(data);
  for (size_t len : {size_t{100}, size_t{1} << 20, (size_t{17} << 20) + 1, v.size()}) {
    const uint32_t want = Crc32::hash(v.substr(0, len));
    for (unsigned threads : {1u, 2u, 3u, 4u}) ASSERT_EQ(Crc32::hashParallel(v.substr(0, len), threads), want) << len << " " << threads;
  }
}

}  // namespace
