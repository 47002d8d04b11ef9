// The failure texts that the content verbs (cat, ls) share when a file list
// or a blob cannot be read.
#pragma once

#include <string_view>

#include "cli/cli.hpp"
#include "model/repository.hpp"

namespace yot::cmd::history {

// One line on `err` naming why the check-in's files or content could not be
// read ("yot VERB: cannot read repository: ...", "not a check-in", the
// baseline faults); NotARepo and anything else is the two-line no-checkout
// text. Returns failure.
cli::Exit contentReadFail(cli::Writer& err, std::string_view verb, repository::Error e);

// The check-in a version operand names, or the checkout's when none is
// given; nothing after one line on `err`: "check-in 'NAME' not found",
// "name 'NAME' is ambiguous", or `unborn` when there is no version and no
// current check-in.
std::optional<repository::Repository::Rid> chooseCheckin(const repository::Repository& repo,
                                                         cli::Writer& err, std::string_view verb,
                                                         std::optional<std::string_view> version,
                                                         std::string_view unborn);

}  // namespace yot::cmd::history
