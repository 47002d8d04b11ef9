#include "store/storage.hpp"

namespace yot::storage {

Result<void> FileStorage::append(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (auto r = io::pwriteAll(file_, bytes, end_); !r) return failed(r.error());
  end_ += bytes.size();
  return {};
}

Result<size_t> FileStorage::pread(uint64_t offset, std::span<char> dest) {
  auto n = io::pread(file_, dest, offset);
  if (!n) {
    (void)failed(n.error());
    return std::unexpected(Error::Io);
  }
  return *n;
}

Result<void> FileStorage::sync() {
  if (auto r = io::fsync(file_); !r) return failed(r.error());
  return {};
}

Result<uint64_t> FileStorage::size() { return end_; }

Result<void> FileStorage::truncate(uint64_t length) {
  if (auto r = io::truncate(file_, length); !r) return failed(r.error());
  end_ = length;
  return {};
}

}  // namespace yot::storage
