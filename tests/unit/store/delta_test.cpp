#include "store/delta.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/wyhash.hpp"

namespace {

namespace delta = yot::delta;
using delta::Error;

std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Counts the copy commands of a delta made by `create` (literal bytes are
// skipped by their count so that an '@' inside them is not counted).
int copyCount(const std::string& d) {
  auto h = delta::parseHeader(d);
  size_t pos = h->pos;
  int copies = 0;
  while (pos < d.size()) {
    auto n = delta::decodeInt(d, pos);
    pos += n->len;
    char op = d[pos++];
    if (op == ';') break;
    if (op == ':') pos += n->value;
    if (op == '@') {
      ++copies;
      pos += delta::decodeInt(d, pos)->len + 1;
    }
  }
  return copies;
}

// The greedy encoder read plainly: a map from each 16-byte block's hash to
// the last block with it, one probe per target position, the match
// extended byte by byte, every number and command appended as it comes.
std::string plainDelta(std::string_view base, std::string_view target) {
  std::map<uint64_t, size_t> last;
  if (base.size() > 16)
    for (size_t b = 0; b + 16 <= base.size(); b += 16) last[yot::wyhash::hash(base.substr(b, 16), 0)] = b;
  std::string out;
  delta::encodeInt(out, target.size());
  out += '\n';
  size_t lit = 0, j = 0;
  while (!last.empty() && target.size() - j >= 16) {
    auto it = last.find(yot::wyhash::hash(target.substr(j, 16), 0));
    if (it == last.end() || base.substr(it->second, 16) != target.substr(j, 16)) {
      ++j;
      continue;
    }
    size_t n = 16;
    while (it->second + n < base.size() && j + n < target.size() && base[it->second + n] == target[j + n]) ++n;
    delta::flushLiteral(out, target.substr(lit, j - lit));
    delta::encodeInt(out, n);
    out += '@';
    delta::encodeInt(out, it->second);
    out += ',';
    j += n;
    lit = j;
  }
  delta::flushLiteral(out, target.substr(lit));
  delta::encodeInt(out, delta::checksum(target));
  out += ';';
  return out;
}

TEST(DeltaTest, RoundTrips) {
  const std::string base = randomBytes(5000, 1);
  struct Case {
    const char* name;
    std::string base, target;
  };
  const Case cases[] = {
      {"both empty", "", ""},
      {"empty base", "", "some target bytes"},
      {"identical", base, base},
      {"appended", base, base + "and a tail that was added"},
      {"prefix changed", base, "NEW HEADER" + base.substr(40)},
      {"middle changed", base, base.substr(0, 2000) + "xx" + base.substr(2100)},
      {"random unrelated", base, randomBytes(3000, 2)},
      {"short base", "0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"repeating target", "abcdefghijklmnopqrstuvwxyz",
       "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"},
      {"odd lengths", base.substr(0, 33), base.substr(1, 31)},
  };
  for (const auto& c : cases) {
    auto d = delta::create(c.base, c.target);
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(*delta::targetSize(*d), c.target.size()) << c.name;
    auto t = delta::apply(c.base, *d);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(*t, c.target) << c.name;
  }
  // Related versions give short deltas.
  EXPECT_LT(delta::create(base, base + "tail")->size(), 40u);
}

TEST(DeltaTest, EncoderShape) {
  // Any base to an empty target: length 0, line end, checksum 0, end.
  EXPECT_EQ(*delta::create("whatever base bytes here", ""), "0\n0;");
  // A base of 16 bytes or less is never indexed: one literal, no copies,
  // even when the target repeats it.
  const std::string b16 = "0123456789abcdef";
  auto d = delta::create(b16, b16 + b16);
  EXPECT_EQ(copyCount(*d), 0);
  EXPECT_EQ(d->substr(0, 5), "W\nW:0");
  // Identical 17+ byte texts are one copy of everything.
  const std::string b = randomBytes(64, 9);
  EXPECT_EQ(delta::create(b, b)->substr(0, 8), "10\n10@0,");
}

// The encoder's output is part of what the store writes; pin it so that a
// change of the matching rule shows. Literal "A quick brown fox! " (19),
// copy of the 40 bytes at base offset 0, literal "cat.", checksum.
TEST(DeltaTest, EncoderOutputIsPinned) {
  const std::string base = "The quick brown fox jumps over the lazy dog, again and again.";
  const std::string target = "A quick brown fox! The quick brown fox jumps over the lazy cat.";
  EXPECT_EQ(*delta::create(base, target), "~\nJ:A quick brown fox! d@0,4:cat.XMX~j;");
}

TEST(DeltaTest, HandWrittenDeltas) {
  const std::string base = "abcdefghijklmnopqrstuvwxyz";
  struct Case {
    const char* delta;
    const char* want;
  };
  const Case cases[] = {
      {"E\n3:xyzA@0,1:!2gPKSk;", "xyzabcdefghij!"},
      {"4\n4@M,1sU7av;", "wxyz"},  // copy ending exactly at the base's end
      {"3\n3:abc1XObC0;", "abc"},
      {"Q\nQ@0,3z192K;", "abcdefghijklmnopqrstuvwxyz"},
      {"0\n0;", ""},
      {"\n0;", ""},                        // no digits: length 0
      {"3\n3:abc1XObC0;trailing", "abc"},  // bytes after the end are not read
  };
  for (const auto& c : cases) {
    auto r = delta::apply(base, c.delta);
    ASSERT_TRUE(r) << c.delta;
    EXPECT_EQ(*r, c.want) << c.delta;
  }
}

TEST(DeltaTest, MalformedDeltasAreRefused) {
  const std::string base = "abcdefghijklmnopqrstuvwxyz";
  struct Case {
    const char* name;
    std::string delta;
    Error want;
  };
  const Case cases[] = {
      {"empty", "", Error::MalformedDelta},
      {"no line end", "3", Error::MalformedDelta},
      {"bad header digit", "3x\n3:abc1XObC0;", Error::MalformedDelta},
      {"header 2^32", "400000\n0;", Error::MalformedDelta},
      {"declared over 1 GiB", "100001\n0;", Error::MalformedDelta},
      {"declared 2^32-1", "3~~~~~\n0;", Error::MalformedDelta},
      {"no checksum command", "3\n3:abc", Error::MalformedDelta},
      {"count then end", "3\n3", Error::MalformedDelta},
      {"checksum changed", "3\n3:abc1XObC1;", Error::ChecksumMismatch},
      {"copy one past the base", "4\n4@N,1sU7av;", Error::MalformedDelta},
      {"copy offset past the base", "1\n1@Z,0;", Error::MalformedDelta},
      {"copy without comma", "4\n4@M;1sU7av;", Error::MalformedDelta},
      {"copy at end", "4\n4@M", Error::MalformedDelta},
      {"copy overfills target", "3\n4@M,1sU7av;", Error::MalformedDelta},
      {"literal overfills target", "2\n3:abc1XObC0;", Error::MalformedDelta},
      {"literal bytes missing", "3\n3:ab", Error::MalformedDelta},
      {"end before target full", "4\n3:abc1XObC0;", Error::MalformedDelta},
      {"unknown command", "3\n3#abc1XObC0;", Error::MalformedDelta},
      {"count 2^32", "3\n400000:abc1XObC0;", Error::MalformedDelta},
      {"checksum 2^32", "3\n3:abc400000;", Error::MalformedDelta},
  };
  for (const auto& c : cases) {
    auto r = delta::apply(base, c.delta);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
}

TEST(DeltaTest, HeaderAndNumbers) {
  auto h = delta::parseHeader("Zz\n0;");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->target_len, 35u * 64 + 62);
  EXPECT_EQ(h->pos, 3u);
  auto d = delta::decodeInt("~~,", 0);
  EXPECT_EQ(d->len, 2u);
  EXPECT_EQ(d->value, 4095u);
  EXPECT_EQ(delta::decodeInt("3~~~~~", 0)->value, 0xFFFFFFFFu);
  EXPECT_EQ(delta::decodeInt("400000", 0).error(), Error::MalformedDelta);
  EXPECT_EQ(delta::targetSize("5").error(), Error::MalformedDelta);
}

TEST(DeltaTest, Checksum) {
  EXPECT_EQ(delta::checksum(""), 0u);
  EXPECT_EQ(delta::checksum("abc"), 0x61626300u);  // partial word, low bytes zero
  EXPECT_EQ(delta::checksum("abcd"), 0x61626364u);
  EXPECT_EQ(delta::checksum(std::string(8, '\xff')), 0xFFFFFFFEu);  // modulo 2^32
  // The unrolled loop agrees with a word-by-word sum at every length.
  const std::string r = randomBytes(100, 4);
  for (size_t n = 0; n <= r.size(); ++n) {
    uint32_t want = 0;
    for (size_t i = 0; i < n; i += 4) {
      uint32_t w = 0;
      for (size_t k = 0; k < 4; ++k)
        w = w << 8 | (i + k < n ? static_cast<unsigned char>(r[i + k]) : 0u);
      want += w;
    }
    ASSERT_EQ(delta::checksum(std::string_view(r.data(), n)), want) << n;
  }
}

// The encoder against the plain reading above, on shapes that stress its
// output buffer (a one-byte literal before every 16-byte copy, numbers of
// every digit count, long literals) and its scan (runs of positions that no
// block begins at, repeated blocks, matches running into either end), and
// every limit around the delta's length.
TEST(DeltaTest, EncoderAgreesWithAPlainReading) {
  std::mt19937 rng(11);
  std::vector<std::pair<std::string, std::string>> cases;
  const std::string text = [] {
    std::string t;
    for (int l = 0; l < 300; ++l) t += "file 7 line " + std::to_string(l) + " stays as it was written before\n";
    return t;
  }();
  std::string other = text;
  for (size_t at = 0; at < other.size(); at += 97) other[at] = '#';
  cases.push_back({text, other});
  cases.push_back({other, text});
  const std::string r = randomBytes(70000, 12);
  std::string interleaved;
  for (size_t b = 0; b + 16 <= r.size(); b += 16 * 7) {
    interleaved += static_cast<char>(rng());
    interleaved.append(r, b, 16);
  }
  cases.push_back({r, interleaved});
  cases.push_back({r, r.substr(5) + r.substr(0, 4000)});
  cases.push_back({r.substr(0, 17), r.substr(0, 17) + "x" + r.substr(0, 17)});
  cases.push_back({std::string(100, 'z'), std::string(1000, 'z')});
  cases.push_back({r.substr(0, 64), randomBytes(64, 13) + r.substr(48, 16)});
  for (int i = 0; i < 30; ++i) {
    std::string b = randomBytes(16 + rng() % 3000, rng());
    std::string t;
    while (t.size() < 4000) {
      if (rng() % 3 == 0)
        t += randomBytes(rng() % 40, rng());
      else {
        const size_t at = rng() % b.size();
        t.append(b, at, rng() % 200);
      }
    }
    cases.push_back({std::move(b), std::move(t)});
  }
  // Copies from far into a large base (four-digit offsets) after short
  // literals, so that a give-up right after a copy command overshoots the
  // limit the most; every limit over a stretch of them.
  const std::string large = randomBytes(1 << 20, 14);
  std::string far;
  for (int i = 0; i < 300; ++i) {
    far += randomBytes(1 + rng() % 70, rng());
    far.append(large, (size_t{1} << 18) + 16 * (rng() % 40000), 16 + rng() % 60);
  }
  cases.push_back({large, far});
  std::string reused;
  for (const auto& [base, target] : cases) {
    const std::string want = plainDelta(base, target);
    ASSERT_EQ(delta::create(base, target).value(), want);
    const delta::BlockIndex index(base);
    std::vector<size_t> limits = {0, 1, want.size() / 2, want.size() - 1, want.size(), want.size() + 1,
                                  want.size() + 40, SIZE_MAX};
    if (&target == &cases.back().second)
      for (size_t l = want.size() / 3; l < want.size() / 3 + 200; ++l) limits.push_back(l);
    for (size_t limit : limits) {
      // A fresh buffer (sized by the encoder alone, so that writing past
      // what it asked for shows under the address sanitizer) and a reused one.
      std::string fresh;
      for (std::string* out : {&fresh, &reused}) {
        const bool made = delta::createBoundedInto(index, base, target, limit, *out).value();
        ASSERT_EQ(made, want.size() < limit) << limit;
        if (made) {
          ASSERT_EQ(*out, want) << limit;
        }
      }
    }
  }
}

}  // namespace

// Matches extended to the end of the base or of the target, at every
// length around the 8-byte steps of the comparison, and a first difference
// at every position within a step.
TEST(DeltaTest, MatchExtensionEndsWhereTheBytesDiffer) {
  const std::string base = randomBytes(200, 21);
  for (size_t cut = 16; cut <= 64; ++cut) {
    for (size_t at : {size_t{0}, size_t{16}, size_t{32}}) {
      // A byte unlike the base's next one ends the match.
      const char stop = static_cast<char>(base[at + cut] ^ 1);
      const std::string target = base.substr(at, cut) + stop + base.substr(0, 40);
      const std::string d = delta::create(base, target).value();
      EXPECT_EQ(delta::apply(base, d).value(), target);
      // The first copy covers exactly `cut` bytes.
      std::string want;
      delta::encodeInt(want, cut);
      want += "@";
      delta::encodeInt(want, at);
      EXPECT_NE(d.find("\n" + want + ","), std::string::npos) << cut << " " << at;
    }
    // Running into the end of the base, and of the target.
    const std::string tail = base.substr(base.size() - cut - 8) + "tail";
    EXPECT_EQ(delta::apply(base, delta::create(base, tail).value()).value(), tail);
    const std::string head = base.substr(0, cut);
    std::string len;
    delta::encodeInt(len, cut);
    EXPECT_EQ(delta::create(base, head).value().substr(0, 2 * len.size() + 4), len + "\n" + len + "@0,");
  }
}

// An index built over again for another base (larger, smaller, empty)
// answers as a fresh one: nothing of the earlier base shows.
TEST(DeltaTest, RebuiltIndexAnswersAsAFreshOne) {
  // A base of 4 MiB has its index in huge pages, which the smaller ones
  // after it then reuse.
  const std::string bases[] = {randomBytes(5000, 31), randomBytes(300, 32), "", randomBytes(4 << 20, 36),
                               randomBytes(9000, 33), randomBytes(40, 34)};
  delta::BlockIndex reused(bases[0]);
  for (const auto& base : bases) {
    reused.build(base);
    const delta::BlockIndex fresh(base);
    if (base.size() > 100000) {
      const std::string cut = base.substr(base.size() / 2 + 3, 500) + base.substr(77, 40);
      EXPECT_EQ(delta::createBounded(reused, base, cut, SIZE_MAX).value(), plainDelta(base, cut));
    }
    for (const std::string& t : {base, base.substr(base.size() / 3) + "tail", bases[0], randomBytes(700, 35)}) {
      auto a = delta::createBounded(reused, base, t, SIZE_MAX).value();
      auto b = delta::createBounded(fresh, base, t, SIZE_MAX).value();
      ASSERT_TRUE(a && b);
      EXPECT_EQ(*a, *b);
      EXPECT_EQ(delta::apply(base, *a).value(), t);
    }
  }
}

// One index serving many targets, and a limit, change nothing about the
// delta: the bounded form gives `create`'s bytes when they are shorter than
// the limit and nothing otherwise, whatever the limit.
TEST(DeltaTest, BoundedCreateAgreesWithCreate) {
  std::mt19937 rng(7);
  const std::string base = randomBytes(3000, 1) + std::string(40, 'a') + randomBytes(2000, 2);
  const delta::BlockIndex index(base);
  std::vector<std::string> targets = {
      "", "short", base, randomBytes(4000, 3), base.substr(100, 2500) + randomBytes(300, 4) + base.substr(17),
      std::string(200, 'a'), base.substr(0, 16) + base.substr(5000 - 1)};
  for (int i = 0; i < 20; ++i) {
    std::string t = base;
    for (int e = 0; e < 30; ++e) t[rng() % t.size()] = static_cast<char>(rng());
    t.insert(rng() % t.size(), randomBytes(rng() % 100, rng()));
    targets.push_back(t);
  }
  // One buffer for every attempt, as the store keeps it: what an attempt
  // given up leaves there never shows in the next one.
  std::string reused = "left over from before";
  for (const auto& t : targets) {
    const std::string whole = delta::create(base, t).value();
    for (size_t limit : {whole.size() / 3, SIZE_MAX, size_t{1}, whole.size() + 1}) {
      const bool made = delta::createBoundedInto(index, base, t, limit, reused).value();
      ASSERT_EQ(made, whole.size() < limit);
      if (made) {
        EXPECT_EQ(reused, whole);
      }
    }
    for (size_t limit : {size_t{0}, size_t{2}, whole.size() / 2, whole.size() - 1, whole.size(),
                         whole.size() + 1, SIZE_MAX}) {
      auto b = delta::createBounded(index, base, t, limit).value();
      if (whole.size() < limit) {
        ASSERT_TRUE(b) << limit;
        EXPECT_EQ(*b, whole);
      } else {
        EXPECT_FALSE(b) << limit;
      }
    }
  }
}

namespace {

// A 16-byte block whose hash is the same whatever `v` is: the hash
// multiplies two words of the block taken apart from eight of its bytes,
// and when those eight bytes cancel the hash's first constant the product
// is zero, so the other eight bytes no longer count.
std::string collidingBlock(uint64_t v) {
  std::string b(16, '\0');
  const uint32_t hi = 0xe7037ed1u, lo = 0xa0b428dbu;  // the constant's halves
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<char>(hi >> (8 * i));
    b[8 + i] = static_cast<char>(lo >> (8 * i));
    b[4 + i] = static_cast<char>(v >> (8 * i));
    b[12 + i] = static_cast<char>(v >> (32 + 8 * i));
  }
  return b;
}

// Text-like bytes with repeated lines, as manifests and source files have.
std::string lines(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += "F d" + std::to_string(rng() % 50) + "/f" + std::to_string(rng() % 400) + ".txt\n";
  s.resize(n);
  return s;
}

// The delta made without an index must be the delta made with one, byte
// for byte, at every limit (the bounded answer included).
void expectSameDelta(const delta::BlockIndex& index, std::string_view base, std::string_view target,
                     const std::string& what) {
  std::string with, without;
  const bool whole = delta::createBoundedInto(index, base, target, SIZE_MAX, with).value();
  ASSERT_TRUE(whole) << what;
  // The plain reading maps every block of the base: only for the smaller ones.
  if (base.size() <= 100000) {
    ASSERT_EQ(with, plainDelta(base, target)) << what;
  }
  const size_t n = with.size();
  for (size_t limit : {size_t{0}, size_t{1}, n / 2, n - 1, n, n + 1, (3 * target.size() + 3) / 4, SIZE_MAX}) {
    const bool a = delta::createBoundedInto(index, base, target, limit, with).value();
    const bool b = delta::createBoundedUnindexedInto(base, target, limit, without).value();
    ASSERT_EQ(a, b) << what << " limit " << limit;
    if (a) {
      ASSERT_EQ(with, without) << what << " limit " << limit;
    }
  }
}

}  // namespace

