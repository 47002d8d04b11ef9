// The landing fold: posts read from the store, openers and their replies
// folded into landings, and the queries over them.
#include "records/landing.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/textutil.hpp"
#include "cli/timefmt.hpp"
#include "records/records.hpp"

namespace yot::landing {

namespace {

// Turns raw store entries into landings in two steps: `readPost` parses one entry into a post, and
// `foldPosts` makes a landing of each root-less post with a valid header, then applies the newest
// state and target replies to it. `foldStore` drives both over a log and drops early what cannot
// matter, while `wantedBy` expresses a matching selection for the forum index. The queries at the
// end return pointers into the span they are given, so the landings must outlive the results.
constexpr std::string_view kVersionLine = "yot-landing: 1";
constexpr std::string_view kStatePrefix = "yot-landing-state:";
constexpr std::string_view kTargetPrefix = "yot-landing-target:";
// Bounds the walks from a landing's target to the landing of that branch. Such links can form a
// ring, which would otherwise be followed forever.
constexpr unsigned kMaxHops = 32;
constexpr size_t kMaxStacked = 64;

std::string_view firstLine(std::string_view body) { return body.substr(0, body.find('\n')); }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `bytes` hold `needle` with ASCII letters of either case. A G card
// is a hash copied from the bytes, so a post whose root, lower-cased,
// begins with `needle` holds it.
bool holdsFolded(std::string_view bytes, std::string_view needle) {
  const auto hit = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end(),
                               [](char a, char b) { return asciiLower(a) == asciiLower(b); });
  // An empty needle is found at the start, which for empty bytes is also the end; the second test
  // keeps that case a match.
  return hit != bytes.end() || needle.empty();
}

// Stamp first, then hash: the reply that decides.
bool laterThan(const Post& a, const Post& b) {
  // Equal stamps are settled by hash, so the winner does not depend on the order in which the
  // store holds the replies.
  if (const auto c = artifact::compareBytes(a.stamp, b.stamp); c != 0) return c > 0;
  return artifact::compareBytes(a.hash, b.hash) > 0;
}

}  // namespace

std::string_view label(State s) {
  switch (s) {
    case State::open: return "open";
    case State::accepted: return "accepted";
    case State::rejected: return "rejected";
  }
  return "open";
}

std::string_view abbrev(std::string_view id) { return id.substr(0, 12); }

std::optional<Header> parseHeader(std::string_view body) {
  const size_t nl = body.find('\n');
  // The version line must be ended by a newline, so a body of that line alone is no opener.
  if (nl == std::string_view::npos || body.substr(0, nl) != kVersionLine) return std::nullopt;
  std::string_view rest = body.substr(nl + 1);
  std::optional<std::string_view> branch, target;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) break;
    // Both keys, "branch: " and "target: ", are eight characters, so one cut at 8 yields the value
    // for either. A shorter line has to be refused first, since `substr(8)` would throw on it. A
    // repeated key overwrites the earlier value, and an unknown one rejects the whole header.
    if (line.size() < 8) return std::nullopt;
    const std::string_view value = textutil::trimChars(line.substr(8), " \r");
    if (line.starts_with("branch: ")) branch = value;
    else if (line.starts_with("target: ")) target = value;
    else return std::nullopt;
  }
  if (!branch || !target || branch->empty() || target->empty()) return std::nullopt;
  return Header{std::string(*branch), std::string(*target)};
}

std::string prose(std::string_view body) {
  const size_t blank = body.find("\n\n");
  if (blank == std::string_view::npos) return {};
  return std::string(textutil::trimChars(body.substr(blank + 2), " \t\r\n"));
}

std::optional<State> parseTransition(std::string_view body) {
  if (!body.starts_with(kStatePrefix)) return std::nullopt;
  // Just the first line counts; later lines are free text. An unknown word gives none, so such a
  // reply leaves the state as it was.
  const std::string_view v = textutil::trimChars(firstLine(body).substr(kStatePrefix.size()), " \t\r\n");
  if (v == "open") return State::open;
  if (v == "accepted") return State::accepted;
  if (v == "rejected") return State::rejected;
  return std::nullopt;
}

