// The annotate verb (also blame and praise): for each line of a file at a
// check-in, the check-in that introduced it, over every ancestry edge.
#include <deque>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "base/diagcounters.hpp"
#include "base/io.hpp"
#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/history/args.hpp"
#include "cmd/history/touched.hpp"
#include "cmd/history/verbs.hpp"
#include "history/logwalk.hpp"
#include "history/pathfilter.hpp"
#include "history/pathread.hpp"
#include "model/repository.hpp"
#include "text/annotate.hpp"
#include "text/merge3.hpp"

namespace yot::cmd::history {

// What "yot annotate --help" and "yot help annotate" print.
extern const std::string_view kAnnotateHelp = R"yot(usage: yot annotate PATH [VERSION] [--full] [-n N] [-l]
                    [-R <path>]

Show, for each line of PATH at check-in VERSION (default: the current
checkout), the check-in that introduced the line and the day it was
recorded. A line is credited to the oldest check-in that carries it, and
a line merged from another branch to its origin there. Only committed
content is annotated. With -R and a VERSION no working tree is needed.

options:
  -n, --limit N        look back at most N check-ins; older lines are
                       credited to the oldest check-in of that window
  -l, --log            first list the check-ins of the window, then "---"
      --full           print whole check-in names instead of prefixes
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  the annotation was written
  1  PATH is not tracked at the annotated check-in, its content is binary,
     VERSION does not resolve, or this is not a yot repository
  2  usage error

aliases: blame, praise
)yot";

// The options of annotate (and of blame and praise).
AnnotateResult parseAnnotateArgs(cli::Args args) {
  AnnotateResult res;
  AnnotateArgs& a = res.args;
  unsigned operands = 0;
  // The first operand is the path and the second the version. A third raises the count to 3 and
  // returns false, which refuses it without touching the two already kept.
  auto operand = [&](std::string_view w) {
    if (operands == 0) a.path = w;
    else if (operands == 1) a.version = w;
    return ++operands <= 2;
  };
  // The limit comes first: the word after -n is its value, whatever it
  // looks like, unless it is "--" (then the -n is reported at the end).
  enum : int { kLimit };
  const cli::FlagSpec table[] = {
      {"--limit", "-n", kLimit, cli::Takes::pending},
      {"--help", "-h", &a.help},
      {"--full", std::nullopt, &a.full},
      {"--log", "-l", &a.log},
  };
  cli::scanOptions(args, table,
                   {.fault = Faults{res.fault},
                    .operand = operand,
                    .take = [&](const cli::FlagSpec&, std::string_view, std::optional<std::string_view> v) {
                      // A value that is not a valid limit is reported by its own text, not by the
                      // option before it. The limit then stays unset, and offend keeps this fault
                      // only if none came earlier.
                      if (auto n = parseLimitValue(*v)) a.limit = *n;
                      else offend(res.fault, cli::UsageKind::unknown_option, *v);
                    },
                    .missing = [&](const cli::FlagSpec&, std::string_view) {
                      // Both spellings are reported as "-n", even when --limit was typed.
                      offend(res.fault, cli::UsageKind::unknown_option, "-n");
                    }});
  return res;
}

using namespace yot::history;

// One check-in of the window.
struct AnnotateEntry {
  uint64_t rid = 0;
  uint64_t mtime = 0;  // milliseconds; 0 when unknown
  // A view, not a copy: what repo.hashOf hands out must stay valid as long as the entry is used.
  std::string_view hash;
};

namespace {

constexpr std::string_view kVerb = "annotate";

// Only CannotRead is worded as an input/output error; any other error is worded as corruption.
cli::Exit annotateReadFail(cli::Writer& err, repository::Error e) {
  err << (e == repository::Error::CannotRead ? "yot annotate: cannot read repository: input/output error\n"
                                             : "yot annotate: cannot read repository: repository is corrupt\n");
  return cli::Exit::failure;
}

// "not tracked at the current check-out" when a file of that name opens
// beneath the root, else "no such tracked file".
cli::Exit annotateNotTracked(cli::Writer& err, int root_dir, std::string_view path) {
  // The NUL test must come first, because a system path ends at its first NUL and the open would
  // then probe a shorter name. Opening without blocking keeps a FIFO of that name from hanging the
  // command.
  const bool present = path.find('\0') == std::string_view::npos &&
                       io::openBeneath(root_dir, path, io::read_only | io::non_block).has_value();
  err << "yot annotate: '" << textutil::escapeControls(path)
      << (present ? "' is not tracked at the current check-out\n" : "': no such tracked file\n");
  return cli::Exit::failure;
}

// The run's shared readers: one plaintext cache, and the versions read.
struct Readers {
  explicit Readers(repository::Repository& r) : repo(r) {}
  repository::Repository& repo;
  logstore::PlaintextCache cache{kWalkCacheBytes, kWalkCacheEntries};
  // A deque leaves its elements in place when it grows at the end, so views handed out earlier
  // stay valid. In a vector, growth would move the strings, and short ones that hold their bytes
  // inline would leave dangling views.
  std::deque<std::string> contents;  // every version read, kept for the run

