#include "archive/deflate.hpp"

#include <algorithm>
#include <new>
#include <zlib.h>

#include "archive/format.hpp"
#include "base/bytes.hpp"

namespace yot::archive {

namespace {

// zlib's default level; its parameters are good 8, lazy 16, nice 128,
// chain 128.
constexpr int kLevel = 6;
// Input handed to zlib per call: its counters are 32 bits wide.
constexpr size_t kFeed = size_t{1} << 20;
// Input gathered before the gzip writer calls zlib.
constexpr size_t kStage = 64 * 1024;

void init(z_stream& s) {
  s = z_stream{};
  // Negative window bits: a raw stream without zlib or gzip framing.
  const int rc = deflateInit2(&s, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) throw std::bad_alloc();
}

// Hands zlib the next piece of `in` from `at` once it has taken the last.
void feed(z_stream& s, std::string_view in, size_t& at) {
  if (s.avail_in != 0 || at == in.size()) return;
  const size_t n = std::min(kFeed, in.size() - at);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
  s.avail_in = static_cast<uInt>(n);
  at += n;
}

}  // namespace

std::optional<std::string> deflateRaw(std::string_view bytes, size_t limit) {
  z_stream s;
  init(s);
  struct End {
    z_stream* s;
    ~End() { deflateEnd(s); }
  } end{&s};
  std::string out(std::min(std::max<size_t>(bytes.size() / 2, 64), limit), '\0');
  size_t in_at = 0, produced = 0;
  for (;;) {
    feed(s, bytes, in_at);
    if (produced == out.size()) {
      if (out.size() >= limit) return std::nullopt;
      out.resize(std::min(limit, std::max(out.size() * 2, out.size() + 64)));
    }
    const size_t room = std::min(out.size() - produced, kFeed);
    s.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    s.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&s, in_at == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
    produced += room - s.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
  }
  if (produced >= limit) return std::nullopt;
  out.resize(produced);
  return out;
}

// ---- the buffered sink --------------------------------------------------------

FileSink::FileSink(int fd) : fd_(fd) { buf_.reserve(kBufferSize); }
FileSink::FileSink(std::string* sink) : sink_(sink) { buf_.reserve(kBufferSize); }

bool FileSink::write(std::string_view bytes) {
  if (failed_) return false;
  offset_ += bytes.size();
  if (buf_.size() + bytes.size() <= kBufferSize) {
    buf_.append(bytes);
    return true;
  }
  if (!flush()) return false;
  if (bytes.size() >= kBufferSize) {
    // Large pieces go straight out, without a copy through the buffer.
    if (sink_) {
      sink_->append(bytes);
    } else if (!io::writeAll(fd_, bytes)) {
      failed_ = true;
      return false;
    }
    return true;
  }
  buf_.append(bytes);
  return true;
}

bool FileSink::flush() {
  if (failed_) return false;
  if (buf_.empty()) return true;
  if (sink_) sink_->append(buf_);
  else if (!io::writeAll(fd_, buf_)) failed_ = true;
  buf_.clear();
  return !failed_;
}

// ---- gzip ---------------------------------------------------------------------

struct GzipWriter::Stream {
  z_stream s;
  std::string chunk;   // compressed output on its way to the sink
  std::string staged;  // input not yet handed to zlib
  Stream() : chunk(FileSink::kBufferSize, '\0') {
    staged.reserve(kStage);
    init(s);
  }
  ~Stream() { deflateEnd(&s); }
};

GzipWriter::GzipWriter(FileSink& out) : out_(out), z_(std::make_unique<Stream>()) { out_.write(kGzipHeader); }
GzipWriter::~GzipWriter() = default;

bool GzipWriter::pump(std::string_view in, bool end) {
  z_stream& s = z_->s;
  size_t at = 0;
  for (;;) {
    feed(s, in, at);
    const bool last = end && at == in.size();
    s.next_out = reinterpret_cast<Bytef*>(z_->chunk.data());
    s.avail_out = static_cast<uInt>(z_->chunk.size());
    const int rc = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) return false;
    const size_t made = z_->chunk.size() - s.avail_out;
    if (made && !out_.write(std::string_view(z_->chunk.data(), made))) return false;
    if (rc == Z_STREAM_END) return true;
    // Without the end, zlib is done with this input once it has taken all
    // of it and left room in the output.
    if (!last && s.avail_in == 0 && at == in.size() && s.avail_out != 0) return true;
  }
}

bool GzipWriter::write(std::string_view bytes) {
  crc_.update(bytes);
  length_ += bytes.size();
  // A tar stream comes in pieces of a few hundred bytes: they are gathered
  // so that zlib is called once per buffer, not three times per member.
  std::string& staged = z_->staged;
  if (staged.size() + bytes.size() <= kStage) {
    staged.append(bytes);
    return true;
  }
  if (!staged.empty()) {
    if (!pump(staged, false)) return false;
    staged.clear();
  }
  if (bytes.size() >= kStage) return pump(bytes, false);
  staged.append(bytes);
  return true;
}

bool GzipWriter::finish() {
  if (!pump(z_->staged, true)) return false;
  z_->staged.clear();
  std::string trailer;
  bytes::put32(trailer, crc_.final());
  bytes::put32(trailer, static_cast<uint32_t>(length_));
  return out_.write(trailer);
}

}  // namespace yot::archive
