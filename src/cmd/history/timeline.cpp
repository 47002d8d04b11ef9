// The timeline verb: the check-ins newest first in four layouts, with
// branch, checkout-branch, path and user filters and paging.
#include <new>

#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/history/args.hpp"
#include "cmd/history/verbs.hpp"
#include "history/logwalk.hpp"
#include "history/pathfilter.hpp"
#include "model/repository.hpp"
#include "text/textdiff.hpp"

namespace yot::cmd::history {

// What "yot timeline --help" and "yot help timeline" print.
extern const std::string_view kTimelineHelp = R"yot(usage: yot timeline [-n N] [--offset N] [-b BRANCH | -c] [-p PATH] [-u LOGIN]
                    [-r] [-v] [-F oneline|medium|full|html] [--weekday]
                    [-R <path>] [-h|--help]

List the check-ins of the repository, newest first (-r: oldest first).
Filters narrow the list to one branch (-b), the checkout's branch (-c),
the check-ins that change one path (-p) or one author (-u). Paging works
on the filtered list: --offset skips matches, -n caps the number printed.
In a checkout the checkout's check-in is marked *CURRENT*.

Layouts: oneline, one line per check-in for scripts; medium (the
default), a header once per day and one line per check-in; full, medium
with each check-in's ADDED, EDITED and DELETED files; html, a table page
on stdout. --weekday adds the day of week to the oneline layout. Days and
times are UTC.

options:
  -n, --limit N        print at most N check-ins (0: all)
      --offset N       skip the first N matching check-ins
  -b, --branch BRANCH  only check-ins on BRANCH
  -c, --current-branch only check-ins on the checkout's branch
  -p, --path PATH      only check-ins that change PATH
  -u, --for-user LOGIN only check-ins by LOGIN
  -r, --reverse        oldest first
  -v, --verbose        list each check-in's changed files
  -F, --format FMT     oneline, medium, full or html
                       (also --oneline, --medium, --full)
      --weekday        oneline: print the day of week (UTC)
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, -c without
     a checkout) — the diagnostic on stderr names it
  2  usage error (an unknown option, unexpected argument or bad -n value)
)yot";

// The options of timeline.
TimelineResult parseTimelineArgs(cli::Args args) {
  using K = TimelineResult::Kind;
  TimelineResult res;
  TimelineArgs& a = res.args;
  cli::FirstFault<K> fault;
  // Ids for the options that need more than a plain store. Table entries with a field pointer are
  // filled in by the scanner itself; these six go through take.
  enum : int { kLimit, kOffset, kOneline, kMedium, kFull, kFormat };
  const cli::FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--limit", "-n", kLimit, cli::Takes::next},
      {"--offset", std::nullopt, kOffset, cli::Takes::next},
      {"--branch", "-b", &a.branch},
      {"--current-branch", "-c", &a.current_branch},
      {"--path", "-p", &a.path},
      {"--for-user", "-u", &a.user},
      {"--reverse", "-r", &a.reverse},
      {"--verbose", "-v", &a.verbose},
      {"--weekday", std::nullopt, &a.weekday},
      {"--oneline", std::nullopt, kOneline},
      {"--medium", std::nullopt, kMedium},
      {"--full", std::nullopt, kFull},
      {"--format", "-F", kFormat, cli::Takes::next},
  };
  auto take = [&](const cli::FlagSpec& s, std::string_view, std::optional<std::string_view> v) {
    switch (s.id()) {
      case kLimit:
      case kOffset:
        // The parse result is an optional inside an expected, so a successful 0 assigns "no
        // value": "-n 5 -n 0" ends without a limit. A bad --offset is reported as bad_limit as
        // well.
        if (auto n = parseLimitValue(*v)) (s.id() == kLimit ? a.limit : a.offset) = *n;
        else fault(K::bad_limit, *v);
        break;
      case kOneline: a.format = TimelineFormat::oneline; break;
      case kMedium: a.format = TimelineFormat::medium; break;
      case kFull: a.format = TimelineFormat::full; break;
      case kFormat:
        // All layout options write the one field, so the last wins: "--full -F html" gives html.
        // An unknown layout is reported with its value, not "-F", as the offending word.
        if (*v == "oneline") a.format = TimelineFormat::oneline;
        else if (*v == "medium") a.format = TimelineFormat::medium;
        else if (*v == "full") a.format = TimelineFormat::full;
        else if (*v == "html") a.format = TimelineFormat::html;
        else fault(K::unknown_option, *v);
        break;
    }
  };
  cli::scanOptions(args, table, {.fault = fault, .take = take});
  // Help is tested before the fault, so it wins wherever it stands among the words.
  if (a.help) return TimelineResult{K::ok, helpOnly<TimelineArgs>(), {}};
  if (fault) return TimelineResult{*fault.kind, {}, fault.word};
  return res;
}

