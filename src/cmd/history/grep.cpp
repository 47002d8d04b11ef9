// The grep verb: the stored versions of files searched for a literal
// string, and the -S and -G pickaxes, which find the check-ins that changed
// how often a string occurs or a changed line that mentions it.
#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/diagcounters.hpp"
#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/history/args.hpp"
#include "cmd/history/grep.hpp"
#include "cmd/history/touched.hpp"
#include "cmd/history/verbs.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/report.hpp"
#include "history/logwalk.hpp"
#include "history/pathfilter.hpp"
#include "model/repocache.hpp"
#include "model/repository.hpp"
#include "text/textdiff.hpp"

namespace yot::cmd::history {

// What "yot grep --help" and "yot help grep" print.
extern const std::string_view kGrepHelp = R"yot(usage: yot grep [-n N] [-i] [-c|-l] [-v] [--once] [--no-cache] PATTERN PATH...
       yot grep -S|-G [-n N] [--no-cache] PATTERN [PATH...]

Search the stored history of files, not the working tree. PATTERN is a
literal byte string. Plain grep searches every distinct stored version
of each PATH, newest first, and prints each selected line as

  <checkin12> <path>:<lineno>: <line>

-S reports the check-ins where the number of occurrences of PATTERN
changed; -G those where a changed line mentions it. Each prints

  <checkin12> <+N|-N> <path>

Versions the store cannot produce are counted on stderr, not skipped
silently; content holding a NUL byte is not searched.

options:
  -n, --limit N        stop after N matching versions or check-ins (0: all)
  -S, --pickaxe        count pickaxe
  -G, --diff-match     diff pickaxe
  -i, --ignore-case    ASCII letters match regardless of case
  -c, --count          one line "CHECKIN PATH:COUNT" per version
  -l, --files-with-matches
                       one line "CHECKIN PATH" per matching version
  -v, --invert-match   select the lines that do not contain PATTERN
      --once           stop at the first selected line of each version
      --no-cache       bypass every derived sidecar and re-derive history
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  at least one version matched
  1  nothing matched, or the repository could not be read
  2  usage error
)yot";

GrepResult parseGrepArgs(cli::Args args) {
  GrepResult res;
  GrepArgs& a = res.args;
  auto fault = [&](cli::UsageKind k, std::string_view w) { offend(res.fault, k, w); };
  auto operand = [&](std::string_view w) {
    if (!a.pattern) a.pattern = w;
    else if (a.path_count < kGrepMaxPaths) a.paths[a.path_count++] = w;
    else fault(cli::UsageKind::extra_argument, w);
  };
  struct Flag {
    std::string_view long_, short_;
    bool GrepArgs::*field;
  };
  static constexpr Flag kFlags[] = {
      {"--help", "-h", &GrepArgs::help},
      {"--no-cache", "", &GrepArgs::no_cache},
      {"--pickaxe", "-S", &GrepArgs::pickaxe},
      {"--diff-match", "-G", &GrepArgs::diff_match},
      {"--ignore-case", "-i", &GrepArgs::ignore_case},
      {"--count", "-c", &GrepArgs::count_only},
      {"--files-with-matches", "-l", &GrepArgs::files_only},
      {"--invert-match", "-v", &GrepArgs::invert},
      {"--once", "", &GrepArgs::once},
  };
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (!options) {
      operand(w);
      continue;
    }
    if (w == "--") {
      options = false;
      continue;
    }
    const Flag* flag = nullptr;
    for (const Flag& f : kFlags)
      if (w == f.long_ || (!f.short_.empty() && w == f.short_)) flag = &f;
    if (flag) {
      a.*(flag->field) = true;
    } else if (isLimitFlag(w)) {
      if (i + 1 == args.size()) {
        fault(cli::UsageKind::bad_limit, w);
        continue;
      }
      const std::string_view v = args[++i];
      if (auto n = parseLimitValue(v)) a.limit = *n;
      else fault(cli::UsageKind::bad_limit, v);
    } else if (w.size() >= 2 && w[0] == '-') {
      fault(cli::UsageKind::unknown_option, w);
    } else {
      operand(w);
    }
  }
  return res;
}

bool grepLineMatches(std::string_view line, std::string_view pattern, bool ignore_case) {
  if (!ignore_case) return line.find(pattern) != std::string_view::npos;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (pattern.size() > line.size()) return false;
  for (size_t i = 0; i + pattern.size() <= line.size(); ++i) {
    size_t k = 0;
    while (k < pattern.size() && fold(line[i + k]) == fold(pattern[k])) ++k;
    if (k == pattern.size()) return true;
  }
  return false;
}

