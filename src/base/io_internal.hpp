// What the parts of io share beyond its interface. Included only by them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <expected>
#include <sys/stat.h>

#include "base/io.hpp"

namespace yot::io {

// The failure that errno names now.
inline std::unexpected<Error> fail() { return std::unexpected(fromErrno(errno)); }

// Counts one call that changes the file system; true (with errno EIO) when
// the injected fault is due.
bool mutationFails();

// The open(2) flags of ours, close-on-exec always.
int posixOpenFlags(uint32_t flags);

Stat toStat(const struct stat& st);

}  // namespace yot::io
