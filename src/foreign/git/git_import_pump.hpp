// The event pump of import-git: moves the fast-export stream into the
// import engine one event at a time, holding what the engine keeps to a
// byte budget charged before the engine sees each event, translating the
// reader's limit failures into the import's errors with their explanation,
// and printing progress at most every 64 commits and two seconds.
//
// The pump is generic over the engine: anything with
//   std::expected<void, E> ingest(git_fast_export::Event&)
// and an `errorName(E)` found by argument lookup.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "cli/vocab.hpp"
#include "foreign/git/git_fast_export.hpp"
#include "foreign/git/git_import_cli.hpp"

namespace yot::git::git_import_cli {

// The monotonic clock in nanoseconds.
int64_t monotonicNs();

struct Progress {
  cli::Streams* streams = nullptr;  // progress lines go to its `err`
  std::function<int64_t()> clock_ns = monotonicNs;
  std::optional<uint64_t> commit_total;
  bool quiet = false;
};

class ProgressReporter {
 public:
  // Reads the clock unless quiet.
  explicit ProgressReporter(Progress progress);
  // After each ingested commit: a line at every 64th commit when two
  // seconds have passed since the last one (or the start).
  void commitIngested();
  uint64_t commits() const { return commits_; }

 private:
  int64_t reported_at_ns_ = 0;
  Progress progress_;
  uint64_t commits_ = 0;
  uint64_t reported_at_ = 0;
};

// Adds what the engine keeps of `event` to `total`, one copy at a time;
// a copy larger than what remains of `limit` fails with
// ImporterRetainedByteLimitExceeded (the total then stays as it was before
// that copy).
Result<void> accountRetainedEvent(uint64_t& total, const git_fast_export::Event& event, uint64_t limit);

// The import's own error for a limit failure of the reader, with its text
// left in `diagnostic`; nothing for any other reader error.
std::optional<Error> translateReaderError(const git_fast_export::Reader& reader, git_fast_export::Error e,
                                          LimitDiagnostic& diagnostic);

// Why a pump stopped: its own limit errors, a reader error, or the
// engine's error, each passed up unchanged.
template <typename EngineError>
using PumpError = std::variant<Error, git_fast_export::Error, EngineError>;

template <typename EngineError>
std::string_view pumpErrorName(const PumpError<EngineError>& e) {
  return std::visit([](const auto& v) -> std::string_view { return errorName(v); }, e);
}

template <typename Engine>
auto consumeExport(git_fast_export::Reader& reader, Engine& importer, uint64_t max_retained_bytes,
                   LimitDiagnostic& diagnostic, Progress progress)
    -> std::expected<void, PumpError<typename decltype(importer.ingest(
           std::declval<git_fast_export::Event&>()))::error_type>> {
  using EngineError = typename decltype(importer.ingest(std::declval<git_fast_export::Event&>()))::error_type;
  using Failure = PumpError<EngineError>;
  ProgressReporter reporter(std::move(progress));
  uint64_t retained_bytes = 0;
  for (;;) {
    auto next = reader.next();
    if (!next) {
      if (auto own = translateReaderError(reader, next.error(), diagnostic))
        return std::unexpected(Failure(std::in_place_index<0>, *own));
      return std::unexpected(Failure(std::in_place_index<1>, next.error()));
    }
    if (!*next) return {};
    git_fast_export::EventLease& lease = **next;
    if (auto charged = accountRetainedEvent(retained_bytes, lease.value, max_retained_bytes); !charged)
      return std::unexpected(Failure(std::in_place_index<0>, charged.error()));
    const bool is_commit = std::holds_alternative<git_fast_export::Commit>(lease.value);
    if (auto ingested = importer.ingest(lease.value); !ingested)
      return std::unexpected(Failure(std::in_place_index<2>, ingested.error()));
    if (is_commit) reporter.commitIngested();
    lease.deinit();
  }
}

}  // namespace yot::git::git_import_cli
