#include "base/crc32.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define YOT_CRC32_FOLD 1
#endif

namespace yot::crc32 {

namespace {

// zlib's crc32 takes and returns the finished value (the register inverted).
uint32_t zlibCrc(uint32_t finished, const unsigned char* p, size_t n) {
  uLong c = finished;
  while (n > 0) {
    const size_t k = std::min<size_t>(n, UINT_MAX);
    c = ::crc32(c, p, static_cast<uInt>(k));
    p += k;
    n -= k;
  }
  return static_cast<uint32_t>(c);
}

#ifdef YOT_CRC32_FOLD
// Carry-less multiplication folding: four 128-bit lanes, each folded 512
// bits forward per step, then the lanes folded into one. The constants are
// x^(512+32), x^(512-32), x^(128+32) and x^(128-32) modulo the polynomial,
// bit-reflected and shifted left by one, as the reflected CRC needs them.
// The lane left at the end is congruent to everything folded so far, so the
// CRC of the input is the CRC, from a zero register, of that lane's 16
// bytes followed by the bytes not folded; zlib computes that part.
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse2"))) uint32_t foldCrc(uint32_t finished, const unsigned char* p, size_t n) {
  const __m128i k512 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k128 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  auto load = [](const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  // The register (the finished value inverted) enters as the first four
  // bytes' complement.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~finished)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x0 = fold(x0, k512, load(p));
    x1 = fold(x1, k512, load(p + 16));
    x2 = fold(x2, k512, load(p + 32));
    x3 = fold(x3, k512, load(p + 48));
    p += 64;
    n -= 64;
  }
  x0 = fold(x0, k128, x1);
  x0 = fold(x0, k128, x2);
  x0 = fold(x0, k128, x3);
  while (n >= 16) {
    x0 = fold(x0, k128, load(p));
    p += 16;
    n -= 16;
  }
  alignas(16) unsigned char lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), x0);
  // From a zero register: the finished value of all ones, inverted.
  return zlibCrc(zlibCrc(0xFFFFFFFFu, lane, 16), p, n);
}

bool haveFold() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return have;
}
#endif

}  // namespace

// Long inputs are folded with carry-less multiplication where the processor
// has it (several times zlib's speed, which matters for the sidecars read
// whole at every open); short ones, and every input elsewhere, go to zlib,
// whose braided loop is faster than a slicing-by-8 table here.
void Crc32::update(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint32_t finished = crc ^ 0xFFFFFFFFu;
#ifdef YOT_CRC32_FOLD
  if (bytes.size() >= 256 && haveFold()) {
    crc = foldCrc(finished, p, bytes.size()) ^ 0xFFFFFFFFu;
    return;
  }
#endif
  crc = zlibCrc(finished, p, bytes.size()) ^ 0xFFFFFFFFu;
}

uint32_t Crc32::hashParallel(std::string_view bytes, unsigned threads) {
  // Below this a part is not worth a thread.
  constexpr size_t kMinPart = size_t{8} << 20;
  threads = std::min({threads, std::max(1u, std::thread::hardware_concurrency()),
                      static_cast<unsigned>(std::max<size_t>(1, bytes.size() / kMinPart))});
  if (threads <= 1) return hash(bytes);
  const size_t part = bytes.size() / threads;
  std::vector<uint32_t> crcs(threads);
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  auto slice = [&](unsigned i) {
    return bytes.substr(i * part, i + 1 == threads ? std::string_view::npos : part);
  };
  try {
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&, i] { crcs[i] = hash(slice(i)); });
  } catch (const std::system_error&) {
    for (auto& t : pool) t.join();
    return hash(bytes);
  }
  crcs[0] = hash(slice(0));
  for (auto& t : pool) t.join();
  uint32_t c = crcs[0];
  for (unsigned i = 1; i < threads; ++i) c = combine(c, crcs[i], slice(i).size());
  return c;
}

uint32_t Crc32::combine(uint32_t first, uint32_t second, uint64_t second_length) {
  return static_cast<uint32_t>(::crc32_combine64(first, second, static_cast<z_off64_t>(second_length)));
}

}  // namespace yot::crc32
