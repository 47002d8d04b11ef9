// The users verb: the repository's user table as tab-separated rows.
#include <string>

#include "artifact/artifact.hpp"
#include "base/textutil.hpp"
#include "cmd/history/store_report.hpp"
#include "cmd/history/verbs.hpp"
#include "cmd/report.hpp"

namespace yot::cmd::history {

// What "yot users --help" and "yot help users" print.
extern const std::string_view kUsersHelp = R"yot(usage: yot users [--raw] [-R <path>] [-h|--help]

Print the repository's user table, one row per login sorted by login,
fields separated by a tab: LOGIN, CAPS, MTIME, INFO. With --raw the
password hash follows CAPS: that column holds the stored password
hashes, so treat the output as a secret. Tabs, line feeds, carriage
returns, backslashes and other control bytes inside a field are written
as card escapes ("\t", "\n", "\r", "\\", "\0", ...), so that every
row is one line. No working tree is needed with -R.

options:
      --raw            add the password-hash column after CAPS
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

namespace {

constexpr std::string_view kVerb = "users";

// A field of a row: the bytes that would break the row apart (tab, line
// feed, carriage return), the escape byte itself and the other control
// bytes in the card escapes (those without one as "\xNN"); a blank stays
// as it is.
void writeField(cli::Writer& out, std::string_view text) {
  for (size_t at = 0;;) {
    const size_t blank = text.find(' ', at);
    out << textutil::escapeControls(artifact::encodeEscapes(text.substr(at, blank - at)));
    if (blank == std::string_view::npos) return;
    out << ' ';
    at = blank + 1;
  }
}

}  // namespace

cli::Exit runUsers(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  bool raw = false;
  for (std::string_view w : args) {
    if (w == "-h" || w == "--help") {
      s.out << kUsersHelp;
      return cli::Exit::ok;
    }
    if (w == "--raw") {
      raw = true;
      continue;
    }
    return cli::usageError(s.err, kVerb,
                           w.size() >= 2 && w[0] == '-' ? cli::UsageKind::unknown_option
                                                        : cli::UsageKind::extra_argument,
                           w);
  }
  auto store = openReportStore(s.err, kVerb, ambient.repo());
  if (!store) return cli::Exit::failure;
  std::vector<const logstore::UserRecord*> rows;
  if (!cmd::ranWithinMemory([&] { rows = store->log->userTable(); })) {
    cmd::stateOom(s.err, kVerb);
    return cli::Exit::failure;
  }
  for (const logstore::UserRecord* u : rows) {
    // A damaged row voids its login and carries nothing to show.
    if (u->damaged) continue;
    writeField(s.out, u->login);
    s.out << '\t';
    writeField(s.out, u->cap);
    s.out << '\t';
    if (raw) {
      writeField(s.out, u->pw);
      s.out << '\t';
    }
    s.out << u->mtime << '\t';
    writeField(s.out, u->info);
    s.out << '\n';
  }
  return cli::Exit::ok;
}

}  // namespace yot::cmd::history
