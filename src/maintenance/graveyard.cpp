/*
 * Turns purge events into one checksummed image and back. Parsing copies no text or content:
 * reasons, hashes and contents are views into the image, so a read returns the buffer together
 * with the events that point into it. Encoding applies the same count limits as parsing, then a
 * write hands the finished image to an atomic replace, setting owner and mode before the content
 * goes in.
 */
#include "maintenance/graveyard.hpp"

#include <algorithm>
#include <new>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "base/io.hpp"
#include "base/io_owner.hpp"

namespace yot::graveyard {

std::string_view errorName(Error e) {
  switch (e) {
    case Error::Corrupt: return "Corrupt";
    case Error::Full: return "Full";
    case Error::OutOfMemory: return "OutOfMemory";
    case Error::Storage: break;
  }
  return "Storage";
}

uint64_t Event::size() const {
  uint64_t n = 0;
  for (const auto& a : artifacts) n += a.bytes.size();
  return n;
}

// Scans every id, so order does not matter and gaps are not filled: 3, 7, 5 gives 8.
uint32_t nextId(std::span<const Event> events) {
  uint32_t top = 0;
  for (const auto& e : events) top = std::max(top, e.id);
  return top + 1;
}

namespace {

constexpr size_t kHeader = 13;  // magic, version, count

// A cursor over the body that refuses to read past its end.
struct Cursor {
  std::string_view b;
  size_t at = 0;
  size_t end = 0;
  // Subtracting keeps a huge n from overflowing; it cannot wrap because each advance of `at`
  // follows a successful check.
  bool has(size_t n) const { return end - at >= n; }
  // Checks nothing itself: the caller must have seen has(4) or more succeed.
  uint32_t u32() {
    at += 4;
    return bytes::get32(b, at - 4);
  }
};

}  // namespace

Result<std::vector<Event>> parse(std::string_view image) {
  auto bad = std::unexpected(Error::Corrupt);
  // The length test comes first, since the reads after it rely on it. The smallest image is 17
  // bytes: 13 of header, 4 of checksum, no events.
  if (image.size() < kHeader + 4 || image.substr(0, 8) != magic || uint8_t(image[8]) != fmt_version) return bad;
  const size_t body_end = image.size() - 4;
  if (crc32::Crc32::hash(image.substr(0, body_end)) != bytes::get32(image, body_end)) return bad;
  const uint32_t count = bytes::get32(image, 9);
  if (count > max_events) return bad;
  std::vector<Event> events;
  Cursor c{image, kHeader, body_end};
  for (uint32_t i = 0; i < count; ++i) {
    // 14 covers the id (4), the time (8) and the reason length (2), read below without further
    // checks.
    if (!c.has(14)) return bad;
    Event e;
    e.id = c.u32();
    e.when = static_cast<int64_t>(bytes::get64(image, c.at));
    c.at += 8;
    // The uint8_t casts stop a byte of 0x80 or more from being sign-extended.
    const uint16_t r = static_cast<uint16_t>(uint8_t(image[c.at]) | (uint8_t(image[c.at + 1]) << 8));
    c.at += 2;
    if (r > max_reason_len || !c.has(r)) return bad;
    e.reason = image.substr(c.at, r);
    c.at += r;
    if (!c.has(4)) return bad;
    const uint32_t n = c.u32();
    if (n > max_artifacts_per_event) return bad;
    for (uint32_t k = 0; k < n; ++k) {
      if (!c.has(1)) return bad;
      const uint8_t l = uint8_t(image[c.at++]);
      if (l == 0 || !c.has(l)) return bad;
      Artifact a;
      a.hash = image.substr(c.at, l);
      c.at += l;
      if (!c.has(4)) return bad;
      const uint32_t len = c.u32();
      if (!c.has(len)) return bad;
      a.bytes = image.substr(c.at, len);
      c.at += len;
      e.artifacts.push_back(a);
    }
    events.push_back(std::move(e));
  }
  // Bytes left over after the last event make the image corrupt, even under a matching checksum.
  if (c.at != body_end) return bad;
  return events;
}

Result<std::string> encode(std::span<const Event> events) {
  if (events.size() > max_events) return std::unexpected(Error::Full);
  uint64_t total = kHeader + 4;
  for (const auto& e : events) {
    if (e.artifacts.size() > max_artifacts_per_event) return std::unexpected(Error::Full);
    // 18 is id 4, time 8, reason length 2 and artifact count 4; an artifact adds 5 for its two
    // lengths. One event with a 10-byte reason, a 32-byte hash and 100 bytes of content totals 17
    // + 28 + 137 = 182.
    total += 18 + std::min(e.reason.size(), max_reason_len);
    for (const auto& a : e.artifacts) {
      if (a.hash.empty() || a.hash.size() > 255 || a.bytes.size() > UINT32_MAX) return std::unexpected(Error::Full);
      total += 5 + a.hash.size() + a.bytes.size();
    }
  }
  // Tested before anything is allocated for the image.
  if (total > max_file_bytes) return std::unexpected(Error::Full);
  std::string out;
  try {
    out.reserve(total);
    out += magic;
    out += char(fmt_version);
    bytes::put32(out, static_cast<uint32_t>(events.size()));
    for (const auto& e : events) {
      const std::string_view reason = e.reason.substr(0, max_reason_len);
      bytes::put32(out, e.id);
      bytes::put64(out, static_cast<uint64_t>(e.when));
      out += char(reason.size() & 0xFF);
      out += char(reason.size() >> 8);
      out += reason;
      bytes::put32(out, static_cast<uint32_t>(e.artifacts.size()));
      for (const auto& a : e.artifacts) {
        out += char(a.hash.size());
        out += a.hash;
        bytes::put32(out, static_cast<uint32_t>(a.bytes.size()));
        out += a.bytes;
      }
    }
    // The checksum is computed before put32 appends it, so it covers everything but itself.
    bytes::put32(out, crc32::Crc32::hash(out));
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::OutOfMemory);
  }
  return out;
}