TEST(DeltaTest, CollidingBlocksShareOneHash) {
  const std::string a = collidingBlock(1), b = collidingBlock(0x123456789abcdefull);
  ASSERT_NE(a, b);
  EXPECT_EQ(yot::wyhash::hash(a, 0), yot::wyhash::hash(b, 0));
}

// Small targets against bases large and small: cut from the base at
// aligned and unaligned offsets, edited, absent from it, made of blocks the
// base repeats, and blocks that share a hash with other blocks of the base
// (the index keeps only the last block with each hash, so a later block
// with the same hash hides an earlier one that would have matched).
TEST(DeltaTest, UnindexedAgreesWithTheIndex) {
  const std::string x = collidingBlock(7), y = collidingBlock(8), z = collidingBlock(9);
  const std::string rnd = randomBytes(2 << 20, 41);
  const std::string text = lines(1 << 20, 42);
  const std::string same(1 << 20, 'a');
  std::string blocks;  // a few distinct blocks, repeated in a pattern
  for (int i = 0; i < 20000; ++i) blocks += randomBytes(16, static_cast<uint32_t>(i % 7));
  std::string hidden = randomBytes(4096, 43) + x + randomBytes(4096, 44) + y + randomBytes(8, 45);
  std::string shown = randomBytes(4096, 46) + y + randomBytes(4096, 47) + x + randomBytes(8, 48);
  hidden += randomBytes(70000 - hidden.size() % 16, 49);  // keeps both blocks aligned
  shown += randomBytes(70000 - shown.size() % 16, 50);
  struct Case {
    std::string name;
    const std::string* base;
    std::string target;
  };
  std::vector<Case> cases = {
      {"empty target", &rnd, ""},
      {"one window", &rnd, rnd.substr(1 << 20, 16)},
      {"aligned cut", &rnd, rnd.substr(16 * 1000, 100)},
      {"unaligned cut", &rnd, rnd.substr(16 * 1000 + 5, 100)},
      {"cut to the base's end", &rnd, rnd.substr(rnd.size() - 40)},
      {"cut past the base's end", &rnd, rnd.substr(rnd.size() - 32) + "tail"},
      {"edited cut", &rnd, rnd.substr(32, 40) + "#" + rnd.substr(80, 60)},
      {"absent", &rnd, randomBytes(200, 51)},
      {"two cuts", &text, text.substr(100, 50) + text.substr(900000, 70)},
      {"repeated lines", &text, text.substr(5000, 200)},
      {"all one byte", &same, std::string(200, 'a')},
      {"one byte then others", &same, std::string(40, 'a') + "b" + std::string(40, 'a')},
      {"repeated blocks", &blocks, blocks.substr(16 * 3, 64) + blocks.substr(16 * 9 + 3, 50)},
      {"collider hidden by a later one", &hidden, "pre" + x + "post"},
      {"collider after the one it hides", &shown, "pre" + x + "post"},
      {"both colliders", &hidden, y + x + z + y},
      {"unknown collider", &shown, z + z},
  };
  std::mt19937 rng(52);
  for (const std::string* base : std::initializer_list<const std::string*>{&rnd, &text, &blocks, &hidden}) {
    for (int i = 0; i < (base->size() < 500000 ? 60 : 12); ++i) {
      std::string t;
      const size_t want = rng() % 201;
      while (t.size() < want) {
        switch (rng() % 4) {
          case 0: t += randomBytes(rng() % 20, rng()); break;
          case 1: t += x; break;
          default: {
            const size_t at = rng() % base->size();
            t.append(*base, at, rng() % 80);
          }
        }
      }
      t.resize(want);
      if (!t.empty() && rng() % 2) t[rng() % t.size()] ^= 1;
      cases.push_back({"random " + std::to_string(i), base, std::move(t)});
    }
  }
  // Bases of every small length, where the index has few blocks or none.
  const std::string small = randomBytes(300, 53);
  std::vector<std::string> short_bases;
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 50, 299}) short_bases.push_back(small.substr(0, n));
  std::map<const std::string*, std::unique_ptr<delta::BlockIndex>> indexes;
  for (const auto& c : cases) {
    auto& index = indexes[c.base];
    if (!index) index = std::make_unique<delta::BlockIndex>(*c.base);
    expectSameDelta(*index, *c.base, c.target, c.name);
  }
  for (const auto& b : short_bases) {
    const delta::BlockIndex index(b.size() > 16 ? std::string_view(b) : std::string_view());
    for (const std::string& t : {std::string(), small.substr(0, 20), small.substr(3, 100), small + small})
      expectSameDelta(index, b, t, "short base " + std::to_string(b.size()));
  }
}

