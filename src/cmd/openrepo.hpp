// Opening the repository for a verb, and the failure reporters of the open.
#pragma once

#include <optional>
#include <string_view>

#include "cli/cli.hpp"
#include "model/repository.hpp"

namespace yot::cmd {

// Locates the root (the -R value, else the nearest checkout), opens its
// repository with the caller's choices and, without -R, takes the checkout
// record's current check-in as the repository's current hint. On `ok` the
// repository is open and `root` holds the located directory, which the
// caller closes after releasing the repository; on `failure` one diagnostic
// was printed and nothing is left open.
cli::Exit openRepo(cli::Streams& s, std::string_view verb, std::optional<std::string_view> repo_value,
                   bool bypass_cache, bool fast_read, repository::Repository& repo, cli::Root& root);

// "yot VERB: ..." for an error of `Repository::open` (the two-line
// no-checkout text for NotARepo); failure.
cli::Exit repoOpenFail(cli::Writer& err, std::string_view verb, repository::Error e);
// "yot VERB: cannot read repository: artifact NAME carries ..."; failure.
cli::Exit repoDeriveFault(cli::Writer& err, std::string_view verb, const repository::DeriveFault& fault);


// Records the checkout at `checkout_abs` in its store's worktree registry
// (the store named by the checkout's store location, else the root's own).
// Every failure is ignored.
void stampWorktreeRegistry(int root_dir, std::string_view checkout_abs);

}  // namespace yot::cmd
