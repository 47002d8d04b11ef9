// The attach verb: attach content to a ticket, technote, forum post or
// wiki page, remove a name, and list the attachments in force.
#include "base/digest.hpp"
#include "base/io.hpp"
#include "base/textutil.hpp"
#include "cmd/records/common.hpp"
#include "cmd/records/verbs.hpp"
#include "cmd/report.hpp"
#include "model/storelog.hpp"
#include "records/records.hpp"
#include "settings/resolve.hpp"

namespace yot::cmd::records {

// What "yot attach --help" and "yot help attach" print.
extern const std::string_view kAttachHelp = R"yot(usage: yot attach add TARGET FILE [--name NAME] [--comment TEXT]
                      [--mimetype TYPE] [--user NAME] [-R repo]
       yot attach rm TARGET NAME [--user NAME] [-R repo]
       yot attach list [TARGET] [-R repo]

Attach files to a ticket, technote or forum post (TARGET is its hash,
full or abbreviated) or to a wiki page (TARGET is the page name).

  add    store FILE's content and an attachment record naming TARGET,
         NAME and the content; FILE may be "-" for standard input, which
         needs --name. NAME defaults to FILE's final path component (a
         directory prefix is always discarded). Prints the attachment's
         hash, then the content's hash, one per line.
  rm     record that NAME is no longer attached to TARGET (nothing
         leaves the store). Prints the record's hash.
  list   the attachments in force, of TARGET or of the whole repository;
         content kept outside the repository is shown as external.

The attachment-size-limit setting caps what add stores, in bytes
(0: unlimited; unset: 1 MiB).

options:
      --name NAME      add: the attachment's name (required with FILE -)
      --comment TEXT   add: a comment on the attachment
      --mimetype TYPE  add: the content's mimetype
      --user NAME      add, rm: the author (default: $USER, else $LOGNAME)
  -R, --repo <repo>    use this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  success; the result lines are on standard output
  1  user error (empty or unreadable content, content over the size
     limit, empty author, unwritable store)
  2  usage error
)yot";

namespace {

constexpr std::string_view kShortUsage = "yot attach: usage: yot attach add|rm|list ... (see yot attach --help)";

// Views into the argument words, filled by runAttach through its flag table and from the operands.
// `second` is FILE for add and NAME for rm; list accepts none.
struct AttachArgs {
  std::optional<std::string_view> user, name, comment, mimetype;
  std::optional<std::string_view> target, second;
};

// The attachment's name, or none after the refusal was printed.
std::optional<std::string_view> nameOrSay(cli::Streams& s, std::string_view given) {
  // add and rm both reduce a name here, so that `docs/plan.txt` refers to the same attachment,
  // `plan.txt`, in either.
  auto name = yot::records::finalPathComponent(given);
  if (!name) s.err << "yot attach: '" << textutil::escapeControls(given) << "' has no file name\n";
  return name;
}

// TARGET as it is to be recorded: an abbreviated hash of exactly one
// check-in, ticket or technote becomes its full name. None after the
// refusal was printed: the store (`seen`, none when it could not be read)
// unreadable, or an ambiguous prefix.
std::optional<std::string> targetOrSay(cli::Streams& s, const yot::records::Opened& seen, std::string_view target) {
  if (!seen) {
    s.err << "yot attach: cannot read the repository\n";
    return std::nullopt;
  }
  auto r = yot::records::resolveAttachTarget(*seen->log, target);
  // No candidates means no ambiguity, which is not the same as a match: whatever the resolver left
  // in `r.target` is used, so a wiki page name can pass as well.
  if (r.candidates.empty()) return std::move(r.target);
  s.err << "yot attach: '" << textutil::escapeControls(target) << "' names more than one artifact:\n";
  for (const std::string& c : r.candidates) s.err << "  " << c << '\n';
  return std::nullopt;
}

// The store read as the records read it (without rewriting its index
// sidecar), or none when it cannot be read.
yot::records::Opened openOrNone(const cli::Root& root) {
  // Failure comes back silently as a null pointer, since the size limit can still be worked out
  // without a store; targetOrSay prints the message later.
  auto opened = yot::records::openForRead(root.dir.get(), root.store_at);
  if (!opened) return nullptr;
  return std::move(*opened);
}

}  // namespace

