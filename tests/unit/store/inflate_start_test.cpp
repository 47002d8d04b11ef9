// The zlib-free reader of a stream's first bytes against zlib itself: over
// streams of every level and strategy, and over damaged ones, it either
// gives zlib's bytes or gives up; the container's prefix readers built on
// it answer as zlib does in every case.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "store/container.hpp"
#include "store/delta.hpp"
#include "store/inflate_start.hpp"

namespace yot {
namespace {

// The first `want` bytes zlib inflates `stream` to, asked as the container
// reader asks (no check of the trailer): fewer when the stream ends sooner,
// none when zlib fails first.
std::optional<std::string> zlibStart(std::string_view stream, size_t want) {
  z_stream s{};
  EXPECT_EQ(inflateInit(&s), Z_OK);
  inflateValidate(&s, 0);
  std::string out(want, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  s.avail_in = static_cast<uInt>(stream.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(want);
  const int rc = inflate(&s, Z_FINISH);
  const size_t got = want - s.avail_out;
  inflateEnd(&s);
  if (got != want && rc != Z_STREAM_END) return std::nullopt;
  out.resize(got);
  return out;
}

std::string deflateWith(std::string_view text, int level, int strategy) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
  std::string out(deflateBound(&s, static_cast<uLong>(text.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string containerOf(std::string_view stream, size_t declared) {
  char len[4];
  bytes::storeBE32(len, static_cast<uint32_t>(declared));
  return std::string(len, 4) + std::string(stream);
}

// Texts of the shapes stored forms take: delta texts, lines of text,
// repetitive runs, and random bytes.
std::vector<std::string> sampleTexts() {
  std::mt19937 rng(20261216);
  std::vector<std::string> out;
  const auto lineText = [&](size_t lines) {
    std::string t;
    for (size_t i = 0; i < lines; ++i)
      t += "line " + std::to_string(rng() % 1000) + " of a text that changes a little at a time\n";
    return t;
  };
  for (int i = 0; i < 40; ++i) {
    const std::string base = lineText(1 + rng() % 80);
    std::string target = base;
    target.insert(rng() % (target.size() + 1), lineText(1 + rng() % 3));
    out.push_back(delta::create(base, target).value());
    out.push_back(target);
  }
  for (int i = 0; i < 20; ++i) out.push_back(std::string(1 + rng() % 2000, static_cast<char>('a' + i % 3)));
  for (int i = 0; i < 20; ++i) {
    std::string r(1 + rng() % 1500, '\0');
    for (char& c : r) c = static_cast<char>(rng());
    out.push_back(r);
  }
  out.push_back("a");
  out.push_back("abcabcabcabcabcabcabcabcabcabcabcabc");
  return out;
}

struct Shape {
  int level;
  int strategy;
};

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  for (int level = 0; level <= 9; ++level) out.push_back({level, Z_DEFAULT_STRATEGY});
  for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) out.push_back({6, strategy});
  return out;
}

constexpr size_t kWants[] = {1, 7, 16, 64};

TEST(InflateStart, GivesZlibsBytesForEveryLevelAndStrategy) {
  size_t answered = 0, coded = 0;
  for (const std::string& text : sampleTexts()) {
    for (const Shape& shape : shapes()) {
      const std::string stream = deflateWith(text, shape.level, shape.strategy);
      const std::string container = containerOf(stream, text.size());
      // The first block's type: 1 and 2 are the Huffman-coded ones.
      const unsigned first_block = (static_cast<uint8_t>(stream[2]) >> 1) & 3;
      container::Decoder decoder;
      for (size_t want : kWants) {
        SCOPED_TRACE(::testing::Message() << "level " << shape.level << " strategy " << shape.strategy << " size "
                                          << text.size() << " want " << want);
        const auto reference = zlibStart(stream, want);
        ASSERT_EQ(reference, std::optional<std::string>(text.substr(0, want)));
        std::string fast(want, '\0');
        if (inflatestart::inflateStart(stream, fast.data(), want)) {
          ++answered;
          EXPECT_EQ(fast, *reference);
        }
        if ((first_block == 1 || first_block == 2) && want <= text.size()) ++coded;
        // The container's readers: the prefix of min(want, declared) bytes.
        const std::string expected = text.substr(0, want);
        auto prefix = container::decodePrefix(container, want);
        ASSERT_TRUE(prefix.has_value());
        EXPECT_EQ(*prefix, expected);
        std::string appended = "kept";
        ASSERT_TRUE(decoder.decodePrefixAppend(container, want, appended).has_value());
        EXPECT_EQ(appended, "kept" + expected);
      }
    }
  }
  // Every Huffman-coded stream zlib writes is of a shape the reader takes
  // (at these sizes zlib writes one block).
  EXPECT_EQ(answered, coded);
  EXPECT_GT(coded, 1'000u);
}

// Damaged streams: wherever the reader answers, zlib gives the same bytes,
// and the container's readers fail exactly where zlib does.
TEST(InflateStart, OnDamagedStreamsAnswersOnlyAsZlibDoes) {
  std::mt19937 rng(7);
  size_t answered = 0;
  const std::vector<std::string> texts = sampleTexts();
  for (int round = 0; round < 4'000; ++round) {
    const std::string& text = texts[rng() % texts.size()];
    const Shape shape = shapes()[rng() % shapes().size()];
    std::string stream = deflateWith(text, shape.level, shape.strategy);
    // One to three bytes changed within the stream's first 48.
    for (unsigned k = 1 + rng() % 3; k > 0; --k) {
      const size_t at = rng() % std::min<size_t>(stream.size(), 48);
      stream[at] = static_cast<char>(stream[at] ^ static_cast<char>(1 + rng() % 255));
    }
    const size_t want = kWants[rng() % std::size(kWants)];
    SCOPED_TRACE(round);
    const auto reference = zlibStart(stream, want);
    std::string fast(want, '\0');
    if (inflatestart::inflateStart(stream, fast.data(), want)) {
      ++answered;
      ASSERT_TRUE(reference.has_value());
      EXPECT_EQ(fast, *reference);
    }
    // Declared long enough that zlib's own answer decides.
    const std::string container = containerOf(stream, 1u << 20);
    auto prefix = container::decodePrefix(container, want);
    EXPECT_EQ(prefix.has_value(), reference.has_value());
    if (prefix && reference) {
      EXPECT_EQ(*prefix, *reference);
    }
    container::Decoder decoder;
    std::string appended;
    EXPECT_EQ(decoder.decodePrefixAppend(container, want, appended).has_value(), reference.has_value());
    if (reference) {
      EXPECT_EQ(appended, *reference);
    }
  }
  EXPECT_GT(answered, 0u);
}

TEST(InflateStart, GivesUpOnWhatItDoesNotRead) {
  const std::string text = "some text that compresses, some text that compresses\n";
  const std::string stream = deflateWith(text, 6, Z_DEFAULT_STRATEGY);
  struct Case {
    const char* what;
    std::string stream;
    size_t want;
  };
  std::string dict = stream;
  dict[1] = static_cast<char>(dict[1] | 0x20);  // a preset dictionary, the check bits left wrong
  std::string wide = stream;
  wide[0] = static_cast<char>(0x88);  // a 64 KiB window
  const std::vector<Case> cases = {
      {"stored block", deflateWith(text, 0, Z_DEFAULT_STRATEGY), 4},
      {"stream shorter than asked", stream, text.size() + 1},
      {"nothing asked", stream, 0},
      {"more than the reader reads", deflateWith(std::string(100, 'x'), 6, Z_DEFAULT_STRATEGY), 65},
      {"header only", stream.substr(0, 2), 1},
      {"empty", "", 1},
      {"preset dictionary", dict, 1},
      {"window over 32 KiB", wide, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out(c.want + 1, '\0');
    EXPECT_FALSE(inflatestart::inflateStart(c.stream, out.data(), c.want));
  }
}

}  // namespace
}  // namespace yot
