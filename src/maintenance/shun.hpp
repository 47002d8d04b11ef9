// The shun verb's work below the verb: what each named hash means for the
// store (its disposition), how many earlier shuns still hold bytes, and the
// append of new shun rows without a rewrite. Nothing here prints.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/artifact.hpp"
#include "store/logstore.hpp"

namespace yot::shun {

enum class ShunDisposition : uint8_t {
  remove = 0,            // held here, not shunned yet: a new row, the bytes go
  reclaim = 1,           // held here and shunned already (a deferred shun): the bytes go
  absent = 2,            // not held here, not shunned: a new row only
  already = 3,           // not held here and shunned: nothing
  current_checkout = 4,  // the check-in a working tree is on
  not_a_name = 5,        // not 4 to 64 hexadecimal digits
  unresolved = 6,        // an abbreviation that matches no held artifact
  ambiguous = 7,         // an abbreviation that matches several
};
constexpr bool records(ShunDisposition d) { return d == ShunDisposition::remove || d == ShunDisposition::absent; }
constexpr bool reclaims(ShunDisposition d) { return d == ShunDisposition::remove || d == ShunDisposition::reclaim; }
constexpr bool blocks(ShunDisposition d) { return static_cast<uint8_t>(d) >= 4; }

// A check-in a working tree stands on, which no shun may take away.
struct ProtectedCheckin {
  std::string digest;  // raw
  std::string path;    // the tree's root; empty for the tree the verb runs in
};

// One classified operand.
struct ShunTarget {
  // The full lower-case hexadecimal name once resolved, else the operand.
  std::string name;
  std::string digest;  // raw, 20 or 32 bytes; empty when unresolved
  // The kind of a held artifact that parses as a card artifact.
  std::optional<artifact::ArtifactType> kind;
  ShunDisposition disposition = ShunDisposition::not_a_name;
  // For `current_checkout`: the tree whose check-in it is.
  const ProtectedCheckin* protector = nullptr;
};

enum class Error : uint8_t {
  Storage,
  Corrupt,
  OutOfMemory,
  RewriteBusy,  // another rewrite holds the rewrite lock
  TailChanged,  // the store was appended to since it was examined
  BadKey,       // a row whose digest is not 20 or 32 bytes
  ReasonTooLong,
};

template <typename T>
using Result = std::expected<T, Error>;

// Classifies one operand against the open store. Errors: a held
// artifact's frame that cannot be read (Storage, Corrupt).
Result<ShunTarget> classifyShunTarget(const logstore::LogStore& store, std::span<const ProtectedCheckin> guarded,
                                      std::string_view operand);

// The rows of the store's shun table whose digest is still held (a
// non-phantom entry) and is none of the targets' digests: earlier shuns
// whose bytes a rewrite would reclaim too.
uint64_t deferredStillHeld(const logstore::LogStore& store, std::span<const ShunTarget> targets);

// Appends `rows` to the store `name` in `dir` without a rewrite, only when
// the store still ends where `key` says. Takes the rewrite lock first
// (never waiting: a row appended while another process swaps a new
// generation in would be lost with the old one), then the appenders' lock
// (waiting, the path re-checked to name the file locked), checks the tail
// on that locked file, appends and syncs; ".yot-tmp-pack" is deleted while
// the rewrite lock is still held.
Result<void> shunAppendRows(int dir, const std::string& name, const logstore::LogStore::LogKey& key,
                            std::span<const logstore::ShunRecord> rows);

}  // namespace yot::shun
