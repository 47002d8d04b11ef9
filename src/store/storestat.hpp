// Store statistics: how many frames of each kind a store file holds and how
// many bytes they take, from a walk over the frames' first bytes only (no
// CRC is checked). The stat verb reports from it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "store/storage.hpp"

namespace yot::storestat {

enum class Error : uint8_t {
  Storage,  // a read failed
  Corrupt,  // a frame start that cannot be a frame, or frames that miss the end
};

template <typename T>
using Result = std::expected<T, Error>;

// Counters indexed by frame kind (raw, zlib, delta, config, shun, user).
struct Breakdown {
  std::array<uint64_t, 6> count{};
  std::array<uint64_t, 6> on_disk{};   // frame spans
  std::array<uint64_t, 6> payload{};   // payload lengths
  std::array<uint64_t, 6> overhead{};  // span minus payload
};

// Walks the frames of a store file `file_size` bytes long from offset 64,
// reading each frame's first 10 bytes through a 64 KiB window. A file of
// exactly 64 bytes gives all zeros. Zeros from a frame's start to the end of
// the file end the walk there (a torn tail, as the store's open sees it).
Result<Breakdown> walk(storage::StorageFile& file, uint64_t file_size);

}  // namespace yot::storestat
