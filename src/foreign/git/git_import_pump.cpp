// The parts of the event pump that do not depend on the engine: the
// retained-byte charge, the reader's limit texts and progress.
#include "foreign/git/git_import_pump.hpp"

#include <string>

namespace yot::git::git_import_cli {

namespace gfe = git_fast_export;

// Measures time, prints progress and guards limits for the loop in consumeExport. For each event
// that loop charges accountRetainedEvent before the engine sees it, and after an ingested commit
// it calls ProgressReporter. When the reader fails instead, translateReaderError turns its limit
// errors into the import's own. The running byte total belongs to the caller and is passed by
// reference from event to event. The clock value is seconds times 10^9 plus the nanosecond part.
int64_t monotonicNs() {
  const io::Timespec t = io::monotonic();
  return t.sec * 1000000000 + t.nsec;
}

// ---- progress -----------------------------------------------------------------

ProgressReporter::ProgressReporter(Progress progress) : progress_(std::move(progress)) {
  // The start time serves as the first mark, so the first line also waits two seconds.
  if (!progress_.quiet) reported_at_ns_ = progress_.clock_ns();
}

void ProgressReporter::commitIngested() {
  // Counted even when quiet, because commits() reports this number.
  ++commits_;
  if (progress_.quiet || commits_ % 64 != 0) return;
  const int64_t now = progress_.clock_ns();
  int64_t elapsed = now - reported_at_ns_;
  if (elapsed < 1) elapsed = 1;
  // Returning early leaves both marks alone, so the next check, 64 commits later, measures the
  // whole span since the last line.
  if (elapsed < 2000000000) return;
  // 128-bit so that a count of commits times 10^9 cannot wrap.
  const auto rate = static_cast<uint64_t>(static_cast<unsigned __int128>(commits_ - reported_at_) * 1000000000u /
                                          static_cast<uint64_t>(elapsed));
  // The rate covers the span since the last line, not the whole run: 640 commits in 2.5 seconds
  // give 256/s.
  reported_at_ns_ = now;
  if (progress_.streams) {
    cli::Writer& err = progress_.streams->err;
    err << "import-git: " << commits_;
    if (progress_.commit_total) {
      const uint64_t total = *progress_.commit_total;
      // The division drops the fraction, so 128 of 500 shows 25%. A total of 0 is replaced by 1 to
      // avoid dividing by zero.
      const auto pct =
          static_cast<uint64_t>(static_cast<unsigned __int128>(commits_) * 100u / (total > 0 ? total : 1));
      err << "/" << total << " commits (" << pct << "%), " << rate << "/s\n";
    } else {
      err << " commits, " << rate << "/s\n";
    }
    err.flush();  // a progress line is for now, not for the end of the run
  }
  reported_at_ = commits_;
}

// ---- the retained-byte charge --------------------------------------------------------

namespace {

// A flat charge in bytes for each kept entry, added to its text sizes, so events with short or
// empty strings still use up budget.
constexpr uint64_t kFixedEntry = 40;

// Works directly on the caller's total, so copies charged before a failure stay charged. It relies
// on total not exceeding limit, which accountRetainedEvent checks before building one.
struct Charge {
  uint64_t& total;
  uint64_t limit;

