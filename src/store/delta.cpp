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
  while (size < 2 * blocks) size <<= 1;
  // A key is read only where its slot's offset is set: the keys need no
  // clearing, and a table big enough is kept.
  if (size > slots || !keys) {
    keys.reset(new uint64_t[size]);
    slots = size;
  }
  offs.assign(size, kEmpty);
  mask = size - 1;
  len = 0;
  // About 16 filter bits per block: few positions that cannot match get by.
  unsigned bits = 6;
  while ((size_t{1} << bits) < 16 * blocks && bits < 40) ++bits;
  filter.assign((size_t{1} << bits) / 64, 0);
  filter_shift = 64 - bits;
  for (size_t b = 0; b < blocks; ++b) {
    const uint64_t f = filterHash(base.data() + b * kBlock) >> filter_shift;
    filter[f >> 6] |= uint64_t{1} << (f & 63);
    const uint64_t key = blockHash(base.data() + b * kBlock);
    size_t i = key & mask;
    while (offs[i] != kEmpty && keys[i] != key) i = (i + 1) & mask;
    if (offs[i] == kEmpty) {
      keys[i] = key;
      ++len;
    }
    // The later block with the same hash replaces the earlier one.
    offs[i] = static_cast<uint32_t>(b * kBlock);
  }
}

bool BlockIndex::mayBegin(const char* p) const {
  const uint64_t f = filterHash(p) >> filter_shift;
  return filter[f >> 6] >> (f & 63) & 1;
}

uint32_t BlockIndex::find(uint64_t key) const {
  size_t i = key & mask;
  while (offs[i] != kEmpty) {
    if (keys[i] == key) return offs[i];
    i = (i + 1) & mask;
  }
  return kEmpty;
}

Result<std::string> create(std::string_view base, std::string_view target) {
  if (base.size() > UINT32_MAX || target.size() > UINT32_MAX)
    return std::unexpected(Error::TargetTooLarge);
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

}  // namespace

Result<bool> createBoundedInto(const BlockIndex& index, std::string_view base,
                               std::string_view target, size_t limit, std::string& out) {
  out.clear();
  if (base.size() > UINT32_MAX || target.size() > UINT32_MAX)
    return std::unexpected(Error::TargetTooLarge);
  putInt(out, target.size());
  out.push_back('\n');
  // The delta only grows, and every byte of the pending literal ends up in
  // it: once what is written plus what is pending reaches `limit`, the
  // delta cannot come out shorter.
  if (out.size() >= limit) return false;

  size_t lit = 0;  // start of the pending literal
  if (base.size() > kBlock) {
    size_t room = limit - out.size();  // pending literal bytes still possible
    size_t j = 0;
    while (target.size() - j >= kBlock) {
      if (j - lit >= room) return false;
      if (!index.mayBegin(target.data() + j)) {
        ++j;
        continue;
      }
      const uint32_t off = index.find(blockHash(target.data() + j));
      if (off == BlockIndex::kEmpty || std::memcmp(base.data() + off, target.data() + j, kBlock) != 0) {
        ++j;
        continue;
      }
      const size_t n =
          kBlock + commonLength(base.data() + off + kBlock, target.data() + j + kBlock,
                                std::min(base.size() - off, target.size() - j) - kBlock);
      putLiteral(out, target.substr(lit, j - lit));
      putInt(out, n);
      out.push_back('@');
      putInt(out, off);
      out.push_back(',');
      if (out.size() >= limit) return false;
      room = limit - out.size();
      j += n;
      lit = j;
    }
  }
  putLiteral(out, target.substr(lit));
  putInt(out, checksum(target));
  out.push_back(';');
  return out.size() < limit;
}

Result<std::string> apply(std::string_view base, std::string_view delta) {
  auto h = parseHeader(delta);
  if (!h) return std::unexpected(h.error());
  // The declared size comes from outside (a peer, a damaged frame): refuse
  // what no stored artifact can be before allocating it.
  if (h->target_len > kMaxTarget) return malformed();
  const uint64_t total = h->target_len;
  std::string out;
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
        return out;
      default:
        return malformed();
    }
  }
  return malformed();
}

}  // namespace yot::delta
