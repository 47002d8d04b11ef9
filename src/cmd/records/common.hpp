// What the record verbs share above the records library: the argument
// scan, the author and body steps with their words, and the one routine
// through which every record reaches the store and its hash the output.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/artifact.hpp"
#include "cli/cli.hpp"
#include "cli/vocab.hpp"
#include "records/records.hpp"

namespace yot::cmd::records {

// The scan of a record verb. Words are taken in order; a help request or
// the first fault ends it (so a fault before a help request wins). A verb
// may end the scan with a line of its own (`stop`).
struct Scan {
  bool help = false;
  cli::FirstFault<cli::UsageKind> fault;
  std::optional<std::string> stop_line;  // printed as is, with `stop_exit`
  cli::Exit stop_exit = cli::Exit::usage;
  std::vector<std::string_view> operands;

  void stop(std::string line, cli::Exit exit) {
    if (!stop_line) {
      stop_line = std::move(line);
      stop_exit = exit;
    }
  }
};

// What a verb's operand hook decides about one operand.
using OperandCheck = std::function<void(Scan&, std::string_view)>;

// Scans `args` against `table` (which must hold "--help"/"-h" setting
// `scan.help`) and hands every operand to `check`, which records it or a
// fault. `take` receives the table's id entries.
void scanRecordArgs(cli::Args args, std::span<const cli::FlagSpec> table, Scan& scan, const OperandCheck& check,
                    cli::FnRef<void(const cli::FlagSpec&, std::string_view, std::optional<std::string_view>)> take = {});

// The end of the scan: a stop line, a usage fault, the help text, or with
// no operand the verb's short usage line on standard error. None when the
// verb goes on.
std::optional<cli::Exit> finishScan(const Scan& scan, cli::Streams& s, std::string_view verb, std::string_view help,
                                    std::string_view short_usage);

// The author, or none after "yot VERB: --user is required ..." was printed.
std::optional<std::string_view> authorOrSay(cli::Streams& s, std::string_view verb,
                                            std::optional<std::string_view> user_option, const cli::Ambient& ambient);
// Standard input to its end, or none after the body message was printed.
std::optional<std::string> bodyOrSay(cli::Streams& s, std::string_view verb);

// The writer timestamp of every record.
std::string writerTimestamp(const cli::Ambient& ambient);

// Composes the record, checks it, appends it (after `blob` when given)
// under the store lock and syncs; with `check_ticket` a ticket record is
// appended only when a stored artifact carries its id. None after the
// reason was printed (with the prefix of `verb`).
std::optional<yot::records::Appended> storeRecord(cli::Streams& s, const cli::Ambient& ambient,
                                                 std::string_view verb, const artifact::Manifest& record,
                                                 bool check_ticket, std::optional<std::string_view> blob,
                                                 yot::records::Opened seen = nullptr);

// Composes the record, checks it, appends it (after `blob` when given)
// under the store lock, syncs, and prints PREFIX " " HASH (or HASH) and,
// with a blob, the blob's hash. A ticket record without a prefix is
// appended only when a stored artifact carries its id. `seen`: the store
// as the verb has read it, if it has (see `records::appendRecord`).
cli::Exit recordAndPrint(cli::Streams& s, const cli::Ambient& ambient, std::string_view verb,
                         const artifact::Manifest& record, std::optional<std::string_view> prefix,
                         std::optional<std::string_view> blob, yot::records::Opened seen = nullptr);

// The thread root of the post HASH, or none after the reason was printed
// (with the prefix of `verb`). The store is opened into `seen`, for the
// append that follows.
std::optional<std::string> resolveThreadRoot(cli::Streams& s, const cli::Ambient& ambient, std::string_view verb,
                                             std::string_view hash, yot::records::Opened& seen);

}  // namespace yot::cmd::records
