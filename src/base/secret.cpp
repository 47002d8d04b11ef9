/*
 * Holds secret bytes in a heap block that has a single owner and is wiped before it is freed.
 * Clearing, growth, move assignment and destruction all go through the same wipe, which covers the
 * whole capacity and not just the used part.
 */
#include "base/secret.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <utility>

namespace yot::secret {

void wipe(void* p, size_t n) noexcept {
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

bool equalConstantTime(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      cap_(std::exchange(other.cap_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    cap_ = std::exchange(other.cap_, 0);
  }
  return *this;
}

SecretBuffer::~SecretBuffer() { clear(); }

void SecretBuffer::clear() noexcept {
  wipe(data_, cap_);
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
  cap_ = 0;
}

void SecretBuffer::reserve(size_t n) {
  if (n <= cap_) return;
  // Capacity starts at 64 and doubles: a request for 100 bytes gives 128.
  size_t want = cap_ == 0 ? 64 : cap_;
  while (want < n) want *= 2;
  // Allocated before the old block is touched, so a throwing `new` leaves the buffer unchanged.
  char* fresh = new char[want];
  if (size_ != 0) std::memcpy(fresh, data_, size_);
  wipe(data_, cap_);
  delete[] data_;
  data_ = fresh;
  cap_ = want;
}

void SecretBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  // Compares with the free room, which cannot underflow because `size_` never exceeds `cap_`.
  if (bytes.size() > cap_ - size_) reserve(size_ + bytes.size());
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

}  // namespace yot::secret