  // One copy of `n` bytes; reaching the limit exactly is allowed.
  Result<void> copy(uint64_t n) {
    // Subtracting avoids the overflow that total + n could cause. With total 90 and limit 100, n =
    // 10 is accepted and n = 11 is refused.
    if (n > limit - total) return std::unexpected(Error::ImporterRetainedByteLimitExceeded);
    total += n;
    return {};
  }
  // Charging one copy at a time also avoids a product that could wrap for a large n.
  Result<void> copies(uint64_t n, unsigned times) {
    for (unsigned i = 0; i < times; ++i)
      if (auto r = copy(n); !r) return r;
    return {};
  }
  Result<void> fixed(unsigned entries) { return copies(kFixedEntry, entries); }
  Result<void> identity(const gfe::Identity& id) {
    if (auto r = copy(id.name.size()); !r) return r;
    return copy(id.email.size());
  }
  // Charges the paths alone. A rename or copy pays for both its names, and a command of another
  // kind pays nothing.
  Result<void> paths(const std::vector<gfe::FileCommand>& commands) {
    for (const auto& fc : commands) {
      Result<void> r;
      if (auto* m = std::get_if<gfe::Modify>(&fc)) {
        r = copy(m->path.size());
      } else if (auto* d = std::get_if<gfe::Delete>(&fc)) {
        r = copy(d->path.size());
      } else if (auto* rn = std::get_if<gfe::Rename>(&fc)) {
        r = copy(rn->old.size());
        if (r) r = copy(rn->new_.size());
      } else if (auto* cp = std::get_if<gfe::Copy>(&fc)) {
        r = copy(cp->old.size());
        if (r) r = copy(cp->new_.size());
      }
      if (!r) return r;
    }
    return {};
  }
};

// Returns the error from the function that uses it. The do-while wrapper makes it one statement,
// so it can follow an if without braces.
#define YOT_TRY(expr)              \
  do {                             \
    if (auto r_ = (expr); !r_) return r_; \
  } while (0)

}  // namespace

Result<void> accountRetainedEvent(uint64_t& total, const gfe::Event& event, uint64_t limit) {
  // Without this check, limit - total in Charge::copy would wrap to a huge value and let the copy
  // through.
  if (total > limit) return std::unexpected(Error::ImporterRetainedByteLimitExceeded);
  Charge c{total, limit};
  if (auto* b = std::get_if<gfe::Blob>(&event)) {
    // A blob with a 40-character id costs 3 * 40 + 2 * 40 = 200 bytes; without an id it costs 80.
    YOT_TRY(c.fixed(b->original_oid ? 3 : 2));
    if (b->original_oid) YOT_TRY(c.copies(b->original_oid->size(), 2));
  } else if (auto* cm = std::get_if<gfe::Commit>(&event)) {
    YOT_TRY(c.fixed(3 + (cm->original_oid ? 1 : 0) + (cm->from ? 1 : 0)));
    if (cm->original_oid) YOT_TRY(c.copies(cm->original_oid->size(), 2));
    YOT_TRY(c.copies(cm->ref.size(), 3));
    YOT_TRY(c.identity(cm->author));
    YOT_TRY(c.identity(cm->committer));
    YOT_TRY(c.copy(cm->message.size()));
    YOT_TRY(c.paths(cm->commands));
  } else if (auto* r = std::get_if<gfe::Reset>(&event)) {
    // "refs/heads/main" has 15 characters, so a reset of it costs 30 bytes, or 70 with a target.
    YOT_TRY(c.copies(r->ref.size(), 2));
    if (r->target) YOT_TRY(c.fixed(1));
  } else if (auto* t = std::get_if<gfe::Tag>(&event)) {
    // The full ref "refs/tags/" NAME, four times.
    if (t->name.size() > UINT64_MAX - 10) return std::unexpected(Error::ImporterRetainedByteLimitExceeded);
    // The 10 is the length of "refs/tags/", and the check above keeps the sum from wrapping. For
    // "v1.0" this is 14 * 4 = 56 bytes, and the bare name adds 4 more.
    YOT_TRY(c.copies(t->name.size() + 10, 4));
    YOT_TRY(c.copy(t->name.size()));
    if (t->original_oid) YOT_TRY(c.copy(t->original_oid->size()));
    YOT_TRY(c.fixed(t->mark ? 3 : 2));
    YOT_TRY(c.identity(t->tagger));
    YOT_TRY(c.copy(t->message.size()));
  }
  return {};
}

#undef YOT_TRY

// ---- the reader's limit failures ------------------------------------------------------

std::optional<Error> translateReaderError(const gfe::Reader& reader, gfe::Error e, LimitDiagnostic& diagnostic) {
  // Used when the reader reports a limit but recorded no figures for it.
  constexpr std::string_view fallback = "import-git: a per-commit parser ceiling was exceeded; raise "
                                        "--max-export-payload-bytes\n";
  auto num = [](uint64_t n) { return std::to_string(n); };
  switch (e) {
    case gfe::Error::DataLimitExceeded: {
      std::string text;
      if (const auto& o = reader.payload_overrun()) {
        // The two bounds need different advice: the cumulative budget can be raised by an option,
        // the ceiling on a single payload cannot.
        if (o->bound == gfe::PayloadOverrun::Bound::cumulative_total) {
          text = "import-git: the export stream's cumulative payload exceeded its budget: observed at least " +
                 num(o->observed_at_least) + " bytes against a budget of " + num(o->ceiling) +
                 " bytes; parsing stopped there, so the stream's full payload is larger than the observed total; "
                 "re-run with --max-export-payload-bytes above the stream's full payload\n";
        } else {
          text = "import-git: a single export payload of " + num(o->observed_at_least) + " bytes exceeded the " +
                 num(o->ceiling) + "-byte per-payload ceiling; no option raises this ceiling\n";
        }
      }
      diagnostic.set(text.empty() ? fallback : std::string_view(text), fallback);
      return Error::ExportPayloadLimitExceeded;
    }
    case gfe::Error::FileCommandLimitExceeded: {
      std::string text;
      if (const auto& o = reader.file_command_overrun())
        text = "import-git: a commit exceeded the per-commit file-command ceiling: observed at least " +
               num(o->observed_at_least) + ", ceiling " + num(o->ceiling) + ", derived from the " +
               num(o->arena_budget_bytes) + "-byte per-commit arena budget at " + num(o->min_bytes_per_command) +
               " minimum retained bytes per command. This is a structural bound on one commit, not a total: no "
               "option raises it, because a commit at this width is beyond what the importer can hold whole\n";
      diagnostic.set(text.empty() ? fallback : std::string_view(text), fallback);
      return Error::ExportFileCommandLimitExceeded;
    }
    // This limit gets its own error, but no text is put in the diagnostic.
    case gfe::Error::EventLimitExceeded: return Error::ExportEventLimitExceeded;
    // Not a limit failure: consumeExport then passes the reader's error up as it is.
    default: return std::nullopt;
  }
}

}  // namespace yot::git::git_import_cli
