// The byte store under the content log: one file whose length this layer
// keeps itself. The log never touches its file directly; it goes through
// `StorageFile`, which tests replace with fakes to inject faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.hpp"

namespace yot::storage {

// Every failure of the underlying system calls collapses into `Io`; the
// store turns it into its own `Storage` error and keeps no other detail.
enum class Error : uint8_t { Io };

template <typename T>
using Result = std::expected<T, Error>;

// Five operations over one file, in this order. `size` is the layer's own
// idea of the length (where the next `append` lands), not a fresh query.
class StorageFile {
 public:
  virtual ~StorageFile() = default;
  // Writes every byte at the current end and moves the end past them. On
  // failure the end stays; bytes already written may stand in the file
  // beyond it until the caller truncates them away.
  virtual Result<void> append(std::string_view bytes) = 0;
  // Fills `dest` from `offset` on; returns the count read, short when the
  // file ends first and 0 at or beyond its end.
  virtual Result<size_t> pread(uint64_t offset, std::span<char> dest) = 0;
  // Flushes the file's data to stable storage.
  virtual Result<void> sync() = 0;
  virtual Result<uint64_t> size() = 0;
  // Sets the file's length and the end to `length`; the end is unchanged on
  // failure.
  virtual Result<void> truncate(uint64_t length) = 0;
  // Writes zeros over every byte from `offset` to the file's real end
  // (which a failed append may have left past `size()`), without moving
  // the end: the last resort when bytes that must not count cannot be cut
  // off, since a tail of zeros is what every open cuts as torn. A storage
  // that cannot write in place refuses.
  virtual Result<void> zeroTail(uint64_t offset) {
    (void)offset;
    return std::unexpected(Error::Io);
  }

  // Reads that may run on several threads at once, beside this object's
  // other reads, while nothing is appended or truncated: `preadShared`
  // fills `dest` as `pread` does and changes nothing in this object. A
  // storage that cannot offer them says so and refuses every such read.
  virtual bool sharesReads() const { return false; }
  virtual Result<size_t> preadShared(uint64_t offset, std::span<char> dest) const {
    (void)offset;
    (void)dest;
    return std::unexpected(Error::Io);
  }
};

// The storage over an open file descriptor. The descriptor is borrowed: the
// caller opened it, keeps it open while the store lives and closes it after.
// `end` is read once at construction and then moves only through `append`
// and `truncate`, so changes made by another process are not seen; the
// appenders' exclusive store lock keeps a second writer away.
class FileStorage final : public StorageFile {
 public:
  // `current_length` is the file's length as the caller read it from the
  // file's status.
  FileStorage(int fd, uint64_t current_length) : file_(fd), end_(current_length) {}

  StorageFile& storageFile() { return *this; }
  int file() const { return file_; }
  uint64_t end() const { return end_; }
  // For a reader whose file another handle has appended to: the length the
  // caller has since read from the file's status becomes the end, so reads
  // reach the appended bytes. Never shortens.
  void adoptGrownLength(uint64_t length) {
    if (length > end_) end_ = length;
  }

  Result<void> append(std::string_view bytes) override;
  Result<size_t> pread(uint64_t offset, std::span<char> dest) override;
  Result<void> sync() override;
  Result<uint64_t> size() override;
  Result<void> truncate(uint64_t length) override;
  Result<void> zeroTail(uint64_t offset) override;
  // A pread on the descriptor that records no failure.
  bool sharesReads() const override { return true; }
  Result<size_t> preadShared(uint64_t offset, std::span<char> dest) const override;

  // The system's failure behind the latest `Io` error, for the words a
  // verb prints (a full disk, a read-only file system).
  const io::Error& lastError() const { return last_error_; }

 private:
  Result<void> failed(const io::Error& e) {
    last_error_ = e;
    return std::unexpected(Error::Io);
  }
  int file_;
  uint64_t end_;
  io::Error last_error_{};
};

// Serves small reads of another storage from a few windows of it read
// ahead, for walks that read many small pieces in mostly rising order (the
// frame walk of an open, a run over many stored artifacts): a read that no
// window holds whole fills the least recently used window from that offset
// on. Reads as long as a window go straight through. Writes go through too
// and drop every window. The inner storage must change only through this
// one while it is used, and must outlive it.
class ReadAhead final : public StorageFile {
 public:
  explicit ReadAhead(StorageFile& inner, size_t window = size_t(1) << 20, size_t windows = 1);

  Result<void> append(std::string_view bytes) override;
  Result<size_t> pread(uint64_t offset, std::span<char> dest) override;
  Result<void> sync() override;
  Result<uint64_t> size() override;
  Result<void> truncate(uint64_t length) override;
  Result<void> zeroTail(uint64_t offset) override;
  // The inner storage's own, past the windows (which they neither use nor
  // change).
  bool sharesReads() const override { return inner_.sharesReads(); }
  Result<size_t> preadShared(uint64_t offset, std::span<char> dest) const override {
    return inner_.preadShared(offset, dest);
  }

  // Reads that went to the inner storage.
  uint64_t innerReads() const { return inner_reads_; }

 private:
  struct Window {
    uint64_t offset = 0;
    std::string bytes;
    uint64_t used = 0;  // the tick of its last use; 0: empty
  };
  void drop();

  StorageFile& inner_;
  size_t window_;
  std::vector<Window> windows_;
  uint64_t tick_ = 0;
  uint64_t inner_reads_ = 0;
};

}  // namespace yot::storage
