#include "store/delta.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/wyhash.hpp"

namespace yot::delta {
namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~";
constexpr size_t kBlock = 16;

// Where one pass over the base for the target's windows costs less than
// building the base's BlockIndex (see `indexCostsMore`), as measured: the
// pass hashes each base block (about 2.5 ns a block) and each target
// window (about 8 ns, into a table the size of the target); the index
// takes about 6 ns a block while its table fits the caches and 10 to 25 ns
// beyond. Targets of at most 16 KiB (a window table of at most 1 MiB),
// against a base at least 64 times as long, or 16 times from 1 MiB on.
constexpr size_t kUnindexedMaxTarget = size_t{16} << 10;
constexpr size_t kUnindexedRatio = 64;
constexpr size_t kUnindexedRatioLarge = 16;
constexpr size_t kLargeBase = size_t{1} << 20;

// An index this large (a base of about 3 MB and more) goes in huge pages.
constexpr size_t kHugeIndex = size_t{4} << 20;

// Digit value of each byte, -1 for bytes that are no digit.
constexpr std::array<int8_t, 256> makeValues() {
  std::array<int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kDigits[i])] = static_cast<int8_t>(i);
  return v;
}
constexpr auto kValues = makeValues();

inline uint64_t blockHash(const char* p) { return wyhash::hash(std::string_view(p, kBlock), 0); }

// The filter's hash of the first 8 bytes of a block (high bits used).
inline uint64_t filterHash(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v * 0x9E3779B97F4A7C15ull;
}

std::unexpected<Error> malformed() { return std::unexpected(Error::MalformedDelta); }

}  // namespace

uint32_t checksum(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  // Four independent sums over 16-byte steps keep the dependency chains short.
  uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  auto word = [](const unsigned char* q) {
    return uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | uint32_t(q[3]);
  };
  while (n >= 16) {
    s0 += word(p);
    s1 += word(p + 4);
    s2 += word(p + 8);
    s3 += word(p + 12);
    p += 16;
    n -= 16;
  }
  uint32_t sum = s0 + s1 + s2 + s3;
  while (n >= 4) {
    sum += word(p);
    p += 4;
    n -= 4;
  }
  if (n > 0) {
    unsigned char last[4] = {0, 0, 0, 0};
    std::memcpy(last, p, n);
    sum += word(last);
  }
  return sum;
}

Result<Decoded> decodeInt(std::string_view s, size_t pos) {
  Decoded d;
  while (pos + d.len < s.size()) {
    int v = kValues[static_cast<unsigned char>(s[pos + d.len])];
    if (v < 0) break;
    d.value = d.value << 6 | static_cast<uint64_t>(v);
    if (d.value > UINT32_MAX) return malformed();
    ++d.len;
  }
  return d;
}

namespace {

// Digits fill the buffer from its end, most significant first, and go out
// in one append.
inline void putInt(std::string& out, uint64_t value) {
  char buf[16];
  size_t i = sizeof buf;
  do {
    buf[--i] = kDigits[value & 63];
    value >>= 6;
  } while (value != 0);
  out.append(buf + i, sizeof buf - i);
}

inline void putLiteral(std::string& out, std::string_view bytes) {
  if (bytes.empty()) return;
  putInt(out, bytes.size());
  out.push_back(':');
  out.append(bytes);
}

}  // namespace

void encodeInt(std::string& out, uint64_t value) { putInt(out, value); }

Result<Header> parseHeader(std::string_view delta) {
  if (delta.empty()) return malformed();
  auto d = decodeInt(delta, 0);
  if (!d) return std::unexpected(d.error());
  if (d->len >= delta.size() || delta[d->len] != '\n') return malformed();
  return Header{d->value, d->len + 1};
}

Result<uint64_t> targetSize(std::string_view delta) {
  auto h = parseHeader(delta);
  if (!h) return std::unexpected(h.error());
  return h->target_len;
}

void flushLiteral(std::string& out, std::string_view bytes) { putLiteral(out, bytes); }

BlockIndex::BlockIndex(std::string_view base) { build(base); }