// No delta this encoder writes is shorter than the bound, which is exact for
// targets under 16 bytes (one literal) and for a target that is one copy of
// the base's start.
TEST(DeltaTest, ShortestPossibleIsALowerBound) {
  EXPECT_EQ(delta::shortestPossible(""), 4u);  // "0\n0;"
  std::mt19937 rng(61);
  const std::string base = randomBytes(4000, 62) + std::string(64, 'q');
  for (int i = 0; i < 2000; ++i) {
    const size_t n = rng() % 120;
    std::string t;
    if (rng() % 2) {
      t = base.substr(rng() % base.size(), n);
      if (!t.empty() && rng() % 2) t[rng() % t.size()] ^= 1;
    } else {
      t = randomBytes(n, rng());
    }
    const size_t len = delta::create(base, t).value().size();
    const size_t bound = delta::shortestPossible(t);
    ASSERT_GE(len, bound) << t.size();
    if (t.size() < 16) {
      ASSERT_EQ(len, bound) << t.size();
    }
  }
  for (size_t n = 16; n < 400; ++n) {
    const std::string t = base.substr(0, n);
    ASSERT_EQ(delta::create(base, t).value().size(), delta::shortestPossible(t)) << n;
  }
}

namespace {

// A version of `s` with a few random edits: replaced, inserted and removed
// runs, so that successive versions share most of their bytes.
std::string edited(const std::string& s, std::mt19937& rng) {
  std::string out = s;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    const size_t at = out.empty() ? 0 : rng() % (out.size() + 1);
    const size_t len = rng() % 40;
    switch (rng() % 3) {
      case 0: out.insert(at, randomBytes(len, rng())); break;
      case 1: out.erase(at, len); break;
      default: out.replace(at, std::min(len, out.size() - at), randomBytes(len / 2 + 1, rng()));
    }
  }
  return out;
}