// The attachment-size-limit in force (0: none), or none after the reason
// was printed.
std::optional<uint64_t> attachmentSizeLimit(cli::Streams& s, const cli::Root& root, const cli::Ambient& ambient,
                                            const yot::records::Opened& seen) {
  // The repository tier comes from the store (`seen`); a store that cannot
  // be read leaves the setting to its other tiers.
  std::optional<logstore::OwnedConfig> config;
  if (seen)
    if (auto c = seen->log->readConfig(); c && *c) config = std::move(**c);
  // `config` must outlive this call, which is given a pointer into it; null stands for no
  // repository tier.
  const std::string value = settings::localSetting(root.dir.get(), ambient, config ? &config->config : nullptr,
                                                   settings::Setting::attachment_size_limit)
                                .value;
  // A blank value counts as unset and gives the default, whereas `0` is parsed and returned as 0,
  // which attachAdd takes as no limit. Only an empty optional means failure, so callers must test
  // the optional and not the number.
  if (textutil::trimBlanks(value).empty()) return yot::records::kDefaultAttachmentLimit;
  auto limit = settings::parseByteLimit(value);
  if (!limit) {
    s.err << "yot attach: attachment-size-limit '" << textutil::escapeControls(value) << "' is not a byte count\n";
    return std::nullopt;
  }
  return *limit;
}

// Checks the operands, author and name first, then reads the content, and only then looks for the
// repository, whose settings and log are needed for the size limit and the target. The record is
// made in the final recordAndPrint, so a refusal before it records nothing.
cli::Exit attachAdd(cli::Streams& s, const cli::Ambient& ambient, const AttachArgs& a) {
  if (!a.target || !a.second) {
    s.err << "yot attach: add needs TARGET and FILE\n";
    return cli::Exit::usage;
  }
  const auto author = authorOrSay(s, "attach", a.user, ambient);
  if (!author) return cli::Exit::failure;
  const bool from_stdin = *a.second == "-";
  // Standard input has no path to take a name from. Asking here avoids consuming the input and
  // then refusing it.
  if (from_stdin && !a.name) {
    s.err << "yot attach: --name is required when FILE is -\n";
    return cli::Exit::usage;
  }
  const auto name = nameOrSay(s, a.name ? *a.name : *a.second);
  if (!name) return cli::Exit::failure;
  std::optional<std::string> content;
  if (from_stdin) {
    // A fixed budget bounds the read, because the configured limit is not known until the
    // repository has been looked for.
    content = yot::records::readBounded(0, yot::records::kAttachmentBudget);
    if (!content) {
      s.err << "yot attach: cannot read the attachment from stdin\n";
      return cli::Exit::failure;
    }
  } else {
    auto read = io::readFileAt(io::cwd, std::string(*a.second), yot::records::kAttachmentBudget - 1);
    if (!read) {
      s.err << "yot attach: cannot read '" << textutil::escapeControls(*a.second) << "'\n";
      return cli::Exit::failure;
    }
    content = std::move(*read);
  }
  if (content->empty()) {
    s.err << "yot attach: '" << textutil::escapeControls(from_stdin ? *name : *a.second)
          << "' is empty; an attachment must have content\n";
    return cli::Exit::failure;
  }
  auto root = cli::resolveRoot(ambient.repo());
  if (!root) return reportNoRoot(s.err, "attach", ambient.repo());
  auto seen = openOrNone(*root);
  const auto limit = attachmentSizeLimit(s, *root, ambient, seen);
  if (!limit) return cli::Exit::failure;
  // 0 switches the check off, and a size equal to the limit passes: with a limit of 1000, 1000
  // bytes are accepted and 1001 are refused.
  if (*limit != 0 && content->size() > *limit) {
    s.err << "yot attach: '" << textutil::escapeControls(*name) << "' is " << uint64_t{content->size()}
          << " bytes; attachment-size-limit is " << *limit
          << " bytes (yot settings attachment-size-limit 0 lifts it)\n";
    return cli::Exit::failure;
  }
  const auto target = targetOrSay(s, seen, *a.target);
  if (!target) return cli::Exit::failure;
  // The record names its content by this hash, in hex. The card is given a view of `blob`, so
  // `blob` must stay a named local until the manifest is recorded.
  const std::string blob = digest::hex(digest::Algo::sha3_256, *content);
  const std::string when = writerTimestamp(ambient);
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::attachment;
  m.a = artifact::ACard{*name, *target, std::string_view(blob)};
  if (a.comment) m.c = artifact::CCard{*a.comment};
  m.d = artifact::DCard{when};
  // An empty type counts as not given, whereas an empty comment above is still recorded.
  if (a.mimetype && !a.mimetype->empty()) m.n = artifact::NCard{*a.mimetype};
  m.u = artifact::UCard{*author};
  // The content travels with the manifest that names it. `seen` is moved away here, so it must not
  // be used afterwards.
  return recordAndPrint(s, ambient, "attach", m, std::nullopt, *content, std::move(seen));
}

