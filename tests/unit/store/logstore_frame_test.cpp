#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/bytes.hpp"
#include "base/io.hpp"
#include "store/logstore/frame.hpp"
#include "store/mem_storage.hpp"
#include "store/storage.hpp"
#include "testutil/hex.hpp"

namespace {

namespace ls = yot::logstore;
namespace bytes = yot::bytes;
using ls::Error;
using ls::FrameKind;
using yot::storage::StorageFile;

using yot::testutil::unhex;

using yot::testutil::MemStorage;

// A header and frames of every shape the tests need; offsets recorded.
struct Store {
  std::string bytes;
  std::vector<uint64_t> offsets;
  void add(std::string_view digest, std::string_view payload, FrameKind kind, uint64_t delta_of = 0) {
    offsets.push_back(bytes.size());
    bytes += ls::encodeFrame(digest, payload, kind, delta_of);
  }
};

Store threeFrames() {
  Store s;
  s.bytes = ls::encodeFileHeader(2);
  s.add(std::string(20, 'a'), "first artifact bytes", FrameKind::raw);
  s.add(std::string(1, '\0'), "config record", FrameKind::config);
  s.add(std::string(32, 'c'), std::string(37, 'p'), FrameKind::delta, 64);
  return s;
}

std::vector<ls::VerifyStep> verifyAll(StorageFile& f, ls::VerifyTotals* totals = nullptr) {
  auto v = ls::FrameVerifier::init(f);
  EXPECT_TRUE(v);
  std::vector<ls::VerifyStep> steps;
  if (!v) return steps;
  while (auto s = v->next()) steps.push_back(*s);
  if (totals) *totals = v->totals();
  return steps;
}

TEST(FrameFormatTest, SpansOfTheEdgeCases) {
  EXPECT_EQ(ls::frameSpan(32, 0), 64u);   // 26 + 32 = 58, rounded up
  EXPECT_EQ(ls::frameSpan(20, 10), 56u);  // 56, no fill
  EXPECT_EQ(ls::frameSpan(1, 0), 32u);    // the smallest frame
  EXPECT_EQ(ls::frameSpan(1, 6), 40u);    // 33 → 40
  EXPECT_EQ(ls::frameSpan(32, 0xFFFFFFFFu), (58 + 0xFFFFFFFFull + 7) / 8 * 8);
}

// Frames and header against bytes computed by hand (field by field, CRCs by
// an independent CRC-32).
TEST(FrameFormatTest, BytesAreExactlyTheLayout) {
  struct Case {
    std::string digest, payload;
    FrameKind kind;
    uint64_t delta_of;
    const char* hex;
  };
  std::string d32;
  for (int i = 0; i < 32; ++i) d32.push_back(static_cast<char>(i));
  const Case cases[] = {
      {std::string(1, '\0'), "", FrameKind::config, 0,
       "000000000301f6c2e8ed0000000000000000008246740f1cdf44210000000000"},
      {"ABCDEFGHIJKLMNOPQRST", "0123456789", FrameKind::zlib, 0x0102030405060708ull,
       "0a0000000114f96798134142434445464748494a4b4c4d4e4f505152535408070605040302010a60247230"
       "31323334353637383977d6b594"},
      {d32, "", FrameKind::raw, 0,
       "0000000000206b81ac8a000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f00"
       "000000000000002b5ed54c1cdf4421000000000000"},
  };
  for (const auto& c : cases) {
    std::string f = ls::encodeFrame(c.digest, c.payload, c.kind, c.delta_of);
    EXPECT_EQ(f, unhex(c.hex)) << c.hex;
    EXPECT_EQ(f.size(), ls::frameSpan(c.digest.size(), c.payload.size()));
  }
  EXPECT_EQ(ls::encodeFileHeader(2),
            unhex("796f744c0100020000000000000000000000000000000000000000000000000000000000000000"
                  "0000000000000000000000000000000000000000007944b5d1"));
}

TEST(FrameFormatTest, CrcsAgreeWithZlibForAnyShape) {
  for (size_t h : {1u, 20u, 32u}) {
    for (size_t n : {0u, 1u, 7u, 100u}) {
      std::string f = ls::encodeFrame(std::string(h, 'd'), std::string(n, 'x'), FrameKind::raw, 0);
      auto crcAt = [&](size_t len) {
        return static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(f.data()), len));
      };
      auto stored = [&](size_t at) { return bytes::get32(f, at); };
      EXPECT_EQ(stored(6), crcAt(6));
      EXPECT_EQ(stored(18 + h), crcAt(18 + h));
      EXPECT_EQ(stored(22 + h + n), crcAt(22 + h + n));
      EXPECT_EQ(f.find_first_not_of('\0', 26 + h + n), std::string::npos);
    }
  }
}

