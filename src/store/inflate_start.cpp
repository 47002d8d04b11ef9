#include "store/inflate_start.hpp"

#include <array>
#include <cstdint>

namespace yot::inflatestart {

namespace {

constexpr unsigned kMaxBits = 15;
constexpr unsigned kLitLenSymbols = 288;  // the fixed code's; a dynamic one has at most 286
constexpr unsigned kDistSymbols = 30;

// Bits of the stream, least significant first.
class Bits {
 public:
  explicit Bits(std::string_view in)
      : p_(reinterpret_cast<const uint8_t*>(in.data())), end_(p_ + in.size()) {}

  // The next `n` (at most 16) bits as a number; false at the end of the
  // input.
  bool take(unsigned n, unsigned& v) {
    if (fill(n) < n) return false;
    v = static_cast<unsigned>(buf_ & ((1u << n) - 1));
    drop(n);
    return true;
  }
  // Holds at least `n` (at most 56) bits where the input allows; the
  // number held.
  unsigned fill(unsigned n) {
    while (count_ < n && p_ != end_) {
      buf_ |= uint64_t{*p_++} << count_;
      count_ += 8;
    }
    return count_;
  }
  uint64_t held() const { return buf_; }
  void drop(unsigned n) {
    buf_ >>= n;
    count_ -= n;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t buf_ = 0;
  unsigned count_ = 0;
};

// A canonical Huffman code: how many codes have each length, and the
// symbols ordered by code; for each length its first code, the index of
// that code's symbol, and the end of its codes as a 15-bit number (codes
// shifted left to 15 bits), below which the next 15 bits of the stream,
// taken most significant first, start with a code of that length or a
// shorter one.
struct Code {
  std::array<uint16_t, kMaxBits + 1> count{};
  std::array<uint16_t, kMaxBits + 1> first{};
  std::array<uint16_t, kMaxBits + 1> index{};
  std::array<uint32_t, kMaxBits + 1> limit{};
  std::array<uint16_t, kLitLenSymbols> symbol{};
  unsigned shortest = kMaxBits + 1;  // the shortest code's length
};

// Bytes with their bits in the other order.
constexpr std::array<uint8_t, 256> kReversed = [] {
  std::array<uint8_t, 256> r{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned i = 0; i < 8; ++i) r[b] |= static_cast<uint8_t>(((b >> i) & 1) << (7 - i));
  return r;
}();

// Completes `c` from its counts and the lengths of symbols `syms` (each
// with a length, in increasing order; `lengths[s - base]` is symbol s's).
// The code space left over: 0 for a complete code, more for an incomplete
// one, less than 0 for one that is over-subscribed (then left half built).
int place(Code& c, const uint16_t* syms, size_t n, const uint8_t* lengths, unsigned base) {
  int left = 1;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left = 2 * left - c.count[len];
    if (left < 0) return left;
  }
  unsigned first = 0, index = 0;
  c.shortest = kMaxBits + 1;
  for (unsigned len = kMaxBits; len >= 1; --len)
    if (c.count[len] != 0) c.shortest = len;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    c.first[len] = static_cast<uint16_t>(first);
    c.index[len] = static_cast<uint16_t>(index);
    c.limit[len] = (first + c.count[len]) << (kMaxBits - len);
    first = (first + c.count[len]) << 1;
    index += c.count[len];
  }
  std::array<uint16_t, kMaxBits + 1> next = c.index;
  for (size_t k = 0; k < n; ++k) c.symbol[next[lengths[syms[k] - base]]++] = static_cast<uint16_t>(syms[k] - base);
  return left;
}

// Builds `c` from the code lengths of symbols 0..n-1 (0: not coded), as
// `place` answers.
int build(Code& c, const uint8_t* lengths, unsigned n) {
  c.count.fill(0);
  std::array<uint16_t, kLitLenSymbols> syms;
  size_t k = 0;
  for (unsigned s = 0; s < n; ++s) {
    if (lengths[s] == 0) continue;
    ++c.count[lengths[s]];
    syms[k++] = static_cast<uint16_t>(s);
  }
  return place(c, syms.data(), k, lengths, 0);
}

// The next symbol: the next 15 bits held, first bit most significant, are
// compared with the end of each length's codes; -1 at the end of the input
// or for a code that `c` does not hold.
int decode(Bits& in, const Code& c) {
  const unsigned have = in.fill(kMaxBits);
  const auto v = static_cast<unsigned>(in.held() & 0x7fff);
  const unsigned r = (unsigned{kReversed[v & 0xff]} << 7) | (unsigned{kReversed[v >> 8]} >> 1);
  for (unsigned len = c.shortest; len <= kMaxBits; ++len) {
    if (r >= c.limit[len]) continue;
    if (len > have) return -1;
    in.drop(len);
    return c.symbol[c.index[len] + (r >> (kMaxBits - len)) - c.first[len]];
  }
  return -1;
}

// The code-length code, a complete code of at most seven bits, as a
// table over the next seven bits held: each entry its code's length and
// symbol. A stream's start needs a hundred or so of its symbols, and only
// a few of the other codes'.
class LengthsTable {
 public:
  // False unless the lengths make a complete code.
  bool build(const std::array<uint8_t, 19>& lengths) {
    Code c;
    if (yot::inflatestart::build(c, lengths.data(), 19) != 0) return false;
    std::array<unsigned, 8> next{};
    for (unsigned len = 1; len < 7; ++len) next[len + 1] = (next[len] + c.count[len]) << 1;
    for (unsigned s = 0; s < 19; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const unsigned code = next[len]++;
      unsigned rev = 0;
      for (unsigned b = 0; b < len; ++b) rev |= ((code >> b) & 1) << (len - 1 - b);
      for (unsigned k = rev; k < 128; k += 1u << len) entries_[k] = static_cast<uint8_t>(len << 5 | s);
    }
    return true;
  }
  // The next symbol; -1 at the end of the input.
  int decode(Bits& in) const {
    const unsigned have = in.fill(7);
    const unsigned e = entries_[in.held() & 127];
    const unsigned len = e >> 5;
    if (len > have) return -1;
    in.drop(len);
    return static_cast<int>(e & 31);
  }

