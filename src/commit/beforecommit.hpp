// The before-commit check: the command the before-commit setting names runs
// once per commit, in the checkout root, and must succeed before the
// check-in is stored. A command from the versioned tier (a tracked
// declaration file) runs only while the repository records consent to its
// exact text; the recorded consent is read here too.
#pragma once

#include <cstdint>
#include <string>

#include "cli/vocab.hpp"
#include "store/logstore.hpp"

namespace yot::commit {

// The check's standard output is kept up to this many bytes; more refuses
// the commit.
inline constexpr uint64_t kCheckOutputLimit = 8388608;

// Runs the check of the checkout at `root_dir` with the repository tier
// taken from `cfg` (may be absent): `ok` when there is none, when it is
// skipped (`no_checks`, with a note) or when it succeeded; `failure` after
// printing why. Its standard output, then its standard error, are passed on
// once it has ended.
cli::Exit runBeforeCommit(int root_dir, cli::Writer& out, cli::Writer& err, const cli::Ambient& amb,
                          const logstore::Config* cfg, bool no_checks);

// The consent recorded in the store of the checkout at `root_dir` (64
// lower-case hexadecimal digits, or empty); empty when the store cannot be
// read or holds no configuration record.
std::string trustRecord(int root_dir);

}  // namespace yot::commit