Result<Contents> read(int dir) {
  Contents c;
  auto bytes = io::readFileAt(dir, std::string(filename), max_file_bytes, false);
  if (!bytes) {
    if (bytes.error().kind == io::ErrorKind::not_found) return c;
    return std::unexpected(Error::Storage);
  }
  // The buffer takes its place before parsing because the events will view into it.
  c.buffer = std::move(*bytes);
  // Parsing would call an empty file corrupt, so it is answered here.
  if (c.buffer.empty()) return c;
  auto events = parse(c.buffer);
  if (!events) return std::unexpected(events.error());
  c.events = std::move(*events);
  return c;
}

Result<void> write(int dir, std::span<const Event> events, const Access& access) {
  if (events.size() > max_events) return std::unexpected(Error::Full);
  if (events.empty()) {
    (void)io::unlinkAt(dir, std::string(filename));
    return {};
  }
  auto image = encode(events);
  if (!image) return std::unexpected(image.error());
  io::ReplaceOptions options;
  options.mode = access.mode & 07777;
  options.exact_mode = true;
  io::ReplaceOps ops;
  auto w = io::atomicReplace(
      dir, std::string(filename),
      [&](int fd) -> io::Result<void> {
        if (access.owner) {
          auto mine = io::ownerOf(fd);
          if (!mine) return std::unexpected(mine.error());
          // Ownership is changed only when it differs, so a file already owned correctly needs no
          // chown privilege.
          if (mine->uid != access.owner->first || mine->gid != access.owner->second) {
            if (auto o = io::chownFd(fd, access.owner->first, access.owner->second); !o) return o;
            // A change of owner clears the set-id bits; give the bits again.
            if (auto m = io::chmodFd(fd, access.mode & 07777); !m) return m;
          }
        }
        return io::writeAll(fd, *image);
      },
      options, ops);
  if (!w) return std::unexpected(Error::Storage);
  return {};
}

}  // namespace yot::graveyard