// A delta of `target` over `base` made of many short copies taken out of
// order (some straddling several spans of an earlier level) and literals.
std::string scrambledDelta(const std::string& base, const std::string& target, std::mt19937& rng) {
  std::string d;
  delta::encodeInt(d, target.size());
  d += '\n';
  size_t made = 0;
  while (made < target.size()) {
    const size_t n = std::min<size_t>(target.size() - made, 1 + rng() % 97);
    // A copy where the base holds these bytes at a random place of equal
    // bytes is rare: copy the run when the base holds it at `made`, else
    // state it literally.
    if (made + n <= base.size() && base.compare(made, n, target, made, n) == 0 && rng() % 2) {
      delta::encodeInt(d, n);
      d += '@';
      delta::encodeInt(d, made);
      d += ',';
    } else {
      delta::encodeInt(d, n);
      d += ':';
      d.append(target, made, n);
    }
    made += n;
  }
  delta::encodeInt(d, delta::checksum(target));
  d += ';';
  return d;
}

}  // namespace

TEST(DeltaTest, ChainApplyAgreesWithEachLevelApplied) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    const size_t first = seed % 7 == 0 ? 0 : rng() % 5000;
    std::vector<std::string> versions{randomBytes(first, seed)};
    std::vector<std::string> deltas;
    const int levels = 1 + static_cast<int>(rng() % 20);
    for (int l = 0; l < levels; ++l) {
      const std::string& base = versions.back();
      std::string next = l % 5 == 4 ? std::string() : edited(base, rng);
      auto d = rng() % 3 == 0 ? scrambledDelta(base, next, rng) : *delta::create(base, next);
      deltas.push_back(std::move(d));
      versions.push_back(std::move(next));
    }
    delta::ChainApply chain(versions[0]);
    std::string level;
    for (size_t l = 0; l < deltas.size(); ++l) {
      ASSERT_TRUE(chain.apply(deltas[l])) << "seed " << seed << " level " << l;
      ASSERT_EQ(chain.size(), versions[l + 1].size());
      // Each level as a sequential application gives it.
      auto one = delta::apply(versions[l], deltas[l]);
      ASSERT_TRUE(one);
      chain.materialize(level);
      ASSERT_EQ(level, *one) << "seed " << seed << " level " << l;
    }
  }
}

