/*
 * Computes message digests through OpenSSL and converts between raw bytes and hexadecimal. A
 * Hasher owns one OpenSSL context: the constructor starts it, update feeds it and a final method
 * ends it; raw and hex run that sequence over a single buffer. The algorithm handles come from
 * mdOf, which keeps them in statics shared by the whole process, and prepare fills those ahead of
 * time. A failed call on a context is thrown as std::bad_alloc.
 */
#include "base/digest.hpp"
#include "base/digest_prepare.hpp"

#include <new>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace yot::digest {

namespace {

// Each digest is fetched from the provider once: initialising a context with
// the legacy handles repeats that lookup on every call, which costs more than
// hashing a short name.
const EVP_MD* fetched(const char* name, const EVP_MD* fallback) {
  // A failed fetch gives null, and the legacy handle then stands in. A fetched handle is not
  // freed, since mdOf keeps it for the life of the process.
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md ? md : fallback;
}

// Each case has its own static, initialised once even when several threads arrive together, so
// only the algorithms asked for are fetched.
const EVP_MD* mdOf(Algo algo) {
  switch (algo) {
    case Algo::sha1: {
      static const EVP_MD* md = fetched("SHA1", EVP_sha1());
      return md;
    }
    case Algo::sha3_256: {
      static const EVP_MD* md = fetched("SHA3-256", EVP_sha3_256());
      return md;
    }
    case Algo::sha256: {
      static const EVP_MD* md = fetched("SHA256", EVP_sha256());
      return md;
    }
    case Algo::md5: {
      static const EVP_MD* md = fetched("MD5", EVP_md5());
      return md;
    }
  }
  return EVP_sha1();
}

}  // namespace

void prepare() {
  for (Algo a : {Algo::sha1, Algo::sha3_256, Algo::sha256, Algo::md5}) (void)mdOf(a);
}

struct Hasher::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

size_t size(Algo algo) {
  switch (algo) {
    case Algo::sha1: return 20;
    case Algo::sha3_256: return 32;
    case Algo::sha256: return 32;
    case Algo::md5: return 16;
  }
  return 0;
}

Hasher::Hasher(Algo algo) : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, mdOf(algo), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

Hasher Hasher::clone() const {
  // The algorithm named here does not matter: the copy below replaces the whole state, digest type
  // included.
  Hasher copy(Algo::md5);
  if (EVP_MD_CTX_copy_ex(copy.ctx_->md, ctx_->md) != 1) throw std::bad_alloc();
  return copy;
}

void Hasher::update(std::string_view bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
}

std::string Hasher::finalRaw() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx_->md, out, &n) != 1) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(out), n);
}

void Hasher::finalRawInto(std::span<unsigned char> out) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx_->md, md, &n) != 1) throw std::bad_alloc();
  // A span shorter than the digest gets its leading bytes only; in a longer one the tail is left
  // as it was.
  std::copy_n(md, std::min<size_t>(n, out.size()), out.begin());
  OPENSSL_cleanse(md, sizeof md);
}

std::string Hasher::finalHex() { return toHex(finalRaw()); }

std::string raw(Algo algo, std::string_view bytes) {
  Hasher h(algo);
  h.update(bytes);
  return h.finalRaw();
}

std::string hex(Algo algo, std::string_view bytes) { return toHex(raw(algo, bytes)); }

std::string toHex(std::string_view raw_bytes) {
  std::string out;
  out.resize(raw_bytes.size() * 2);
  for (size_t i = 0; i < raw_bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(raw_bytes[i]);
    out[2 * i] = hexDigit(b >> 4);
    // hexDigit masks to the low four bits, so 0xA7 gives 'a' from the shifted value and '7' from
    // the byte itself.
    out[2 * i + 1] = hexDigit(b);
  }
  return out;
}

std::optional<std::string> fromHex(std::string_view text, HexRules rules) {
  if (!rules.lengths.accepts(text.size()) || text.size() % 2 != 0) return std::nullopt;
  std::string out(text.size() / 2, '\0');
  if (!fromHexInto(text, rules, std::span<char>(out))) return std::nullopt;
  return out;
}

}  // namespace yot::digest
