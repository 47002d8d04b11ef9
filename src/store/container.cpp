#include "store/container.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "base/bytes.hpp"
#include "store/container_chunks.hpp"
#include "store/inflate_start.hpp"

namespace yot::container {
namespace {

// The output buffer starts at the larger of this and four times the
// container (capped by the declared length) and doubles only when the
// stream has filled it, so that what a container costs follows what it
// really inflates to, never what its header claims.
constexpr uint64_t kFirstCapacity = 256 << 10;
constexpr uint64_t kFirstRatio = 4;
// Prefixes up to this long are read without zlib when their stream allows
// (inflate_start.hpp): zlib's set-up and tables cost far more than they give.
constexpr uint64_t kStartBytes = 64;

// Owns an inflate stream for the length of one decode.
struct Inflater {
  z_stream s{};
  bool live = false;
  Inflater() {
    int rc = inflateInit(&s);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    live = rc == Z_OK;
  }
  ~Inflater() {
    if (live) inflateEnd(&s);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// Inflates the stream after the 4-byte length into at most `target` bytes
// appended to `out`, asking for at most one byte more than that
// (`ask_extra`) so that a stream longer than declared shows.
// `check_trailer` requires the stream to end (with its trailer checked by
// zlib); otherwise inflation stops once `target` bytes are out. On failure
// `out` is cut back to what it held before. `s` is a fresh or reset stream.
Result<void> inflateAppend(z_stream& s, std::string_view container, uint64_t target, bool ask_extra,
                           bool check_trailer, std::string& out) {
  const size_t base = out.size();
  const auto failed = [&](Error e) {
    out.resize(base);
    return std::unexpected(e);
  };
  std::string_view in = container.substr(4);
  const uint64_t want_total = target + (ask_extra ? 1 : 0);
  // A growing output buffer. It starts at what the stream can plausibly
  // give and doubles only once the stream has filled it, so that neither a
  // header that declares far more than the stream holds nor a stream that
  // inflates far beyond its size can make us take memory it does not fill:
  // the buffer is at most the larger of its first size and twice what the
  // stream produced, and never more than the declared length plus one.
  uint64_t cap = std::min<uint64_t>(
      want_total, std::max<uint64_t>(kFirstCapacity, uint64_t(in.size()) * kFirstRatio));
  // Grown without clearing: only the bytes the stream produced are kept.
  // (The size is returned as asked: this library may offer a longer buffer.)
  const auto grow = [&out, base](uint64_t n) {
    const auto want = base + static_cast<size_t>(n);
    out.resize_and_overwrite(want, [want](char*, size_t) { return want; });
  };
  try {
    grow(cap);
  } catch (...) {
    out.resize(base);
    throw;
  }
  uint64_t produced = 0;
  const uint64_t max_steps = uint64_t(container.size()) + target + 65;

  for (uint64_t step = 0;; ++step) {
    if (step >= max_steps) return failed(Error::InvalidStream);
    if (s.avail_in == 0 && !in.empty()) {
      size_t take = std::min<size_t>(in.size(), UINT_MAX);
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      s.avail_in = static_cast<uInt>(take);
      in.remove_prefix(take);
    }
    if (produced == cap) {
      cap = std::min<uint64_t>(want_total, cap * 2);
      try {
        grow(cap);
      } catch (...) {
        out.resize(base);
        throw;
      }
    }
    uint64_t room = std::min<uint64_t>({cap - produced, want_total - produced, UINT_MAX});
    s.next_out = reinterpret_cast<Bytef*>(out.data() + base + produced);
    s.avail_out = static_cast<uInt>(room);
    // Finishing tells zlib that the output may all fit: when the stream
    // ends in this call it keeps no sliding window (no window allocated,
    // nothing copied into one). When it does not end, zlib goes on as
    // without the flag.
    int rc = inflate(&s, Z_FINISH);
    produced += room - s.avail_out;
    if (rc == Z_MEM_ERROR) {
      out.resize(base);
      throw std::bad_alloc();
    }
    if (produced > target) return failed(Error::OutputTooLarge);
    if (rc == Z_STREAM_END) break;
    if (!check_trailer && produced == target) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return failed(Error::InvalidStream);
    // No input left and the stream is not finished: cut short.
    if (s.avail_in == 0 && in.empty() && s.avail_out != 0) return failed(Error::InvalidStream);
  }
  out.resize(base + static_cast<size_t>(produced));
  return {};
}

Result<std::string> inflateInto(std::string_view container, uint64_t target, bool ask_extra,
                                bool check_trailer) {
  Inflater inf;
  if (!inf.live) return std::unexpected(Error::InvalidStream);
  if (!check_trailer && inflateValidate(&inf.s, 0) != Z_OK)
    return std::unexpected(Error::InvalidStream);
  std::string out;
  if (auto r = inflateAppend(inf.s, container, target, ask_extra, check_trailer, out); !r)
    return std::unexpected(r.error());
  return out;
}

}  // namespace

Result<uint32_t> declaredLength(std::string_view c) {
  if (c.size() < 4) return std::unexpected(Error::TruncatedHeader);
  return bytes::getBE32(c, 0);
}

struct Encoder::Stream {
  z_stream s{};
  bool used = false;
  Stream() {
    const int rc = deflateInit(&s, Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) throw std::bad_alloc();  // Z_MEM_ERROR, or a broken library
  }
  ~Stream() { deflateEnd(&s); }
};

Encoder::Encoder() = default;
Encoder::~Encoder() = default;
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

Result<void> Encoder::encodeAppend(std::string_view plaintext, std::string& out) {
  if (plaintext.size() > UINT32_MAX) return std::unexpected(Error::InputTooLarge);
  if (!stream_) stream_ = std::make_unique<Stream>();
  z_stream& s = stream_->s;
  if (stream_->used && deflateReset(&s) != Z_OK) throw std::bad_alloc();
  stream_->used = true;
  const uLong bound = deflateBound(&s, static_cast<uLong>(plaintext.size()));
  size_t used = out.size();
  char len[4];
  bytes::storeBE32(len, static_cast<uint32_t>(plaintext.size()));
  out.append(len, 4);
  used += 4;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plaintext.data()));
  s.avail_in = static_cast<uInt>(plaintext.size());
  // The bound is enough for the whole stream, so one round finishes it; the
  // output grows without being cleared first, since deflate writes every
  // byte that is kept.
  size_t room = std::min<size_t>(bound, UINT_MAX);
  for (;;) {
    int rc = Z_OK;
    out.resize_and_overwrite(used + room, [&](char* p, size_t) {
      s.next_out = reinterpret_cast<Bytef*>(p + used);
      s.avail_out = static_cast<uInt>(room);
      rc = deflate(&s, Z_FINISH);
      used += room - s.avail_out;
      return used;
    });
    if (rc == Z_STREAM_END) return {};
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::bad_alloc();
    room = std::min<size_t>(std::max<size_t>(room, 1 << 16) * 2, UINT_MAX);
  }
}

Result<std::string> encode(std::string_view plaintext) {
  if (plaintext.size() > UINT32_MAX) return std::unexpected(Error::InputTooLarge);
  z_stream s{};
  int rc = deflateInit(&s, Z_DEFAULT_COMPRESSION);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) throw std::bad_alloc();  // only a broken library gets here
  struct End {
    z_stream* s;
    ~End() { deflateEnd(s); }
  } end{&s};