using namespace yot::history;

namespace {

constexpr std::string_view kVerb = "timeline";
using Rid = repostate::Rid;

// One parent is an ordinary check-in and none is a root, so only a count of two or more marks a
// merge.
bool timelineIsMerge(const repository::Repository& repo, Rid rid) { return repo.state().parentCount(rid) > 1; }

// A manifest that could not be loaded: damage or an unreadable store is
// reported as such, anything else as exhausted memory.
cli::Exit loadFailed(cli::Streams& s, repository::Error e) {
  using E = repository::Error;
  if (e == E::Corrupt || e == E::NotARepo || e == E::CannotRead) {
    s.err << "yot timeline: cannot read repository: input/output error\n";
  } else {
    cmd::stateOom(s.err, kVerb);
  }
  return cli::Exit::failure;
}

// Text for the listing: no raw control bytes; in the page, HTML-escaped too.
std::string shown(std::string_view text, bool html) {
  // Control bytes are escaped first, so the HTML escape runs over the final text and covers what
  // the first step inserted.
  std::string plain = textutil::escapeControls(text);
  if (!html) return plain;
  std::string out;
  textdiff::htmlEscape(out, plain);
  return out;
}

// The ADDED, EDITED and DELETED lines of a check-in against its primary
// parent (the first name of its P card).
cli::Exit timelineFiles(cli::Streams& s, repository::Repository& repo, Rid rid, const artifact::Manifest& m,
                        bool html) {
  // Walks the two file lists side by side, which relies on both iterators giving names in
  // ascending byte order. A check-in without a readable list prints no lines and does not end the
  // listing.
  auto mine = repo.files(rid);
  if (!mine || !*mine) return cli::Exit::ok;
  // Stays empty for a check-in without a parent, and then every file counts as ADDED.
  std::optional<repository::Repository::FileList> theirs;
  for (const auto& p : m.p) {
    if (!p.parents) continue;
    // With several parents the text ends at the first blank; with one, find gives npos and substr
    // takes the whole text.
    const std::string_view first = p.parents->substr(0, p.parents->find(' '));
    if (auto prid = repo.lookup(first)) {
      if (auto l = repo.files(*prid); l && *l) theirs = std::move(**l);
    }
    // Only the first P card that carries parents is considered.
    break;
  }
  auto a = (*mine)->iterator();
  std::optional<repository::Repository::EffectiveFiles> b;
  if (theirs) b = theirs->iterator();
  // Without a parent list this gives nothing each time, so the loop needs no separate case for a
  // root.
  auto nextB = [&]() -> std::optional<artifact::FCard> { return b ? b->next() : std::nullopt; };
  auto ca = a.next();
  auto cb = nextB();
  auto line = [&](std::string_view label, std::string_view name) {
    s.out << "   " << label << ' ' << shown(name, html) << '\n';
  };
  // The smaller name is handled first and only its side advances. With a, c here and a, b in the
  // parent, a is compared by hash, b is DELETED because it sorts before c, and c is ADDED once the
  // parent's list has ended.
  while (ca || cb) {
    if (ca && (!cb || ca->filename < cb->filename)) {
      line("ADDED", ca->filename);
      ca = a.next();
    } else if (cb && (!ca || cb->filename < ca->filename)) {
      line("DELETED", cb->filename);
      cb = nextB();
    } else {
      // Equal names with equal hashes print nothing; both sides advance either way.
      if (ca->hash != cb->hash) line("EDITED", ca->filename);
      ca = a.next();
      cb = nextB();
    }
  }
  return cli::Exit::ok;
}

// Opens the table that renderTimeline closes after its loop. The five headings must match the
// cells of each row built there.
constexpr std::string_view kPageHead =
    "<!doctype html>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>yot timeline</title>\n"
    "<style>body{font:14px/1.4 system-ui,sans-serif;margin:1.5em}table.timeline{border-collapse:collapse}"
    "table.timeline td{padding:.2em .6em;vertical-align:top;border-bottom:1px solid #ddd}"
    "td.h{font-family:ui-monospace,monospace}tr.current td{background:#fff6d6}</style>\n"
    "<table class=\"timeline\">\n"
    "<tr><th>check-in</th><th>when</th><th>branch</th><th>user</th><th>comment</th></tr>\n";

}  // namespace

