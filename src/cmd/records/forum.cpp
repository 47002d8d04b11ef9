// The forum verb: a post that opens a thread, or a reply inside one.
#include "cmd/records/common.hpp"
#include "cmd/records/verbs.hpp"
#include "records/records.hpp"

namespace yot::cmd::records {

// What "yot forum --help" and "yot help forum" print.
extern const std::string_view kForumHelp = R"yot(usage: yot forum post [-R <repo>] [--user NAME] [--title TITLE]
                      [--mimetype TYPE] < body
       yot forum reply <post-hash> [-R <repo>] [--user NAME]
                       [--mimetype TYPE] < body

Record one forum post with the body read from standard input (it must
not be empty). post opens a new thread; reply answers the post
<post-hash> (40 or 64 hex digits, never abbreviated) inside its thread.
Prints the record's hash.

options:
      --user NAME      the author (default: $USER, else $LOGNAME)
      --title TITLE    post only, required: the thread title (a reply
                       inherits its thread's title)
      --mimetype TYPE  the body's mimetype; omitted, the reader applies
                       its own default
  -R, --repo <repo>    write to this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  recorded; the hash is on standard output
  1  user error (unknown post, empty body or author)
  2  usage error
)yot";

namespace {

constexpr std::string_view kShortUsage =
    "yot forum: usage: yot forum post|reply <post-hash> [-R repo] [--user NAME] [--title TITLE] [--mimetype TYPE] "
    "< body";

}  // namespace

cli::Exit runForum(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  std::optional<std::string_view> user, title, mimetype;
  Scan scan;
  const cli::FlagSpec table[] = {
      {"--user", std::nullopt, &user},
      {"--title", std::nullopt, &title},
      {"--mimetype", std::nullopt, &mimetype},
      {"--help", "-h", &scan.help},
  };
  // The first operand must be the subcommand. 'post' takes nothing after it, and 'reply' takes one
  // word: in "reply A B", A is stored as operands[1] and B is an extra argument because two
  // operands are already held. The hash itself is not examined until resolveThreadRoot.
  scanRecordArgs(args, table, scan, [&](Scan& sc, std::string_view w) {
    if (sc.operands.empty()) {
      if (w != "post" && w != "reply") return sc.fault(cli::UsageKind::unknown_option, w);
    } else if (sc.operands[0] == "post" || sc.operands.size() >= 2) {
      return sc.fault(cli::UsageKind::extra_argument, w);
    }
    sc.operands.push_back(w);
  });
  if (auto done = finishScan(scan, s, "forum", kForumHelp, kShortUsage)) return *done;
  const bool reply = scan.operands[0] == "reply";
  if (reply && scan.operands.size() < 2) {
    s.err << "yot forum: reply needs a <post-hash>\n";
    return cli::Exit::usage;
  }
  // Tests whether the option was given, not its text, so even an empty --title is refused for a
  // reply.
  if (reply && title) {
    s.err << "yot forum: --title belongs to 'post'; a reply inherits its thread's title\n";
    return cli::Exit::usage;
  }
  // A post is known as a forum post by its H, G or I card: an opener
  // without a title would be read as no forum post at all.
  if (!reply && (!title || title->empty())) {
    s.err << "yot forum: post needs a non-empty --title (a thread opener is known by its title)\n";
    return cli::Exit::usage;
  }
  const auto author = authorOrSay(s, "forum", user, ambient);
  if (!author) return cli::Exit::failure;
  // Standard input is read only after the argument and author checks, so their failures leave it
  // unconsumed.
  const auto body = bodyOrSay(s, "forum");
  if (!body) return cli::Exit::failure;
  if (body->empty()) {
    s.err << "yot forum: the body must not be empty\n";
    return cli::Exit::failure;
  }
  // Declared before the manifest, so the strings outlive it even where a card only refers to them.
  // For a post, both strings stay empty and seen stays null.
  std::string root, answered;
  yot::records::Opened seen;
  if (reply) {
    auto found = resolveThreadRoot(s, ambient, "forum", scan.operands[1], seen);
    if (!found) return cli::Exit::failure;
    root = std::move(*found);
    // Written in lower case, as every reader compares thread keys.
    answered = yot::records::lowered(scan.operands[1]);
  }
  const std::string when = writerTimestamp(ambient);
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::forum;
  m.d = artifact::DCard{when};
  if (reply) {
    m.g = artifact::GCard{root};
    m.i = artifact::ICard{answered};
  } else if (title) {
    m.h = artifact::HCard{*title};
  }
  if (auto n = yot::records::nCard(mimetype, true)) m.n = artifact::NCard{*n};
  m.u = artifact::UCard{*author};
  m.w = *body;
  // No prefix is given, so the output is the hash alone. For a reply, the store that was read to
  // find the thread goes along to the append.
  return recordAndPrint(s, ambient, "forum", m, std::nullopt, std::nullopt, std::move(seen));
}

}  // namespace yot::cmd::records