TEST(FileHeaderTest, WriteValidateAndFaults) {
  MemStorage f;
  ASSERT_TRUE(ls::writeHeader(f, 7));
  EXPECT_EQ(f.data.size(), 64u);
  EXPECT_EQ(*ls::validateHeader(f), 7);

  auto withByte = [&](size_t at, char v) {
    MemStorage g(f.data);
    g.data[at] = v;
    return ls::validateHeader(g);
  };
  EXPECT_EQ(withByte(0, 'Y').error(), Error::Corrupt);  // magic
  EXPECT_EQ(withByte(4, 2).error(), Error::Corrupt);    // version 2
  EXPECT_EQ(withByte(30, 1).error(), Error::Corrupt);   // reserved byte, caught by the CRC
  EXPECT_EQ(withByte(61, 0).error(), Error::Corrupt);   // the CRC itself
  MemStorage short_file(f.data.substr(0, 63));
  EXPECT_EQ(ls::validateHeader(short_file).error(), Error::Corrupt);
  MemStorage unreadable(f.data);
  unreadable.fail_read_at = 10;
  EXPECT_EQ(ls::validateHeader(unreadable).error(), Error::Storage);
  MemStorage full;
  full.fail_append_after = 0;
  EXPECT_EQ(ls::writeHeader(full, 2).error(), Error::Storage);
}

TEST(FrameReadTest, HeaderAndWholeFrameReadBack) {
  Store s = threeFrames();
  MemStorage f(s.bytes);
  auto h = ls::readFrameHeader(f, s.offsets[2]);
  ASSERT_TRUE(h);
  ASSERT_FALSE(h->torn);
  EXPECT_EQ(h->header.kind, FrameKind::delta);
  EXPECT_EQ(h->header.digest(), std::string(32, 'c'));
  EXPECT_EQ(h->header.delta_of, 64u);
  EXPECT_EQ(h->header.payload_len, 37u);
  EXPECT_EQ(h->header.fixed_and_crc_len, 54u);
  EXPECT_EQ(h->header.span(), ls::frameSpan(32, 37));
  EXPECT_EQ(h->header.headerBytes(), std::string_view(s.bytes).substr(s.offsets[2], 54));
  EXPECT_EQ(h->header.headerCrc(),
            static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(s.bytes.data() + s.offsets[2]), 50)));

  auto v = ls::readFrame(f, s.offsets[0]);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->payload, "first artifact bytes");
  EXPECT_EQ(v->kind, FrameKind::raw);
  EXPECT_EQ(v->digest(), std::string(20, 'a'));
  auto e = ls::readFrame(f, s.offsets[1]);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->payload, "config record");
}

