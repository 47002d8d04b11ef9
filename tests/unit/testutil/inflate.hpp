// Inflating with zlib, to read back what the archive writers compressed:
// window bits -15 for raw DEFLATE, 31 for a gzip member.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <zlib.h>

namespace yot::testutil {

// The whole stream inflated; a stream that does not end where the input
// ends fails the test.
inline std::string inflateAll(std::string_view in, int window_bits) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, window_bits), Z_OK);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(buf, sizeof buf - s.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u);
  inflateEnd(&s);
  return out;
}

}  // namespace yot::testutil