TEST(DeltaTest, ChainApplyRefusesWhatApplyRefuses) {
  // Every malformed delta of the table above, as the second level of a
  // chain whose first level splits the base into several spans.
  const std::string base = "abcdefghijklmnopqrstuvwxyz";
  std::string first = "Q\n";
  first += "2@0,1:c2@3,";  // "ab" "c" "de"; then the rest as one copy
  first += "L@5,";
  const std::string want_first = "abcdefghijklmnopqrstuvwxyz";
  delta::encodeInt(first, delta::checksum(want_first));
  first += ';';
  const char* bad[] = {"", "3", "3x\n3:abc1XObC0;", "400000\n0;", "100001\n0;", "3\n3:abc", "3\n3:abc1XObC1;",
                       "4\n4@N,1sU7av;", "1\n1@Z,0;", "4\n4@M;1sU7av;", "4\n4@M", "3\n4@M,1sU7av;",
                       "2\n3:abc1XObC0;", "4\n3:abc1XObC0;", "3\n3#abc1XObC0;", "3\n400000:abc1XObC0;"};
  for (const char* d : bad) {
    auto want = delta::apply(want_first, d);
    ASSERT_FALSE(want) << d;
    delta::ChainApply chain(base);
    ASSERT_TRUE(chain.apply(first));
    auto got = chain.apply(d);
    ASSERT_FALSE(got) << d;
    EXPECT_EQ(got.error(), want.error()) << d;
  }
  // The good ones of the hand-written table, over the same chain.
  for (const char* d : {"E\n3:xyzA@0,1:!2gPKSk;", "4\n4@M,1sU7av;", "Q\nQ@0,3z192K;", "0\n0;"}) {
    delta::ChainApply chain(base);
    ASSERT_TRUE(chain.apply(first));
    ASSERT_TRUE(chain.apply(d)) << d;
    std::string got;
    chain.materialize(got);
    EXPECT_EQ(got, *delta::apply(base, d)) << d;
  }
}