TEST(FrameReadTest, ReadFrameFaults) {
  Store s = threeFrames();
  // A payload byte flipped: only the whole-frame CRC notices.
  MemStorage flipped(s.bytes);
  flipped.data[s.offsets[0] + 42 + 3] ^= 0x10;
  EXPECT_EQ(ls::readFrame(flipped, s.offsets[0]).error(), Error::Corrupt);
  // A frame whose payload is cut short, read where a whole frame is expected.
  MemStorage cut(s.bytes.substr(0, s.offsets[2] + 60));
  EXPECT_EQ(ls::readFrame(cut, s.offsets[2]).error(), Error::Corrupt);
  // Torn in the header: torn to the header reader, Corrupt to the frame reader.
  MemStorage torn(s.bytes.substr(0, s.offsets[2] + 20));
  EXPECT_TRUE(ls::readFrameHeader(torn, s.offsets[2])->torn);
  EXPECT_EQ(ls::readFrame(torn, s.offsets[2]).error(), Error::Corrupt);
  // A read failure is Storage.
  MemStorage failing(s.bytes);
  failing.fail_read_at = s.offsets[1] + 30;
  EXPECT_EQ(ls::readFrame(failing, s.offsets[1]).error(), Error::Storage);
}

// The span a caller passes only decides how the frame is read: right,
// short, long or none, every frame of every size reads back the same, in
// one read when the span is right; a file that ends inside the frame is
// Corrupt and a failing read Storage, whatever the span.
TEST(FrameReadTest, AnySpanGivenReadsTheSameFrame) {
  Store s;
  s.bytes = ls::encodeFileHeader(2);
  for (size_t n : {0u, 1u, 200u, 230u, 231u, 232u, 255u, 256u, 600u, 5000u})
    for (size_t h : {1u, 20u, 32u})
      s.add(std::string(h, static_cast<char>('a' + n % 26)), std::string(n, static_cast<char>(n)),
            n % 2 ? FrameKind::zlib : FrameKind::delta, n % 2 ? 0 : 64);
  MemStorage f(s.bytes);
  for (size_t i = 0; i < s.offsets.size(); ++i) {
    const uint64_t at = s.offsets[i];
    const uint64_t span = (i + 1 < s.offsets.size() ? s.offsets[i + 1] : s.bytes.size()) - at;
    auto want = ls::readFrame(f, at);
    ASSERT_TRUE(want);
    for (uint64_t hint : {uint64_t{1}, span - 1, span, span + 1, span + 4096, uint64_t{1} << 40}) {
      const uint64_t before = f.preads;
      auto got = ls::readFrame(f, at, hint);
      ASSERT_TRUE(got) << i << " " << hint;
      EXPECT_EQ(got->payload, want->payload);
      EXPECT_EQ(got->digest(), want->digest());
      EXPECT_EQ(got->kind, want->kind);
      EXPECT_EQ(got->delta_of, want->delta_of);
      if (hint >= span) {
        EXPECT_EQ(f.preads - before, 1u) << i << " " << hint;
      }
    }
    // Cut anywhere inside the frame (the padding after its CRC aside).
    const uint64_t whole = 26 + want->digest().size() + want->payload.size();
    for (uint64_t cut = 0; cut < whole; cut += (whole > 600 ? 97 : 1)) {
      MemStorage torn(s.bytes.substr(0, at + cut));
      for (uint64_t hint : {uint64_t{0}, span}) {
        EXPECT_EQ(ls::readFrame(torn, at, hint).error(), Error::Corrupt) << i << " " << cut;
      }
    }
    MemStorage failing(s.bytes);
    failing.fail_read_at = at + whole - 1;
    for (uint64_t hint : {uint64_t{0}, span}) {
      EXPECT_EQ(ls::readFrame(failing, at, hint).error(), Error::Storage) << i;
    }
  }
}