bool grepReport(cli::Writer& out, std::string_view checkin, std::string_view path, std::string_view content,
                std::string_view pattern, const GrepMode& mode) {
  const std::string_view name = checkin.substr(0, 12);
  uint64_t selected = 0;
  uint64_t number = 0;
  textutil::Lines lines(content);
  while (auto line = lines.next()) {
    ++number;
    if (grepLineMatches(*line, pattern, mode.ignore_case) == mode.invert) continue;
    ++selected;
    if (!mode.count_only && !mode.files_only)
      out << name << ' ' << path << ':' << number << ": " << *line << '\n';
    if (mode.files_only || mode.once) break;
  }
  if (mode.files_only) {
    if (selected > 0) out << name << ' ' << path << '\n';
  } else if (mode.count_only) {
    out << name << ' ' << path << ':' << selected << '\n';
  }
  return selected > 0;
}

std::optional<std::string> grepBlobBytes(repository::Repository& repo, logstore::PlaintextCache& cache,
                                         std::string_view hash) {
  auto b = repo.blobCached(hash, cache);
  if (!b || !*b) return std::nullopt;
  return std::move(**b);
}

bool pathWanted(const GrepArgs& a, std::string_view path) {
  if (a.path_count == 0) return true;
  for (size_t i = 0; i < a.path_count; ++i) {
    const std::string_view p = a.paths[i];
    if (path == p) return true;
    if (path.size() > p.size() && path.starts_with(p) && path[p.size()] == '/') return true;
  }
  return false;
}

std::optional<uint64_t> pickaxeCount(PickaxeReader& r, std::string_view hash, std::string_view pattern) {
  auto it = r.counts.find(std::string(hash));
  if (it != r.counts.end()) return it->second;
  std::optional<uint64_t> n;
  if (auto bytes = grepBlobBytes(r.repo, r.cache, hash)) {
    n = 0;
    if (!textdiff::isBinary(*bytes)) {
      for (size_t at = bytes->find(pattern); at != std::string::npos; at = bytes->find(pattern, at + pattern.size()))
        ++*n;
    }
  }
  r.counts.emplace(std::string(hash), n);
  return n;
}

std::optional<uint64_t> diffMentions(PickaxeReader& r, std::optional<std::string_view> old_hash,
                                     std::optional<std::string_view> new_hash, std::string_view pattern) {
  std::string old_text, new_text;
  if (old_hash) {
    auto b = grepBlobBytes(r.repo, r.cache, *old_hash);
    if (!b) return std::nullopt;
    old_text = std::move(*b);
  }
  if (new_hash) {
    auto b = grepBlobBytes(r.repo, r.cache, *new_hash);
    if (!b) return std::nullopt;
    new_text = std::move(*b);
  }
  if (textdiff::isBinary(old_text) || textdiff::isBinary(new_text)) return 0;
  std::string diff;
  textdiff::unified(old_text, new_text, textdiff::Options{.context = 0, .ignore_whitespace = false}, diff);
  // Every removed and added line counts, whatever it begins with: the diff
  // carries no file header lines that could be mistaken for them.
  uint64_t n = 0;
  textutil::Lines lines(diff);
  while (auto line = lines.next()) {
    if (line->empty() || ((*line)[0] != '-' && (*line)[0] != '+')) continue;
    if (line->substr(1).find(pattern) != std::string_view::npos) ++n;
  }
  return n;
}

bool listHolds(const std::unordered_set<std::string_view>& own, std::string_view path) {
  return own.contains(path);
}

std::optional<std::string> GrepProofKind::loadBytes(int dir, uint64_t limit) {
  return repocache::tryLoadMember(dir, kFile, limit);
}

void GrepProofKind::storeBytes(int dir, std::string_view bytes) { repocache::storeMember(dir, kFile, bytes); }

