/*
 * Lays out tar and zip records byte by byte and keeps no state between calls. For tar, a full name
 * goes through ustarSplit, whose two parts are made for ustarHeader; when it reports long_link,
 * the ustarLongLink block goes in front of the member's own header. For zip, one ZipMember and one
 * DosDateTime feed both the local header and the central entry through a shared helper, so the two
 * copies agree.
 */
#include "archive/format.hpp"

#include <algorithm>
#include <cstring>

#include "base/bytes.hpp"
#include "base/textutil.hpp"
#include "cli/timefmt.hpp"

namespace yot::archive {

namespace {

// Writes `v` as `digits` octal digits with leading zeros at `p`.
void octal(char* p, uint64_t v, size_t digits) {
  // Fills from the right and silently drops digits that do not fit, so callers clamp first. No NUL
  // is written; the zeroed block supplies it.
  for (size_t i = digits; i-- > 0;) {
    p[i] = static_cast<char>('0' + (v & 7));
    v >>= 3;
  }
}

void field(char* p, std::string_view bytes, size_t width) {
  // Longer input is cut at the width, and shorter input leaves the block's zeros as padding.
  if (!bytes.empty()) std::memcpy(p, bytes.data(), std::min(bytes.size(), width));
}

}  // namespace

uint32_t tarPermission(artifact::FileMode mode) {
  switch (mode) {
    case artifact::FileMode::executable: return 0755;
    case artifact::FileMode::symlink: return 0777;
    case artifact::FileMode::regular: break;
  }
  return 0644;
}

Block ustarHeader(std::string_view name, std::string_view prefix, uint64_t size, uint32_t permission,
                  uint64_t mtime, std::string_view link, char type) {
  Block b{};
  char* h = b.data();
  field(h, name, 100);
  octal(h + 100, permission & 0777, 7);  // "0000" and three digits, NUL
  octal(h + 108, 0, 7);
  octal(h + 116, 0, 7);
  // Without the clamp, a size of 8 GiB (8 to the 11th) would lose its top digit and read as 0.
  octal(h + 124, std::min(size, kOctal11Max), 11);
  octal(h + 136, std::min(mtime, kOctal11Max), 11);
  std::memset(h + 148, ' ', 8);
  h[156] = type;
  field(h + 157, link, 100);
  std::memcpy(h + 257, "ustar", 6);  // with its NUL
  std::memcpy(h + 263, "00", 2);
  field(h + 345, prefix, 155);
  uint32_t sum = 0;
  // Summed as unsigned, since a plain char may be signed and name bytes from 0x80 up would then
  // subtract. The most possible, 512 * 255 = 130560, fits six octal digits.
  for (char c : b) sum += static_cast<unsigned char>(c);
  octal(h + 148, sum, 6);
  h[154] = '\0';
  h[155] = ' ';
  return b;
}

UstarSplit ustarSplit(std::string_view full) {
  if (full.size() <= 100) return {full, {}, false};
  // 256 is 155 for the prefix, 1 for the slash that is not stored, and 100 for the name.
  if (full.size() <= 256) {
    // The last "/" that leaves at most 100 bytes after it and 1 to 155
    // before it; later slashes leave shorter names, so the search runs
    // backwards and stops at the first that fits the prefix too.
    for (size_t p = std::min<size_t>(full.size() - 1, 155); p >= 1; --p) {
      if (full[p] != '/') continue;
      if (full.size() - p - 1 > 100) break;
      return {full.substr(p + 1), full.substr(0, p), false};
    }
  }
  return {full.substr(0, 100), {}, true};
}

std::string ustarLongLink(std::string_view full) {
  const Block head = ustarHeader("././@LongLink", {}, full.size() + 1, 0644, 0, {}, 'L');
  std::string out(head.data(), head.size());
  out.append(full);
  out.push_back('\0');
  // A 300-byte name takes 301 bytes with its NUL, so 211 zeros follow and the entry is 1024 bytes
  // long.
  out.append(tarPadding(full.size() + 1), '\0');
  return out;
}

// ---- zip ---------------------------------------------------------------------

DosDateTime dosDateTime(uint64_t secs) {
  constexpr uint64_t k1980 = 315532800;        // 1980-01-01 00:00:00
  constexpr uint64_t kLast = 4354819199;       // 2107-12-31 23:59:59
  if (secs < k1980) return {0, 0x0021};
  secs = std::min(secs, kLast);
  // "YYYY-MM-DDTHH:MM:SS" in UTC.
  const std::string t = cli::formatWriterTimestamp(static_cast<int64_t>(secs));
  auto num = [&](size_t at, size_t n) {
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(t[at + i] - '0');
    return v;
  };
  DosDateTime d;
  // Seconds are halved to fit five bits, so odd ones round down: 13:45:31 gives 13, 45 and 15,
  // packed as 0x6DAF.
  d.time = static_cast<uint16_t>(num(11, 2) << 11 | num(14, 2) << 5 | num(17, 2) / 2);
  // 2024-03-15 gives 44, 3 and 15, packed as 0x586F. The year has seven bits, hence the clamp at
  // 2107.
  d.date = static_cast<uint16_t>((num(0, 4) - 1980) << 9 | num(5, 2) << 5 | num(8, 2));
  return d;
}

uint32_t zipExternalAttrs(artifact::FileMode mode) {
  // The u suffix matters: 0100755 shifted by 16 exceeds a signed 32-bit int.
  switch (mode) {
    case artifact::FileMode::executable: return 0100755u << 16;
    case artifact::FileMode::symlink: return 0120777u << 16;
    case artifact::FileMode::regular: break;
  }
  return 0100644u << 16;
}

uint16_t zipNameFlags(std::string_view name) { return textutil::validUtf8(name) ? 0x0800 : 0; }

namespace {

// The fields a local header and a central entry share, from "version
// needed" to "extra field length".
void common(std::string& out, const ZipMember& m, DosDateTime when) {
  bytes::put16(out, 20);
  bytes::put16(out, zipNameFlags(m.path));
  bytes::put16(out, m.method);
  bytes::put16(out, when.time);
  bytes::put16(out, when.date);
  bytes::put32(out, m.crc);
  bytes::put32(out, m.compressed_size);
  bytes::put32(out, m.uncompressed_size);
  bytes::put16(out, static_cast<uint16_t>(m.path.size()));
  bytes::put16(out, 0);
}

}  // namespace

void writeZipLocal(std::string& out, const ZipMember& m, DosDateTime when) {
  bytes::put32(out, 0x04034B50);
  common(out, m, when);
  out.append(m.path);
}

void writeZipCentral(std::string& out, const ZipMember& m, DosDateTime when) {
  bytes::put32(out, 0x02014B50);
  bytes::put16(out, 798);  // Unix, format 3.0
  common(out, m, when);
  bytes::put16(out, 0);  // comment length
  bytes::put16(out, 0);  // disk number
  bytes::put16(out, 0);  // internal attributes
  bytes::put32(out, zipExternalAttrs(m.mode));
  bytes::put32(out, m.local_offset);
  out.append(m.path);
}

void writeZipEnd(std::string& out, uint16_t entries, uint32_t directory_size, uint32_t directory_offset) {
  bytes::put32(out, 0x06054B50);
  bytes::put16(out, 0);
  bytes::put16(out, 0);
  bytes::put16(out, entries);
  bytes::put16(out, entries);
  bytes::put32(out, directory_size);
  bytes::put32(out, directory_offset);
  bytes::put16(out, 0);
}

}  // namespace yot::archive