// A removal is itself a new attachment record, with a name and target but no source. It carries no
// content, so no size limit applies, and NAME is not first looked up among the attachments in
// force.
cli::Exit attachRm(cli::Streams& s, const cli::Ambient& ambient, const AttachArgs& a) {
  if (!a.target || !a.second) {
    s.err << "yot attach: rm needs TARGET and NAME\n";
    return cli::Exit::usage;
  }
  const auto author = authorOrSay(s, "attach", a.user, ambient);
  if (!author) return cli::Exit::failure;
  const auto name = nameOrSay(s, *a.second);
  if (!name) return cli::Exit::failure;
  auto root = cli::resolveRoot(ambient.repo());
  if (!root) return reportNoRoot(s.err, "attach", ambient.repo());
  auto seen = openOrNone(*root);
  const auto target = targetOrSay(s, seen, *a.target);
  if (!target) return cli::Exit::failure;
  const std::string when = writerTimestamp(ambient);
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::attachment;
  m.a = artifact::ACard{*name, *target, std::nullopt};
  m.d = artifact::DCard{when};
  m.u = artifact::UCard{*author};
  return recordAndPrint(s, ambient, "attach", m, std::nullopt, std::nullopt, std::move(seen));
}

cli::Exit attachList(cli::Streams& s, const cli::Ambient& ambient, const AttachArgs& a) {
  auto root = cli::resolveRoot(ambient.repo());
  if (!root) return reportNoRoot(s.err, "attach", ambient.repo());
  auto opened = yot::records::openForRead(root->dir.get(), root->store_at);
  if (!opened) {
    s.err << "yot attach: cannot read the repository\n";
    return cli::Exit::failure;
  }
  // `log` refers into `opened`, and the rows below refer to entries collected in `all`, so both
  // must stay alive and unchanged until the last row is printed.
  logstore::LogStore& log = *(*opened)->log;
  const auto all = yot::records::collectAttachments(log);
  const auto rows = yot::records::liveRows(log, all, a.target);
  // Every text of a record comes from whoever wrote it: control bytes are
  // shown escaped, so that no row can forge another or reach the terminal.
  auto field = [&](std::string_view v) { s.out << textutil::escapeControls(v) << "  "; };
  for (const auto& row : rows) {
    const auto& e = *row.entry;
    // The target is a column only when the whole repository is listed.
    if (!a.target) field(e.target);
    field(e.name);
    s.out << row.size << "  ";
    // The type is picked in order: the stub's for external content if it has one, else the
    // record's, else `-`. An external row recorded as text/plain whose stub says image/png shows
    // image/png.
    std::string_view mime = e.mimetype ? std::string_view(*e.mimetype) : std::string_view("-");
    if (row.external && !row.stub_mimetype.empty()) mime = row.stub_mimetype;
    field(mime);
    // Reading `*e.source` relies on liveRows giving rows that have a source, which a removal
    // record lacks.
    if (row.external) s.out << "external:sha256:" << row.stub_sha256 << "  ";
    else field(*e.source);
    field(e.date);
    s.out << textutil::escapeControls(e.user) << '\n';
  }
  return cli::Exit::ok;
}

cli::Exit runAttach(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  AttachArgs a;
  Scan scan;
  // The table holds pointers into `a` and `scan`, so the scan fills them directly and both must be
  // declared first. The subcommands take the repository from ambient.repo() and not from this
  // table.
  const cli::FlagSpec table[] = {
      {"--user", std::nullopt, &a.user},       {"--name", std::nullopt, &a.name},
      {"--comment", std::nullopt, &a.comment}, {"--mimetype", std::nullopt, &a.mimetype},
      {"--help", "-h", &scan.help},
  };
  scanRecordArgs(args, table, scan, [&](Scan& sc, std::string_view w) {
    // Only the first operand must be a subcommand; later ones may be any text, so `add rm
    // notes.txt` attaches to a target called `rm`.
    if (sc.operands.empty() && w != "add" && w != "rm" && w != "list")
      return sc.fault(cli::UsageKind::unknown_option, w);
    if (sc.operands.size() >= 3) return sc.fault(cli::UsageKind::extra_argument, w);
    sc.operands.push_back(w);
  });
  // A returned exit code ends the run. Reading `operands[0]` below relies on this step having
  // dealt with a command line that has no operands.
  if (auto done = finishScan(scan, s, "attach", kAttachHelp, kShortUsage)) return *done;
  if (scan.operands.size() > 1) a.target = scan.operands[1];
  if (scan.operands.size() > 2) a.second = scan.operands[2];
  const std::string_view sub = scan.operands[0];
  if (sub == "add") return attachAdd(s, ambient, a);
  if (sub == "rm") return attachRm(s, ambient, a);
  // Only list gets here, and it takes at most TARGET: `list a b` is refused for `b`.
  if (a.second) return cli::usageError(s.err, "attach", cli::UsageKind::extra_argument, *a.second);
  return attachList(s, ambient, a);
}

}  // namespace yot::cmd::records