namespace {

constexpr std::string_view kVerb = "grep";

using Rid = repository::Repository::Rid;

void reportUnreadable(cli::Writer& err, uint64_t n) {
  if (n > 0)
    err << "yot grep: " << n
        << " version(s) could not be read (sparse, shunned, or phantom) and were not searched\n";
}

// A content name as compared and read here: the F cards may spell the
// digits in either case, the index spells them in lower case.
std::string foldName(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// The check-ins this run may take from the index: those a checked read of
// grep once found to agree with it. Loaded on first use; what the run
// proves is written back when it ends.
class Proven {
 public:
  explicit Proven(repository::Repository& repo) : repo_(repo) {}
  Proven(const Proven&) = delete;
  Proven& operator=(const Proven&) = delete;
  ~Proven() {
    if (added_) proofs_.store(repo_.rootDir());
  }

  bool holds(Rid rid) {
    load();
    auto digest = repository::decodeName(repo_.hashOf(rid));
    return digest && proofs_.holds(*digest);
  }
  // The checked read of `rid` agreed with the index: proven, when the store
  // holds the check-in's own bytes.
  void add(Rid rid) {
    load();
    const std::string_view name = repo_.hashOf(rid);
    auto digest = repository::decodeName(name);
    auto present = repo_.blobPresent(name);
    if (!digest || !present || !*present) return;
    proofs_.add(*digest);
    added_ = true;
  }

 private:
  void load() {
    if (loaded_) return;
    proofs_ = GrepProofs::load(repo_.rootDir());
    loaded_ = true;
  }
  repository::Repository& repo_;
  GrepProofs proofs_;
  bool loaded_ = false;
  bool added_ = false;
};

// What a checked read found of a changed path agrees with the record.
bool agrees(const yot::history::ChangedPath& c, const std::optional<std::string>& read) {
  return c.recorded && c.hash == read;
}

// The record of `path` in a check-in's change set; none when the set does
// not hold it.
const yot::history::ChangedPath* recordOf(const std::vector<yot::history::ChangedPath>& set,
                                          std::string_view path) {
  auto at = std::lower_bound(set.begin(), set.end(), path,
                             [](const yot::history::ChangedPath& c, std::string_view p) { return c.path < p; });
  return at != set.end() && at->path == path ? &*at : nullptr;
}

std::optional<yot::history::ChangeSets> changeSetsOf(repository::Repository& repo,
                                                     const std::function<bool(std::string_view)>& wanted) {
  std::optional<yot::history::ChangeSets> sets;
  const bool ran = cmd::ranWithinMemory([&] {
    auto log = repo.logStore();
    if (!log) return;
    sets = yot::history::loadChangeSets(repo.rootDir(), **log, repo, yot::history::no_file_index, wanted);
  });
  if (!ran) sets.reset();
  return sets;
}

// ---- plain grep ------------------------------------------------------------------

struct Version {
  Rid rid;
  std::string hash;
};

cli::Exit plainGrep(repository::Repository& repo, cli::Streams& s, const GrepArgs& a) {
  const std::vector<Rid> order = repo.state().checkinsByMtime();
  const GrepMode mode{a.ignore_case, a.count_only, a.files_only, a.invert, a.once};
  logstore::PlaintextCache cache(yot::history::kWalkCacheBytes, yot::history::kWalkCacheEntries);
  repository::Repository::BaselineMemo memo;
  // The change sets of the PATHs themselves (a directory PATH names no
  // file here).
  const std::optional<yot::history::ChangeSets> sets = changeSetsOf(repo, [&](std::string_view path) {
    for (size_t p = 0; p < a.path_count; ++p)
      if (a.paths[p] == path) return true;
    return false;
  });
  Proven proven(repo);
  uint64_t matched = 0, unreadable = 0;
  for (size_t p = 0; p < a.path_count; ++p) {
    const std::string_view path = a.paths[p];
    const std::string shown = textutil::escapeControls(path);
    std::vector<Version> versions;
    std::unordered_set<std::string> seen;
    // The content name of PATH at a check-in that may have changed it: the
    // index's record when the check-in is proven, else its file list.
    auto contentAt = [&](Rid rid, const yot::history::ChangedPath* record) -> std::optional<std::string> {
      if (record && record->recorded && proven.holds(rid)) return record->hash;
      auto card = repo.fileAtMemo(rid, path, &memo, cache);
      if (!card) return std::nullopt;
      std::optional<std::string> hash;
      if (*card && (*card)->hash) hash = foldName(std::move(*(*card)->hash));
      if (record && agrees(*record, hash)) proven.add(rid);
      return hash;
    };
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const yot::history::ChangedPath* record = nullptr;
      if (sets && !sets->unknown.contains(*it)) {
        // Known not to have changed PATH: the primary parent's content.
        auto c = sets->changed.find(*it);
        if (c == sets->changed.end()) continue;
        record = recordOf(c->second, path);
        if (!record) continue;
      }
      std::optional<std::string> hash = contentAt(*it, record);
      if (!hash) continue;
      if (seen.insert(*hash).second) versions.push_back({*it, std::move(*hash)});
    }
    for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
      if (a.limit && matched >= *a.limit) break;
      auto bytes = grepBlobBytes(repo, cache, v->hash);
      if (!bytes) {
        ++unreadable;
        continue;
      }
      if (textdiff::isBinary(*bytes)) continue;
      if (grepReport(s.out, repo.hashOf(v->rid), shown, *bytes, *a.pattern, mode)) ++matched;
    }
  }
  reportUnreadable(s.err, unreadable);
  return matched > 0 ? cli::Exit::ok : cli::Exit::failure;
}