void BlockIndex::build(std::string_view base) {
  const size_t blocks = base.size() / kBlock;
  size_t size = 1;
  while (size < blocks + blocks / 2 + 1) size <<= 1;
  // About 16 filter bits per block: few positions that cannot match get by.
  unsigned bits = 6;
  while ((size_t{1} << bits) < 16 * blocks && bits < 40) ++bits;
  const size_t words = (size_t{1} << bits) / 64;
  const size_t table_bytes = size * sizeof(Slot), total = table_bytes + words * sizeof(uint64_t);
  if (pages_.size() < total && total >= kHugeIndex) {
    // Without huge pages to be had the heap serves as well.
    if (auto z = io::ZeroedPages::huge(total)) pages_ = std::move(*z);
  }
  if (pages_.size() >= total) {
    table = static_cast<Slot*>(pages_.data());
    filter = reinterpret_cast<uint64_t*>(static_cast<char*>(pages_.data()) + table_bytes);
  } else {
    if (size > heap_slots_ || !heap_table_) {
      heap_table_.reset(new Slot[size]);
      heap_slots_ = size;
    }
    heap_filter_.resize(words);
    table = heap_table_.get();
    filter = heap_filter_.data();
  }
  // Only the offsets need clearing: a tag is read only where its slot's
  // offset is set.
  for (size_t i = 0; i < size; ++i) table[i].off = kEmpty;
  mask = size - 1;
  len = 0;
  std::memset(filter, 0, words * sizeof(uint64_t));
  filter_words = words;
  filter_shift = 64 - bits;
  const char* const p = base.data();
  // A large base's table is far bigger than the caches, and each block
  // lands in it (and in the filter) at random: there the hashes are taken
  // a few blocks ahead and their slots fetched early, so that the misses
  // overlap instead of coming one after the other. The blocks still go in
  // in order. A table that fits the caches gains nothing by it.
  constexpr size_t kAhead = 16;
  const bool far = size * sizeof(Slot) > (size_t{1} << 18);
  uint64_t ahead[kAhead];
  const auto fetch = [&](size_t b) {
    const uint64_t key = blockHash(p + b * kBlock);
    ahead[b % kAhead] = key;
    __builtin_prefetch(&table[key & mask], 1);
    __builtin_prefetch(&filter[(filterHash(p + b * kBlock) >> filter_shift) >> 6], 1);
  };
  if (far)
    for (size_t b = 0; b < std::min(blocks, kAhead); ++b) fetch(b);
  for (size_t b = 0; b < blocks; ++b) {
    const uint64_t f = filterHash(p + b * kBlock) >> filter_shift;
    filter[f >> 6] |= uint64_t{1} << (f & 63);
    uint64_t key;
    if (far) {
      key = ahead[b % kAhead];
      if (b + kAhead < blocks) fetch(b + kAhead);
    } else {
      key = blockHash(p + b * kBlock);
    }
    const auto tag = static_cast<uint32_t>(key >> 32);
    size_t i = key & mask;
    while (table[i].off != kEmpty && (table[i].tag != tag || blockHash(p + table[i].off) != key))
      i = (i + 1) & mask;
    if (table[i].off == kEmpty) {
      table[i].tag = tag;
      ++len;
    }
    // The later block with the same hash replaces the earlier one.
    table[i].off = static_cast<uint32_t>(b * kBlock);
  }
}

size_t BlockIndex::footprint() const {
  return pages_.size() + heap_slots_ * sizeof(Slot) + heap_filter_.capacity() * sizeof(uint64_t);
}

bool BlockIndex::mayBegin(const char* p) const {
  const uint64_t f = filterHash(p) >> filter_shift;
  return filter[f >> 6] >> (f & 63) & 1;
}

uint32_t BlockIndex::find(uint64_t key, const char* base) const {
  const auto tag = static_cast<uint32_t>(key >> 32);
  size_t i = key & mask;
  while (table[i].off != kEmpty) {
    if (table[i].tag == tag && blockHash(base + table[i].off) == key) return table[i].off;
    i = (i + 1) & mask;
  }
  return kEmpty;
}