  // deflateBound is enough for the whole stream, so one call finishes it.
  // A large input starts with room for a quarter of its size and grows as
  // needed: the result would otherwise keep about the input's size of
  // capacity, however well it compressed.
  const uLong bound = deflateBound(&s, static_cast<uLong>(plaintext.size()));
  constexpr size_t kLarge = size_t(1) << 20;
  std::string out;
  out.resize(4 + (plaintext.size() > kLarge ? std::min<size_t>(bound, std::max(kLarge, plaintext.size() / 4)) : bound));
  const auto n = static_cast<uint32_t>(plaintext.size());
  bytes::storeBE32(out.data(), n);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plaintext.data()));
  s.avail_in = static_cast<uInt>(plaintext.size());
  size_t used = 4;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    size_t room = std::min<size_t>(out.size() - used, UINT_MAX);
    s.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    s.avail_out = static_cast<uInt>(room);
    rc = deflate(&s, Z_FINISH);
    used += room - s.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::bad_alloc();
  }
  out.resize(used);
  return out;
}

Result<std::string> decode(std::string_view c, uint64_t limit) {
  auto declared = declaredLength(c);
  if (!declared) return std::unexpected(declared.error());
  if (*declared > limit) return std::unexpected(Error::OutputTooLarge);
  return inflateInto(c, *declared, true, true);
}

struct Decoder::Stream {
  Inflater inf;
  bool used = false;
};

Decoder::Decoder() = default;
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

Decoder::Stream* Decoder::freshStream() {
  if (!stream_) stream_ = std::make_unique<Stream>();
  if (!stream_->inf.live || (stream_->used && inflateReset(&stream_->inf.s) != Z_OK)) {
    stream_.reset();
    return nullptr;
  }
  stream_->used = true;
  // A reset keeps whatever input the last stream left unread (bytes after
  // its end): none of it belongs to this one.
  stream_->inf.s.next_in = nullptr;
  stream_->inf.s.avail_in = 0;
  return stream_.get();
}