// ---- the pickaxes ----------------------------------------------------------------

// One changed path of a check-in: its content there and in the primary
// parent (none: absent).
struct Change {
  std::string path;
  std::optional<std::string> now;
  std::optional<std::string> before;
};

// Where the content of each changed wanted path of a check-in stood in its
// primary parent: the nearest check-in up the primary-parent chain that
// changed the path, or whose change set is not known (whose own file list
// then says), or none when no such check-in lies above (the path was
// absent). Computed from the change sets alone, by one walk down the tree of
// primary-parent edges that keeps, per path, the stack of check-ins above
// the current one that changed it.
using Sources = std::unordered_map<Rid, std::vector<std::optional<Rid>>>;

Sources primarySources(const repository::Repository& repo, std::span<const Rid> order,
                       const yot::history::ChangeSets& sets) {
  const auto& state = repo.state();
  std::unordered_set<Rid> checkins(order.begin(), order.end());
  std::unordered_map<Rid, std::vector<Rid>> children;
  std::vector<Rid> roots;
  // Children in the order the timeline lists them, oldest first: the walk's
  // order does not change its answers, only the stacks' shapes.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const auto parent = state.primaryParentOf(*it);
    if (parent && checkins.contains(*parent)) children[*parent].push_back(*it);
    else roots.push_back(*it);
  }
  struct Mark {
    Rid rid;
    uint64_t depth;
  };
  std::unordered_map<std::string_view, std::vector<Mark>> above;
  std::vector<Mark> unknown_above;
  Sources out;
  auto nearest = [&](std::string_view path) -> std::optional<Rid> {
    const Mark* best = nullptr;
    if (auto it = above.find(path); it != above.end() && !it->second.empty()) best = &it->second.back();
    if (!unknown_above.empty() && (!best || unknown_above.back().depth > best->depth)) best = &unknown_above.back();
    return best ? std::optional<Rid>(best->rid) : std::nullopt;
  };
  auto enter = [&](Rid rid, uint64_t depth) {
    if (sets.unknown.contains(rid)) {
      unknown_above.push_back({rid, depth});
      return;
    }
    auto c = sets.changed.find(rid);
    if (c == sets.changed.end()) return;
    auto& src = out[rid];
    for (const auto& ch : c->second) src.push_back(nearest(ch.path));
    for (const auto& ch : c->second) above[ch.path].push_back({rid, depth});
  };
  auto leave = [&](Rid rid) {
    if (sets.unknown.contains(rid)) {
      unknown_above.pop_back();
      return;
    }
    auto c = sets.changed.find(rid);
    if (c == sets.changed.end()) return;
    for (const auto& ch : c->second) above[ch.path].pop_back();
  };
  struct Frame {
    Rid rid;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  for (Rid root : roots) {
    stack.push_back({root});
    enter(root, 0);
    while (!stack.empty()) {
      Frame& f = stack.back();
      auto kids = children.find(f.rid);
      if (kids != children.end() && f.next < kids->second.size()) {
        const Rid child = kids->second[f.next++];
        enter(child, stack.size());
        stack.push_back({child});
        continue;
      }
      leave(f.rid);
      stack.pop_back();
    }
  }
  return out;
}

// The contents of the changed wanted paths of change-set check-ins. A
// proven check-in's come from the index; any other's file list is read
// once (and proves it when it agrees): a check-in is met first as the
// parent side of a newer one's change or as itself, whichever comes first,
// and what its list gave is kept until the check-in itself is reported.
class ChangedContents {
 public:
  ChangedContents(PickaxeReader& r, const yot::history::ChangeSets& sets, Proven& proven)
      : r_(r), sets_(sets), proven_(proven) {}

