#include "cmd/archive.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::archive {

cli::Exit run(Kind kind, cli::Args args, cli::Streams& s, std::optional<std::string_view>) {
  return cli::pendingVerb(s, kind == Kind::tarball ? cli::Verb::tarball : cli::Verb::zip, args);
}

}  // namespace yot::cmd::archive
