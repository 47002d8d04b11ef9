// The stored form of one artifact read for a caller that may know a
// delta's target size already (from an earlier read of the same delta):
// then the start of the delta's container is not inflated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/logstore.hpp"

namespace yot::logstore {

// `LogStore::readWireInto` of `log` (the same reads, checks and answers),
// except that with `target_size` given a delta frame's container is not
// inflated and the answer carries `*target_size`.
Result<std::optional<LogStore::WireRead>> readWireSized(const LogStore& log, const LogStore::Entry& e,
                                                       LogStore::ReadMask mask, storage::StorageFile& via,
                                                       FrameView& frame, container::Decoder& decoder,
                                                       std::string& scratch, std::optional<uint64_t> target_size);

}  // namespace yot::logstore