Result<std::string> create(std::string_view base, std::string_view target) {
  if (base.size() > UINT32_MAX || target.size() > UINT32_MAX)
    return std::unexpected(Error::TargetTooLarge);
  std::string out;
  if (indexCostsMore(base.size(), target.size())) {
    (void)createBoundedUnindexedInto(base, target, SIZE_MAX, out);
    return out;
  }
  const BlockIndex index(base.size() > kBlock ? base : std::string_view());
  auto d = createBounded(index, base, target, SIZE_MAX);
  if (!d) return std::unexpected(d.error());
  return std::move(**d);
}

Result<std::optional<std::string>> createBounded(const BlockIndex& index, std::string_view base,
                                                 std::string_view target, size_t limit) {
  using Out = std::optional<std::string>;
  std::string out;
  auto made = createBoundedInto(index, base, target, limit, out);
  if (!made) return std::unexpected(made.error());
  if (!*made) return Out{};
  return Out(std::move(out));
}

namespace {

// How many bytes from `a` and `b` on agree, looking at no more than `max`:
// eight at a time, then the rest one by one.
inline size_t commonLength(const char* a, const char* b, size_t max) {
  size_t n = 0;
  while (max - n >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (const uint64_t diff = x ^ y) {
      if constexpr (std::endian::native == std::endian::little)
        return n + static_cast<size_t>(std::countr_zero(diff)) / 8;
      else
        return n + static_cast<size_t>(std::countl_zero(diff)) / 8;
    }
    n += 8;
  }
  while (n < max && a[n] == b[n]) ++n;
  return n;
}

// Writes `value` in base-64 digits at `o + n` and returns the new length.
inline size_t putIntAt(char* o, size_t n, uint64_t value) {
  const unsigned digits = value == 0 ? 1u : (static_cast<unsigned>(std::bit_width(value)) + 5) / 6;
  for (unsigned i = digits; i > 0; --i) {
    o[n + i - 1] = kDigits[value & 63];
    value >>= 6;
  }
  return n + digits;
}

inline size_t putLiteralAt(char* o, size_t n, const char* bytes, size_t len) {
  if (len == 0) return n;
  n = putIntAt(o, n, len);
  o[n++] = ':';
  std::memcpy(o + n, bytes, len);
  return n + len;
}

inline bool sameBlock(const char* a, const char* b) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&a1, a + 8, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&b1, b + 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// The encoder, over either index of the base: `Index` answers `mayBegin`
// (false only where no block can match) and `find` (the last block of the
// base with that hash, or kEmpty) as BlockIndex does.
template <typename Index>
bool encodeInto(const Index& index, std::string_view base, std::string_view target, size_t limit,
                std::string& out) {
  const char* const t = target.data();
  const size_t tn = target.size();
  // The commands are written straight into `out`, sized once for the
  // longest delta this call can write. A number takes at most 6 digits, so
  // a copy command (14 bytes at most) is shorter than the 16 or more bytes
  // it covers, and each literal adds at most 7 bytes to its own: a whole
  // delta is under tn + tn / 3 + 32 bytes. A bounded one is given up at
  // most one literal command and one copy command past `limit`, or ends at
  // most a final literal of 15 bytes more than was allowed, plus the
  // checksum: under limit + 32.
  const size_t whole = tn + tn / 3 + 32;
  const size_t cap = limit < whole - 32 ? limit + 32 : whole;
  bool made = false;
  out.resize_and_overwrite(cap, [&](char* o, size_t) -> size_t {
    size_t n = putIntAt(o, 0, tn);
    o[n++] = '\n';
    // The delta only grows, and every byte of the pending literal ends up
    // in it: once what is written plus what is pending reaches `limit`,
    // the delta cannot come out shorter.
    if (n >= limit) return n;

    size_t lit = 0;  // start of the pending literal
    if (base.size() > kBlock && tn >= kBlock) {
      const size_t last = tn - kBlock;  // the last position with a whole block
      size_t room = limit - n;           // pending literal bytes still possible
      size_t j = 0;
      while (j <= last) {
        // Positions that no indexed block can begin at, in one tight run.
        const size_t stop = std::min(last + 1, lit + std::min(room, tn));
        while (j < stop && !index.mayBegin(t + j)) ++j;
        if (j > last) break;
        if (j - lit >= room) return n;
        const uint32_t off = index.find(blockHash(t + j), base.data());
        if (off == BlockIndex::kEmpty || !sameBlock(base.data() + off, t + j)) {
          ++j;
          continue;
        }
        const size_t len =
            kBlock + commonLength(base.data() + off + kBlock, t + j + kBlock,
                                  std::min(base.size() - off, tn - j) - kBlock);
        n = putLiteralAt(o, n, t + lit, j - lit);
        n = putIntAt(o, n, len);
        o[n++] = '@';
        n = putIntAt(o, n, off);
        o[n++] = ',';
        if (n >= limit) return n;
        room = limit - n;
        j += len;
        lit = j;
      }
    }
    // Without a scan (a base of one block or less) the last literal is the
    // whole target, which the room sized above need not hold: a delta that
    // cannot come in under `limit` is given up before it is written.
    if (tn - lit >= limit - n) return n;
    n = putLiteralAt(o, n, t + lit, tn - lit);
    n = putIntAt(o, n, checksum(target));
    o[n++] = ';';
    made = n < limit;
    return n;
  });
  return made;
}

// The blocks of a base that a given target's windows can find: an open
// addressing table of the distinct hashes of the target's 16-byte windows,
// each with the offset of the last base block that has that hash. Kept at
// most a quarter full, so that the pass over the base, whose blocks mostly
// have none of these hashes, ends most probes at the first slot.
class WindowIndex {
 public:
  WindowIndex(std::string_view base, std::string_view target) {
    const size_t windows = target.size() >= kBlock ? target.size() - kBlock + 1 : 0;
    if (base.size() <= kBlock || windows == 0) return;
    size_t size = 16;
    while (size < 4 * windows) size <<= 1;
    slots_.assign(size, Slot{0, kFree});
    mask_ = size - 1;
    // Beside the table, one bit per hash taken from its top bits, about 64
    // bits per window: nearly every base block is turned away by a bit
    // that is clear, a branch that is then almost always taken the same way.
    unsigned bits = 12;
    while ((size_t{1} << bits) < 64 * windows) ++bits;
    seen_.assign((size_t{1} << bits) / 64, 0);
    const unsigned shift = 64 - bits;
    for (size_t j = 0; j < windows; ++j) {
      const uint64_t key = blockHash(target.data() + j);
      seen_[(key >> shift) >> 6] |= uint64_t{1} << ((key >> shift) & 63);
      size_t i = key & mask_;
      while (slots_[i].off != kFree && slots_[i].key != key) i = (i + 1) & mask_;
      slots_[i] = Slot{key, BlockIndex::kEmpty};
    }
    const char* const p = base.data();
    const size_t blocks = base.size() / kBlock;
    for (size_t b = 0; b < blocks; ++b) {
      const uint64_t key = blockHash(p + b * kBlock);
      if (!(seen_[(key >> shift) >> 6] >> ((key >> shift) & 63) & 1)) continue;
      for (size_t i = key & mask_; slots_[i].off != kFree; i = (i + 1) & mask_) {
        if (slots_[i].key == key) {
          // The later block with the same hash replaces the earlier one.
          slots_[i].off = static_cast<uint32_t>(b * kBlock);
          break;
        }
      }
    }
  }
  bool mayBegin(const char*) const { return true; }
  uint32_t find(uint64_t key, const char*) const {
    for (size_t i = key & mask_; slots_[i].off != kFree; i = (i + 1) & mask_)
      if (slots_[i].key == key) return slots_[i].off;
    return BlockIndex::kEmpty;
  }

