// A store file held in memory, for the fuzz targets of the content log.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "store/storage.hpp"

namespace yot::fuzz {

// Keeps the whole file in one growable string: append adds at its end, pread copies from an
// offset, and truncate sets its length, padding with zero bytes when that grows it.
class MemFile : public storage::StorageFile {
 public:
  explicit MemFile(std::string b) : bytes(std::move(b)) {}
  storage::Result<void> append(std::string_view b) override {
    bytes.append(b);
    return {};
  }
  storage::Result<size_t> pread(uint64_t off, std::span<char> dest) override {
    // Tested first because the unsigned subtraction below would wrap past the end.
    if (off >= bytes.size()) return 0;
    size_t n = std::min<size_t>(dest.size(), bytes.size() - off);
    std::copy_n(bytes.data() + off, n, dest.data());
    return n;
  }
  storage::Result<void> sync() override { return {}; }
  storage::Result<uint64_t> size() override { return bytes.size(); }
  storage::Result<void> truncate(uint64_t len) override {
    bytes.resize(len);
    return {};
  }
  std::string bytes;
};

}  // namespace yot::fuzz
