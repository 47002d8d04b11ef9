#include "store/storage.hpp"

#include <algorithm>
#include <cstring>

namespace yot::storage {

namespace {
// The window of a read far from every held window.
constexpr size_t kProbeWindow = size_t{64} << 10;
}  // namespace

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

Result<size_t> FileStorage::preadShared(uint64_t offset, std::span<char> dest) const {
  auto n = io::pread(file_, dest, offset);
  if (!n) return std::unexpected(Error::Io);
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

Result<void> FileStorage::zeroTail(uint64_t offset) {
  auto st = io::fstat(file_);
  if (!st) return failed(st.error());
  const uint64_t length = std::max<uint64_t>(end_, static_cast<uint64_t>(st->size));
  if (length <= offset) return {};
  const std::string zeros(static_cast<size_t>(std::min<uint64_t>(length - offset, uint64_t{1} << 20)), '\0');
  for (uint64_t at = offset; at < length;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), length - at));
    if (auto r = io::pwriteAll(file_, std::string_view(zeros.data(), n), at); !r) return failed(r.error());
    at += n;
  }
  return {};
}

ReadAhead::ReadAhead(StorageFile& inner, size_t window, size_t windows)
    : inner_(inner), window_(std::max<size_t>(window, 1)), windows_(std::max<size_t>(windows, 1)) {}

void ReadAhead::drop() {
  for (Window& w : windows_) {
    w.bytes.clear();
    w.used = 0;
  }
}

Result<void> ReadAhead::zeroTail(uint64_t offset) {
  drop();
  return inner_.zeroTail(offset);
}

Result<void> ReadAhead::append(std::string_view bytes) {
  drop();
  return inner_.append(bytes);
}

Result<size_t> ReadAhead::pread(uint64_t offset, std::span<char> dest) {
  if (dest.size() >= window_) {
    ++inner_reads_;
    return inner_.pread(offset, dest);
  }
  ++tick_;
  for (Window& w : windows_) {
    if (w.used && offset >= w.offset && offset - w.offset + dest.size() <= w.bytes.size()) {
      w.used = tick_;
      if (!dest.empty()) std::memcpy(dest.data(), w.bytes.data() + (offset - w.offset), dest.size());
      return dest.size();
    }
  }
  // Not held whole: the oldest window is read again. A short answer is the
  // end of the file and is passed on as it is.
  Window* w = &windows_[0];
  for (Window& c : windows_)
    if (c.used < w->used) w = &c;
  // A read in or shortly past a held window goes on with a scan: a whole
  // window is read from it. One shortly before a held window walks back
  // through the file (a delta chain rebuilt from its newest frame back to
  // its base): the whole window then ends where the read ends, so that the
  // frames before it are held too. Any other read (a base far from the
  // scan) reads a short window from it, not a whole one it would not use.
  uint64_t start = offset;
  size_t span = std::min(window_, std::max(dest.size(), kProbeWindow));
  for (const Window& c : windows_) {
    if (!c.used) continue;
    if (offset < c.offset && c.offset - offset <= kProbeWindow) {
      start = offset + dest.size() > window_ ? offset + dest.size() - window_ : 0;
      span = window_;
      break;
    }
    if (offset >= c.offset && offset - c.offset <= c.bytes.size() + kProbeWindow) {
      span = window_;
      break;
    }
  }
  w->used = 0;
  ++inner_reads_;
  // The window is not filled first: near the end of the file only the
  // bytes the read returns are written, so a short scan touches only the
  // pages it reads into, not a whole window's worth of fresh memory.
  Result<size_t> n = 0;
  w->bytes.resize_and_overwrite(span, [&](char* p, size_t) {
    n = inner_.pread(start, std::span<char>(p, span));
    return n ? *n : 0;
  });
  if (!n) {
    w->bytes.clear();
    return std::unexpected(n.error());
  }
  w->offset = start;
  w->used = tick_;
  const size_t skip = static_cast<size_t>(offset - start);
  const size_t got = *n > skip ? std::min(dest.size(), *n - skip) : 0;
  if (got) std::memcpy(dest.data(), w->bytes.data() + skip, got);
  return got;
}

Result<void> ReadAhead::sync() { return inner_.sync(); }

Result<uint64_t> ReadAhead::size() { return inner_.size(); }

Result<void> ReadAhead::truncate(uint64_t length) {
  drop();
  return inner_.truncate(length);
}

}  // namespace yot::storage