 private:
  // A free slot; a taken one holds a window's hash with kEmpty (no block of
  // the base has it) or a block offset. Block offsets are multiples of 16.
  static constexpr uint32_t kFree = 0xFFFFFFFEu;
  struct Slot {
    uint64_t key;
    uint32_t off;
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::vector<uint64_t> seen_;
};

bool tooLarge(std::string_view base, std::string_view target) {
  return base.size() > UINT32_MAX || target.size() > UINT32_MAX;
}

}  // namespace

Result<bool> createBoundedInto(const BlockIndex& index, std::string_view base,
                               std::string_view target, size_t limit, std::string& out) {
  if (tooLarge(base, target)) {
    out.clear();
    return std::unexpected(Error::TargetTooLarge);
  }
  return encodeInto(index, base, target, limit, out);
}

Result<bool> createBoundedUnindexedInto(std::string_view base, std::string_view target,
                                        size_t limit, std::string& out) {
  if (tooLarge(base, target)) {
    out.clear();
    return std::unexpected(Error::TargetTooLarge);
  }
  const WindowIndex index(base, target);
  return encodeInto(index, base, target, limit, out);
}

bool indexCostsMore(size_t base_len, size_t target_len) {
  if (target_len > kUnindexedMaxTarget) return false;
  return target_len * (base_len >= kLargeBase ? kUnindexedRatioLarge : kUnindexedRatio) <= base_len;
}

size_t shortestPossible(std::string_view target) {
  const size_t tn = target.size();
  const auto digits = [](uint64_t v) {
    return v == 0 ? size_t{1} : (static_cast<size_t>(std::bit_width(v)) + 5) / 6;
  };
  const size_t fixed = digits(tn) + 1 + digits(checksum(target)) + 1;
  if (tn == 0) return fixed;
  if (tn < kBlock) return fixed + digits(tn) + 1 + tn;
  return fixed + digits(tn) + 3;
}

Result<std::string> apply(std::string_view base, std::string_view delta) {
  std::string out;
  if (auto r = applyInto(base, delta, out); !r) return std::unexpected(r.error());
  return out;
}

Result<void> applyInto(std::string_view base, std::string_view delta, std::string& out) {
  out.clear();
  auto h = parseHeader(delta);
  if (!h) return std::unexpected(h.error());
  // The declared size comes from outside (a peer, a damaged frame): refuse
  // what no stored artifact can be before allocating it.
  if (h->target_len > kMaxTarget) return malformed();
  const uint64_t total = h->target_len;
  out.reserve(static_cast<size_t>(total));

  size_t pos = h->pos;
  while (pos < delta.size()) {
    auto count = decodeInt(delta, pos);
    if (!count) return std::unexpected(count.error());
    pos += count->len;
    if (pos >= delta.size()) return malformed();
    const uint64_t n = count->value;
    const char op = delta[pos++];
    const uint64_t room = total - out.size();
    switch (op) {
      case '@': {
        auto off = decodeInt(delta, pos);
        if (!off) return std::unexpected(off.error());
        pos += off->len;
        if (pos >= delta.size() || delta[pos] != ',') return malformed();
        ++pos;
        if (off->value + n > base.size() || n > room) return malformed();
        out.append(base.substr(static_cast<size_t>(off->value), static_cast<size_t>(n)));
        break;
      }
      case ':':
        if (n > delta.size() - pos || n > room) return malformed();
        out.append(delta.substr(pos, static_cast<size_t>(n)));
        pos += static_cast<size_t>(n);
        break;
      case ';':
        if (out.size() != total) return malformed();
        if (n != checksum(out)) return std::unexpected(Error::ChecksumMismatch);
        return {};
      default:
        return malformed();
    }
  }
  return malformed();
}

namespace {

// What `bytes` add to the checksum of a target where they stand at `pos`:
// each byte weighs by its place in its big-endian word.
uint32_t checksumAt(uint64_t pos, const char* p, size_t n) {
  const auto* q = reinterpret_cast<const unsigned char*>(p);
  uint32_t sum = 0;
  while (n > 0 && pos % 4 != 0) {
    sum += uint32_t(*q++) << (8 * (3 - pos % 4));
    ++pos;
    --n;
  }
  const size_t whole = n & ~size_t{3};
  if (whole > 0) sum += checksum(std::string_view(reinterpret_cast<const char*>(q), whole));
  q += whole;
  n -= whole;
  for (size_t j = 0; j < n; ++j) sum += uint32_t(q[j]) << (8 * (3 - j));
  return sum;
}

}  // namespace

ChainApply::ChainApply(std::string_view bottom) : size_(bottom.size()) {
  if (!bottom.empty()) {
    spans_.push_back({bottom.data(), bottom.size()});
    ends_.push_back(bottom.size());
  }
}

void ChainApply::push(const char* p, size_t n) {
  if (n == 0) return;
  // Neighbouring bytes of one source stay one span.
  if (!next_.empty() && next_.back().p + next_.back().n == p) {
    next_.back().n += n;
    return;
  }
  next_.push_back({p, n});
}

void ChainApply::copyRange(uint64_t off, uint64_t n) {
  if (n == 0) return;
  size_t i = static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), off) - ends_.begin());
  while (n > 0) {
    const uint64_t start = ends_[i] - spans_[i].n;
    const uint64_t skip = off - start;
    const uint64_t take = std::min<uint64_t>(n, spans_[i].n - skip);
    push(spans_[i].p + skip, static_cast<size_t>(take));
    off += take;
    n -= take;
    ++i;
  }
}

