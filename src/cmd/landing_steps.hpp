// What the actions of the landing verb share: its options, the fold and
// the pick of one landing, and the post writer. Only for the verb's files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "cmd/landing.hpp"
#include "model/repository.hpp"
#include "records/landing.hpp"

namespace yot::cmd::landing::detail {

inline constexpr std::string_view kVerb = "landing";
inline constexpr std::string_view kPre = "yot landing: ";

struct Options {
  std::optional<std::string_view> branch, to, message, user, expect_tip, mimetype, reply_to;
  bool all = false;
  bool help = false;
  std::vector<std::string_view> words;  // the action and the landing id
  std::optional<std::string_view> id() const {
    return words.size() >= 2 ? std::optional<std::string_view>(words[1]) : std::nullopt;
  }
};

// The author, the fold and the landing an id names, for the actions that
// add a reply.
struct Picked {
  std::string_view author;
  yot::landing::Folded folded;
  size_t at = 0;
  const yot::landing::Landing& landing() const { return folded.landings[at]; }
};
// None after the reason was printed. With `through` (an open history of
// the store) the fold reads the store through it.
std::optional<Picked> authorAndLanding(cli::Streams& s, const cli::Ambient& ambient, const Options& o,
                                       std::string_view id, repository::Repository* through = nullptr);

// Says "... is already STATE" and answers true for a settled landing.
bool settledSay(cli::Streams& s, const yot::landing::Landing& l);

// Writes one reply in a landing thread; its name, or none after the reason
// was printed.
std::optional<std::string> replyThread(cli::Streams& s, const cli::Ambient& ambient, std::string_view author,
                                       std::string_view root, std::string_view replied, std::string_view body,
                                       std::optional<std::string_view> mimetype);

// The actions that merge.
cli::Exit acceptLanding(cli::Streams& s, const cli::Ambient& ambient, const Options& o, Calls& calls);
cli::Exit updateLanding(cli::Streams& s, const cli::Ambient& ambient, const Options& o, Calls& calls);

}  // namespace yot::cmd::landing::detail
