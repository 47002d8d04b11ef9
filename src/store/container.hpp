// The compressed container: a 4-byte big-endian length of the plaintext,
// then a zlib stream (RFC 1950) of it. Zlib and delta frames of the store
// hold one, and so does the body of every sync request and reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace yot::container {

enum class Error : uint8_t {
  InputTooLarge,    // plaintext of 4 GiB or more
  TruncatedHeader,  // fewer than 4 bytes
  OutputTooLarge,   // declared length over the limit, or more output than declared
  InvalidStream,    // damaged or unfinished zlib stream, wrong Adler-32
};

template <typename T>
using Result = std::expected<T, Error>;

// Container of `plaintext`, compressed at zlib's default level (the stream
// starts with 0x78 0x9C). Exhausted memory throws std::bad_alloc.
Result<std::string> encode(std::string_view plaintext);

// A compressor kept for many containers: one zlib stream, reset between
// them (a reset stream is a fresh one), so that a run of encodes does not
// set up and tear down a stream each time. Its containers are byte for byte
// those of `encode`.
class Encoder {
 public:
  Encoder();
  ~Encoder();
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;
  // Appends the container of `plaintext` to `out`. Exhausted memory throws
  // std::bad_alloc.
  Result<void> encodeAppend(std::string_view plaintext, std::string& out);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// The plaintext of a container whose declared length is at most `limit`.
// The declared length is an upper bound: a stream that ends cleanly sooner
// gives the shorter plaintext. Bytes after the end of the stream are
// ignored. The output grows as the stream inflates: it never takes more
// than the declared length plus one byte, nor more than the larger of
// 256 KiB, four times the container and twice the bytes inflated so far; a
// stream that goes past the declared length stops there (OutputTooLarge).
Result<std::string> decode(std::string_view container, uint64_t limit);

// A decompressor kept for many containers: one inflate stream, reset
// between them (a reset stream is a fresh one), so that a run of decodes
// does not set up and tear down a stream each time. Its results and errors
// are those of `decode`.
class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  // Appends the plaintext of a container whose declared length is at most
  // `limit` to `out`; on failure `out` is left as it was. Exhausted memory
  // throws std::bad_alloc (and leaves `out` as it was).
  Result<void> decodeAppend(std::string_view container, uint64_t limit, std::string& out);
  // Appends what `decodePrefix` gives for the same arguments to `out`; on
  // failure `out` is left as it was.
  Result<void> decodePrefixAppend(std::string_view container, size_t wanted, std::string& out);

 private:
  struct Stream;
  // The kept stream, reset for a new container; none when it cannot be
  // set up or reset (it is made afresh next time).
  Stream* freshStream();
  std::unique_ptr<Stream> stream_;
};

// The first min(wanted, declared length) plaintext bytes, fewer when the
// stream ends sooner. The stream is not read to its end, so the Adler-32
// trailer is not checked. A declared length of 0 gives no bytes at once.
Result<std::string> decodePrefix(std::string_view container, size_t wanted);

// The declared plaintext length at the start of a container (the first four
// bytes, big-endian); TruncatedHeader when they are not there.
Result<uint32_t> declaredLength(std::string_view container);

}  // namespace yot::container
