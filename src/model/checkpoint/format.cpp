// Reading and writing the checkpoint file.
#include <cstring>
#include <new>

#include "model/checkpoint.hpp"
#include "base/bytes.hpp"
#include "base/io.hpp"
#include "base/sidecar.hpp"
#include "model/repocache.hpp"

namespace yot::checkpoint {
namespace {

using bytes::getLe;
using bytes::put16;
using bytes::put32;
using bytes::put64;

const std::string kPath = std::string(repocache::kCacheDir) + "/" + std::string(kMember);

}  // namespace

// The reader finds the fixed fields by number: prefix key at 12, shun fingerprint at 40, hash
// length at 44, file-set fingerprint at 45, branch length at 77, body length at 79. Moving one
// means changing parse, and for the key peekPrefixEnd as well.
std::string serialize(const Claim& claim, std::string_view main_branch, std::string_view body) {
  std::string s;
  s.reserve(kHeaderSize + claim.checkin_hash.size() + main_branch.size() + body.size() + 4);
  sidecar::begin(s, kMagic, kVersion);
  // parse refuses a file whose two bytes here are not zero.
  put16(s, 0);
  logstore::putLogKey(s, claim.prefix_key);
  put32(s, claim.shun_fp);
  s.push_back(static_cast<char>(claim.checkin_hash.size()));
  s.append(reinterpret_cast<const char*>(claim.fileset_fingerprint.data()), 32);
  put16(s, static_cast<uint16_t>(main_branch.size()));
  put32(s, static_cast<uint32_t>(body.size()));
  s.append(claim.checkin_hash);
  s.append(main_branch);
  s.append(body);
  sidecar::seal(s);
  return s;
}

void store(int dir, const Claim& claim, std::string_view main_branch, std::string_view body) {
  // A checkpoint the reader would refuse is never written.
  const size_t h = claim.checkin_hash.size();
  // These limits also keep the casts in serialize lossless: 8 bits for the hash length, 16 for the
  // branch, 32 for the body.
  if ((h != 40 && h != 64) || main_branch.empty() || main_branch.size() > 0xFFFF ||
      body.size() > 0xFFFFFFFFull)
    return;
  try {
    const std::string bytes = serialize(claim, main_branch, body);
    repocache::storeMember(dir, kMember, bytes);
  } catch (const std::bad_alloc&) {
  }
}

std::optional<Parsed> parse(std::string_view b) {
  if (!sidecar::open(b, kMagic, kVersion, 87)) return std::nullopt;
  if (getLe(b, 10, 2) != 0) return std::nullopt;
  const size_t h = static_cast<uint8_t>(b[44]);
  if (h != 40 && h != 64) return std::nullopt;
  const size_t m = getLe(b, 77, 2);
  if (m == 0) return std::nullopt;
  const uint64_t body_len = getLe(b, 79, 4);
  // The lengths must account for every byte: 83 of fixed fields and 4 of seal make 87, so a
  // 40-digit hash, a 5-byte branch and a 1000-byte body need exactly 1132. This keeps the cuts
  // below in range.
  if (b.size() != 87 + h + m + body_len) return std::nullopt;
  Parsed p;
  p.claim.prefix_key = logstore::getLogKey(b, 12);
  p.claim.shun_fp = static_cast<uint32_t>(getLe(b, 40, 4));
  std::memcpy(p.claim.fileset_fingerprint.data(), b.data() + 45, 32);
  p.claim.checkin_hash = b.substr(kHeaderSize, h);
  p.main_branch = b.substr(kHeaderSize + h, m);
  p.body = b.substr(kHeaderSize + h + m, body_len);
  return p;
}

// Lets std::bad_alloc out, so verify can tell a lack of memory from a file that does not hold up;
// tryLoad turns both into nothing.
std::optional<Loaded> loadOrThrow(int dir, storage::StorageFile& log_file) {
  auto fd = io::openRegularAt(dir, kPath, io::read_only | io::no_follow);
  if (!fd) return std::nullopt;
  auto st = io::fstat(fd->get());
  if (!st || !st->isRegular() || st->size <= 86) return std::nullopt;
  // Held through a pointer, so the bytes keep their address when the buffer moves into the result.
  auto buf = std::make_unique<std::string>(static_cast<size_t>(st->size), '\0');
  auto n = io::pread(fd->get(), *buf, 0);
  if (!n || *n != buf->size()) return std::nullopt;
  auto p = parse(*buf);
  if (!p) return std::nullopt;
  // A well-formed file is still refused unless its prefix key matches this log.
  if (!logstore::LogStore::validatePrefix(log_file, p->claim.prefix_key)) return std::nullopt;
  Loaded out{std::move(buf), p->claim, p->main_branch, p->body};
  return out;
}

std::optional<Loaded> tryLoad(int dir, storage::StorageFile& log_file) {
  try {
    return loadOrThrow(dir, log_file);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Checks neither the seal nor the log, so the result is only a hint: advance uses it to avoid a
// full load, then takes the end from the loaded claim.
std::optional<uint64_t> peekPrefixEnd(int dir) {
  auto fd = io::openRegularAt(dir, kPath, io::read_only | io::no_follow);
  if (!fd) return std::nullopt;
  char hdr[kHeaderSize];
  auto n = io::pread(fd->get(), hdr, 0);
  if (!n || *n != sizeof hdr) return std::nullopt;
  const std::string_view b(hdr, sizeof hdr);
  if (b.substr(0, kMagic.size()) != kMagic || getLe(b, 8, 2) != kVersion) return std::nullopt;
  return getLe(b, 12, 8);
}

// A file already gone counts as dropped.
std::expected<void, Error> drop(int dir) {
  auto r = io::unlinkAt(dir, kPath);
  if (r || r.error().kind == io::ErrorKind::not_found) return {};
  return std::unexpected(Error::Storage);
}

}  // namespace yot::checkpoint
