// The check-ins working trees stand on, which no removal from the store
// may take away: the tree the verb runs in and every registered tree that
// still serves the same store file.
#pragma once

#include <expected>
#include <vector>

#include "cli/locate.hpp"
#include "maintenance/shun.hpp"
#include "workspace/checkout.hpp"

namespace yot::cmd::sync {

// `root` is the tree the verb runs in (its record is read from its own
// root), `store_dir` the directory of its store and `store_fd` the store
// file open. A registered tree that no longer serves this store, or whose
// record cannot be read, is passed over; the current tree's record that
// cannot be read is the error.
std::expected<std::vector<shun::ProtectedCheckin>, checkout::Error> guardedCheckins(const cli::Root& root,
                                                                                     int store_dir, int store_fd);

}  // namespace yot::cmd::sync