// A frame larger than one read takes, read with its exact span or with a
// span far past the end of the file, reads back whole.
TEST(FrameReadTest, AFrameLargerThanOneReadReadsWhole) {
  Store s;
  s.bytes = ls::encodeFileHeader(2);
  std::string payload(size_t{17} << 20, 'x');
  for (size_t i = 0; i < payload.size(); i += 4093) payload[i] = static_cast<char>(i % 251);
  s.add(std::string(32, 'b'), payload, FrameKind::zlib);
  s.add(std::string(20, 'a'), "after", FrameKind::raw);
  MemStorage f(s.bytes);
  const uint64_t span = s.offsets[1] - s.offsets[0];
  for (uint64_t hint : {uint64_t{0}, span, uint64_t{1} << 40}) {
    auto got = ls::readFrame(f, s.offsets[0], hint);
    ASSERT_TRUE(got) << hint;
    EXPECT_EQ(got->payload, payload) << hint;
  }
  auto next = ls::readFrame(f, s.offsets[1], uint64_t{1} << 40);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->payload, "after");
}

// A header with good CRCs that declares more than 1 GiB of payload.
TEST(FrameReadTest, PayloadOverOneGiBIsCorrupt) {
  std::string f = ls::encodeFrame("x", "", FrameKind::raw, 0);
  const uint32_t n = (1u << 30) + 1;
  bytes::store32(f.data(), n);
  auto fix = [&](size_t at, size_t len) {
    uint32_t c = static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(f.data()), len));
    bytes::store32(f.data() + at, c);
  };
  fix(6, 6);
  fix(19, 19);
  MemStorage s(ls::encodeFileHeader(2) + f);
  auto h = ls::readFrameHeader(s, 64);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->header.payload_len, n);  // the header reader does not bound it
  EXPECT_EQ(ls::readFrame(s, 64).error(), Error::Corrupt);
}

TEST(FrameReadTest, BadHeaderFieldsAreCorrupt) {
  const std::string good = ls::encodeFrame("d", "p", FrameKind::raw, 0);
  auto withFirstSix = [&](size_t at, char v) {
    std::string f = good;
    f[at] = v;
    uint32_t c = static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(f.data()), 6));
    bytes::store32(f.data() + 6, c);
    MemStorage s(ls::encodeFileHeader(2) + f);
    return ls::readFrameHeader(s, 64);
  };
  EXPECT_EQ(withFirstSix(4, 6).error(), Error::Corrupt);   // kind 6, CRC good
  EXPECT_EQ(withFirstSix(5, 0).error(), Error::Corrupt);   // digest length 0
  EXPECT_EQ(withFirstSix(5, 33).error(), Error::Corrupt);  // digest length 33
}

// The store cut at every byte offset inside its last frame: a torn tail,
// cut off by a repairing walk, Corrupt to a walk that must not write, and
// reported as torn by the verifier after the intact frames.
TEST(TornTailTest, CutAtEveryOffsetInsideTheLastFrame) {
  const Store s = threeFrames();
  const uint64_t last = s.offsets[2];
  for (uint64_t cut = last; cut < s.bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string prefix = s.bytes.substr(0, cut);

    MemStorage ro(prefix);
    auto r = ls::walkHeaders(ro, 64, false, {});
    MemStorage rw(prefix);
    std::vector<uint64_t> seen;
    auto w = ls::walkHeaders(rw, 64, true, [&](uint64_t off, const ls::FrameHeader&) {
      seen.push_back(off);
      return ls::Result<void>{};
    });
    ASSERT_TRUE(w);
    EXPECT_EQ(w->end, last);
    EXPECT_EQ(w->frames, 2u);
    EXPECT_EQ(w->last_frame, s.offsets[1]);
    EXPECT_EQ(seen, (std::vector<uint64_t>{s.offsets[0], s.offsets[1]}));
    EXPECT_EQ(rw.data, s.bytes.substr(0, last));

    ls::VerifyTotals t;
    MemStorage vf(prefix);
    auto steps = verifyAll(vf, &t);
    ASSERT_EQ(steps.size(), cut == last ? 2u : 3u);
    EXPECT_TRUE(std::holds_alternative<ls::GoodFrame>(steps[0]));
    EXPECT_TRUE(std::holds_alternative<ls::GoodFrame>(steps[1]));
    EXPECT_EQ(t.frames, 2u);
    EXPECT_EQ(t.bytes_checked, last);

    if (cut == last) {  // cut exactly between frames: nothing is torn
      EXPECT_TRUE(r);
      EXPECT_FALSE(w->torn_cut_at);
      EXPECT_TRUE(t.complete);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Corrupt);
    EXPECT_EQ(ro.data, prefix);  // nothing written
    EXPECT_EQ(w->torn_cut_at, last);
    ASSERT_TRUE(std::holds_alternative<ls::TornFrame>(steps[2]));
    EXPECT_EQ(std::get<ls::TornFrame>(steps[2]).offset, last);
    EXPECT_EQ(t.torn_tail_at, last);
    EXPECT_FALSE(t.complete);
  }
}