  // The content of each of the check-in's changed paths (in the order of
  // its change set; none: absent); nothing when its file list cannot be
  // read, or when it has no changed wanted path.
  const std::vector<std::optional<std::string>>* of(Rid rid) {
    if (auto it = kept_.find(rid); it != kept_.end()) return it->second ? &*it->second : nullptr;
    auto c = sets_.changed.find(rid);
    std::optional<std::vector<std::optional<std::string>>> got;
    if (c != sets_.changed.end()) {
      const std::vector<yot::history::ChangedPath>& paths = c->second;
      const bool recorded = std::all_of(paths.begin(), paths.end(), [](const auto& p) { return p.recorded; });
      if (recorded && proven_.holds(rid)) {
        got.emplace();
        got->reserve(paths.size());
        for (const auto& p : paths) got->push_back(p.hash);
      } else if (auto list = r_.repo.filesImpl(rid, &r_.memo, &r_.cache); list && *list) {
        got.emplace(paths.size());
        auto it = (*list)->iterator();
        while (auto card = it.next()) {
          if (!card->hash) continue;
          if (const auto* record = recordOf(paths, card->filename))
            (*got)[static_cast<size_t>(record - paths.data())] = foldName(std::string(*card->hash));
        }
        bool all = true;
        for (size_t i = 0; i < paths.size() && all; ++i) all = agrees(paths[i], (*got)[i]);
        if (all) proven_.add(rid);
      }
    }
    auto& slot = kept_[rid];
    slot = std::move(got);
    return slot ? &*slot : nullptr;
  }
  // The content of `path` in the check-in, which changed it (or whose change
  // set is unknown); none when absent or unreadable.
  std::optional<std::string> at(Rid rid, std::string_view path) {
    if (sets_.unknown.contains(rid)) {
      auto card = r_.repo.fileAtImpl(rid, path, &r_.memo, &r_.cache);
      if (!card || !*card || !(*card)->hash) return std::nullopt;
      return foldName(std::move(*(*card)->hash));
    }
    const std::vector<yot::history::ChangedPath>& paths = sets_.changed.at(rid);
    const auto* record = recordOf(paths, path);
    if (!record) return std::nullopt;
    if (record->recorded && proven_.holds(rid)) return record->hash;
    const auto* contents = of(rid);
    if (!contents) return std::nullopt;
    return (*contents)[static_cast<size_t>(record - paths.data())];
  }
  void forget(Rid rid) { kept_.erase(rid); }

 private:
  PickaxeReader& r_;
  const yot::history::ChangeSets& sets_;
  Proven& proven_;
  std::unordered_map<Rid, std::optional<std::vector<std::optional<std::string>>>> kept_;
};

// The changes of a check-in taken from the change sets: false when its own
// file list cannot be read (the check-in is passed over).
bool changesFromSets(ChangedContents& contents, Rid rid, const yot::history::ChangeSets& sets,
                     const Sources& sources, std::vector<Change>& out) {
  auto c = sets.changed.find(rid);
  if (c == sets.changed.end()) return true;
  auto found = sources.find(rid);
  if (found == sources.end()) return true;
  const std::vector<std::optional<Rid>>& src = found->second;
  const std::vector<std::optional<std::string>>* now = contents.of(rid);
  if (!now) return false;
  std::vector<Change> gone;
  for (size_t i = 0; i < c->second.size(); ++i) {
    const std::string_view path = c->second[i].path;
    // A parent side whose list cannot be read counts as lacking the path.
    Change ch{std::string(path), (*now)[i], src[i] ? contents.at(*src[i], path) : std::nullopt};
    if (ch.now == ch.before) continue;
    (ch.now ? out : gone).push_back(std::move(ch));
  }
  for (Change& ch : gone) out.push_back(std::move(ch));
  contents.forget(rid);
  return true;
}

// The changes of a check-in from its own and its primary parent's whole
// file lists: false when its own list cannot be read.
bool changesFromLists(PickaxeReader& r, Rid rid, const GrepArgs& a, std::vector<Change>& out) {
  std::unordered_map<std::string, std::string> parent;
  if (auto p = r.repo.state().primaryParentOf(rid)) {
    if (auto list = r.repo.files(*p); list && *list) {
      auto it = (*list)->iterator();
      while (auto card = it.next())
        if (card->hash && pathWanted(a, card->filename))
          parent.emplace(card->filename, foldName(std::string(*card->hash)));
    }
  }
  auto own = r.repo.files(rid);
  if (!own || !*own) return false;
  std::unordered_set<std::string> held;
  auto it = (*own)->iterator();
  while (auto card = it.next()) {
    if (!card->hash) continue;
    held.emplace(card->filename);
    if (!pathWanted(a, card->filename)) continue;
    std::string hash = foldName(std::string(*card->hash));
    auto was = parent.find(std::string(card->filename));
    if (was != parent.end() && was->second == hash) continue;
    Change ch{std::string(card->filename), std::move(hash), std::nullopt};
    if (was != parent.end()) ch.before = was->second;
    out.push_back(std::move(ch));
  }
  // The deleted paths in byte order, as the change sets give them.
  std::unordered_set<std::string_view> held_views(held.begin(), held.end());
  const size_t kept = out.size();
  for (auto& [path, hash] : parent)
    if (!listHolds(held_views, path)) out.push_back({path, std::nullopt, hash});
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end(),
            [](const Change& x, const Change& y) { return x.path < y.path; });
  return true;
}

}  // namespace