Result<uint64_t> decodeInPieces(const std::function<bool(std::string_view&)>& next, uint64_t limit, size_t piece,
                                const std::function<bool(std::string_view)>& sink) {
  std::string_view in;
  // The declared length, which may come in more than one piece.
  char head[4];
  size_t have = 0;
  while (have < sizeof head) {
    if (in.empty() && !next(in)) return std::unexpected(Error::InvalidStream);
    if (in.empty()) return std::unexpected(Error::TruncatedHeader);
    const size_t take = std::min(sizeof head - have, in.size());
    std::copy_n(in.data(), take, head + have);
    have += take;
    in.remove_prefix(take);
  }
  const uint64_t declared = bytes::getBE32(std::string_view(head, sizeof head), 0);
  if (declared > limit) return std::unexpected(Error::OutputTooLarge);
  Inflater inf;
  if (!inf.live) return std::unexpected(Error::InvalidStream);
  z_stream& s = inf.s;
  std::string out(std::max<size_t>(piece, 1), '\0');
  uint64_t produced = 0;
  bool input_ended = false;
  for (;;) {
    if (s.avail_in == 0 && !input_ended) {
      if (in.empty() && !next(in)) return std::unexpected(Error::InvalidStream);
      if (in.empty()) input_ended = true;
      const size_t take = std::min<size_t>(in.size(), UINT_MAX);
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      s.avail_in = static_cast<uInt>(take);
      in.remove_prefix(take);
    }
    // Room for one byte past the declared length, so that a stream
    // longer than declared shows.
    const uint64_t room = std::min<uint64_t>(out.size(), declared + 1 - produced);
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&s, Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    const size_t got = static_cast<size_t>(room - s.avail_out);
    produced += got;
    if (produced > declared) return std::unexpected(Error::OutputTooLarge);
    if (got != 0 && !sink(std::string_view(out.data(), got))) return std::unexpected(Error::InvalidStream);
    if (rc == Z_STREAM_END) return produced;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(Error::InvalidStream);
    // No input left, none to come, and the stream is not finished.
    if (got == 0 && s.avail_in == 0 && input_ended) return std::unexpected(Error::InvalidStream);
  }
}

Result<void> Decoder::decodeAppend(std::string_view c, uint64_t limit, std::string& out) {
  auto declared = declaredLength(c);
  if (!declared) return std::unexpected(declared.error());
  if (*declared > limit) return std::unexpected(Error::OutputTooLarge);
  // A stream that could not be set up or reset fails as `decode` fails
  // when it cannot set one up.
  Stream* st = freshStream();
  if (st == nullptr) return std::unexpected(Error::InvalidStream);
  return inflateAppend(st->inf.s, c, *declared, true, true, out);
}

Result<void> Decoder::decodePrefixAppend(std::string_view c, size_t wanted, std::string& out) {
  auto declared = declaredLength(c);
  if (!declared) return std::unexpected(declared.error());
  const uint64_t target = std::min<uint64_t>(wanted, *declared);
  if (target == 0) return {};
  if (target <= kStartBytes) {
    const size_t at = out.size();
    out.resize(at + target);
    if (inflatestart::inflateStart(c.substr(4), out.data() + at, target)) return {};
    out.resize(at);
  }
  Stream* st = freshStream();
  if (st == nullptr) return std::unexpected(Error::InvalidStream);
  // The trailer is never reached, so it is not checked either way; the
  // validation flag is per stream and a reset keeps it, so it is set for
  // every prefix as `decodePrefix` sets it.
  if (inflateValidate(&st->inf.s, 0) != Z_OK) {
    stream_.reset();
    return std::unexpected(Error::InvalidStream);
  }
  auto r = inflateAppend(st->inf.s, c, target, false, false, out);
  // The next full decode checks its trailer again.
  if (inflateValidate(&st->inf.s, 1) != Z_OK) stream_.reset();
  return r;
}

Result<std::string> decodePrefix(std::string_view c, size_t wanted) {
  auto declared = declaredLength(c);
  if (!declared) return std::unexpected(declared.error());
  const uint64_t target = std::min<uint64_t>(wanted, *declared);
  if (target == 0) return std::string();
  if (target <= kStartBytes) {
    std::string start(target, '\0');
    if (inflatestart::inflateStart(c.substr(4), start.data(), target)) return start;
  }
  auto r = inflateInto(c, target, false, false);
  // Asking for no more than `target` bytes, the stream cannot overrun it.
  return r;
}

}  // namespace yot::container
