// The landing verb.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "cmd/commit/verbs.hpp"

namespace yot::cmd::landing {

cli::Exit runLanding(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// What accept and update hand to other verbs and to the post writer, one
// call per step: the merge, the commit, a tag and a reply. The verb runs
// the real ones; a test replaces one to make its step fail or to change
// history in the middle of a run.
class Calls {
 public:
  virtual ~Calls() = default;
  virtual cli::Exit merge(cli::Args args, cli::Streams& s, const cli::Ambient& ambient,
                          const commit::NamedCheckout* named);
  virtual cli::Exit commit(cli::Args args, cli::Streams& s, const cli::Ambient& ambient,
                           const commit::NamedCheckout* named);
  virtual cli::Exit tag(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
  // Writes a reply in the thread `root` answering `replied`; its name, or
  // none after the reason was printed.
  virtual std::optional<std::string> reply(cli::Streams& s, const cli::Ambient& ambient, std::string_view author,
                                           std::string_view root, std::string_view replied, std::string_view body,
                                           std::optional<std::string_view> mimetype);
};

// The verb with its steps run through `calls`.
cli::Exit runLandingWith(cli::Args args, cli::Streams& s, const cli::Ambient& ambient, Calls& calls);

// The name of the temporary working area of a landing, beside its store.
inline constexpr std::string_view kWorkPrefix = ".yot-tmp-landing-";

// The verbs' help texts.
extern const std::string_view kLandingHelp;

}  // namespace yot::cmd::landing
