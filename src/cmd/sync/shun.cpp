// The shun verb: records hashes in the store's shun table for good and,
// with --force, rewrites the store without their bytes. Without --force it
// reports exactly what would happen and refuses.
#include <new>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/textutil.hpp"
#include "cli/locate.hpp"
#include "cli/scan.hpp"
#include "cli/timefmt.hpp"
#include "cli/usage.hpp"
#include "cmd/report.hpp"
#include "cmd/sync/guarded.hpp"
#include "cmd/sync/verbs.hpp"
#include "maintenance/pack.hpp"
#include "maintenance/rewrite.hpp"
#include "maintenance/shun.hpp"
#include "model/storelog.hpp"
#include "store/logstore.hpp"

namespace yot::cmd::sync {

// What "yot shun --help" and "yot help shun" print.
extern const std::string_view kShunHelp = R"yot(usage: yot shun [--force [--defer]] [--reason TEXT] HASH...
       yot shun --list
       yot shun -h|--help

Remove artifacts from the repository for good and record them so that
they are never fetched again. Each HASH (a full name, or an abbreviation
of at least 4 hex digits that matches one held artifact) becomes a row of
the store's shun table; every read masks a shunned name and every sync
direction refuses it. The check-in the working tree is on cannot be
shunned.

Without --force nothing is removed or recorded: shun reports exactly what
would happen, and what each artifact's loss means, and refuses. It never
prompts. With --force the rows are recorded and the store is rewritten
without the bytes; with --force --defer only the rows are recorded and
the bytes stay until the next 'yot pack' or 'yot shun --force'.

A shun is irreversible: no verb removes a row.

options:
      --force          actually record (and, unless --defer, remove)
      --defer          record the rows without rewriting the store
      --reason TEXT    a note recorded with each new row: one line, at
                       most 200 bytes
      --list           print the shun table
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     shun) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument, or no hash)
)yot";

}  // namespace yot::cmd::sync

namespace yot::cli {

// The parsed command line of shun.
struct ShunArgs {
  // Views into the argument words, so a `ShunArgs` must not outlive the argument list it was
  // parsed from.
  std::vector<std::string_view> hashes;
  std::optional<std::string_view> reason;
  bool defer_reclaim = false;
  bool force = false;
  bool list = false;
  bool help = false;
};

struct ShunParse {
  ShunArgs args;
  std::optional<UsageFault> fault;  // the first the scan met
};

// Only records what was on the line; `runShun` judges which options go together, after it has
// dealt with help.
ShunParse parseShunArgs(Args args) {
  ShunParse p;
  FirstFault<UsageKind> fault;
  // The rows point into `p.args`, so the scan writes the parsed values straight into the result
  // that is returned.
  const FlagSpec table[] = {
      {"--reason", std::nullopt, &p.args.reason, Takes::next},
      {"--defer", std::nullopt, &p.args.defer_reclaim},
      {"--force", std::nullopt, &p.args.force},
      {"--list", std::nullopt, &p.args.list},
      {"--help", "-h", &p.args.help},
  };
  auto operand = [&](std::string_view w) {
    p.args.hashes.push_back(w);
    return true;
  };
  scanOptions(args, table, {.fault = fault, .operand = operand});
  if (fault) p.fault = UsageFault{*fault.kind, fault.word};
  return p;
}

// The first of "--reason", "--force" and "--defer" among the words before
// "--"; "--force" when none is there.
std::string_view firstRecordingFlag(Args args) {
  // Words after "--" are operands, so a hash argument spelled like an option is not picked for the
  // error message.
  for (std::string_view w : args) {
    if (w == "--") break;
    if (w == "--reason" || w == "--force" || w == "--defer") return w;
  }
  return "--force";
}

}  // namespace yot::cli