// Levels of many short pieces (more than the spans are worth) are written
// out on the way; the bytes and the checks stay those of each level.
TEST(DeltaTest, ChainApplyOfManyShortPieces) {
  std::mt19937 rng(7);
  std::vector<std::string> versions{"ab"};
  std::vector<std::string> deltas;
  for (int level = 0; level < 4; ++level) {
    const std::string& base = versions.back();
    std::string target, d;
    const size_t pieces = 9000 + rng() % 3000;
    std::string body;
    for (size_t i = 0; i < pieces; ++i) {
      const size_t off = rng() % base.size();
      body += "1@";
      delta::encodeInt(body, off);
      body += ',';
      target += base[off];
      if (i % 5 == 0) {
        body += "1:z";
        target += 'z';
      }
    }
    delta::encodeInt(d, target.size());
    d += '\n';
    d += body;
    delta::encodeInt(d, delta::checksum(target));
    d += ';';
    deltas.push_back(d);
    versions.push_back(target);
  }
  delta::ChainApply chain(versions[0]);
  std::string got;
  for (size_t l = 0; l < deltas.size(); ++l) {
    ASSERT_TRUE(chain.apply(deltas[l])) << l;
    chain.materialize(got);
    ASSERT_EQ(got, versions[l + 1]) << l;
  }
  // A wrong checksum on a level applied as bytes is still refused.
  std::string bad = deltas[0];
  bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
  delta::ChainApply again(versions[0]);
  auto r = again.apply(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), delta::apply(versions[0], bad).error());
}
