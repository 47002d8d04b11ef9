// The frames verb: every stored artifact, in the order the store wrote
// it, as exact and verified bytes, with the cursor and token of a
// resumable poll.
#include <cerrno>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/io.hpp"
#include "cmd/history/store_report.hpp"
#include "cmd/history/verbs.hpp"
#include "history/frames.hpp"

namespace yot::cmd::history {

// What "yot frames --help" and "yot help frames" print.
extern const std::string_view kFramesHelp = R"yot(usage: yot frames [--since=CURSOR] [--verify=TOKEN] [--structural]
                  [-R <path>] [-h|--help]

Stream the raw artifacts of the store, in the order it wrote them, for an
outside indexer. Each artifact is "artifact HASH SIZE", then SIZE bytes
exactly as stored in full form, then a line feed; every one is verified
against its name first. The run ends with one trailer line,
"cursor N TOKEN": pass both back on the next poll to resume
(--since=N --verify=TOKEN). Only the token notices a store rewrite that
keeps the number of artifacts, so always pass both.

options:
      --since=CURSOR   emit only what follows the first CURSOR entries
                       (default 0: the whole store)
      --verify=TOKEN   first check that the prefix already consumed is
                       still the same; refuse with status 4 if not
      --structural     emit only card-format artifacts; skip content blobs
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  at least one artifact was emitted
  1  operational failure (not a repository, unreadable state, an artifact
     failed verification, output that could not be written); no trailer
     is written — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
  3  the cursor is current, no new artifacts (the trailer is still emitted)
  4  the cursor is invalid after a store rewrite — re-read from --since=0
)yot";

FramesResult parseFramesArgs(cli::Args args) {
  FramesResult res;
  FramesArgs& a = res.args;
  auto offend = [&](cli::UsageKind kind, std::string_view word) {
    if (!res.fault) res.fault = cli::UsageFault{kind, word};
  };
  bool operands_only = false;
  for (std::string_view w : args) {
    if (operands_only) {
      offend(cli::UsageKind::extra_argument, w);
      continue;
    }
    if (w == "-h" || w == "--help") {
      a.help = true;
    } else if (w == "--") {
      operands_only = true;
    } else if (w == "--structural") {
      a.structural = true;
    } else if (w.starts_with("--since=") || w.starts_with("--verify=")) {
      const size_t eq = w.find('=');
      const std::string_view value = w.substr(eq + 1);
      if (value.empty()) {
        offend(cli::UsageKind::unknown_option, w.substr(0, eq));
        continue;
      }
      (w[2] == 's' ? a.since : a.verify) = value;
    } else if (w.size() >= 2 && w[0] == '-') {
      offend(cli::UsageKind::unknown_option, w);
    } else {
      offend(cli::UsageKind::extra_argument, w);
    }
  }
  return res;
}

namespace {

constexpr std::string_view kVerb = "frames";
using yot::history::FrameJob;
using yot::history::FlushOutcome;

cli::Exit cursorInvalid(cli::Writer& err, std::string_view reason) {
  err << "yot frames: cursor invalid: " << reason << "; re-read from --since=0\n";
  return cli::Exit::cursor_invalid;
}

cli::Exit readFailure(cli::Writer& err, logstore::Error e) {
  err << (e == logstore::Error::Storage ? "yot frames: cannot read the repository\n"
                                         : "yot frames: the repository is unreadable\n");
  return cli::Exit::failure;
}

// Standard output refused bytes: what the consumer holds is short, so the
// run fails without a trailer. The program entry names every failure but a
// closed pipe after the verb; that one is named here.
cli::Exit writeFailure(cli::Streams& s) {
  if (s.out.error().code == EPIPE)
    s.err << "yot frames: cannot write output: " << io::phrase(s.out.error()) << "\n";
  return cli::Exit::failure;
}

// Whether the bytes are a structural artifact: a card line's shape (an
// upper-case letter and a blank) or a clear-signed one, and a parse.
bool structural(std::string_view bytes) {
  const bool card = bytes.size() >= 2 && bytes[0] >= 'A' && bytes[0] <= 'Z' && bytes[1] == ' ';
  if (!card && !bytes.starts_with("-----BEGIN ")) return false;
  return artifact::parseForImport(bytes).has_value();
}

}  // namespace

