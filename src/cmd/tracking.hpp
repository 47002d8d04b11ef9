// Tracking verbs: add, rm, mv, status, diff, extras, clean, addremove.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"

namespace yot::cmd::tracking {

cli::Exit runAdd(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runRm(cli::Args args, cli::Streams& s);
cli::Exit runMv(cli::Args args, cli::Streams& s);
cli::Exit runStatus(cli::Args args, cli::Streams& s, bool header, const cli::Ambient& ambient);
cli::Exit runDiff(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runExtras(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runClean(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runAddremove(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// Files above this size count as carrying no conflict marker.
inline constexpr uint64_t kConflictScanLimit = uint64_t(64) << 20;

// "yot VERB: cannot read checkout state: .yot-checkout is missing"; failure.
cli::Exit checkoutMissing(cli::Writer& err, std::string_view verb);
// The path of the store the checkout uses: the ".yot" of the store
// directory it names, else the one in the root.
std::string storePathOf(int root, std::string_view root_abs);
// Appends the checkout block of a checkout whose current check-in is
// `current`: repository, local-root, checkout, parent, tags, comment. A
// failure ends the block where it stands (the repository opener prints its
// own diagnostic on `err`).
void statusHeader(cli::Writer& err, int root, std::string_view root_abs, std::string_view current,
                  std::string& report);

}  // namespace yot::cmd::tracking