TEST(TornTailTest, RepairTruncatesARealFile) {
  const Store s = threeFrames();
  const std::string name = "/tmp/yot-frame-test-" + yot::io::randomHex(16);
  auto fd = yot::io::openAt(yot::io::cwd, name, yot::io::read_write | yot::io::create | yot::io::exclusive, 0600);
  ASSERT_TRUE(fd);
  const std::string prefix = s.bytes.substr(0, s.bytes.size() - 3);  // last frame lacks 3 bytes
  ASSERT_TRUE(yot::io::pwriteAll(fd->get(), prefix, 0));
  yot::storage::FileStorage fs(fd->get(), prefix.size());
  auto w = ls::walkHeaders(fs, 64, true, {});
  ASSERT_TRUE(w);
  EXPECT_EQ(w->end, s.offsets[2]);
  EXPECT_EQ(*fs.size(), s.offsets[2]);
  EXPECT_EQ(yot::io::fstat(fd->get())->size, s.offsets[2]);
  (void)yot::io::unlinkAt(yot::io::cwd, name);
}

TEST(TornTailTest, FailedRepairIsStorage) {
  const Store s = threeFrames();
  MemStorage f(s.bytes.substr(0, s.bytes.size() - 1));
  f.fail_truncate = true;
  EXPECT_EQ(ls::walkHeaders(f, 64, true, {}).error(), Error::Storage);
}

// One bit flipped in a frame's first six bytes is damage, never a torn
// tail, even in the last frame and even when that frame is also cut short.
TEST(TornTailTest, BitFlipInTheFirstSixBytesIsCorruption) {
  const Store s = threeFrames();
  const uint64_t last = s.offsets[2];
  for (uint64_t cut : {uint64_t(s.bytes.size()), last + 30, last + 10}) {
    for (int bit = 0; bit < 48; ++bit) {
      SCOPED_TRACE("cut " + std::to_string(cut) + " bit " + std::to_string(bit));
      std::string bytes = s.bytes.substr(0, cut);
      bytes[last + bit / 8] ^= static_cast<char>(1 << (bit % 8));
      MemStorage rw(bytes);
      auto w = ls::walkHeaders(rw, 64, true, {});
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error(), Error::Corrupt);
      EXPECT_EQ(rw.data, bytes);  // never repaired
      MemStorage vf(bytes);
      auto steps = verifyAll(vf);
      ASSERT_EQ(steps.size(), 3u);
      ASSERT_TRUE(std::holds_alternative<ls::FrameFault>(steps[2]));
      const auto& fault = std::get<ls::FrameFault>(steps[2]);
      EXPECT_TRUE(fault.in_header);
      EXPECT_EQ(fault.cause, Error::Corrupt);
      EXPECT_EQ(fault.offset, last);
    }
  }
}