namespace yot::cmd::sync {

namespace {

using shun::ShunDisposition;
using shun::ShunTarget;

constexpr std::string_view kPrefix = "yot shun: ";

// The caller's words carry their own leading space. Zero takes the plural: n = 0 gives "0 hashes",
// n = 1 gives "1 hash".
void plural(cli::Writer& w, uint64_t n, std::string_view one, std::string_view many) {
  w << n << (n == 1 ? one : many);
}

struct KindWords {
  std::string_view word, consequence;
};
constexpr std::string_view kStructural = "structural content; what it renders stops rendering";

// An artifact without a kind is plain file content. The same words after the switch serve a value
// that matches no case.
KindWords kindWords(std::optional<artifact::ArtifactType> kind) {
  using T = artifact::ArtifactType;
  if (!kind) return {"file", "file content; every check-in listing it loses that file"};
  switch (*kind) {
    case T::manifest: return {"checkin", "a check-in; its descendants become unresolvable"};
    case T::cluster: return {"cluster", "sync housekeeping only; regenerable"};
    case T::control: return {"tag", kStructural};
    case T::wiki: return {"wiki", kStructural};
    case T::ticket: return {"ticket", kStructural};
    case T::attachment: return {"attachment", kStructural};
    case T::event: return {"technote", kStructural};
    case T::forum: return {"forumpost", kStructural};
    case T::submanifest:
      return {"submanifest", "part of a check-in's file list; every check-in whose tree names it stops enumerating"};
  }
  return {"file", "file content; every check-in listing it loses that file"};
}

// Everything but corruption and lack of memory reads as an input/output error, so errors that
// deserve their own words have to be sorted out earlier, as `shunAppendFail` does.
std::string_view shunReason(shun::Error e) {
  switch (e) {
    case shun::Error::Corrupt: return "repository is corrupt";
    case shun::Error::OutOfMemory: return "out of memory";
    default: return "input/output error";
  }
}

cli::Exit shunFail(cli::Writer& err, shun::Error e) {
  err << kPrefix << shunReason(e) << "\n";
  return cli::Exit::failure;
}

// For rows that `runShun` should never have built: it measures the reason and the digest length
// itself, so a rejection here is the program's mistake and not the user's.
cli::Exit shunRowBug(cli::Writer& err) {
  err << kPrefix << "internal error: a shun row was rejected as malformed; nothing was changed\n";
  return cli::Exit::failure;
}

cli::Exit rewriteBusyFail(cli::Writer& err) {
  err << kPrefix << "another repository rewrite is in progress; try again when it finishes\n";
  return cli::Exit::failure;
}

cli::Exit tailChangedFail(cli::Writer& err) {
  err << kPrefix << "repository changed during shun; aborted (original is intact)\n";
  return cli::Exit::failure;
}

// Picks the message for a failed append of rows. A busy store and a changed one get the same lines
// as on the rewrite path, so both ways of recording fail in the same words.
cli::Exit shunAppendFail(cli::Writer& err, shun::Error e) {
  switch (e) {
    case shun::Error::BadKey:
    case shun::Error::ReasonTooLong: return shunRowBug(err);
    case shun::Error::TailChanged: return tailChangedFail(err);
    case shun::Error::RewriteBusy: return rewriteBusyFail(err);
    default: return shunFail(err, e);
  }
}

void renderShunList(cli::Writer& out, const logstore::LogStore& log) {
  if (log.shun_entries.empty()) {
    out << "the shun table is empty\n";
    return;
  }
  for (const auto& row : log.shun_entries) {
    out << digest::toHex(row.hash) << "  " << cli::formatWriterTimestamp(row.epoch).substr(0, 10);
    // Rows adopted from peers were never checked: a control byte must not
    // forge a line of the table.
    if (!row.reason.empty()) out << "  " << textutil::escapeControls(row.reason);
    out << "\n";
  }
}

// A target with no protector, or one with an empty path, is held by the checkout the command runs
// in; otherwise the line names the other working tree, so the user knows where to run the update.
void blockerLines(cli::Writer& err, const ShunTarget& t) {
  if (!t.protector || t.protector->path.empty())
    err << kPrefix << t.name << " is the check-in this checkout is on; refusing\n";
  else
    err << kPrefix << t.name << " is the check-in the working tree at " << t.protector->path
        << " is on; refusing\n";
  err << "run 'yot update' to a different check-in first\n";
}

// Prints one entry for each target that stands in the way and passes silently over the others, so
// a mixed list shows only what must be corrected. Names are escaped because they are still the
// text typed by the user.
void renderShunBlockers(cli::Writer& err, std::span<const ShunTarget> targets) {
  for (const ShunTarget& t : targets) {
    switch (t.disposition) {
      case ShunDisposition::unresolved:
        err << kPrefix << "no artifact matches '" << textutil::escapeControls(t.name)
            << "'; give the complete name to shun a hash this repository does not hold\n";
        break;
      case ShunDisposition::ambiguous:
        err << kPrefix << "hash '" << textutil::escapeControls(t.name) << "' is ambiguous\n";
        break;
      case ShunDisposition::current_checkout: blockerLines(err, t); break;
      case ShunDisposition::not_a_name:
        err << kPrefix << "'" << textutil::escapeControls(t.name) << "' is not an artifact name\n";
        break;
      default: break;
    }
  }
}

// `r` counts new rows, `m` the named artifacts whose content is still held, `k` those shunned
// earlier and not yet reclaimed. With r = 2, m = 1, k = 0 and no --defer the line reads "2 hashes
// would be shunned in this repository; 1 artifact would be permanently removed; refusing without
// --force:".
void renderShunRefusal(cli::Writer& err, std::span<const ShunTarget> targets, uint64_t r, uint64_t m, uint64_t k,
                       bool defer) {
  err << kPrefix;
  if (r > 0) {
    plural(err, r, " hash", " hashes");
    err << " would be shunned in this repository";
  } else {
    err << "no new hash would be recorded";
  }
  if (m > 0 && !defer) {
    err << "; ";
    plural(err, m, " artifact", " artifacts");
    err << " would be permanently removed";
  } else if (m > 0) {
    err << "; the bytes of ";
    plural(err, m, " artifact", " artifacts");
    err << " stay on disk and stay reconstructible until 'yot pack'";
  } else {
    err << "; nothing you named holds content to remove";
  }
  // A deferred shun rewrites nothing, so the leftovers of earlier shuns are mentioned only when
  // --defer is absent.
  if (!defer && k > 0) {
    err << "; the same rewrite also removes ";
    plural(err, k, " artifact", " artifacts");
    err << " shunned earlier and not yet reclaimed";
  }
  err << "; refusing without --force:\n\n";
  // `runShun` has already returned if any target blocks, so the dispositions without a case here
  // are not expected and would print the bare name.
  for (const ShunTarget& t : targets) {
    err << "  " << t.name << "  ";
    switch (t.disposition) {
      case ShunDisposition::remove: {
        const KindWords w = kindWords(t.kind);
        err << w.word << "  " << w.consequence;
        break;
      }
      case ShunDisposition::reclaim:
        err << kindWords(t.kind).word << "  already shunned; content still here and "
            << (defer ? "stays" : "would be removed");
        break;
      case ShunDisposition::absent: err << "recorded only (not present in this repository)"; break;
      case ShunDisposition::already: err << "already shunned; content already gone"; break;
      default: break;
    }
    err << "\n";
  }
  err << "\nThis is irreversible: yot undo does not recover a shun, and the content\n"
      << "cannot be re-fetched from a peer.\n"
      << "run 'yot shun " << (defer ? "--defer " : "") << "--force <HASH>...' to proceed\n";
}

// With r = 0 the named hashes were all recorded before and only their content remains: m = 2 gives
// "no new hash to record; 2 artifacts still hold content". `runShun` has excluded r and m both
// being zero.
void renderShunDeferred(cli::Writer& out, uint64_t r, uint64_t m) {
  if (r > 0) {
    out << "shunned: ";
    plural(out, r, " hash", " hashes");
    out << " recorded; run 'yot pack' to reclaim the space\n";
    return;
  }
  out << "shunned: no new hash to record; ";
  plural(out, m, " artifact", " artifacts");
  out << (m == 1 ? " still holds" : " still hold") << " content; run 'yot pack' to reclaim the space\n";
}

// Called only when m is 0, and since r and m cannot both be 0 by then, at least one row was
// recorded.
void renderShunRecordedOnly(cli::Writer& out, uint64_t r) {
  out << "shunned: ";
  plural(out, r, " hash", " hashes");
  out << " recorded; none is held here, so nothing was removed\n";
}

// `st.artifacts` is the count before the rewrite, so what remains is derived by subtraction: 120
// artifacts with 3 dropped prints "120 -> 117 remaining".
void renderShunStats(cli::Writer& out, const pack::PackStats& st) {
  out << "shunned: ";
  plural(out, st.shuns_recorded, " hash", " hashes");
  out << " recorded, ";
  plural(out, st.dropped, " artifact", " artifacts");
  out << " removed, " << st.artifacts << " -> " << st.artifacts - st.dropped << " remaining, " << st.bytes_before
      << " -> " << st.bytes_after << " bytes\n";
}

cli::Exit cannotRead(cli::Writer& err) {
  err << kPrefix << "cannot read repository: input/output error\n";
  return cli::Exit::failure;
}

}  // namespace

// Nothing is written to the store before step 10. The earlier steps only parse, read and classify,
// so each of their exits leaves the repository as it was.
cli::Exit runShun(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  // 1.
  const cli::ShunParse parsed = cli::parseShunArgs(args);
  const cli::ShunArgs& a = parsed.args;
  // Help is answered before any recorded fault, so "yot shun --help --bogus" prints the help and
  // succeeds.
  if (a.help) {
    s.out << kShunHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return cli::usageError(s.err, "shun", parsed.fault->kind, parsed.fault->word);
  if (a.list && !a.hashes.empty()) return cli::usageError(s.err, "shun", cli::UsageKind::extra_argument, a.hashes[0]);
  // --list records nothing, so an option that only matters for recording is an error beside it;
  // the first such word on the line is the one named.
  if (a.list && (a.force || a.defer_reclaim || a.reason))
    return cli::usageError(s.err, "shun", cli::UsageKind::extra_argument, cli::firstRecordingFlag(args));
  if (!a.list && a.hashes.empty()) return cli::usageError(s.err, "shun", cli::UsageKind::no_hash);

  // 2.
  const std::string_view reason = a.reason.value_or("");
  if (reason.size() > logstore::kMaxShunReason) {
    s.err << kPrefix << "--reason is " << reason.size() << " bytes; the recorded note is at most 200\n";
    return cli::Exit::failure;
  }
  // The bytes are read as unsigned so that those of UTF-8 text, 0x80 and up, do not turn negative
  // and fall below 0x20. Tab (0x09) and newline (0x0A) are refused along with the other control
  // bytes.
  for (unsigned char c : reason) {
    if (c < 0x20 || c == 0x7F) {
      s.err << kPrefix << "--reason contains a control byte; the recorded note must be a single line of text\n";
      return cli::Exit::failure;
    }
  }

  // 3. The checkout, its store's directory and the store as it stands.
  auto root = cli::discoverRoot();
  if (!root) return reportNoCheckout(s.err);
  // `store_dir` is a bare descriptor number that owns nothing. `held` is declared out here so that
  // whatever `storeDirOfRoot` puts in it stays open until the verb is done.
  io::Fd held;
  const std::optional<int> store_dir = storelog::storeDirOfRoot(root->dir.get(), held);
  if (!store_dir) return cannotRead(s.err);
  auto at = rewrite::locateStoreFile(*store_dir, ".yot");
  if (!at) return cannotRead(s.err);
  auto file = logstore::openStoreFileRead(at->dir, at->name);
  if (!file) return cannotRead(s.err);
  // The log reads through `file->storage`, so `file` has to stay open for as long as `log` is
  // used; being declared first, it is also released last.
  auto opened = logstore::LogStore::openReadOnly(file->storage);
  if (!opened) return shunFail(s.err, opened.error() == logstore::Error::Corrupt ? shun::Error::Corrupt
                                                                                 : shun::Error::Storage);
  logstore::LogStore& log = *opened;

  // 4.
  if (a.list) {
    renderShunList(s.out, log);
    return cli::Exit::ok;
  }

  // 5. The key, and the check-ins working trees stand on.
  auto key = log.logKey();
  if (!key) return shunFail(s.err, shun::Error::Corrupt);
  // Targets refer to their protector by pointer into this list, so it must stay alive and
  // unchanged until the last message is written.
  auto guarded = guardedCheckins(*root, *store_dir, file->fd.get());
  if (!guarded) return checkoutFail(s.err, "shun", guarded.error());

  // 6. Classified in order; a digest named twice counts once.
  std::vector<ShunTarget> targets;
  for (std::string_view op : a.hashes) {
    auto t = shun::classifyShunTarget(log, *guarded, op);
    if (!t) return shunFail(s.err, t.error());
    bool seen = false;
    // A full name and an abbreviation of one artifact give the same digest, and the first one
    // typed is kept. An empty digest never matches, so two names that resolved to nothing are each
    // reported.
    for (const auto& x : targets) seen = seen || (!t->digest.empty() && x.digest == t->digest);
    if (!seen) targets.push_back(std::move(*t));
  }

  // 7.
  bool blocked = false;
  // One blocking target refuses the whole request; no subset of the hashes is ever shunned on its
  // own.
  for (const auto& t : targets) blocked = blocked || shun::blocks(t.disposition);
  if (blocked) {
    renderShunBlockers(s.err, targets);
    return cli::Exit::failure;
  }

  // 8.
  uint64_t r = 0, m = 0;
  // Each predicate adds 0 or 1. `r` decides whether rows are appended and `m` whether there is
  // content worth a rewrite, and the steps below branch on these two sums.
  for (const auto& t : targets) {
    r += shun::records(t.disposition);
    m += shun::reclaims(t.disposition);
  }
  // Repeating a finished shun is a success, with or without --force, because there is nothing left
  // to refuse.
  if (r == 0 && m == 0) {
    s.out << "shunned: nothing to do; ";
    plural(s.out, targets.size(), " hash", " hashes");
    s.out << " already shunned\n";
    return cli::Exit::ok;
  }

  // 9.
  if (!a.force) {
    // The count of earlier leftovers is worked out only here, since the refusal is the one message
    // that shows it.
    renderShunRefusal(s.err, targets, r, m, shun::deferredStillHeld(log, targets), a.defer_reclaim);
    return cli::Exit::failure;
  }

  // 10.1, 10.2: every shunned digest, and the new rows.
  pack::NameSet set;
  // Starting from the rows already in the table makes the rewrite drop content whose shun was
  // deferred earlier, not just what was named now. A digest is 20 or 32 bytes; another length in
  // the table means the store is corrupt.
  for (const auto& row : log.shun_entries) {
    if (row.hash.size() != 20 && row.hash.size() != 32) return shunFail(s.err, shun::Error::Corrupt);
    set.add(row.hash);
  }
  std::vector<logstore::ShunRecord> rows;
  for (const auto& t : targets) {
    if (!shun::records(t.disposition)) continue;
    if (t.digest.size() != 20 && t.digest.size() != 32) return shunRowBug(s.err);
    // All rows of one run share its time and reason. Hashes already in the table were skipped
    // above, so a new --reason does not alter their note.
    rows.push_back({t.digest, ambient.now_epoch, std::string(reason)});
    set.add(t.digest);
  }

  // 10.3, 10.5: rows only.
  if (m == 0 || a.defer_reclaim) {
    // `rows` is empty when --defer names only hashes that are already recorded; the store is then
    // left untouched and only the message follows.
    if (!rows.empty())
      if (auto w = shun::shunAppendRows(at->dir, at->name, *key, rows); !w) return shunAppendFail(s.err, w.error());
    // Tested before --defer matters, so a deferred shun of hashes not held here does not advise a
    // 'yot pack' for them.
    if (m == 0)
      renderShunRecordedOnly(s.out, r);
    else
      renderShunDeferred(s.out, r, m);
    return cli::Exit::ok;
  }

  // 10.4: a check-in shunned earlier with --defer that a tree stands on now.
  for (const auto& p : *guarded) {
    // Targets named in this run were checked in step 7, so a match here comes from an older row.
    // It has to be caught before the rewrite, which would take away the check-in that a working
    // tree stands on.
    if (!set.contains(p.digest)) continue;
    // A target made up for the message alone, so that this refusal reads exactly like the one in
    // step 7.
    ShunTarget t;
    t.name = digest::toHex(p.digest);
    t.protector = &p;
    blockerLines(s.err, t);
    return cli::Exit::failure;
  }
  // The new rows go in with the rewrite and are not appended beforehand, so this path makes no
  // separate write that would stay behind if the rewrite failed.
  auto stats = rewrite::rewriteAndSwap(at->dir, at->name, log, *key, set.filter(), rows, *store_dir);
  if (!stats) {
    switch (stats.error().kind) {
      case rewrite::Error::Kind::RewriteBusy: return rewriteBusyFail(s.err);
      case rewrite::Error::Kind::TailChanged: return tailChangedFail(s.err);
      default: rewriteFail(s.err, "shun", stats.error()); return cli::Exit::failure;
    }
  }
  renderShunStats(s.out, *stats);
  return cli::Exit::ok;
}

}  // namespace yot::cmd::sync
