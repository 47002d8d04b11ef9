// Message digests through OpenSSL's EVP interface: SHA-1 and SHA3-256 name
// artifacts, MD5 makes the Z and R card checksums, SHA-256 serves the
// attachment stubs. Digests are returned raw or as lower-case hexadecimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

  void update(std::string_view bytes);
  // Finishes the digest; the hasher may not be fed afterwards.
  std::string finalRaw();
  std::string finalHex();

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
// The value of one hexadecimal digit of either case, or -1.
int hexValue(char c);
// The bytes of an even-length run of hexadecimal digits of either case;
// none for an odd length or a character that is no digit.
std::optional<std::string> fromHex(std::string_view hex);

}  // namespace yot::digest
