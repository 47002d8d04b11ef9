// An in-memory store file for tests of the content log, with faults to
// inject into its operations.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "store/storage.hpp"

namespace yot::testutil {

// An in-memory store file with faults to inject. `data` is what the file
// holds (it may stand beyond `end` after a partial append, like a real file).
class MemStorage final : public storage::StorageFile {
 public:
  std::string data;
  uint64_t end_ = 0;
  // When set, an append writes this many bytes, then fails: the first one
  // after `appends_before_fail` more appends have gone through.
  std::optional<size_t> fail_append_after;
  int appends_before_fail = 0;
  bool fail_truncate = false;
  bool fail_sync = false;
  int syncs = 0;

  storage::Result<void> append(std::string_view bytes) override {
    if (fail_append_after && appends_before_fail > 0) {
      --appends_before_fail;
    } else if (fail_append_after) {
      const size_t n = std::min(*fail_append_after, bytes.size());
      fail_append_after.reset();
      writeAt(end_, bytes.substr(0, n));
      return std::unexpected(storage::Error::Io);
    }
    writeAt(end_, bytes);
    end_ += bytes.size();
    return {};
  }
  storage::Result<size_t> pread(uint64_t offset, std::span<char> dest) override {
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
  storage::Result<uint64_t> size() override { return end_; }
  storage::Result<void> truncate(uint64_t length) override {
    if (fail_truncate) return std::unexpected(storage::Error::Io);
    data.resize(length);
    end_ = length;
    return {};
  }
  // A fresh view of the same bytes, as another process opening the file.
  MemStorage reopened() const {
    MemStorage m;
    m.data = data;
    m.end_ = data.size();
    return m;
  }

 private:
  void writeAt(uint64_t off, std::string_view b) {
    if (data.size() < off + b.size()) data.resize(off + b.size());
    std::memcpy(data.data() + off, b.data(), b.size());
  }
};

}  // namespace yot::testutil