cli::Exit runFrames(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const FramesResult parsed = parseFramesArgs(args);
  const FramesArgs& a = parsed.args;
  if (a.help) {
    s.out << kFramesHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return cli::usageError(s.err, kVerb, parsed.fault->kind, parsed.fault->word);

  // Only the content log is read: the feed uses nothing of the history.
  auto store = openReportStore(s.err, kVerb, ambient.repo());
  if (!store) return cli::Exit::failure;
  logstore::LogStore& log = *store->log;
  const std::vector<logstore::Rid> persisted = log.ridsInPersistedOrder();
  const uint64_t count = persisted.size();

  uint64_t cursor = 0;
  if (a.since) {
    auto c = yot::history::parseCursor(*a.since);
    if (!c) return cursorInvalid(s.err, "the cursor is not one this store issued");
    if (*c > count) return cursorInvalid(s.err, "the cursor names artifacts this store does not hold");
    cursor = *c;
  }
  if (a.verify) {
    auto key = yot::history::parseToken(*a.verify);
    if (!key) return cursorInvalid(s.err, "the token is not one this store issued");
    if (!logstore::LogStore::validatePrefix(store->file.storage, *key))
      return cursorInvalid(s.err, "the store was rewritten since the cursor was issued");
  }

  logstore::PlaintextCache cache(uint64_t{64} << 20, 65536, false);
  std::vector<FrameJob> batch(yot::history::kFrameBatchJobs);
  const unsigned workers = yot::history::framesWorkerCount();
  yot::history::frames_stats = {.workers = workers};
  size_t queued = 0;
  uint64_t queued_bytes = 0;
  bool emitted = false;

  // Writes the queued jobs; false after its diagnostic (or, for a refused
  // write, with the entry to name it) when the run must stop.
  cli::Exit stop = cli::Exit::ok;
  auto flush = [&]() -> bool {
    const auto r = yot::history::framesFlushBatch(s.out, std::span(batch.data(), queued), workers);
    if (r.bad > 0 || r.outcome == FlushOutcome::written) emitted = true;
    for (size_t i = 0; i < queued; ++i) std::string().swap(batch[i].bytes);
    queued = 0;
    queued_bytes = 0;
    switch (r.outcome) {
      case FlushOutcome::written: return true;
      case FlushOutcome::bad_hash:
        // What was verified before it reaches the consumer, then the line.
        if (!s.out.flush()) {
          stop = writeFailure(s);
          return false;
        }
        s.err << "yot frames: stored artifact " << batch[r.bad].hex() << " does not hash to its name\n";
        break;
      case FlushOutcome::out_of_memory:
        if (!s.out.flush()) {
          stop = writeFailure(s);
          return false;
        }
        s.err << "yot frames: out of memory\n";
        break;
      case FlushOutcome::write_failed:
        stop = writeFailure(s);
        return false;
    }
    stop = cli::Exit::failure;
    return false;
  };

  {
    // The stream reads the store front to back.
    logstore::LogStore::ReadAheadScope ahead(log, size_t(1) << 20, 2);
    for (uint64_t p = cursor; p < count; ++p) {
      const logstore::Rid rid = persisted[p];
      auto bytes = log.contentCached(rid, cache);
      if (!bytes) return readFailure(s.err, bytes.error());
      if (!*bytes) continue;  // shunned
      if (a.structural && !structural(**bytes)) continue;
      FrameJob& job = batch[queued++];
      job.bytes = std::move(**bytes);
      job.setName(log.hashOf(rid));
      job.ok = false;
      job.oom = false;
      queued_bytes += job.bytes.size();
      if (queued == batch.size() || queued_bytes >= yot::history::kFrameBatchBytes) {
        if (!flush()) return stop;
      }
    }
  }
  if (queued > 0 && !flush()) return stop;

  auto key = count > 0 ? log.logKeyAt(persisted.back()) : log.logKey();
  if (!key) return readFailure(s.err, key.error());
  std::string trailer = "cursor " + std::to_string(count) + ' ';
  yot::history::appendToken(trailer, *key);
  trailer += '\n';
  s.out.write(trailer);
  if (!s.out.flush()) return writeFailure(s);
  return emitted ? cli::Exit::ok : cli::Exit::no_new;
}

}  // namespace yot::cmd::history