Result<void> ChainApply::apply(std::string_view delta) {
  next_.clear();
  auto h = parseHeader(delta);
  if (!h) return std::unexpected(h.error());
  if (h->target_len > kMaxTarget) return malformed();
  const uint64_t total = h->target_len;
  const size_t span_cap = 4096 + static_cast<size_t>(total / 64);
  uint64_t made = 0;
  size_t pos = h->pos;
  while (pos < delta.size()) {
    // A level made of more pieces than that is applied as bytes instead.
    if (next_.size() > span_cap) return applyWritten(delta);
    auto count = decodeInt(delta, pos);
    if (!count) return std::unexpected(count.error());
    pos += count->len;
    if (pos >= delta.size()) return malformed();
    const uint64_t n = count->value;
    const char op = delta[pos++];
    const uint64_t room = total - made;
    switch (op) {
      case '@': {
        auto off = decodeInt(delta, pos);
        if (!off) return std::unexpected(off.error());
        pos += off->len;
        if (pos >= delta.size() || delta[pos] != ',') return malformed();
        ++pos;
        if (off->value + n > size_ || n > room) return malformed();
        copyRange(off->value, n);
        made += n;
        break;
      }
      case ':':
        if (n > delta.size() - pos || n > room) return malformed();
        push(delta.data() + pos, static_cast<size_t>(n));
        pos += static_cast<size_t>(n);
        made += n;
        break;
      case ';': {
        if (made != total) return malformed();
        uint32_t sum = 0;
        uint64_t at = 0;
        for (const Span& s : next_) {
          sum += checksumAt(at, s.p, s.n);
          at += s.n;
        }
        if (n != sum) return std::unexpected(Error::ChecksumMismatch);
        spans_.swap(next_);
        ends_.resize(spans_.size());
        uint64_t end = 0;
        for (size_t i = 0; i < spans_.size(); ++i) ends_[i] = end += spans_[i].n;
        size_ = total;
        // Past one span per 64 bytes the spans (24 bytes each with their
        // ends) would outgrow a third of the bytes: the level is written out.
        if (spans_.size() > span_cap) {
          std::string flat;
          materialize(flat);
          adopt(std::move(flat));
        }
        return {};
      }
      default:
        return malformed();
    }
  }
  return malformed();
}

void ChainApply::adopt(std::string&& bytes) {
  flat_ = std::move(bytes);
  size_ = flat_.size();
  spans_.clear();
  ends_.clear();
  if (!flat_.empty()) {
    spans_.push_back({flat_.data(), flat_.size()});
    ends_.push_back(flat_.size());
  }
}

Result<void> ChainApply::applyWritten(std::string_view delta) {
  std::string base, out;
  materialize(base);
  if (auto r = applyInto(base, delta, out); !r) return r;
  adopt(std::move(out));
  return {};
}

void ChainApply::materialize(std::string& out) const {
  out.clear();
  out.reserve(static_cast<size_t>(size_));
  for (const Span& s : spans_) out.append(s.p, s.n);
}

}  // namespace yot::delta
