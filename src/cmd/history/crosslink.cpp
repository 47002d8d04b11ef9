// The crosslink verb: the derived record of every check-in as a line
// stream, from the records member when it holds for the store (extended
// when the store has grown since), else derived from the store.
#include <string>

#include "cmd/history/store_report.hpp"
#include "cmd/history/verbs.hpp"
#include "cmd/report.hpp"
#include "history/crosslink.hpp"
#include "model/repoview.hpp"
#include "model/storelog.hpp"

namespace yot::cmd::history {

// What "yot crosslink --help" and "yot help crosslink" print.
extern const std::string_view kCrosslinkHelp = R"yot(usage: yot crosslink [--no-cache] [-R <path>] [-h|--help]

Stream the derived record of every check-in for an outside indexer: its
name, time and parents, author, comment, tag operations and the files it
changed against its primary parent. The stream begins "crosslink 1" and
is the same whether it comes from the cache or is derived from the store.

options:
      --no-cache       derive the records from the store, bypassing the
                       cache
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

namespace {

constexpr std::string_view kVerb = "crosslink";

}  // namespace

cli::Exit runCrosslink(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  bool no_cache = false;
  for (std::string_view w : args) {
    if (w == "--no-cache") {
      no_cache = true;
      continue;
    }
    if (w == "-h" || w == "--help") {
      s.out << kCrosslinkHelp;
      return cli::Exit::ok;
    }
    return cli::usageError(s.err, kVerb,
                           w.size() >= 2 && w[0] == '-' ? cli::UsageKind::unknown_option
                                                        : cli::UsageKind::extra_argument,
                           w);
  }

  // Only the content log and the cache are read: the records are decoded
  // as they stand, not replayed into a history.
  auto store = openReportStore(s.err, kVerb, ambient.repo(), no_cache);
  if (!store) return cli::Exit::failure;
  const logstore::LogStore& log = *store->log;

  int dir = -1;
  io::Fd held;
  if (!no_cache) {
    if (auto d = storelog::storeDirOfRoot(store->root.dir.get(), held, store->root.store_at)) dir = *d;
  }
  std::optional<yot::history::RecordBody> body;
  bool readable = true;
  if (!cmd::ranWithinMemory([&] {
        auto r = yot::history::crosslinkRecords(dir, log);
        if (r) body = std::move(*r);
        else readable = false;
      })) {
    s.err << "yot crosslink: out of memory\n";
    return cli::Exit::failure;
  }
  if (!readable) {
    s.err << "yot crosslink: the store could not be read\n";
    return cli::Exit::failure;
  }

  s.out << "crosslink 1\n";
  std::string scratch;
  repoview::RecordIter it(body->records());
  for (;;) {
    auto rec = it.next();
    if (!rec) {
      s.err << "yot crosslink: the record body is corrupt; re-run with --no-cache\n";
      return cli::Exit::failure;
    }
    if (!*rec) break;
    if ((*rec)->kind == repoview::RecordKind::manifest) yot::history::writeCrosslinkRecord(s.out, scratch, **rec);
    // A failed write ends the run; the program entry names it.
    if (s.out.failed()) return cli::Exit::failure;
  }
  if (!s.out.flush()) return cli::Exit::failure;
  return cli::Exit::ok;
}

}  // namespace yot::cmd::history
