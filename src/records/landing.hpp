// Landings: reviewable proposals to merge a branch into a target, kept as
// ordinary forum threads. The opener's body carries a header naming the
// branch and the target; state and target replies change the landing;
// every other reply is discussion. Nothing is stored but the posts: the
// landings are folded afresh from the store by every reader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/forumindex.hpp"
#include "store/logstore.hpp"

namespace yot::landing {

// One forum post as the landings read it.
struct Post {
  std::string hash;                 // SHA3-256 of the stored bytes, lower-case hex
  std::optional<std::string> root;  // the G card
  std::string title;                // H
  std::string author;               // U
  std::string stamp;                // D, as written
  std::string body;                 // W
};

enum class State : uint8_t { open = 0, accepted = 1, rejected = 2 };
std::string_view label(State s);

struct Landing {
  std::string id;  // the opener's hash
  std::string branch;
  std::string target;  // the opener's, or the newest target reply's
  std::string title;
  std::string prose;
  std::string author;
  std::string opened;
  std::string settled_by;  // the newest state reply, empty without one
  State state = State::open;
  // Who decided: the newest state reply's author and stamp, and the
  // target reply's that replaced the opener's target (empty when none).
  std::string settled_author, settled_stamp;
  std::string retarget_author, retarget_stamp;
};

// The first 12 characters of an id.
std::string_view abbrev(std::string_view id);

struct Header {
  std::string branch, target;
};
// The header of an opener's body, or none when the body is no opener:
// the first line exactly "yot-landing: 1", then "branch: " and "target: "
// lines up to the first empty line, both non-empty.
std::optional<Header> parseHeader(std::string_view body);
// What follows the first blank line of an opener's body, trimmed.
std::string prose(std::string_view body);
// The state a reply's body announces, or none.
std::optional<State> parseTransition(std::string_view body);
// The target a reply's body names, or none (also for a blank one).
std::optional<std::string> parseTarget(std::string_view body);

// The post of stored bytes: clear-signed or not, a forum artifact the
// strict reader accepts; none for anything else.
std::optional<Post> readPost(std::string_view bytes);

// The landings of `posts` (in store order), in the order of their
// openers. A state or target reply stamped after `latest` (bytewise) does
// not count: no far-future stamp wins for good.
std::vector<Landing> foldPosts(std::span<const Post> posts, std::string_view latest);

struct Folded {
  std::vector<Landing> landings;
  // The openers and the replies to them, in store order; with
  // `keep_discussion` every reply to a landing, else only its state and
  // target replies.
  std::vector<Post> posts;
};
// What a fold saw of the entries it read: the notes of those that hold
// forum posts, complete when every entry it meant to read was read.
struct PostNotes {
  std::vector<forumindex::Noted> posts;
  bool complete = true;
};

// The posts of the forums member that a fold with these arguments (those
// of `foldStore`) reads: every opener and state or target reply, and with
// `keep_discussion` the replies (with `discussion_of`, those whose root
// begins with it). The others cannot change what the fold hands out.
forumindex::Wanted wantedBy(bool keep_discussion, std::optional<std::string_view> discussion_of);

// Folds the whole store; shunned artifacts do not count. `now_epoch` is
// the fold's clock (replies may be stamped up to one day after it). The
// entries `skip` marks (by rid) are known to be no forum posts and are not
// read. With `notes` every entry read is parsed, and the posts among them
// noted. With `discussion_of` (and `keep_discussion`) only the landings
// whose ids begin with it keep their whole discussion; the others keep
// their state and target replies, and the landings come out the same.
Folded foldStore(logstore::LogStore& log, int64_t now_epoch, bool keep_discussion,
                 const std::vector<bool>& skip = {}, PostNotes* notes = nullptr,
                 std::optional<std::string_view> discussion_of = std::nullopt);

// Queries over the fold.
const Landing* pick(std::span<const Landing> landings, std::string_view prefix);
const Landing* baseOf(std::span<const Landing> landings, const Landing& l);
unsigned stackDepth(std::span<const Landing> landings, const Landing& l);
std::vector<const Landing*> stackedOn(std::span<const Landing> landings, std::string_view branch);
bool cycleThrough(std::span<const Landing> landings, std::string_view branch, std::string_view target);

}  // namespace yot::landing