TEST(HeaderWalkTest, EmptyAndPartialWalksAndVisitorErrors) {
  const Store s = threeFrames();
  MemStorage f(s.bytes);
  auto all = ls::walkHeaders(f, 64, false, {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->frames, 3u);
  EXPECT_EQ(all->end, s.bytes.size());
  EXPECT_EQ(all->last_frame, s.offsets[2]);
  // From the middle, as after a sidecar that covers a prefix.
  auto tail = ls::walkHeaders(f, s.offsets[1], false, {});
  EXPECT_EQ(tail->frames, 2u);
  // At or past the end: nothing to walk, the end is the start.
  auto none = ls::walkHeaders(f, s.bytes.size() + 8, false, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->frames, 0u);
  EXPECT_EQ(none->end, s.bytes.size() + 8);
  EXPECT_FALSE(none->last_frame);
  // The visitor's error stops the walk.
  int calls = 0;
  auto stopped = ls::walkHeaders(f, 64, false, [&](uint64_t, const ls::FrameHeader& h) {
    ++calls;
    return h.kind == FrameKind::config ? ls::Result<void>(std::unexpected(Error::Corrupt))
                                       : ls::Result<void>{};
  });
  EXPECT_EQ(stopped.error(), Error::Corrupt);
  EXPECT_EQ(calls, 2);
  // Failures of the file.
  MemStorage nosize(s.bytes);
  nosize.fail_size = true;
  EXPECT_EQ(ls::walkHeaders(nosize, 64, true, {}).error(), Error::Storage);
  MemStorage noread(s.bytes);
  noread.fail_read_at = s.offsets[1] + 2;
  EXPECT_EQ(ls::walkHeaders(noread, 64, true, {}).error(), Error::Storage);
}

// Damage inside a middle frame's payload does not stop the header walk; the
// verifier reports the frame and goes on.
TEST(VerifierTest, PayloadFaultsAreReportedAndTheWalkGoesOn) {
  const Store s = threeFrames();
  std::string bytes = s.bytes;
  bytes[s.offsets[1] + 23 + 4] ^= 1;  // inside "config record"
  MemStorage walk(bytes);
  auto w = ls::walkHeaders(walk, 64, false, {});
  ASSERT_TRUE(w);
  EXPECT_EQ(w->frames, 3u);
  MemStorage rf(bytes);
  EXPECT_EQ(ls::readFrame(rf, s.offsets[1]).error(), Error::Corrupt);

  for (bool read_fails : {false, true}) {
    MemStorage vf(read_fails ? s.bytes : bytes);
    if (read_fails) vf.fail_read_at = s.offsets[1] + 30;
    ls::VerifyTotals t;
    auto steps = verifyAll(vf, &t);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<ls::GoodFrame>(steps[0]));
    ASSERT_TRUE(std::holds_alternative<ls::FrameFault>(steps[1]));
    const auto& f = std::get<ls::FrameFault>(steps[1]);
    EXPECT_EQ(f.offset, s.offsets[1]);
    EXPECT_EQ(f.cause, read_fails ? Error::Storage : Error::Corrupt);
    EXPECT_EQ(f.kind, FrameKind::config);
    EXPECT_EQ(f.digest(), std::string(1, '\0'));
    EXPECT_FALSE(f.in_header);
    ASSERT_TRUE(std::holds_alternative<ls::GoodFrame>(steps[2]));
    EXPECT_EQ(std::get<ls::GoodFrame>(steps[2]).header.kind, FrameKind::delta);
    EXPECT_EQ(t.frames, 3u);
    EXPECT_EQ(t.bytes_checked, bytes.size());
    EXPECT_EQ(t.total, bytes.size());
    EXPECT_TRUE(t.complete);
    EXPECT_FALSE(t.torn_tail_at);
  }
}

