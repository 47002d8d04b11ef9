// The fixed byte layouts of the two release-archive containers: ustar
// headers (with the GNU long-name entry for names that do not fit), the
// DOS time and date of zip, zip's local header, central directory entry and
// end record, and the gzip member header. Pure functions over bytes; what
// goes into an archive and how it is written is the archive verbs' business.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "artifact/artifact.hpp"

namespace yot::archive {

// ---- tar ---------------------------------------------------------------------

inline constexpr size_t kBlock = 512;
using Block = std::array<char, kBlock>;

// The largest number an 11-digit octal field holds.
inline constexpr uint64_t kOctal11Max = 077777777777ull;

// The tar permission digits of a mode: 644, 755 or 777 (as octal values).
uint32_t tarPermission(artifact::FileMode mode);

// One ustar header block. `name` (at most 100 bytes, not NUL-terminated at
// exactly 100) and `prefix` (at most 155) are written as given; `size` and
// `mtime` are clamped to what 11 octal digits hold; `link` (at most 100) only
// for a symbolic link. Owner, group and their names stay empty; the checksum
// is the sum of all bytes with its own field taken as eight blanks.
Block ustarHeader(std::string_view name, std::string_view prefix, uint64_t size, uint32_t permission,
                  uint64_t mtime, std::string_view link, char type);

// How a full member name goes into the header: `name` and `prefix` views
// into the full name, or `long_link` when neither fits and a GNU
// "././@LongLink" entry must come first (then `name` is the first 100 bytes
// of the full name and `prefix` is empty).
struct UstarSplit {
  std::string_view name;
  std::string_view prefix;
  bool long_link = false;
};
// A full name of at most 100 bytes goes whole into the name field. One of
// 101 to 256 bytes is split at the last "/" that leaves at most 155 bytes
// (and at least one) before it and at most 100 after it. Anything else
// needs the long-name entry.
UstarSplit ustarSplit(std::string_view full);

// The long-name entry for `full`: its header block, then the name, one NUL
// and zero padding to a whole block.
std::string ustarLongLink(std::string_view full);

// Zero bytes that pad `size` bytes of member data to a whole block.
inline size_t tarPadding(uint64_t size) { return static_cast<size_t>((kBlock - size % kBlock) % kBlock); }

// ---- zip ---------------------------------------------------------------------

// The DOS time and date words of zip for seconds since the Unix epoch, in
// UTC. Before 1980-01-01 both are 1980-01-01 00:00:00 (time 0, date
// 0x0021); past the last day the date word can count (2107-12-31) the last
// representable moment.
struct DosDateTime {
  uint16_t time = 0;
  uint16_t date = 0x0021;
  bool operator==(const DosDateTime&) const = default;
};
DosDateTime dosDateTime(uint64_t epoch_seconds);

// The external attributes of a zip member: the Unix file type and
// permission bits, shifted into the high half.
uint32_t zipExternalAttrs(artifact::FileMode mode);

// The general-purpose flag of a member name: 0x0800 (the name is UTF-8)
// when it is valid UTF-8, else 0 (an unpacker then takes it as bytes).
uint16_t zipNameFlags(std::string_view name);

// What the zip writer remembers of a written member for the central
// directory.
struct ZipMember {
  std::string path;  // the full member name
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_offset = 0;  // of its local header, from the file's start
  uint16_t method = 0;        // 0 stored, 8 deflated
  artifact::FileMode mode = artifact::FileMode::regular;
};

inline constexpr size_t kZipLocalSize = 30;    // before the name
inline constexpr size_t kZipCentralSize = 46;  // before the name
inline constexpr size_t kZipEndSize = 22;

// Appends the local file header of `m` (its name included) to `out`.
void writeZipLocal(std::string& out, const ZipMember& m, DosDateTime when);
// Appends the central directory entry of `m` (its name included).
void writeZipCentral(std::string& out, const ZipMember& m, DosDateTime when);
// Appends the end-of-central-directory record.
void writeZipEnd(std::string& out, uint16_t entries, uint32_t directory_size, uint32_t directory_offset);

// ---- gzip --------------------------------------------------------------------

// The member header: DEFLATE, no flags, modification time 0, no extra
// flags, operating system Unix.
inline constexpr std::string_view kGzipHeader{"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10};

}  // namespace yot::archive
