/*
 * Runs each listed algorithm over a short text in one call and over a long one fed in pieces,
 * comparing both with fixed hex digests.
 */
#include "base/digest.hpp"

#include <gtest/gtest.h>

namespace yot::digest {
namespace {

// Expected values computed once with Python's hashlib.
TEST(Digest, AgreesWithHashlib) {
  struct Case {
    Algo algo;
    const char* abc;
    const char* abc1000;
  } cases[] = {
      {Algo::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d", "053b4dd5a9642608cc0b599e96f491154b37b2c6"},
      {Algo::sha3_256, "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532",
       "7a025f2f234fc3ffadc473b1a3af1a4512d10f22328fd8472437acdf212ff582"},
      {Algo::sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "328de8f1895f8bb09f6e6b4c2012ef2b2a6f067cd002794b750aa040a6f6d8bd"},
      {Algo::md5, "900150983cd24fb0d6963f7d28e17f72", "8f33d0ecfe648a745b169baf8a77658b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(c.algo, "abc"), c.abc);
    EXPECT_EQ(raw(c.algo, "abc").size(), size(c.algo));
    // Fed in pieces, the running digest gives the one-shot result.
    Hasher h(c.algo);
    // Makes 3000 bytes in all; 3 divides neither the 64-byte blocks of SHA-1, SHA-256 and MD5 nor
    // SHA3-256's 136, so some pieces straddle a block end.
    for (int i = 0; i < 1000; ++i) h.update("abc");
    // An empty piece must leave the running state unchanged.
    h.update("");
    EXPECT_EQ(h.finalHex(), c.abc1000);
  }
  // The explicit length 3 is needed because the literal starts with a zero byte, where a plain C
  // string would end.
  EXPECT_EQ(toHex(std::string("\x00\xff\x10", 3)), "00ff10");
}

}  // namespace
}  // namespace yot::digest