// Payloads larger than one read piece, with the stored CRC falling into
// the same piece as the payload's end or split across two pieces.
TEST(VerifierTest, PayloadsReadInPieces) {
  for (size_t n : {65530u, 65532u, 65534u, 65536u, 200000u}) {
    SCOPED_TRACE(n);
    std::string payload(n, '\0');
    for (size_t i = 0; i < n; ++i) payload[i] = static_cast<char>(i * 7 + i / 300);
    Store s;
    s.bytes = ls::encodeFileHeader(2);
    s.add(std::string(20, 'z'), payload, FrameKind::zlib);
    MemStorage good(s.bytes);
    auto steps = verifyAll(good);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ls::GoodFrame>(steps[0]));
    for (size_t at : {size_t{0}, n - 1, n + 3}) {  // first, last payload byte, last CRC byte
      MemStorage bad(s.bytes);
      bad.data[64 + 42 + at] ^= 0x40;
      auto b = verifyAll(bad);
      ASSERT_EQ(b.size(), 1u);
      ASSERT_TRUE(std::holds_alternative<ls::FrameFault>(b[0]));
      EXPECT_EQ(std::get<ls::FrameFault>(b[0]).cause, Error::Corrupt);
    }
  }
}

TEST(VerifierTest, InitFaults) {
  MemStorage tiny(std::string(63, '\0'));
  EXPECT_EQ(ls::FrameVerifier::init(tiny).error(), Error::Corrupt);
  MemStorage bad(std::string(64, '\0'));
  EXPECT_EQ(ls::FrameVerifier::init(bad).error(), Error::Corrupt);
  MemStorage nosize(ls::encodeFileHeader(2));
  nosize.fail_size = true;
  EXPECT_EQ(ls::FrameVerifier::init(nosize).error(), Error::Storage);
  MemStorage empty(ls::encodeFileHeader(2));
  auto v = ls::FrameVerifier::init(empty);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->max_frames, 1u);
  EXPECT_FALSE(v->next());
  EXPECT_TRUE(v->totals().complete);
  EXPECT_EQ(v->totals().bytes_checked, 64u);
  // A header that cannot be read ends the walk as a header fault.
  const Store s = threeFrames();
  MemStorage noread(s.bytes);
  noread.fail_read_at = s.offsets[1] + 1;
  auto steps = verifyAll(noread);
  ASSERT_EQ(steps.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<ls::FrameFault>(steps[1]));
  EXPECT_TRUE(std::get<ls::FrameFault>(steps[1]).in_header);
  EXPECT_EQ(std::get<ls::FrameFault>(steps[1]).cause, Error::Storage);
}

TEST(AppendFrameTest, WritesOneFrameOrCutsItBack) {
  MemStorage f(ls::encodeFileHeader(2));
  bool poisoned = false;
  auto r = ls::appendFrame(f, 64, std::string(20, 'h'), "payload", FrameKind::raw, 0, poisoned);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->offset, 64u);
  EXPECT_EQ(r->len, 7u);
  EXPECT_EQ(f.data.substr(64), ls::encodeFrame(std::string(20, 'h'), "payload", FrameKind::raw, 0));
  const std::string before = f.data;

  // The append writes part of the frame and fails: cut back, not poisoned.
  f.fail_append_after = 13;
  auto fail = ls::appendFrame(f, f.end(), "x", "more", FrameKind::raw, 0, poisoned);
  EXPECT_EQ(fail.error(), Error::Storage);
  EXPECT_FALSE(poisoned);
  EXPECT_EQ(f.data, before);
  EXPECT_EQ(f.end(), before.size());

  // The cut-back fails too: poisoned, and the partial frame stays.
  f.fail_append_after = 13;
  f.fail_truncate = true;
  fail = ls::appendFrame(f, f.end(), "x", "more", FrameKind::raw, 0, poisoned);
  EXPECT_EQ(fail.error(), Error::Storage);
  EXPECT_TRUE(poisoned);
  EXPECT_EQ(f.data.size(), before.size() + 13);
  // Which the next repairing walk sees as a torn tail.
  f.fail_truncate = false;
  f.beyond = 0;
  auto w = ls::walkHeaders(f, 64, true, {});
  ASSERT_TRUE(w);
  EXPECT_EQ(w->end, before.size());
  EXPECT_EQ(f.data, before);
}

}  // namespace
