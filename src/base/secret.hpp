// A buffer for secrets: passwords, "USER:PASSWORD" texts, Authorization
// header values, shared secrets. It cannot be copied (only moved), and every
// byte it ever held is overwritten before its memory goes back, on clear(),
// on growth and on destruction. Its contents are never a std::string, so a
// secret does not linger in a freed string's storage or in a small-string
// buffer. Nothing here prints or logs a secret.
#pragma once

#include <cstddef>
#include <string_view>

namespace yot::secret {

class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::string_view bytes) { append(bytes); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  ~SecretBuffer();

  // Appends bytes; growth moves the old bytes into fresh memory and wipes
  // the old memory before freeing it. Throws std::bad_alloc.
  void append(std::string_view bytes);
  void push_back(char c) { append(std::string_view(&c, 1)); }
  // Makes room for at least `n` bytes in all, without changing the size.
  void reserve(size_t n);
  // Wipes and frees the bytes; the buffer is then empty.
  void clear() noexcept;

  std::string_view view() const noexcept { return {data_, size_}; }
  const char* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// Overwrites `n` bytes at `p` so that the compiler cannot drop the writes.
void wipe(void* p, size_t n) noexcept;

// Compares two secrets in time that depends only on their lengths, never on
// where they first differ.
bool equalConstantTime(std::string_view a, std::string_view b) noexcept;

}  // namespace yot::secret
