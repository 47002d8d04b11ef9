// Verb names, aliases, prefix resolution, lessons and spelling suggestions.
#include <algorithm>

#include "cli/cli.hpp"

namespace yot::cli {

// The index of a name is the numeric value of its Verb, and both verbName and verbOf cast on that
// basis, so the order must match the enum. The order also decides which candidates an ambiguity
// lists first and which name wins a tie in didYouMean.
const std::array<std::string_view, kVerbNameCount> kVerbNames = {
    "ui",        "init",      "add",         "rm",         "mv",         "status",
    "stat",      "diff",      "extras",      "clean",      "addremove",  "commit",
    "log",       "open",      "update",      "merge",      "revert",     "undo",
    "redo",      "leaves",    "timeline",    "branch",     "tag",        "amend",
    "info",      "ls",        "cat",         "artifact",   "annotate",   "grep",
    "frames",    "bisect",    "serve",       "clone",      "pull",       "push",
    "sync",      "remote",    "settings",    "pack",       "submanifest", "checkpoint",
    "cone",      "worktrees", "import-git",  "import-fossil", "export-git", "shun",
    "purge",     "stash",     "precedent",   "verify",     "crosslink",  "wiki",
    "ticket",    "forum",     "technote",    "attach",     "trust",      "config",
    "users",     "tarball",   "zip",         "landing",    "version",    "help",
};

// Aliases take part in exact and prefix matching but not in spelling suggestions.
const std::array<Alias, 13> kAliases = {{
    {"ci", Verb::commit},
    {"checkin", Verb::commit},
    {"co", Verb::update},
    {"checkout", Verb::update},
    {"changes", Verb::status},
    {"delete", Verb::rm},
    {"forget", Verb::rm},
    {"remove", Verb::rm},
    {"rename", Verb::mv},
    {"blame", Verb::annotate},
    {"praise", Verb::annotate},
    {"new", Verb::init},
    {"rerere", Verb::precedent},
}};

std::string_view verbName(Verb v) {
  auto i = static_cast<size_t>(v);
  // Verb::unknown equals the count, so the bound check turns it into an empty name.
  return i < kVerbNameCount ? kVerbNames[i] : std::string_view{};
}

// Matches whole words only, names before aliases.
Verb verbOf(std::string_view word) {
  for (size_t i = 0; i < kVerbNameCount; ++i)
    if (kVerbNames[i] == word) return static_cast<Verb>(i);
  for (const auto& a : kAliases)
    if (a.alias == word) return a.verb;
  if (word == "-h" || word == "--help") return Verb::help;
  return Verb::unknown;
}

static bool prefixShaped(std::string_view w) {
  // The longest verb name, "import-fossil", has 13 bytes, so a longer word cannot be a prefix of
  // one. A single letter is not tried as a prefix.
  if (w.size() < 2 || w.size() > 13) return false;
  return std::all_of(w.begin(), w.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// An exact match beats any prefix: "stat" is its own verb although "status" starts with it, and
// "co" is update although "commit" does too. Otherwise the word resolves only if all its matches
// lead to one verb.
VerbMatch resolveVerb(std::string_view word) {
  Verb exact = verbOf(word);
  if (exact != Verb::unknown) return exact;
  if (!prefixShaped(word)) return std::monostate{};

  Ambiguity amb;
  auto record = [&](std::string_view name) {
    // Candidates beyond the array's capacity are dropped and only flagged.
    if (amb.n < amb.names.size())
      amb.names[amb.n++] = name;
    else
      amb.more = true;
  };
  // Counts names and conflicting aliases, not all recorded words. "che" matches checkpoint, then
  // checkin and checkout, which lead to other verbs, so it ends at 3 and is ambiguous.
  unsigned count = 0;
  std::optional<Verb> reference;
  for (size_t i = 0; i < kVerbNameCount; ++i) {
    if (kVerbNames[i].starts_with(word)) {
      record(kVerbNames[i]);
      ++count;
      // With two or more names the count already means ambiguous, so which of them is kept cannot
      // change the outcome.
      reference = static_cast<Verb>(i);  // the last matching name
    }
  }
  bool names_matched = count > 0;
  for (const auto& a : kAliases) {
    if (!a.alias.starts_with(word)) continue;
    record(a.alias);
    if (!reference) {
      // The first matching alias serves as the reference when no name matched.
      reference = a.verb;
      // Sets the count to 1, so "ren", which matches only the alias rename, resolves to mv.
      ++count;
    } else if (a.verb != *reference) {
      // An alias of the reference verb adds nothing, since both words would run the same verb.
      ++count;
    }
  }
  (void)names_matched;
  if (count == 0) return std::monostate{};
  if (count == 1) return *reference;
  return amb;
}

std::optional<std::string_view> reflexLesson(std::string_view word) {
  if (word == "reset" || word == "rebase" || word == "filter-branch")
    return "yot history is immutable \u2014 check-ins are never rewritten. Record a new "
           "check-in that supersedes the old one, or merge instead.";
  if (word == "fetch")
    return "yot uses 'yot sync'; sync never discards artifacts and all history transfers "
           "both ways, so force-push does not exist.";
  return std::nullopt;
}

// Counts the insertions, deletions and substitutions of bytes that turn a into b, with two rows
// instead of a full table. Two swapped letters cost 2.
static size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  // Building the first j bytes of b from nothing takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // At this point prev is the row for one byte less of a, and cur is filled up to j - 1.
      size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    // The finished row becomes prev, which is why the result is read from prev after the loop.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::optional<std::string_view> didYouMean(std::string_view word) {
  // The length cap bounds the work, which grows with the word's length for each name.
  if (word.empty() || word.size() > 128) return std::nullopt;
  size_t best = SIZE_MAX;
  std::string_view best_name;
  for (auto name : kVerbNames) {
    size_t d = editDistance(word, name);
    // Strictly less keeps the earlier name on a tie: "stauts" is 2 away from both status and stat,
    // and status is suggested.
    if (d < best) {
      best = d;
      best_name = name;
    }
  }
  // Two edits could turn a word of two or three letters into something unrelated, so short words
  // get one.
  size_t limit = word.size() <= 3 ? 1 : 2;
  if (best >= 1 && best <= limit) return best_name;
  return std::nullopt;
}

// Takes the repository option out of the words before "--" and passes the others on in order. With
// "log -R x -- -R" the repository is x and the remaining words are "log", "--", "-R".
GlobalResult parseGlobalArgs(Args args) {
  GlobalResult res;
  bool any = false;
  for (auto w : args) {
    if (w == "--") break;
    if (w == "-R" || w == "--repo") {
      any = true;
      break;
    }
  }
  if (!any) {
    res.global.args.assign(args.begin(), args.end());
    return res;
  }
  auto& out = res.global.args;
  for (size_t i = 0; i < args.size(); ++i) {
    auto w = args[i];
    if (w == "--") {
      // The "--" itself is kept, since the verb's own scan still needs it.
      out.insert(out.end(), args.begin() + static_cast<ptrdiff_t>(i), args.end());
      break;
    }
    if (w == "-R" || w == "--repo") {
      // Tested before the value is looked at, so a second option counts as repeated even when no
      // word follows it.
      if (res.global.repo) return {GlobalResult::Kind::repeated_option, {}, w};
      if (i + 1 >= args.size()) return {GlobalResult::Kind::missing_value, {}, w};
      if (args[i + 1].empty()) return {GlobalResult::Kind::empty_value, {}, w};
      res.global.repo = args[i + 1];
      // Skips the value, which is taken whatever it looks like, even if it is "--".
      ++i;
      continue;
    }
    out.push_back(w);
  }
  return res;
}

}  // namespace yot::cli