 private:
  std::array<uint8_t, 128> entries_{};
};

struct FixedCodes {
  Code lit, dist;
  FixedCodes() {
    std::array<uint8_t, kLitLenSymbols> l{};
    for (unsigned s = 0; s < kLitLenSymbols; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    build(lit, l.data(), kLitLenSymbols);
    // Thirty codes of five bits: the two five-bit codes left are not
    // distances, and reading one gives up.
    std::array<uint8_t, kDistSymbols> d{};
    d.fill(5);
    build(dist, d.data(), kDistSymbols);
  }
};

const FixedCodes& fixedCodes() {
  static const FixedCodes codes;
  return codes;
}

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, kDistSymbols> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                          33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                          1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr std::array<uint8_t, kDistSymbols> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The header of a dynamic block into `lit` and `dist`; false for anything
// zlib would refuse, and for codes it takes that are not complete.
bool readDynamicHeader(Bits& in, Code& lit, Code& dist) {
  unsigned hlit, hdist, hclen;
  if (!in.take(5, hlit) || !in.take(5, hdist) || !in.take(4, hclen)) return false;
  const unsigned nlen = hlit + 257, ndist = hdist + 1, ncode = hclen + 4;
  if (nlen > 286 || ndist > kDistSymbols) return false;
  static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::array<uint8_t, 19> code_lengths{};
  for (unsigned i = 0; i < ncode; ++i) {
    unsigned v;
    if (!in.take(3, v)) return false;
    code_lengths[kOrder[i]] = static_cast<uint8_t>(v);
  }
  LengthsTable lengths_code;
  if (!lengths_code.build(code_lengths)) return false;

  // The lengths of the literal/length symbols then the distance symbols,
  // counted per code as they come, and the symbols that have one.
  std::array<uint8_t, 286 + kDistSymbols> lengths{};
  std::array<uint16_t, 286 + kDistSymbols> coded;
  size_t ncoded = 0, ncoded_lit = 0;
  lit.count.fill(0);
  dist.count.fill(0);
  const auto set = [&](unsigned i, uint8_t len) {
    lengths[i] = len;
    if (len == 0) return;
    ++(i < nlen ? lit : dist).count[len];
    coded[ncoded++] = static_cast<uint16_t>(i);
    if (i < nlen) ncoded_lit = ncoded;
  };
  for (unsigned i = 0; i < nlen + ndist;) {
    const int sym = lengths_code.decode(in);
    if (sym < 0) return false;
    if (sym < 16) {
      set(i++, static_cast<uint8_t>(sym));
      continue;
    }
    uint8_t len = 0;
    unsigned rep;
    if (sym == 16) {
      if (i == 0 || !in.take(2, rep)) return false;
      len = lengths[i - 1];
      rep += 3;
    } else if (sym == 17) {
      if (!in.take(3, rep)) return false;
      rep += 3;
    } else {
      if (!in.take(7, rep)) return false;
      rep += 11;
    }
    if (rep > nlen + ndist - i) return false;
    if (len == 0) {
      i += rep;  // the lengths are zero already
    } else {
      for (; rep > 0; --rep) set(i++, len);
    }
  }
  if (lengths[256] == 0) return false;  // no end-of-block code
  return place(lit, coded.data(), ncoded_lit, lengths.data(), 0) == 0 &&
         place(dist, coded.data() + ncoded_lit, ncoded - ncoded_lit, lengths.data() + nlen, nlen) == 0;
}

}  // namespace

bool inflateStart(std::string_view stream, char* out, size_t want) {
  if (want == 0 || want > 64 || stream.size() < 2) return false;
  // The zlib header: deflate with a window zlib accepts, no dictionary.
  const unsigned cmf = static_cast<uint8_t>(stream[0]), flg = static_cast<uint8_t>(stream[1]);
  if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || (cmf * 256 + flg) % 31 != 0) return false;
  Bits in(stream.substr(2));
  Code lit, dist;
  size_t produced = 0;
  for (;;) {
    unsigned last, type;
    if (!in.take(1, last) || !in.take(2, type)) return false;
    const Code* lc = &fixedCodes().lit;
    const Code* dc = &fixedCodes().dist;
    if (type == 2) {
      if (!readDynamicHeader(in, lit, dist)) return false;
      lc = &lit;
      dc = &dist;
    } else if (type != 1) {
      return false;  // a stored block, or no block type at all
    }
    for (;;) {
      const int sym = decode(in, *lc);
      if (sym < 0) return false;
      if (sym < 256) {
        out[produced++] = static_cast<char>(sym);
        if (produced == want) return true;
        continue;
      }
      if (sym == 256) break;
      const unsigned k = static_cast<unsigned>(sym) - 257;
      if (k >= kLengthBase.size()) return false;
      unsigned extra;
      if (!in.take(kLengthExtra[k], extra)) return false;
      unsigned len = kLengthBase[k] + extra;
      const int dsym = decode(in, *dc);
      if (dsym < 0 || dsym >= static_cast<int>(kDistSymbols)) return false;
      unsigned dextra;
      if (!in.take(kDistExtra[static_cast<size_t>(dsym)], dextra)) return false;
      const size_t distance = kDistBase[static_cast<size_t>(dsym)] + dextra;
      if (distance > produced) return false;  // before the stream's start
      for (; len > 0; --len) {
        out[produced] = out[produced - distance];
        if (++produced == want) return true;
      }
    }
    if (last) return false;  // the stream ends first
  }
}

}  // namespace yot::inflatestart
