// The argument scan, the shared steps and the record writer of the record
// verbs.
#include "cmd/records/common.hpp"

#include <new>

#include "base/textutil.hpp"
#include "cmd/report.hpp"
#include "records/records.hpp"

namespace yot::cmd::records {

// Carries a record verb from its argument words to a stored record and its printed hash.
// scanRecordArgs fills a Scan until a help request, a fault or a stop line ends it, and finishScan
// turns that state into an exit status or lets the verb go on. The verb then takes what it needs
// of author, body and timestamp from the helpers and hands a filled manifest to recordAndPrint,
// which stores it through storeRecord. A verb that must find a thread first calls
// resolveThreadRoot, whose opened store is passed on to the append.
void scanRecordArgs(cli::Args args, std::span<const cli::FlagSpec> table, Scan& scan, const OperandCheck& check,
                    cli::FnRef<void(const cli::FlagSpec&, std::string_view, std::optional<std::string_view>)> take) {
  auto fault = [&](cli::ScanFault f, std::string_view w) { scan.fault(f, w); };
  auto operand = [&](std::string_view w) {
    check(scan, w);
    return true;
  };
  cli::scanOptions(args, table,
                   {.fault = fault,
                    .operand = operand,
                    .take = take,
                    .dashdash_ends_options = false,
                    .stop = [&] { return scan.help || bool(scan.fault) || scan.stop_line.has_value(); }});
}

// The order of the tests settles which outcome is reported. The empty operand list is tested last,
// so that a plain --help ends with status ok and not with the short usage. After a none result a
// verb may read operands[0] without testing it.
std::optional<cli::Exit> finishScan(const Scan& scan, cli::Streams& s, std::string_view verb, std::string_view help,
                                    std::string_view short_usage) {
  if (scan.stop_line) {
    s.err << *scan.stop_line << '\n';
    return scan.stop_exit;
  }
  if (scan.fault) return cli::usageError(s.err, verb, *scan.fault.kind, scan.fault.word);
  if (scan.help) {
    s.out << help;
    return cli::Exit::ok;
  }
  if (scan.operands.empty()) {
    s.err << short_usage << '\n';
    return cli::Exit::usage;
  }
  return std::nullopt;
}

std::optional<std::string_view> authorOrSay(cli::Streams& s, std::string_view verb,
                                            std::optional<std::string_view> user_option, const cli::Ambient& ambient) {
  auto who = yot::records::resolveAuthor(user_option, ambient.user_env);
  if (!who) s.err << "yot " << verb << ": --user is required (no checkout default here)\n";
  return who;
}

std::optional<std::string> bodyOrSay(cli::Streams& s, std::string_view verb) {
  // File descriptor 0 is standard input, and kBodyBudget is the bound handed to the read. An empty
  // body counts as a value here; a verb that needs text tests for it itself.
  auto body = yot::records::readBounded(0, yot::records::kBodyBudget);
  if (!body) s.err << "yot " << verb << ": cannot read the body from stdin\n";
  return body;
}

std::string writerTimestamp(const cli::Ambient& ambient) {
  return cli::formatWriterTimestampMs(ambient.now_epoch, ambient.now_ms);
}

// Nothing is appended until the text is composed and checked and the repository is found, so a
// return before appendRecord leaves the store as it was.
std::optional<yot::records::Appended> storeRecord(cli::Streams& s, const cli::Ambient& ambient,
                                                 std::string_view verb, const artifact::Manifest& record,
                                                 bool check_ticket, std::optional<std::string_view> blob,
                                                 yot::records::Opened seen) {
  std::string text;
  try {
    text = artifact::create(record);
  } catch (const std::bad_alloc&) {
    stateOom(s.err, verb);
    return std::nullopt;
  }
  if (!yot::records::selfCheck(text, record.kind)) {
    s.err << "yot " << verb
          << ": refusing to store a malformed artifact (a yot bug \u2014 please report the invocation)\n";
    return std::nullopt;
  }
  auto root = cli::resolveRoot(ambient.repo());
  if (!root) {
    reportNoRoot(s.err, verb, ambient.repo());
    return std::nullopt;
  }

  // Stays none unless the caller asks for the check and the record is a ticket with a K card. That
  // is why the unknown ticket message below can name 'yot ticket' outright.
  std::optional<std::string_view> ticket;
  if (check_ticket && record.kind == artifact::ArtifactType::ticket && record.k) ticket = record.k->ticket_id;
  auto stored = yot::records::appendRecord(root->dir.get(), root->store_at, text, blob, ticket,
                                             std::move(seen));
  if (!stored) {
    if (stored.error() == yot::records::AppendError::UnknownTicket)
      s.err << "yot ticket: unknown ticket '" << *ticket << "'\n";
    else
      s.err << "yot " << verb << ": cannot write the repository\n";
    return std::nullopt;
  }
  return std::move(*stored);
}

cli::Exit recordAndPrint(cli::Streams& s, const cli::Ambient& ambient, std::string_view verb,
                         const artifact::Manifest& record, std::optional<std::string_view> prefix,
                         std::optional<std::string_view> blob, yot::records::Opened seen) {
  // A missing prefix turns the ticket check on. 'ticket new' passes its fresh id as the prefix and
  // skips the check, while 'ticket set' passes none, so its id must already be in the store.
  auto stored = storeRecord(s, ambient, verb, record, !prefix, blob, std::move(seen));
  if (!stored) return cli::Exit::failure;
  if (prefix) s.out << *prefix << ' ';
  s.out << stored->record << '\n';
  if (stored->blob) s.out << *stored->blob << '\n';
  return cli::Exit::ok;
}

std::optional<std::string> resolveThreadRoot(cli::Streams& s, const cli::Ambient& ambient, std::string_view verb,
                                             std::string_view hash, yot::records::Opened& seen) {
  auto root = cli::resolveRoot(ambient.repo());
  if (!root) {
    reportNoRoot(s.err, verb, ambient.repo());
    return std::nullopt;
  }
  // Starts as Unreadable, so a store that cannot be opened reaches the same switch as a failed
  // lookup.
  std::expected<std::string, yot::records::ThreadError> found =
      std::unexpected(yot::records::ThreadError::Unreadable);
  if (auto opened = yot::records::openForRead(root->dir.get(), root->store_at)) {
    // Moved out before the lookup, so the log that is searched belongs to the caller and stays
    // open for the append. When the open fails, the caller's value is left untouched.
    seen = std::move(*opened);
    found = yot::records::resolveThreadRoot(*seen->log, hash);
  }
  if (found) return std::move(*found);
  const std::string shown = textutil::escapeControls(hash);
  s.err << "yot " << verb << ": ";
  switch (found.error()) {
    case yot::records::ThreadError::Unreadable: s.err << "cannot read the repository\n"; break;
    case yot::records::ThreadError::NotAHash: s.err << "'" << shown << "' is not an artifact hash\n"; break;
    case yot::records::ThreadError::Unknown: s.err << "unknown post '" << shown << "'\n"; break;
    case yot::records::ThreadError::NotForum: s.err << "'" << shown << "' is not a forum post\n"; break;
  }
  return std::nullopt;
}

}  // namespace yot::cmd::records
