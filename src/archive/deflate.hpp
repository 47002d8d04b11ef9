// Raw DEFLATE at the default level (zlib's level 6 parameters), for the
// members of a zip and the body of a gzip file, and the buffered output the
// archive writers put their bytes through.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/crc32.hpp"
#include "base/io.hpp"

namespace yot::archive {

// `bytes` compressed as one raw DEFLATE stream (no zlib or gzip framing).
// `limit`: give up and return nothing once the output would reach that
// many bytes (the caller then stores the bytes as they are). The output
// buffer starts at half the input's size, at least 64 bytes, and grows.
// Exhausted memory throws std::bad_alloc.
std::optional<std::string> deflateRaw(std::string_view bytes, size_t limit = SIZE_MAX);

// A writer with a 64 KiB buffer over a descriptor, or over a string (for
// tests). The first failed write is kept and later writes are dropped.
class FileSink {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;
  explicit FileSink(int fd);
  explicit FileSink(std::string* sink);
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool write(std::string_view bytes);
  bool flush();
  bool failed() const { return failed_; }
  // Bytes accepted so far: the offset the next write lands at.
  uint64_t offset() const { return offset_; }

 private:
  int fd_ = -1;
  std::string* sink_ = nullptr;
  std::string buf_;
  uint64_t offset_ = 0;
  bool failed_ = false;
};

// A gzip member written into a sink as bytes come: the fixed header, the
// bytes as one raw DEFLATE stream compressed on the fly, then the trailer
// (CRC-32 and length modulo 2^32 of the uncompressed bytes). False once a
// write to the sink failed.
class GzipWriter {
 public:
  explicit GzipWriter(FileSink& out);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  bool write(std::string_view bytes);
  // Ends the stream and writes the trailer; nothing may follow.
  bool finish();

 private:
  struct Stream;
  bool pump(std::string_view in, bool end);
  FileSink& out_;
  std::unique_ptr<Stream> z_;
  crc32::Crc32 crc_;
  uint64_t length_ = 0;
};

}  // namespace yot::archive
