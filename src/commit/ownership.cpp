/*
 * Compares the owner of the opened store file with the effective uid, and words the refusal
 * printed when they differ.
 */
#include "model/storelog.hpp"
#include "commit/ownership.hpp"

#include "base/io.hpp"

namespace yot::commit {

std::optional<ForeignOwner> foreignStoreOwner(int root_dir) {
  auto file = storelog::openStoreRead(root_dir);
  if (!file) return ForeignOwner{};
  // Taken from the open descriptor, the uid is that of the file just opened, whatever its path
  // names by now.
  auto st = io::fstat(file->fd.get());
  if (!st) return ForeignOwner{};
  if (st->uid == io::effectiveUid()) return std::nullopt;
  return ForeignOwner{st->uid};
}

void reportForeignCommand(cli::Writer& err, std::string_view what, const ForeignOwner& owner) {
  err << "yot commit: not running the " << what
      << " configured in a repository owned by another user (";
  if (owner.uid)
    err << static_cast<uint64_t>(*owner.uid);
  else
    err << "unknown";
  err << "); set it in your global settings\n";
}

}  // namespace yot::commit
