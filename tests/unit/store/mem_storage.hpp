// The one in-memory store file of the tests, with faults to inject into its
// operations and counts of what was done to it.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "store/storage.hpp"

namespace yot::testutil {

// An in-memory store file. `data` is what a reader opening the file anew
// sees; its last `beyond` bytes lie past the file's own end, left there by
// a failed append, as a real file keeps them. Tests may edit `data` freely:
// the end follows it.
class MemStorage final : public storage::StorageFile {
 public:
  explicit MemStorage(std::string bytes = {}) : data(std::move(bytes)) {}

  std::string data;
  uint64_t beyond = 0;
  // When set, an append writes this many bytes, then fails: the first one
  // after `appends_before_fail` more appends have gone through.
  std::optional<size_t> fail_append_after;
  int appends_before_fail = 0;
  bool fail_truncate = false;
  bool fail_zero = false;
  bool fail_sync = false;
  bool fail_size = false;
  bool fail_reads = false;               // every read fails
  std::optional<uint64_t> fail_read_at;  // a read covering this offset fails
  int syncs = 0;
  uint64_t preads = 0;  // reads asked for, failed ones included

  // Where the file ends.
  uint64_t end() const { return data.size() - beyond; }

  storage::Result<void> append(std::string_view bytes) override {
    const uint64_t at = end();
    if (fail_append_after && appends_before_fail > 0) {
      --appends_before_fail;
    } else if (fail_append_after) {
      const size_t n = std::min(*fail_append_after, bytes.size());
      fail_append_after.reset();
      writeAt(at, bytes.substr(0, n));
      beyond = data.size() - at;
      return std::unexpected(storage::Error::Io);
    }
    writeAt(at, bytes);
    beyond = data.size() - (at + bytes.size());
    return {};
  }
  storage::Result<size_t> pread(uint64_t offset, std::span<char> dest) override {
    ++preads;
    if (fail_reads || (fail_read_at && *fail_read_at >= offset && *fail_read_at < offset + dest.size()))
      return std::unexpected(storage::Error::Io);
    if (offset >= data.size()) return size_t{0};
    const size_t n = std::min<uint64_t>(dest.size(), data.size() - offset);
    std::memcpy(dest.data(), data.data() + offset, n);
    return n;
  }
  // Shared reads see the same bytes and faults, and are not counted. Tests
  // of code that reads on several threads must not change `data` or the
  // faults meanwhile.
  bool shared_reads = true;
  bool sharesReads() const override { return shared_reads; }
  storage::Result<size_t> preadShared(uint64_t offset, std::span<char> dest) const override {
    if (!shared_reads || fail_reads ||
        (fail_read_at && *fail_read_at >= offset && *fail_read_at < offset + dest.size()))
      return std::unexpected(storage::Error::Io);
    if (offset >= data.size()) return size_t{0};
    const size_t n = std::min<uint64_t>(dest.size(), data.size() - offset);
    std::memcpy(dest.data(), data.data() + offset, n);
    return n;
  }
  storage::Result<void> sync() override {
    if (fail_sync) return std::unexpected(storage::Error::Io);
    ++syncs;
    return {};
  }
  storage::Result<uint64_t> size() override {
    if (fail_size) return std::unexpected(storage::Error::Io);
    return end();
  }
  storage::Result<void> truncate(uint64_t length) override {
    if (fail_truncate) return std::unexpected(storage::Error::Io);
    data.resize(length);
    beyond = 0;
    return {};
  }
  storage::Result<void> zeroTail(uint64_t offset) override {
    if (fail_zero) return std::unexpected(storage::Error::Io);
    if (offset < data.size()) std::fill(data.begin() + static_cast<std::ptrdiff_t>(offset), data.end(), '\0');
    return {};
  }
  // A fresh view of the same bytes, as another process opening the file.
  MemStorage reopened() const { return MemStorage(data); }

 private:
  void writeAt(uint64_t off, std::string_view b) {
    if (data.size() < off + b.size()) data.resize(off + b.size());
    std::memcpy(data.data() + off, b.data(), b.size());
  }
};

}  // namespace yot::testutil
