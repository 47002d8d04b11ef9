// Artifacts stored whole, read in pieces: the bytes a whole read gives, in
// pieces no longer than asked for; a delta is left to the whole read; a
// damaged frame is refused, its CRC checked although the pieces went on.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "store/logstore.hpp"
#include "store/logstore/chunks.hpp"
#include "store/mem_storage.hpp"
#include "testutil/hex.hpp"

namespace yot::logstore {
namespace {

using testutil::MemStorage;
using testutil::sha3raw;

// The generator is seeded by the caller, so each run gets the same bytes. Such noise hardly
// compresses, so a zlib frame of it stays about as long as its input.
std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

struct Read {
  // Three outcomes: an error when the frame or the sink refuses, false when the entry is not
  // stored whole, true when every piece was handed over.
  Result<bool> result = false;
  std::string bytes;
  size_t longest = 0;
};

// The sink copies each view into `bytes` and returns true, which asks for the next piece.
Read inPieces(const LogStore& s, Rid rid, size_t piece) {
  Read r;
  r.result = streamWhole(s, s.entry(rid), piece, [&](std::string_view b) {
    r.longest = std::max(r.longest, b.size());
    r.bytes += b;
    return true;
  });
  return r;
}

TEST(LogStoreStream, WholeFramesReadInPiecesAsTheyReadWhole) {
  MemStorage m;
  auto s = LogStore::open(m, 2).value();
  std::string text;
  // The numbers repeat every 977 lines, so this text compresses well, unlike the noise.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 31 % 977) + "\n";
  const std::string noise = randomBytes(300000, 4);
  struct Case {
    const char* name;
    Rid rid;
    uint64_t length;  // what wholeLength gives
  };
  const Case cases[] = {
      {"raw", s.put(sha3raw(noise), noise).value(), noise.size()},
      {"zlib", s.putZlib(sha3raw(text), text).value(), text.size()},
      {"empty raw", s.put(sha3raw(""), "").value(), 0},
      {"empty zlib", s.putZlib(sha3raw("x"), "x").value(), 1},
  };
  for (const Case& c : cases) {
    auto length = wholeLength(s, s.entry(c.rid));
    // The outer test is for a failed read, the inner one for an entry that has no whole length, as
    // a delta has.
    ASSERT_TRUE(length && *length) << c.name;
    EXPECT_EQ(**length, c.length) << c.name;
    // The 300000 bytes of noise need at least 293 pieces of 1024 bytes, or 5 of 65536.
    for (size_t piece : {size_t{1} << 10, size_t{65536}}) {
      Read r = inPieces(s, c.rid, piece);
      ASSERT_TRUE(r.result && *r.result) << c.name;
      EXPECT_EQ(r.bytes, *s.content(c.rid).value()) << c.name;
      EXPECT_LE(r.longest, piece) << c.name;
    }
  }
}

TEST(LogStoreStream, ADeltaIsLeftToTheWholeRead) {
  MemStorage m;
  auto s = LogStore::open(m, 2).value();
  std::string base;
  for (int i = 0; i < 5000; ++i) base += "row " + std::to_string(i) + "\n";
  const Rid b = s.putZlib(sha3raw(base), base).value();
  const std::string next = base + "one more row\n";
  const Rid d = s.putArtifact(sha3raw(next), next, b).value();
  // Guards the setup: the storage policy picks the kind, and a frame stored whole would make the
  // checks below meaningless.
  ASSERT_EQ(s.kindOf(d), FrameKind::delta);
  EXPECT_EQ(wholeLength(s, s.entry(d)).value(), std::nullopt);
  Read r = inPieces(s, d, 4096);
  ASSERT_TRUE(r.result);
  EXPECT_FALSE(*r.result);
  EXPECT_EQ(r.bytes, "");
}

TEST(LogStoreStream, DamageAndARefusingSinkAreCorrupt) {
  const std::string noise = randomBytes(200000, 6);
  for (FrameKind kind : {FrameKind::raw, FrameKind::zlib}) {
    MemStorage m;
    auto s = LogStore::open(m, 2).value();
    const Rid rid = kind == FrameKind::raw ? s.put(sha3raw(noise), noise).value()
                                           : s.putZlib(sha3raw(noise), noise).value();
    ASSERT_EQ(s.kindOf(rid), kind);
    // The payload starts 22 + hash_len bytes into the frame, 54 with a 32-byte digest.
    const LogStore::Entry e = s.entry(rid);
    // A flipped byte near the payload's end: the pieces before it went on,
    // the frame's CRC still refuses it.
    m.data[e.offset + 22 + e.hash_len + e.payload_len - 10] ^= 0x20;
    Read r = inPieces(s, rid, 4096);
    ASSERT_FALSE(r.result) << static_cast<int>(kind);
    EXPECT_EQ(r.result.error(), Error::Corrupt);
    // The same XOR restores the byte, so the refusal tested below can come only from the sink.
    m.data[e.offset + 22 + e.hash_len + e.payload_len - 10] ^= 0x20;
    ASSERT_TRUE(inPieces(s, rid, 4096).result);

    int pieces = 0;
    // The sink takes piece 1 (1 < 2) and refuses piece 2. A count still at 2 shows that it was not
    // called again, though 200000 bytes would fill at least 49 pieces.
    auto refused = streamWhole(s, e, 4096, [&](std::string_view) { return ++pieces < 2; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::Corrupt);
    EXPECT_EQ(pieces, 2);
  }
}

}  // namespace
}  // namespace yot::logstore
