// The wiki verb: one wiki page, its title and body.
#include "base/textutil.hpp"
#include "cmd/records/common.hpp"
#include "cmd/records/verbs.hpp"
#include "records/records.hpp"

namespace yot::cmd::records {

// What "yot wiki --help" and "yot help wiki" print.
extern const std::string_view kWikiHelp = R"yot(usage: yot wiki commit <title> [-R <repo>] [--user NAME] [--mimetype TYPE] < body

Record one wiki page: the page <title> with the body read from standard
input to its end (an empty body is accepted). Prints the record's hash.

options:
      --user NAME      the author (default: $USER, else $LOGNAME)
      --mimetype TYPE  the body's mimetype; without it readers assume
                       Fossil wiki markup
  -R, --repo <repo>    write to this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  recorded; the hash is on standard output
  1  user error (empty title or author, unreadable store)
  2  usage error
)yot";

namespace {

constexpr std::string_view kShortUsage =
    "yot wiki: usage: yot wiki commit <title> [-R repo] [--user NAME] [--mimetype TYPE] < body";

}  // namespace

// Takes exactly two operands, the word "commit" and the title, then author and body, and stores a
// wiki manifest. The title and author are checked before standard input is read, so those failures
// leave it unconsumed.
cli::Exit runWiki(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  std::optional<std::string_view> user, mimetype;
  Scan scan;
  const cli::FlagSpec table[] = {
      {"--user", std::nullopt, &user},
      {"--mimetype", std::nullopt, &mimetype},
      {"--help", "-h", &scan.help},
  };
  scanRecordArgs(args, table, scan, [&](Scan& sc, std::string_view w) {
    // The first word must be "commit" and the second is taken as the title without a look at its
    // text. In "commit A B" the word B meets two stored operands and is an extra argument, so a
    // title with blanks has to be quoted in the shell.
    if (sc.operands.empty() && w != "commit") return sc.fault(cli::UsageKind::unknown_option, w);
    if (sc.operands.size() >= 2) return sc.fault(cli::UsageKind::extra_argument, w);
    sc.operands.push_back(w);
  });
  if (auto done = finishScan(scan, s, "wiki", kWikiHelp, kShortUsage)) return *done;
  // finishScan has handled the case of no operand at all, so this one is "commit" without a title.
  // Both print the same short usage.
  if (scan.operands.size() < 2) {
    s.err << kShortUsage << '\n';
    return cli::Exit::usage;
  }
  const std::string_view title = scan.operands[1];
  // An empty title was given as a word, so it ends with status failure, whereas a missing one is a
  // usage error.
  if (title.empty()) {
    s.err << "yot wiki: the title must not be empty\n";
    return cli::Exit::failure;
  }
  const auto author = authorOrSay(s, "wiki", user, ambient);
  if (!author) return cli::Exit::failure;
  const auto body = bodyOrSay(s, "wiki");
  if (!body) return cli::Exit::failure;
  const std::string when = writerTimestamp(ambient);
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::wiki;
  m.d = artifact::DCard{when};
  m.l = artifact::LCard{title};
  if (auto n = yot::records::nCard(mimetype, true)) m.n = artifact::NCard{*n};
  m.u = artifact::UCard{*author};
  // The body may be empty; unlike the forum verb, this one does not test its length.
  m.w = *body;
  return recordAndPrint(s, ambient, "wiki", m, std::nullopt, std::nullopt);
}

}  // namespace yot::cmd::records