cli::Exit runPickaxe(repository::Repository& repo, const GrepArgs& a, cli::Streams& s) {
  const std::vector<Rid> order = repo.state().checkinsByMtime();
  PickaxeReader r(repo);
  const std::optional<yot::history::ChangeSets> sets =
      changeSetsOf(repo, [&](std::string_view path) { return pathWanted(a, path); });
  Proven proven(repo);
  Sources sources;
  std::optional<ChangedContents> contents;
  if (sets) {
    sources = primarySources(repo, order, *sets);
    contents.emplace(r, *sets, proven);
  }
  const std::string_view pattern = *a.pattern;
  uint64_t reported = 0, unreadable = 0;
  std::vector<Change> changes;
  for (Rid rid : order) {
    if (a.limit && reported >= *a.limit) break;
    changes.clear();
    const bool from_sets = sets && !sets->unknown.contains(rid);
    if (!(from_sets ? changesFromSets(*contents, rid, *sets, sources, changes) : changesFromLists(r, rid, a, changes)))
      continue;
    int64_t total = 0;
    std::optional<std::string_view> first;
    for (const Change& ch : changes) {
      int64_t amount = 0;
      if (a.pickaxe) {
        std::optional<uint64_t> now = 0, before = 0;
        if (ch.now) {
          now = pickaxeCount(r, *ch.now, pattern);
          if (!now) {
            ++unreadable;
            continue;
          }
        }
        if (ch.before) {
          before = pickaxeCount(r, *ch.before, pattern);
          if (!before) {
            ++unreadable;
            before = 0;
          }
        }
        amount = static_cast<int64_t>(*now) - static_cast<int64_t>(*before);
      } else {
        auto n = diffMentions(r, ch.before, ch.now, pattern);
        if (!n) {
          ++unreadable;
          continue;
        }
        amount = static_cast<int64_t>(*n);
      }
      if (amount == 0) continue;
      total += amount;
      if (!first) first = ch.path;
    }
    if (total == 0) continue;
    const uint64_t magnitude = total < 0 ? static_cast<uint64_t>(-total) : static_cast<uint64_t>(total);
    s.out << repo.hashOf(rid).substr(0, 12) << ' ' << (a.diff_match ? '~' : total > 0 ? '+' : '-') << magnitude
          << ' ' << textutil::escapeControls(*first) << '\n';
    ++reported;
  }
  reportUnreadable(s.err, unreadable);
  return reported > 0 ? cli::Exit::ok : cli::Exit::failure;
}

cli::Exit runGrep(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const GrepResult parsed = parseGrepArgs(args);
  const GrepArgs& a = parsed.args;
  if (a.help) {
    s.out << kGrepHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return cli::usageError(s.err, kVerb, parsed.fault->kind, parsed.fault->word);
  if (!a.pattern) return cli::usageError(s.err, kVerb, cli::UsageKind::no_name);
  if (a.pickaxe && a.diff_match) {
    s.err << "yot grep: -S and -G ask different questions; give one\n";
    return cli::Exit::usage;
  }
  if (!a.pickaxe && !a.diff_match && a.path_count == 0) return cli::usageError(s.err, kVerb, cli::UsageKind::no_paths);
  if (a.pattern->empty()) {
    s.err << "yot grep: PATTERN must not be empty\n";
    return cli::Exit::failure;
  }
  repository::Repository repo;
  cli::Root root;
  if (cmd::openRepo(s, kVerb, ambient.repo(), a.no_cache, false, repo, root) != cli::Exit::ok)
    return cli::Exit::failure;
  if (auto log = repo.logStore(); !log) return cmd::repoOpenFail(s.err, kVerb, log.error());
  if (a.pickaxe || a.diff_match) return runPickaxe(repo, a, s);
  return plainGrep(repo, s, a);
}

}  // namespace yot::cmd::history
