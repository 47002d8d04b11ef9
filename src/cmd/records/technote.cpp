// The technote verb: one technote, or one edit of it.
#include <algorithm>

#include "base/digest.hpp"
#include "base/textutil.hpp"
#include "cmd/records/common.hpp"
#include "cmd/records/verbs.hpp"
#include "records/records.hpp"

namespace yot::cmd::records {

// What "yot technote --help" and "yot help technote" print.
extern const std::string_view kTechnoteHelp = R"yot(usage: yot technote add [-R <repo>] [--user NAME] [--comment TEXT]
                        [--tag NAME]... [--mimetype TYPE] [--event EVENT-ID]
                        [--time TIMESTAMP] < body

Record one technote with the body read from standard input. Without
--event it starts a new technote under a fresh event id; with --event it
records a new edit of that technote (readers take the latest edit).
Prints the event id, a blank and the record's hash on one line.

options:
      --user NAME      the author (default: $USER, else $LOGNAME)
      --comment TEXT   the note's title, what a timeline shows as its
                       name (without it the event id is shown)
      --tag NAME       a symbolic tag the note is found by; repeatable,
                       at most 64
      --mimetype TYPE  the body's mimetype
      --event EVENT-ID the technote this record is an edit of (40 or 64
                       lower-case hex)
      --time TIMESTAMP the event's own timestamp (default: now)
  -R, --repo <repo>    write to this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  recorded; the result line is on standard output
  1  user error (bad event id or timestamp, empty author)
  2  usage error
)yot";

namespace {

constexpr std::string_view kShortUsage =
    "yot technote: usage: yot technote add [-R repo] [--user NAME] [--comment TEXT] [--tag NAME] [--mimetype TYPE] "
    "[--event EVENT-ID] [--time TIMESTAMP] < body";
// The limit is inclusive: the 64th tag is kept and the 65th ends the scan.
constexpr size_t kMaxTags = 64;
// Marks --tag as an id entry of the flag table. It is repeatable, so its values go through the
// take hook instead of into a single optional as the other options do.
constexpr int kTagId = 1;

}  // namespace

// The T cards of the tags: "sym-" NAME, aimed at the note, added, in the
// order the format writes them.
std::vector<artifact::TCard> composeTechnoteTags(artifact::Manifest& m, std::span<const std::string_view> tags) {
  std::vector<artifact::TCard> cards;
  cards.reserve(tags.size());
  for (const std::string_view t : tags)
    cards.push_back({.name = m.keep("sym-" + std::string(t)), .target = std::nullopt, .value = std::nullopt,
                     .sign = artifact::TSign::add});
  std::stable_sort(cards.begin(), cards.end(), artifact::tagTokenLess);
  return cards;
}

// Checks the options that need no input first, reads the body, then fills an event manifest and
// prints the event id before the hash. A new note and an edit take the same path and differ only
// in where the id comes from.
cli::Exit runTechnote(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  std::optional<std::string_view> user, comment, mimetype, event, time;
  std::vector<std::string_view> tags;
  Scan scan;
  const cli::FlagSpec table[] = {
      {"--user", std::nullopt, &user},
      {"--comment", std::nullopt, &comment},
      {"--tag", std::nullopt, kTagId, cli::Takes::next},
      {"--mimetype", std::nullopt, &mimetype},
      {"--event", std::nullopt, &event},
      {"--time", std::nullopt, &time},
      {"--help", "-h", &scan.help},
  };
  // The count is tested before the push, so the list never grows past the limit. The stop line
  // also ends the scan, and finishScan prints it with the usage status.
  auto take = [&](const cli::FlagSpec&, std::string_view, std::optional<std::string_view> value) {
    if (tags.size() == kMaxTags) {
      scan.stop("yot technote: at most " + std::to_string(kMaxTags) + " --tag values", cli::Exit::usage);
      return;
    }
    tags.push_back(value.value_or(std::string_view()));
  };
  scanRecordArgs(
      args, table, scan,
      [&](Scan& sc, std::string_view w) {
        // Exactly one operand is accepted, the word "add"; whatever follows it is an extra
        // argument, since the body comes from standard input.
        if (sc.operands.empty() && w != "add") return sc.fault(cli::UsageKind::unknown_option, w);
        if (!sc.operands.empty()) return sc.fault(cli::UsageKind::extra_argument, w);
        sc.operands.push_back(w);
      },
      take);
  if (auto done = finishScan(scan, s, "technote", kTechnoteHelp, kShortUsage)) return *done;
  const auto author = authorOrSay(s, "technote", user, ambient);
  if (!author) return cli::Exit::failure;
  if (comment && comment->empty()) {
    s.err << "yot technote: --comment must not be empty\n";
    return cli::Exit::failure;
  }
  // Tags are tested as the user typed them, before the "sym-" prefix is added. Afterwards an empty
  // tag would no longer look empty.
  for (const std::string_view t : tags)
    if (!yot::records::technoteTagUsable(t)) {
      s.err << "yot technote: '" << textutil::escapeControls(t)
            << "' is not usable as a tag (empty, or contains whitespace)\n";
      return cli::Exit::failure;
    }
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::event;
  m.t = composeTechnoteTags(m, tags);
  // Comparing neighbours is enough because the cards are sorted. The tags b, a, b become sym-a,
  // sym-b, sym-b, and the repeat shows at i = 2.
  for (size_t i = 1; i < m.t.size(); ++i)
    if (m.t[i].name == m.t[i - 1].name) {
      s.err << "yot technote: the same --tag was given twice\n";
      return cli::Exit::failure;
    }
  std::string id;
  // Without --event a fresh id starts a new note. A given id is tested for its form only, and
  // upper-case digits are refused, not folded to lower case.
  if (!event) {
    id = yot::records::freshId();
  } else if (!digest::isHex(*event, {.letters = digest::HexCase::lower, .lengths = digest::kNameLengths})) {
    s.err << "yot technote: '" << textutil::escapeControls(*event)
          << "' is not an event id (40 or 64 lowercase hex)\n";
    return cli::Exit::failure;
  } else {
    id = std::string(*event);
  }
  const auto body = bodyOrSay(s, "technote");
  if (!body) return cli::Exit::failure;
  const std::string when = writerTimestamp(ambient);
  // Runs after the body has been read, so a bad --time is reported only once standard input has
  // ended.
  if (time && !artifact::classifyTimestamp(*time)) {
    s.err << "yot technote: '" << textutil::escapeControls(*time) << "' is not a timestamp the format accepts\n";
    return cli::Exit::failure;
  }
  if (comment) m.c = artifact::CCard{*comment};
  m.d = artifact::DCard{when};
  // The D card holds the time of writing and the E card the time of the event. With --time they
  // may differ: a note written today can be placed last year. Without it both carry the same text.
  m.e = artifact::ECard{time ? *time : std::string_view(when), id};
  // An empty --mimetype counts as not given, so no N card is written.
  if (mimetype && !mimetype->empty()) m.n = artifact::NCard{*mimetype};
  m.u = artifact::UCard{*author};
  m.w = *body;
  // The id serves as the prefix, which puts it in front of the hash on one line. For an edit, it
  // repeats the id that was passed in.
  return recordAndPrint(s, ambient, "technote", m, id, std::nullopt);
}

}  // namespace yot::cmd::records