  // The bytes of a blob, kept for the run; none when the store cannot
  // produce them.
  std::expected<std::optional<std::string_view>, repository::Error> blob(std::string_view hash) {
    // Failure and absence are kept apart: a read error travels as unexpected, while a blob that
    // cannot be produced is a successful but empty optional.
    auto b = repo.blobCached(hash, cache);
    if (!b) return std::unexpected(b.error());
    if (!*b) return std::optional<std::string_view>{};
    return std::optional<std::string_view>(contents.emplace_back(std::move(**b)));
  }
  // Two steps: the path's hash at the check-in, then that blob. An empty result can mean that the
  // path does not exist there or that its blob is unavailable; the caller treats both as no
  // content.
  std::expected<std::optional<std::string_view>, repository::Error> fileAt(yot::history::PathReader& path,
                                                                         uint64_t rid) {
    auto hash = path.hashAt(rid);
    if (!hash) return std::unexpected(hash.error());
    if (!*hash) return std::optional<std::string_view>{};
    return blob(**hash);
  }
};

// Pads on the left up to the width, so "7" at width 5 becomes four blanks and the digit. Text
// already that wide is written whole, never cut.
void padLeft(cli::Writer& out, std::string_view text, size_t width) {
  for (size_t i = text.size(); i < width; ++i) out.put(' ');
  out << text;
}

// Builds one node per check-in of the window, oldest first, lets annotate::attribute pick an owner
// for each line of the target, then prints the lines. The nodes hold views into readers.contents,
// so readers has to live until the last line is written.
cli::Exit annotateFile(repository::Repository& repo, const cli::Root& root, cli::Streams& s,
                       const AnnotateArgs& a, bool blame) {
  const std::string_view path = *a.path;
  std::optional<uint64_t> target_rid;
  if (a.version) {
    auto rid = repo.resolve(*a.version);
    if (!rid) {
      const std::string shown = textutil::escapeControls(*a.version);
      if (rid.error() == repository::Error::NotFound) s.err << "yot annotate: check-in '" << shown << "' not found\n";
      else s.err << "yot annotate: name '" << shown << "' is ambiguous\n";
      return cli::Exit::failure;
    }
    target_rid = *rid;
  } else {
    target_rid = repo.currentCheckoutRid();
  }
  if (!target_rid) return annotateNotTracked(s.err, root.dir.get(), path);

  const auto& state = repo.state();
  std::vector<uint64_t> ancestry = repo.ancestryLinearized(*target_rid);
  // The list ends with the target, so the limit cuts from the front: with 5 check-ins and a limit
  // of 2, the first 3 go and the target stays.
  if (a.limit && *a.limit < ancestry.size())
    ancestry.erase(ancestry.begin(), ancestry.end() - static_cast<std::ptrdiff_t>(*a.limit));

  std::vector<AnnotateEntry> entries;
  entries.reserve(ancestry.size());
  // Maps a check-in to its position in the window. Parents cut off by the limit are not found
  // here, and their edges are dropped below.
  std::unordered_map<uint64_t, uint32_t> index;
  for (uint64_t rid : ancestry) {
    index.emplace(rid, static_cast<uint32_t>(entries.size()));
    entries.push_back({rid, state.mtimeOf(rid).value_or(0), repo.hashOf(rid)});
  }
  auto name = [&](const AnnotateEntry& e, size_t cut) { return a.full ? e.hash : e.hash.substr(0, cut); };
  // Entries run oldest first, so walking them backwards lists the newest first. Times are in
  // milliseconds and are divided by 1000 for the formatter.
  if (a.log) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      s.out << "version " << name(*it, 10) << " "
            << cli::formatWriterTimestamp(static_cast<int64_t>(it->mtime / 1000)) << "\n";
    s.out << "---\n";
  }

