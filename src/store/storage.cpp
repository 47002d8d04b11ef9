#include "store/storage.hpp"

#include "base/io.hpp"

namespace yot::storage {

Result<void> FileStorage::append(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (!io::pwriteAll(file_, bytes, end_)) return std::unexpected(Error::Io);
  end_ += bytes.size();
  return {};
}

Result<size_t> FileStorage::pread(uint64_t offset, std::span<char> dest) {
  auto n = io::pread(file_, dest, offset);
  if (!n) return std::unexpected(Error::Io);
  return *n;
}

Result<void> FileStorage::sync() {
  if (!io::fsync(file_)) return std::unexpected(Error::Io);
  return {};
}

Result<uint64_t> FileStorage::size() { return end_; }

Result<void> FileStorage::truncate(uint64_t length) {
  if (!io::truncate(file_, length)) return std::unexpected(Error::Io);
  end_ = length;
  return {};
}

}  // namespace yot::storage
