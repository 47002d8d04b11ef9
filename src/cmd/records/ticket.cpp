// The ticket verb: one ticket change, the field values under a ticket id.
#include <algorithm>

#include "cmd/records/common.hpp"
#include "cmd/records/verbs.hpp"
#include "base/digest.hpp"
#include "base/textutil.hpp"
#include "records/records.hpp"

namespace yot::cmd::records {

// What "yot ticket --help" and "yot help ticket" print.
extern const std::string_view kTicketHelp = R"yot(usage: yot ticket new [-R <repo>] [--user NAME] field=value ...
       yot ticket set <ticket-id> [-R <repo>] [--user NAME] field=value ...

Record one ticket change: the field values under a ticket id.

  new   mint a fresh 40-hex ticket id and record the fields under it;
        prints the id, a blank and the record's hash on one line
  set   record the fields under an id that a stored artifact already
        carries; prints the record's hash

Each field=value operand names a field (the text before the first "=")
and its value (the rest, possibly empty). A field may be given once.

options:
      --user NAME      the author (default: $USER, else $LOGNAME)
  -R, --repo <repo>    write to this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  recorded; the result line is on standard output
  1  user error (unknown ticket id, no fields, empty author)
  2  usage error
)yot";

namespace {

constexpr std::string_view kShortUsage =
    "yot ticket: usage: yot ticket new|set <ticket-id> [-R repo] [--user NAME] field=value ...";

// Ticket ids have a single length here, unlike event ids, which may also have 64 digits.
bool isTicketId(std::string_view id) {
  return id.size() == 40 && digest::isHex(id, {.letters = digest::HexCase::lower, .lengths = digest::HexLengths::exactly(40)});
}

}  // namespace

// Collects the fields during the scan, sorts them and rejects repeats, settles the ticket id, then
// stores the change. It never reads standard input. The wording 'new' or 'set' decides both where
// the id comes from and whether the store must already know it.
cli::Exit runTicket(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  std::optional<std::string_view> user;
  Scan scan;
  const cli::FlagSpec table[] = {
      {"--user", std::nullopt, &user},
      {"--help", "-h", &scan.help},
  };
  std::optional<std::string_view> id;
  std::vector<artifact::JCard> fields;
  scanRecordArgs(args, table, scan, [&](Scan& sc, std::string_view w) {
    if (sc.operands.empty()) {
      if (w != "new" && w != "set") return sc.fault(cli::UsageKind::unknown_option, w);
      sc.operands.push_back(w);
      return;
    }
    // The word after 'set' is taken as the id whatever it looks like. In "set a=1" the id becomes
    // "a=1" and no field is left, so the verb ends with the message that a field is required.
    if (sc.operands[0] == "set" && !id) {
      id = w;
      return;
    }
    // Splits at the first "=", so "title=a=b" gives the field title with the value "a=b", and
    // "title=" gives an empty value. A word without "=" is an extra argument. A word that begins
    // with "=" ends the scan with status failure, not usage.
    const size_t eq = w.find('=');
    if (eq == std::string_view::npos) return sc.fault(cli::UsageKind::extra_argument, w);
    if (eq == 0) return sc.stop("yot ticket: empty field name in '" + textutil::escapeControls(w) + "'", cli::Exit::failure);
    fields.push_back({w.substr(0, eq), w.substr(eq + 1)});
  });
  if (auto done = finishScan(scan, s, "ticket", kTicketHelp, kShortUsage)) return *done;
  const bool set = scan.operands[0] == "set";
  if (set && !id) {
    s.err << "yot ticket: set needs a <ticket-id>\n";
    return cli::Exit::usage;
  }
  if (fields.empty()) {
    s.err << "yot ticket: at least one field=value is required\n";
    return cli::Exit::failure;
  }
  const auto author = authorOrSay(s, "ticket", user, ambient);
  if (!author) return cli::Exit::failure;
  // Sorting brings equal field names together for the loop below, which compares neighbours only:
  // b=1, a=2, b=3 is ordered a, b, b and the second b is refused, even though its value differs.
  std::stable_sort(fields.begin(), fields.end(), yot::records::jLessThan);
  for (size_t i = 1; i < fields.size(); ++i)
    if (fields[i].field == fields[i - 1].field) {
      s.err << "yot ticket: field '" << textutil::escapeControls(fields[i].field) << "' given twice\n";
      return cli::Exit::failure;
    }
  // Filled by either branch and kept until the record is written, because the prefix passed at the
  // end is a view of it.
  std::string ticket_id;
  if (set) {
    if (!isTicketId(*id)) {
      s.err << "yot ticket: '" << textutil::escapeControls(*id) << "' is not a ticket id (40 lowercase hex)\n";
      return cli::Exit::failure;
    }
    ticket_id = std::string(*id);
  } else {
    ticket_id = yot::records::freshId();
  }
  const std::string when = writerTimestamp(ambient);
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::ticket;
  m.d = artifact::DCard{when};
  // The fields are moved out and must not be used after this point.
  m.j = std::move(fields);
  m.k = artifact::KCard{ticket_id};
  m.u = artifact::UCard{*author};
  // For 'set' the missing prefix does two things: the hash is printed alone, and recordAndPrint
  // asks for the id to be found in the store before the append.
  return recordAndPrint(s, ambient, "ticket", m, set ? std::nullopt : std::optional<std::string_view>(ticket_id),
                        std::nullopt);
}

}  // namespace yot::cmd::records
