// The undo journal: before an update, merge or revert changes working files,
// the state it is about to overwrite (each touched path's content and mode,
// the checkout record, the raw tracked set and the pending merge's overlay)
// is kept as an image in section 3 of `.yot-checkout`. The journal has two
// slots: undo puts the undo image back and keeps what it overwrote in the
// redo slot; redo does the reverse.
//
// Payload (little-endian): "YOTUNDO\0", u8 version 5, undo slot, redo slot,
// u32 CRC-32 of all before it. A slot is u8 0 (empty) or u8 1 followed by
//   u8 record flag [+ six strings {u16 length < 256, bytes}],
//   u8 tracked-set flag [+ u32 length, section 2 payload],
//   u8 overlay flag [+ u32 length, section 7 payload],
//   u32 file count, files {u16 path length 1..4096, path, u8 present,
//                          u8 mode (0 regular, 1 executable, 2 link),
//                          [present: u64 length <= 1 GiB, content]}.
// A symbolic link is kept as present with mode 2 and its target as content,
// so that undoing an update that replaced a tracked link puts the link back.
// The overlay travels with the record whose pending merge it belongs to:
// restoring a record that names a merge without the overlay of that merge
// would let the next commit drop the merge's out-of-cone changes. Version 4
// journals (no overlay flag) are still read; restoring one of their images
// leaves the overlay section as it is.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"

#include "artifact/artifact.hpp"
#include "workspace/checkout.hpp"

namespace yot::undo {

enum class Error : uint8_t {
  Empty,        // no journal, or the slot to consume is empty
  Storage,      // a file cannot be read or written, or restoring failed
  Corrupt,      // a malformed journal or a damaged control file
  InvalidPath,  // a path to capture that no working file may have
};

template <typename T>
using Result = std::expected<T, Error>;

inline constexpr std::string_view kMagic{"YOTUNDO\0", 8};
inline constexpr uint8_t kVersion = 5;
inline constexpr uint8_t kVersionWithoutOverlay = 4;
inline constexpr uint64_t kMaxContent = 1ull << 30;
inline constexpr size_t kMaxPath = 4096;

struct FileEntry {
  std::string path;  // repository-relative
  std::string blob;  // the content, or a link's target; empty when absent
  bool present = false;
  artifact::FileMode mode = artifact::FileMode::regular;
  bool operator==(const FileEntry&) const = default;
};

struct Image {
  std::optional<checkout::CheckoutState> checkout;  // absent: there was no record
  std::optional<std::string> managed;               // section 2 as stored; absent: none
  std::optional<std::string> overlay;               // section 7 as stored; absent: none
  bool keeps_overlay = true;                        // false: read from a version 4 journal
  std::vector<FileEntry> files;
  bool operator==(const Image&) const = default;
};

struct Slots {
  std::optional<Image> undo;
  std::optional<Image> redo;
};

enum class Direction : uint8_t { undo_dir = 0, redo_dir = 1 };

struct Peek {
  std::vector<std::string> paths;  // in stored order
  bool restores_checkout = false;
};

// The reading position of a parse.
using Cursor = bytes::Cursor;

// Captures the paths as they are now, with the checkout record and tracked
// set, as the undo slot; the redo slot is cleared.
// `with` are further changes of the control file made in the same rewrite.
Result<void> record(int root, std::span<const std::string> paths);
Result<void> record(int root, std::span<const std::string_view> paths,
                    std::span<const checkout::SectionUpdate> with = {});

// Undo or redo: pictures the source slot's paths as they are now into the
// opposite slot (written first), then restores the source's files, tracked
// set and checkout record. A failure while restoring is `Storage`, and the
// opposite verb then puts back the state from just before the attempt.
Result<void> swap(int root, Direction d);
inline Result<void> undo(int root) { return swap(root, Direction::undo_dir); }
inline Result<void> redo(int root) { return swap(root, Direction::redo_dir); }

// What an undo or redo would restore; nothing when there is no journal or
// the slot is empty. Changes nothing.
Result<std::optional<Peek>> peek(int root, Direction d);

// Deletes the journal.
Result<void> clear(int root);

Result<Image> captureImage(int root, std::span<const std::string_view> paths);
Result<void> writeJournal(int root, const Slots& slots, std::span<const checkout::SectionUpdate> with = {});
std::string encodeJournal(const Slots& slots);
void encodeSlot(std::string& buf, const std::optional<Image>& image);
Result<Slots> parseJournal(std::string_view bytes);
Result<std::optional<Image>> parseSlot(Cursor& c, uint8_t version = kVersion);

// The order files are restored in: absent entries first, longer paths first
// among them (so files go before the directories holding them), then
// present entries in ascending byte order.
bool restoreOrderLess(const FileEntry& a, const FileEntry& b);

}  // namespace yot::undo
