// Message digests through OpenSSL's EVP interface: SHA-1 and SHA3-256 name
// artifacts, MD5 makes the Z and R card checksums, SHA-256 serves the
// attachment stubs. Digests are returned raw or as lower-case hexadecimal,
// and hexadecimal text is read back into bytes under the caller's rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace yot::digest {

enum class Algo : uint8_t { sha1, sha3_256, sha256, md5 };

// Length in bytes of the raw digest of `algo` (20, 32, 32, 16).
size_t size(Algo algo);

// A running digest. Digest failures inside OpenSSL can only come from
// allocation, so they are reported as std::bad_alloc.
class Hasher {
 public:
  explicit Hasher(Algo algo);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();
  // An independent copy of the running state (to finish a digest of what
  // was fed so far and go on feeding the original).
  Hasher clone() const;

  void update(std::string_view bytes);
  // Finishes the digest; the hasher may not be fed afterwards.
  std::string finalRaw();
  std::string finalHex();
  // Finishes the digest into `out`, which holds at least size(algo) bytes,
  // for callers that must not leave the digest in a string (secrets).
  void finalRawInto(std::span<unsigned char> out);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

std::string raw(Algo algo, std::string_view bytes);
std::string hex(Algo algo, std::string_view bytes);

// The lower-case hexadecimal digit of a value below 16.
constexpr char hexDigit(unsigned v) { return "0123456789abcdef"[v & 15]; }
// Lower-case hexadecimal form of raw bytes, two digits a byte, high first.
std::string toHex(std::string_view raw_bytes);

// ---- reading hexadecimal ----------------------------------------------------
//
// Every reader of hexadecimal text goes through the functions below, each
// caller stating the rules it reads under: which letters are digits and
// which digit counts are accepted. Readers of one kind of name then cannot
// drift apart in what they take.

// The letters that count as digits beside '0'..'9': 'a'..'f' only, or
// 'A'..'F' as well.
enum class HexCase : uint8_t { lower, either };

// The digit counts a text may have: `min` to `max`, even ones only unless
// `odd`; with `ends_only`, exactly `min` or `max` and nothing between.
// Decoding never takes an odd count, whatever the rules say: `odd` is for
// checks of text that is not decoded (a prefix of a name).
struct HexLengths {
  size_t min = 0;
  size_t max = SIZE_MAX;
  bool odd = false;
  bool ends_only = false;

  constexpr bool accepts(size_t n) const {
    if (ends_only) return n == min || n == max;
    return n >= min && n <= max && (odd || n % 2 == 0);
  }
  // Any even count, none included.
  static constexpr HexLengths anyEven() { return {}; }
  // Any count at all, none and odd ones included.
  static constexpr HexLengths any() { return {0, SIZE_MAX, true, false}; }
  static constexpr HexLengths evenBetween(size_t lo, size_t hi) { return {lo, hi, false, false}; }
  static constexpr HexLengths between(size_t lo, size_t hi) { return {lo, hi, true, false}; }
  static constexpr HexLengths exactly(size_t n) { return {n, n, true, true}; }
  static constexpr HexLengths exactly(size_t a, size_t b) { return {a, b, true, true}; }
};

// The digit counts of a full artifact name: a SHA-1 or a SHA3-256 digest.
inline constexpr HexLengths kNameLengths = HexLengths::exactly(40, 64);

struct HexRules {
  HexCase letters = HexCase::either;
  HexLengths lengths = {};
};

// True when every byte of `text` is a digit under `letters`; no rule on the
// length. The loop has no early exit, so that with a count the compiler
// knows it runs as whole-vector compares rather than a branch a byte.
// Folding 0x20 into a byte maps exactly 'A'..'F' and 'a'..'f' onto 'a'..'f'.
constexpr bool hexDigitsOnly(std::string_view text, HexCase letters) {
  unsigned char bad = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const auto folded = static_cast<unsigned char>(letters == HexCase::lower ? c : (c | 0x20));
    const bool digit = static_cast<unsigned char>(c - '0') < 10;
    const bool letter = static_cast<unsigned char>(folded - 'a') < 6;
    bad |= static_cast<unsigned char>(!(digit | letter));
  }
  return bad == 0;
}

// True when `text` has a count `rules` accept and only digits it accepts.
// Always inlined: with constant rules a fixed count becomes a constant.
[[gnu::always_inline]] constexpr bool isHex(std::string_view text, HexRules rules = {}) {
  const HexLengths& n = rules.lengths;
  if (!n.accepts(text.size())) return false;
  // Each fixed count goes to its own loop, so that each runs over a count
  // known at compile time where the rules are constants.
  if (n.ends_only) {
    if (text.size() == n.min) return hexDigitsOnly({text.data(), n.min}, rules.letters);
    return hexDigitsOnly({text.data(), n.max}, rules.letters);
  }
  return hexDigitsOnly(text, rules.letters);
}

namespace detail {
// The value of each digit under the case the table is for; 0x10 for every
// other byte, a bit that no pair of digits sets.
constexpr std::array<uint8_t, 256> nibbleTable(HexCase letters) {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = 0x10;
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    t['a' + c] = static_cast<uint8_t>(10 + c);
    if (letters == HexCase::either) t['A' + c] = static_cast<uint8_t>(10 + c);
  }
  return t;
}
inline constexpr std::array<uint8_t, 256> kNibbleLower = nibbleTable(HexCase::lower);
inline constexpr std::array<uint8_t, 256> kNibbleEither = nibbleTable(HexCase::either);

// Decodes text of an even count into `out` (room for half the count). This
// runs for every file of a commit: by table, with one check at the end
// rather than one at every digit.
inline bool decodeDigits(std::string_view text, HexCase letters, unsigned char* out) {
  const auto& t = letters == HexCase::lower ? kNibbleLower : kNibbleEither;
  const size_t n = text.size() / 2;
  unsigned bad = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned hi = t[static_cast<uint8_t>(text[2 * i])];
    const unsigned lo = t[static_cast<uint8_t>(text[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return (bad & 0x10) == 0;
}
}  // namespace detail

// Decodes `text` into the first half of its count of bytes of `out`; false
// when `rules` refuse it, its count is odd or `out` is too short. On a
// refusal the bytes of `out` are unspecified.
inline bool fromHexInto(std::string_view text, HexRules rules, std::span<char> out) {
  if (!rules.lengths.accepts(text.size()) || text.size() % 2 != 0 || out.size() < text.size() / 2) return false;
  return detail::decodeDigits(text, rules.letters, reinterpret_cast<unsigned char*>(out.data()));
}
inline bool fromHexInto(std::string_view text, HexRules rules, std::span<uint8_t> out) {
  if (!rules.lengths.accepts(text.size()) || text.size() % 2 != 0 || out.size() < text.size() / 2) return false;
  return detail::decodeDigits(text, rules.letters, out.data());
}

// The bytes `text` spells under `rules`; none when they refuse it or its
// count is odd. The default rules take any even count of digits of either
// case.
std::optional<std::string> fromHex(std::string_view text, HexRules rules = {});

}  // namespace yot::digest