// Walks the check-ins once: each passes the branch, user and path filters, then the offset, and
// only then is printed and counted against the limit. The branch test comes first because it needs
// no manifest.
cli::Exit renderTimeline(repository::Repository& repo, cli::Streams& s, const TimelineArgs& args) {
  const auto& state = repo.state();
  const std::vector<Rid> order = state.checkinsByMtime();
  const std::optional<Rid> current = repo.currentCheckoutRid();
  std::optional<std::string> wanted;
  // When both are given, -c takes precedence over -b.
  if (args.current_branch) {
    if (!current) {
      s.err << "yot timeline: -c needs a checkout; name the branch with -b instead\n";
      return cli::Exit::failure;
    }
    wanted = std::string(repo.branchOf(*current));
  } else if (args.branch) {
    wanted = std::string(*args.branch);
  }
  const bool html = args.format == TimelineFormat::html;
  const bool full = args.format == TimelineFormat::full;
  if (html) s.out << kPageHead;
  // One cache and one probe serve the whole walk, so that content read for one check-in can be
  // reused for the next.
  logstore::PlaintextCache plaintext(kWalkCacheBytes, kWalkCacheEntries);
  PathProbe probe(plaintext);
  uint64_t printed = 0, matched = 0;
  std::string last_date;
  for (size_t k = 0; k < order.size(); ++k) {
    // Tested before any work on the check-in, so no manifest is loaded once the limit is reached.
    // The parser turns 0 into no limit.
    if (args.limit && printed >= *args.limit) break;
    // The order is newest first, so -r reads it from the end: with five check-ins, k = 0 takes
    // index 4. Limit and offset then count from the oldest.
    const Rid rid = order[args.reverse ? order.size() - 1 - k : k];
    const std::string_view branch = repo.branchOf(rid);
    if (wanted && branch != *wanted) continue;
    std::optional<std::string_view> comment = state.commentOf(rid);
    std::optional<std::string_view> user = state.userOf(rid);
    std::optional<repository::Repository::OwnedManifest> man;
    // The manifest is loaded only when something needs it: file lines, the path filter, or a
    // comment or user that the state lacks. A plain listing can otherwise run from the state
    // alone.
    if (full || args.path || args.verbose || !comment || !user) {
      auto m = repo.manifest(rid);
      // Ends the whole listing with a failure; rows written before it stay on the output.
      if (!m) return loadFailed(s, m.error());
      man = std::move(*m);
    }
    // The state's user goes first, then the manifest's U card, then an empty name. The filter
    // below compares the login exactly.
    std::string who(user ? *user : (man && man->manifest.u ? man->manifest.u->login : std::string_view()));
    if (args.user && who != *args.user) continue;
    if (args.path) {
      if (!man) continue;
      auto c = logChangesPath(repo, probe, repo.hashOf(rid), man->manifest, *args.path);
      if (!c || !*c) continue;
    }
    // Runs after all filters, so it skips matches and not mere check-ins. With an offset of 2 the
    // counter reads 0 and 1 for the two skipped, and the third match passes.
    if (args.offset && matched++ < *args.offset) continue;

    std::string text;
    // An active "comment" tag replaces the comment the check-in was recorded with. The manifest's
    // C card is the last resort, and without one the text stays empty.
    if (auto amended = state.activeTagValue(rid, "comment")) {
      text = cmd::firstCommentLine(*amended);
    } else if (comment) {
      text = cmd::firstCommentLine(*comment);
    } else if (man && man->manifest.c) {
      text = cmd::firstCommentLine(man->manifest.c->comment);
    }
    const std::string_view name = repo.hashOf(rid);
    const uint64_t mtime = state.mtimeOf(rid).value_or(0);
    // The time is in milliseconds and the formatter takes seconds; a check-in without a time shows
    // as the Unix epoch.
    const std::string stamp = cli::formatWriterTimestamp(static_cast<int64_t>(mtime / 1000));
    const bool merge = timelineIsMerge(repo, rid);
    // An empty optional equals no rid, so nothing is marked current without a checkout.
    const bool is_current = current == rid;
    switch (args.format) {
      case TimelineFormat::oneline:
        // Both marks are two characters wide, which keeps the columns aligned for scripts.
        s.out << (merge ? "M " : "  ") << name.substr(0, 12) << "  ";
        if (args.weekday) s.out << repostate::weekdayName(repostate::weekdayOf(mtime)) << ' ';
        s.out << stamp << "  " << shown(branch, false) << "  " << shown(text, false) << '\n';
        break;
      case TimelineFormat::medium:
      case TimelineFormat::full: {
        const std::string date = stamp.substr(0, 10);
        // Compares with the last printed row, not the last one examined, so filtered or skipped
        // check-ins neither cause nor suppress a day header.
        if (printed == 0 || date != last_date)
          s.out << "=== " << repostate::weekdayName(repostate::weekdayOf(mtime)) << ' ' << date << " ===\n";
        last_date = date;
        // Relies on the fixed layout of the stamp: characters 0 to 9 are the date, 10 is the
        // separator and 11 to 18 are the time.
        s.out << std::string_view(stamp).substr(11, 8) << " [" << name.substr(0, 12) << "] "
              << (is_current ? "*CURRENT* " : "") << (merge ? "*MERGE* " : "") << shown(text, false)
              << " (user: " << shown(who, false) << " tags: " << shown(branch, false);
        // The branch already heads the list; after it come the singleton "sym-" names, cut by the
        // four characters of the prefix. Propagating ones are left out.
        for (const auto& t : state.tagsOf(rid)) {
          if (t.tagtype == repostate::TagType::singleton && t.name.starts_with("sym-"))
            s.out << ", " << shown(t.name.substr(4), false);
        }
        s.out << ")\n";
        break;
      }
      case TimelineFormat::html: {
        // Branch, user and comment come from the repository and pass through shown with HTML
        // escaping; the hash prefix and the stamp are inserted as they are.
        std::string row = "<tr";
        if (is_current) row += " class=\"current\"";
        row += "><td class=\"h\">";
        row += name.substr(0, 10);
        row += "</td><td>" + stamp + "</td><td>" + shown(branch, true) + "</td><td>" + shown(who, true) +
               "</td><td>";
        if (merge) row += "<b>merge</b> ";
        row += shown(text, true) + "</td></tr>\n";
        s.out << row;
        break;
      }
    }
    // Counts check-ins, not lines: the file lines below do not use up the limit.
    ++printed;
    if ((full || args.verbose) && man) {
      if (auto r = timelineFiles(s, repo, rid, man->manifest, html); r != cli::Exit::ok) return r;
    }
  }
  if (html) s.out << "</table>\n";
  return cli::Exit::ok;
}

namespace {

}  // namespace

// Arguments are settled before the repository is opened, so help and usage errors need no
// repository.
cli::Exit runTimeline(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const std::optional<std::string_view> repo_override = ambient.repo();
  const TimelineResult parsed = parseTimelineArgs(args);
  using K = TimelineResult::Kind;
  switch (parsed.kind) {
    case K::ok: break;
    case K::unknown_option: return cli::usageError(s.err, kVerb, cli::UsageKind::unknown_option, parsed.word);
    case K::extra_argument: return cli::usageError(s.err, kVerb, cli::UsageKind::extra_argument, parsed.word);
    case K::bad_limit: return cli::usageError(s.err, kVerb, cli::UsageKind::bad_limit, parsed.word);
  }
  if (parsed.args.help) {
    s.out << kTimelineHelp;
    return cli::Exit::ok;
  }
  repository::Repository repo;
  cli::Root root;
  // The first false stands where other verbs pass their --no-cache choice; timeline has no such
  // option.
  if (cmd::openRepo(s, kVerb, repo_override, false, true, repo, root) != cli::Exit::ok)
    return cli::Exit::failure;
  return renderTimeline(repo, s, parsed.args);
}



}  // namespace yot::cmd::history