std::optional<std::string> parseTarget(std::string_view body) {
  if (!body.starts_with(kTargetPrefix)) return std::nullopt;
  const std::string_view v = textutil::trimChars(firstLine(body).substr(kTargetPrefix.size()), " \t\r");
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::optional<Post> readPost(std::string_view bytes) {
  // A cheap look at the first bytes (a card letter and a space, or a signature's armor line)
  // spares most other content the full parse.
  const bool cards = bytes.size() >= 2 && bytes[0] >= 'A' && bytes[0] <= 'Z' && bytes[1] == ' ';
  if (!cards && !bytes.starts_with("-----BEGIN ")) return std::nullopt;
  auto m = artifact::parse(bytes);
  if (!m || m->kind != artifact::ArtifactType::forum) return std::nullopt;
  Post p;
  // Hashed over the bytes as stored, signature included, because this is the name that replies
  // give as their root.
  p.hash = digest::hex(digest::Algo::sha3_256, bytes);
  // Lower-cased to match the hex form of `hash`; the fold compares the two as plain text.
  if (m->g) p.root = records::lowered(m->g->hash);
  if (m->h) p.title = std::string(m->h->title);
  if (m->u) p.author = std::string(m->u->login);
  if (m->d) p.stamp = std::string(m->d->timestamp);
  if (m->w) p.body = std::string(*m->w);
  return p;
}

std::vector<Landing> foldPosts(std::span<const Post> posts, std::string_view latest) {
  std::vector<Landing> out;
  for (const Post& p : posts) {
    if (p.root) continue;
    auto h = parseHeader(p.body);
    if (!h) continue;
    Landing l;
    l.id = p.hash;
    l.branch = std::move(h->branch);
    l.target = std::move(h->target);
    l.title = p.title;
    l.prose = prose(p.body);
    l.author = p.author;
    l.opened = p.stamp;
    out.push_back(std::move(l));
  }
  // The replies are dealt to their landings in one pass, in store order:
  // each landing sees its own replies in the order a walk over every post
  // would give them.
  struct Deciding {
    const Post* state = nullptr;
    std::optional<State> state_value;
    const Post* target = nullptr;
    std::optional<std::string> target_value;
  };
  std::vector<Deciding> decided(out.size());
  // The keys are views into the ids held by `out`, so `out` must not grow or be reordered while
  // this map is in use. Each id maps to a list because the same opener may occur twice in `posts`.
  std::unordered_map<std::string_view, std::vector<size_t>> by_id;
  for (size_t i = 0; i < out.size(); ++i) by_id[out[i].id].push_back(i);
  for (const Post& p : posts) {
    if (!p.root) continue;
    const auto it = by_id.find(*p.root);
    if (it == by_id.end()) continue;
    // A reply stamped past the fold's clock and its day of grace waits.
    if (artifact::compareBytes(p.stamp, latest) > 0) continue;
    const auto s = parseTransition(p.body);
    const auto t = parseTarget(p.body);
    for (const size_t i : it->second) {
      Deciding& d = decided[i];
      // State and target are decided separately: a retarget stamped before an acceptance still
      // holds after it. A newer "open" reply likewise reopens a settled landing.
      if (s && (!d.state || laterThan(p, *d.state))) {
        d.state = &p;
        d.state_value = s;
      }
      if (t && (!d.target || laterThan(p, *d.target))) {
        d.target = &p;
        d.target_value = t;
      }
    }
  }
  for (size_t i = 0; i < out.size(); ++i) {
    Landing& l = out[i];
    Deciding& d = decided[i];
    if (d.state) {
      l.state = *d.state_value;
      l.settled_by = d.state->hash;
      l.settled_author = d.state->author;
      l.settled_stamp = d.state->stamp;
    }
    if (d.target) {
      l.target = std::move(*d.target_value);
      l.retarget_author = d.target->author;
      l.retarget_stamp = d.target->stamp;
    }
  }
  return out;
}

forumindex::Wanted wantedBy(bool keep_discussion, std::optional<std::string_view> discussion_of) {
  std::optional<std::string> prefix;
  // Copied into a string of its own, since the returned function may be called after the caller's
  // view has gone.
  if (discussion_of) prefix.emplace(*discussion_of);
  return [keep_discussion, prefix](const forumindex::Noted& n) {
    switch (n.kind) {
      case forumindex::PostKind::opener:
      case forumindex::PostKind::marked: return true;
      case forumindex::PostKind::reply: return keep_discussion && (!prefix || n.rootHex().starts_with(*prefix));
      case forumindex::PostKind::other: return false;
    }
    return true;
  };
}

Folded foldStore(logstore::LogStore& log, int64_t now_epoch, bool keep_discussion, const std::vector<bool>& skip,
                 PostNotes* notes, std::optional<std::string_view> discussion_of) {
  std::vector<Post> posts;
  std::unordered_set<std::string> openers;
  bool unread = false;
  records::scanContents(log, 0, [&](logstore::Rid rid, std::string_view bytes) {
    // Without the discussion only openers and state and target replies
    // matter, and each of them names the protocol: the rest is not parsed
    // (unless every post is noted). The discussion of some landings only
    // is in posts that hold the start of their id.
    const bool discussed = keep_discussion && (!discussion_of || holdsFolded(bytes, *discussion_of));
    if (!notes && !discussed && bytes.find("yot-landing") == std::string_view::npos) return true;
    auto p = readPost(bytes);
    if (!p) return true;
    // Noted before the filters below, so that the notes also cover posts this fold throws away.
    if (notes) notes->posts.push_back(forumindex::noteOf(log.offsetOf(rid), p->root, p->body));
    if (!p->root) {
      if (!parseHeader(p->body)) return true;
      // Collected during the scan but consulted after it, as a reply may stand before its opener
      // in the store.
      openers.insert(p->hash);
    } else if (!(discussed && (!discussion_of || p->root->starts_with(*discussion_of))) &&
               !p->body.starts_with(kStatePrefix) && !p->body.starts_with(kTargetPrefix)) {
      return true;
    }
    posts.push_back(std::move(*p));
    return true;
  }, skip, notes ? &unread : nullptr);
  if (notes && unread) notes->complete = false;
  // Replies whose G names no opener belong to other threads.
  std::erase_if(posts, [&](const Post& p) { return p.root && !openers.contains(*p.root); });
  // One day of 86400 seconds, plus 999 ms so that the whole last second counts: with a clock of
  // 1000 the limit is 87400.999.
  const std::string latest = cli::formatWriterTimestampMs(now_epoch + 86400, 999);
  Folded f;
  // The fold must run before `posts` is moved out; the landings hold copies, so the move does not
  // disturb them.
  f.landings = foldPosts(posts, latest);
  f.posts = std::move(posts);
  return f;
}

const Landing* pick(std::span<const Landing> landings, std::string_view prefix) {
  const Landing* found = nullptr;
  for (const Landing& l : landings) {
    if (!l.id.starts_with(prefix)) continue;
    // A second match makes the prefix ambiguous, which is answered like no match. With ids "ab12"
    // and "ab34", "ab" gives null and "ab1" the first.
    if (found) return nullptr;
    found = &l;
  }
  return found;
}

// The first open landing whose branch is the target of `l`, in span order. `l` itself may be in
// any state and is left out by id, so one that targets its own branch is not its own base.
const Landing* baseOf(std::span<const Landing> landings, const Landing& l) {
  for (const Landing& m : landings)
    if (m.state == State::open && m.id != l.id && m.branch == l.target) return &m;
  return nullptr;
}

// With open landings f1 into trunk and f2 into f1, the depth is 0 for the first and 1 for the
// second. A ring ends at `kMaxHops`.
unsigned stackDepth(std::span<const Landing> landings, const Landing& l) {
  unsigned depth = 0;
  for (const Landing* at = baseOf(landings, l); at && depth < kMaxHops; at = baseOf(landings, *at)) ++depth;
  return depth;
}

// Stops collecting at `kMaxStacked`, without telling the caller, so a result of 64 may be
// incomplete.
std::vector<const Landing*> stackedOn(std::span<const Landing> landings, std::string_view branch) {
  std::vector<const Landing*> out;
  for (const Landing& l : landings)
    if (l.state == State::open && l.target == branch && out.size() < kMaxStacked) out.push_back(&l);
  return out;
}

// Tells whether landing `branch` into `target` would close a ring of open landings. For a into b
// with b into a already open, the walk goes from b to a and meets `branch` on the second hop.
// Equal names match at once.
bool cycleThrough(std::span<const Landing> landings, std::string_view branch, std::string_view target) {
  std::string current(target);
  for (unsigned hop = 0; hop < kMaxHops; ++hop) {
    if (current == branch) return true;
    const Landing* next = nullptr;
    for (const Landing& l : landings)
      if (l.state == State::open && l.branch == current) {
        next = &l;
        break;
      }
    if (!next) return false;
    current = next->target;
  }
  // Out of hops counts as a cycle. This also catches a ring that never passes through `branch`,
  // such as b into c and c into b when asked about a into b.
  return true;
}

}  // namespace yot::landing
