// The owner and group of files, for the few writers that hand a file they
// made to the user who owns the one it replaces.
#pragma once

#include <cstdint>
#include <string>

#include "base/io.hpp"

namespace yot::io {

struct Owner {
  uint32_t uid = 0;
  uint32_t gid = 0;
  bool operator==(const Owner&) const = default;
};
Result<Owner> ownerOf(int fd);
// Of the file `name` in `dir` names, links followed.
Result<Owner> ownerAt(int dir, const std::string& name);
// Gives an open file this owner and group.
Result<void> chownFd(int fd, uint32_t uid, uint32_t gid);

}  // namespace yot::io