  Readers readers(repo);
  yot::history::PathReader path_reader(repo, path, readers.cache, yot::history::no_file_index);
  // Taken before the loop, which asks it for each check-in whether the path differs from the
  // primary parent.
  AnnotateTouched touched = annotateTouchedOf(path_reader.changes());
  std::vector<annotate::Node> nodes(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint64_t rid = entries[i].rid;
    annotate::Node& node = nodes[i];
    const std::optional<uint64_t> primary = state.primaryParentOf(rid);
    if (primary) {
      if (auto p = index.find(*primary); p != index.end()) node.primary = p->second;
    }
    // parentsOf also yields the primary parent, which already has its own field. Only the first
    // matching edge is skipped; the rest that lie in the window become merge edges.
    bool skipped_primary = false;
    for (auto it = state.parentsOf(rid); auto e = it.next();) {
      if (!skipped_primary && primary && e->rid == *primary) {
        skipped_primary = true;
        continue;
      }
      if (auto p = index.find(e->rid); p != index.end()) node.merges.push_back(p->second);
    }
    std::expected<std::optional<std::string_view>, repository::Error> content;
    // The shortcut needs the primary parent inside the window. The parent must also come earlier
    // in the list, as its content is copied from a node already filled. A check-in whose parent
    // was cut off reads the file itself.
    if (node.primary && touched.unchanged(rid)) {
      // Unchanged from the primary parent: the very same bytes, so the
      // parent's attribution is taken over without matching.
      content = nodes[*node.primary].content;
    } else {
      content = readers.fileAt(path_reader, rid);
    }
    // One unreadable version ends the whole run, since a gap could credit lines to the wrong
    // check-in. With --log the list has already been written by then.
    if (!content) return annotateReadFail(s.err, content.error());
    node.content = *content;
  }
  touched.deinit();

  // The annotated check-in is the last node, which relies on the order of ancestryLinearized and
  // on a window that is not empty.
  const uint32_t target = static_cast<uint32_t>(nodes.size() - 1);
  const std::optional<std::string_view> text = nodes[target].content;
  if (!text) return annotateNotTracked(s.err, root.dir.get(), path);
  // Only the target's text is tested for a NUL byte; older versions go to the matching as they
  // are.
  if (text->find('\0') != std::string_view::npos) {
    s.err << "yot annotate: '" << textutil::escapeControls(path) << "': cannot annotate binary content\n";
    return cli::Exit::failure;
  }
  // Gives one node index per line of the target, in line order; the same indexes address entries,
  // users and days.
  const std::vector<uint32_t> owners = annotate::attribute(nodes, target);
  const std::vector<merge3::Line> lines = merge3::splitLines(*text);

  std::vector<std::string> users;
  if (blame) {
    users.resize(entries.size());
    // Many lines can share an owner, so each owner's manifest is read once. A manifest that cannot
    // be read or has no U card leaves the login empty, which prints as 13 blanks.
    std::vector<bool> done(entries.size(), false);
    for (uint32_t o : owners) {
      if (done[o]) continue;
      done[o] = true;
      if (auto m = repo.manifest(entries[o].rid); m && *m && (*m)->manifest.u) users[o] = (*m)->manifest.u->login;
    }
  }
  std::vector<std::string> days(entries.size());
  for (size_t i = 0; i < lines.size() && i < owners.size(); ++i) {
    const uint32_t o = owners[i];
    // An empty string marks a day not formatted yet, so each owner is formatted on its first line
    // and reused. The first 10 characters of the timestamp are the day.
    if (days[o].empty()) days[o] = cli::formatWriterTimestamp(static_cast<int64_t>(entries[o].mtime / 1000)).substr(0, 10);
    s.out << name(entries[o], 12) << " " << days[o] << " ";
    if (blame) padLeft(s.out, users[o], 13);
    else padLeft(s.out, std::to_string(i + 1), 5);
    // No newline is added here, so the bytes from lineBytes have to bring their own line ending.
    s.out << ": " << merge3::lineBytes(*text, lines[i]);
  }
  return cli::Exit::ok;
}

// Shared body of annotate and blame; the flag only swaps the line number for the login. Help wins
// over a recorded fault, and a fault over a missing path, all before the repository is opened.
cli::Exit annotateVerb(cli::Args args, cli::Streams& s, const cli::Ambient& ambient,
                           bool blame) {
  const std::optional<std::string_view> repo_override = ambient.repo();
  const AnnotateResult parsed = parseAnnotateArgs(args);
  const AnnotateArgs& a = parsed.args;
  if (a.help) {
    s.out << kAnnotateHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return cli::usageError(s.err, kVerb, parsed.fault->kind, parsed.fault->word);
  if (!a.path) return cli::usageError(s.err, kVerb, cli::UsageKind::no_file);
  repository::Repository repo;
  cli::Root root;
  if (cmd::openRepo(s, kVerb, repo_override, false, false, repo, root) != cli::Exit::ok)
    return cli::Exit::failure;
  return annotateFile(repo, root, s, a, blame);
}



}  // namespace

cli::Exit runAnnotate(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  return annotateVerb(args, s, ambient, false);
}

// "blame" and "praise": the annotate verb under its aliases.
cli::Exit runBlame(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  // Diagnostics still say "yot annotate", as both entry points share kVerb.
  return annotateVerb(args, s, ambient, true);
}

}  // namespace yot::cmd::history
