// The status verb and its alias changes.
#include <new>

#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/tracking/verbs.hpp"
#include "model/repository.hpp"
#include "tracking/compare.hpp"
#include "tracking/extras.hpp"
#include "tracking/loaders.hpp"
#include "workspace/checkout.hpp"
#include "workspace/managed.hpp"

namespace yot::cmd::tracking {

// What "yot status --help" and "yot help status" print.
extern const std::string_view kStatusHelp = R"yot(usage: yot status [-v] [--classify] [--added] [--edited] [--missing]
                  [--conflict] [--extra] [--differ] [--dotfiles]
                  [-h|--help]

Show the state of the working copy: the current branch, the current
check-in (if any), and the state of your tracked files.

Under a pending merge, an edited file that still carries conflict
markers is reported as CONFLICT. Rows use Fossil's words (ADDED,
EDITED, MISSING, CONFLICT, EXTRA, MERGED_WITH) in an aligned column;
--classify is accepted and changes nothing. The kind flags narrow the
rows to those kinds; --differ is
--edited plus --extra, and --extra lists the untracked files 'yot
extras' would (names beginning with a dot only under --dotfiles).
The report leads with Fossil's checkout block —
repository, local-root, checkout, parent, tags, comment — with
twelve-character names and the weekday in the times; 'yot changes'
is the same report without the block, as in Fossil.

yot has no staging area. `status` reports the files you marked with
`yot add` and how each one stands in the working tree:

  ADDED      <path>   tracked and new — it will enter your next check-in
  EDITED     <path>   tracked, and its bytes or mode differ from the check-in
  MISSING    <path>   tracked, but not present in the working tree

A tracked file whose contents match the current check-in is not listed.

Until your first `yot commit` the branch 'trunk' is unborn: there is no
check-in yet, so every tracked file is reported as ADDED (it will form
the root check-in). The current check-in, once one exists, is shown as its
full artifact hash.

Two things `status` does not report, because it walks only your tracked
files: a file deleted from the check-in but no longer tracked (`yot diff`
lists it) and untracked "extra" files (`yot extras` lists them).

options:
  -v, --verbose accepted; the block is printed either way
     --classify  accepted; Fossil's words are the default
     --added, --edited, --missing, --conflict, --extra
               only rows of those kinds
     --differ    --edited plus --extra
  -h, --help   show this help and exit

exit status:
  0  the working-copy state was reported (with or without changes)
  1  this is not a yot repository, or its state could not be read
  2  usage error (an unknown option or an unexpected argument)

aliases: changes
)yot";

using namespace yot::tracking;

namespace {

struct StatusArgs {
  bool help = false, classify = false, verbose = false;
  bool added = false, edited = false, missing = false, conflict = false, extra = false;
  bool dotfiles = false;

  // Whether a row of the kind whose flag is `kind_flag` is shown: every row
  // when no kind flag is set, else only the kinds asked for.
  bool filtered(bool StatusArgs::*kind_flag) const {
    // The help, classify, verbose and dotfiles flags name no kind of row and so do not narrow
    // anything. With --added --missing, `any` is true and an EDITED row is dropped because its own
    // flag is false.
    const bool any = added || edited || missing || conflict || extra;
    return !any || this->*kind_flag;
  }
};

// The word has a meaning only when the kind is not ok.
struct StatusParse {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument } kind = Kind::ok;
  StatusArgs args;
  std::string_view word;  // the offending word
};

// Options only, before a bare "--"; "-h"/"--help" wins over any error.
StatusParse parseStatusArgs(cli::Args args) {
  using K = StatusParse::Kind;
  // The table below points into out.args, so the scan writes the flags straight into the result.
  StatusParse out;
  StatusArgs& a = out.args;
  // Ids for the options that do more than set one flag: --no-classify clears a flag, and --differ
  // sets two. A spec with an id is acted on in the `take` callback.
  enum : int { kNoClassify, kDiffer };
  const cli::FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--verbose", "-v", &a.verbose},
      {"--classify", std::nullopt, &a.classify},
      {"--no-classify", std::nullopt, kNoClassify},
      {"--added", std::nullopt, &a.added},
      {.long_ = "--edited", .target = &a.edited, .alias = "--changed"},
      {"--missing", std::nullopt, &a.missing},
      {"--conflict", std::nullopt, &a.conflict},
      {"--extra", std::nullopt, &a.extra},
      {"--differ", std::nullopt, kDiffer},
      {"--dotfiles", std::nullopt, &a.dotfiles},
  };
  cli::FirstFault<K> fault;
  // The else branch stands for kDiffer, the one other id. A third id would need a branch of its
  // own, or it would act as --differ.
  cli::scanOptions(args, table,
                   {.fault = fault,
                    .take = [&](const cli::FlagSpec& s, std::string_view, std::optional<std::string_view>) {
                      if (s.id() == kNoClassify) a.classify = false;
                      else a.edited = a.extra = true;
                    }});
  // The fault is kept until the scan is over, so that a help request after it can still win; the
  // result is then returned with kind ok.
  if (fault && !a.help) return StatusParse{*fault.kind, a, fault.word};
  return out;
}

// The sink of the walk: the report under construction.
struct StatusSink {
  // The report and the arguments are borrowed, so both must outlive the sink. Rows go to the end
  // of whatever the caller has already put in the report.
  std::string& report;
  int root_dir;
  const StatusArgs& args;
  // Decides whether modified files are searched for conflict markers.
  bool merge_pending;
  // Counts the rows written, after the kind filter, not the changes found.
  uint64_t changes = 0;

  // The member pointer serves as the row's kind and as the flag that lets it through. Labels are
  // padded to ten columns plus one space, so ADDED gets five pad characters, MISSING three, and
  // their paths line up.
  void row(bool StatusArgs::*kind, std::string_view label, std::string_view path) {
    if (!args.filtered(kind)) return;
    report.append(label);
    // The size test comes first because the subtraction is unsigned and would wrap to a huge count
    // for a label longer than ten.
    report.append(label.size() < 10 ? 10 - label.size() : 0, ' ');
    report.push_back(' ');
    // A file name may hold control characters such as a newline, which would break the rule of one
    // row per line.
    report.append(textutil::escapeControls(path));
    report.push_back('\n');
    ++changes;
  }

  // A file that cannot be opened or read answers false, so it is shown as EDITED and does not fail
  // the whole report.
  bool hasConflictMarker(std::string_view path) const {
    auto parent = io::openParentNoFollow(root_dir, path, false);
    if (!parent) return false;
    auto text = io::readRegularAt(parent->fd(root_dir), parent->leaf, kConflictScanLimit);
    if (!text) return false;
    // The marker counts at the start of the text or right after a newline, not in the middle of a
    // line. The two literals must stay the same apart from the leading newline.
    static constexpr std::string_view kMarker = "<<<<<<< ";
    return text->starts_with(kMarker) || text->find("\n<<<<<<< ") != std::string::npos;
  }

  // Turns one entry of the walk into at most one row. A failed inspection becomes a WalkError,
  // which statusVerb reports in place of the report.
  std::expected<void, WalkError> operator()(const WorkingTreeEntry& e) {
    // Entries that are not tracked give no row here; the EXTRA rows come from a separate sweep in
    // statusVerb.
    if (!e.tracked) return {};
    switch (e.inspection) {
      case DiffInspection::none:
      case DiffInspection::deleted: row(&StatusArgs::missing, "MISSING", e.path); break;
      case DiffInspection::added: row(&StatusArgs::added, "ADDED", e.path); break;
      case DiffInspection::same: break;
      case DiffInspection::modified:
        // Without a pending merge the file is not read a second time, and one that contains marker
        // lines is plain EDITED.
        if (merge_pending && hasConflictMarker(e.path)) row(&StatusArgs::conflict, "CONFLICT", e.path);
        else row(&StatusArgs::edited, "EDITED", e.path);
        break;
      case DiffInspection::io_error: return std::unexpected(WalkError::Storage);
      case DiffInspection::oom: return std::unexpected(WalkError::OutOfMemory);
      case DiffInspection::corrupt: return std::unexpected(WalkError::Corrupt);
    }
    return {};
  }
};

// The value starts in column fifteen: "repository:" is eleven characters and gets three spaces,
// "tags:" gets nine. A label of fourteen characters or more would run into its value.
void labelLine(std::string& report, std::string_view label, std::string_view value) {
  report.append(label);
  report.append(label.size() < 14 ? 14 - label.size() : 0, ' ');
  report.append(value);
  report.push_back('\n');
}

// A name shorter than twelve characters comes back whole. The result is a view into the argument.
std::string_view shortHash(std::string_view name) { return name.substr(0, 12); }

}  // namespace

// Uses the location stored in the checkout if it is an absolute path. A failed read, an absent or
// empty section and a relative path all fall back to the checkout root.
std::string storePathOf(int root, std::string_view root_abs) {
  auto loc = checkout::readSectionAlloc(root, checkout::SectionTag::store_location);
  // The order of the tests matters: each one makes the next legal, down to reading the first
  // character of a string known not to be empty.
  if (loc && loc->has_value() && !(*loc)->empty() && (**loc)[0] == '/') {
    std::string dir = **loc;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // Trailing slashes are gone by now, so "/srv/repo/" gives "/srv/repo/.yot". The root directory
    // is replaced by an empty string, so that it gives "/.yot" and not "//.yot".
    return (dir == "/" ? std::string() : dir) + "/.yot";
  }
  return std::string(root_abs) + "/.yot";
}

// For a state read that succeeded but found nothing; a read that failed is reported through
// checkoutFail instead.
cli::Exit checkoutMissing(cli::Writer& err, std::string_view verb) {
  err << "yot " << verb << ": cannot read checkout state: .yot-checkout is missing\n";
  return cli::Exit::failure;
}

// The block is best effort. When something cannot be read, the function returns with the lines
// added so far, and the caller goes on to the file rows and can still exit with 0.
void statusHeader(cli::Writer& err, int root, std::string_view root_abs, std::string_view current,
                  std::string& report, const artifact::Manifest* current_manifest) {
  repository::Repository repo;
  cli::Root located;
  // Both streams are the error writer, so nothing openRepo prints can get into the report on
  // standard output.
  cli::Streams es{err, err};
  if (cmd::openRepo(es, "status", std::nullopt, false, true, repo, located) != cli::Exit::ok) return;
  auto rid = repo.resolve(current);
  if (!rid) return;
  labelLine(report, "repository:", storePathOf(root, root_abs));
  labelLine(report, "local-root:", std::string(root_abs) + "/");
  // Declared outside the branch because current_manifest may point into it until the end of the
  // function. A caller that passes a manifest, as statusVerb does, saves this second read.
  std::optional<repository::Repository::OwnedManifest> read;
  if (!current_manifest) {
    auto m = repo.manifest(*rid);
    if (!m || !m->has_value()) return;
    read = std::move(**m);
    current_manifest = &read->manifest;
  }
  const artifact::Manifest& man = *current_manifest;
  const auto& state = repo.state();
  // A check-in without a known time is shown as time 0.
  auto when = [&](repostate::Rid r) { return cli::humanTime(state.mtimeOf(r).value_or(0)); };
  labelLine(report, "checkout:", std::string(shortHash(repo.hashOf(*rid))) + " " + when(*rid));
  // A check-in without a primary parent simply has no parent line.
  if (auto p = state.primaryParentOf(*rid))
    labelLine(report, "parent:", std::string(shortHash(repo.hashOf(*p))) + " " + when(*p));
  // The branch comes first, then the singleton tags with their four-character "sym-" prefix cut
  // off. Branch trunk with the tag "sym-release" gives "trunk, release".
  std::string tags(repo.branchOf(*rid));
  for (const auto& t : state.tagsOf(*rid))
    if (t.tagtype == repostate::TagType::singleton && t.name.starts_with("sym-"))
      tags += ", " + std::string(t.name.substr(4));
  labelLine(report, "tags:", textutil::escapeControls(tags));
  // The parsed C card holds the comment with its escapes already undone.
  std::string comment(cmd::firstCommentLine(man.c ? man.c->comment : std::string_view()));
  // The user part is added even if the manifest names no user, which then gives "(user: )".
  // Escaping waits until the line is complete, so it covers the login as well.
  comment += " (user: ";
  if (man.u) comment += man.u->login;
  comment += ")";
  labelLine(report, "comment:", textutil::escapeControls(comment));
}

// Does the work of both verbs. `header` controls the opening block and the closing line for an
// empty result; the verb name in messages stays "status" for both.
static cli::Exit statusVerb(cli::Args args, cli::Streams& s, bool header, const cli::Ambient& ambient) {
  const std::string_view verb = "status";
  const StatusParse parsed = parseStatusArgs(args);
  if (parsed.args.help) {
    s.out << kStatusHelp;
    return cli::Exit::ok;
  }
  if (parsed.kind != StatusParse::Kind::ok)
    return cli::usageError(s.err, verb,
                           parsed.kind == StatusParse::Kind::unknown_option ? cli::UsageKind::unknown_option
                                                                                  : cli::UsageKind::extra_argument,
                           parsed.word);
  const StatusArgs& a = parsed.args;

  auto root = cli::discoverRoot();
  if (!root) return cmd::reportNoCheckout(s.err);
  const int rd = root->dir.get();
  auto rec = checkout::read(rd);
  if (!rec) return cmd::checkoutFail(s.err, verb, rec.error());
  if (!rec->has_value()) return checkoutMissing(s.err, verb);
  const checkout::CheckoutState& ck = **rec;
  // An empty version means that there is no check-in yet. No baseline is opened then, the walk
  // gets a null one, and the block is built from the checkout state alone.
  const bool has_current = !ck.version.empty();
  cmd::noteInterrupted(s.err, verb, ck);

  // The tracked set, the tracked files' status and the stat cache are read
  // in the background while the check-in is read.
  TrackedPreload background;
  background.start(rd, has_current);
  CheckinBaseline baseline;
  // Starts out as success, so the test further down passes when there is no check-in to open.
  std::expected<void, CheckinBaseline::OpenFailure> opened;
  if (has_current) opened = baseline.open(rd, ck.version);
  auto& tracked = background.tracked();
  // The tracked set is checked before the result of opening the baseline, so if both failed, this
  // is the error the user sees.
  if (!tracked) return cmd::managedFail(s.err, verb, tracked.error());
  if (!opened) return compareOpenFail(s.err, verb, opened.error());
  StatPreload& preload = background.preload();

  // The report is collected in memory and written at the end, so a walk or sweep that fails leaves
  // no partial report on standard output.
  std::string report;
  StatusSink sink{report, rd, a, !ck.merge_parent.empty()};
  if (header) {
    if (has_current) {
      statusHeader(s.err, rd, root->abs, ck.version, report, &baseline.manifest());
    } else {
      labelLine(report, "repository:", storePathOf(rd, root->abs));
      labelLine(report, "local-root:", root->abs + "/");
      labelLine(report, "checkout:", "none yet");
      labelLine(report, "tags:", ck.branch.empty() ? std::string_view("trunk") : std::string_view(ck.branch));
    }
  }
  // These lines appear for both verbs, whatever kind flags are set, and do not count as changes. A
  // clean tree under a pending merge thus shows MERGED_WITH followed by "nothing to report". A
  // pending merge takes the place of the backout or cherrypick line.
  if (!ck.merge_parent.empty()) {
    report += "MERGED_WITH " + ck.merge_parent + "\n";
  } else if (ck.special_op.size() >= 2) {
    // The first character is the sign and the rest is the name, so "-abc" reads "pending backout
    // of abc". The size test ensures that something follows the sign.
    report += "pending ";
    report += ck.special_op[0] == '-' ? "backout" : "cherrypick";
    report += " of " + ck.special_op.substr(1) + "\n";
  }

  auto walked = walkWorkingTree(rd, tracked->paths, has_current ? &baseline.walk() : nullptr, sink, std::nullopt,
                                std::nullopt, &preload);
  if (!walked) return compareFail(s.err, verb, walked.error());

  // The sweep for untracked files is run on request, so without --extra no EXTRA rows appear, even
  // though the filter would let them through.
  if (a.extra) {
    auto listing = io::openAt(io::cwd, root->abs, io::read_only | io::directory | io::no_follow);
    if (!listing) return sweepFail(s.err, verb, extras::Error::Storage);
    RepoConfig config = RepoConfig::load(rd);
    SweepFilter sf = loadFilter(rd, ambient, config.ptr(), a.dotfiles, false);
    const extras::Filter f = sf.filter();
    auto swept = extras::sweepIgnoring(listing->get(), *tracked, f);
    if (!swept) return sweepFail(s.err, verb, swept.error());
    // There are two layers: the outer one is a failed read, which ends the verb, and the inner one
    // is the absence of a stored cone, which lets every path through.
    auto cone = update::readStoredCone(rd);
    if (!cone) return cmd::managedFail(s.err, verb, managed::Error::Storage);
    for (const auto& e : swept->entries)
      if (!*cone || (*cone)->covers(e.path)) sink.row(&StatusArgs::extra, "EXTRA", e.path);
  }

  // Since shown rows are counted, "yot status --added" with nothing but edited files also ends in
  // "nothing to report". The other text is for a checkout with neither a check-in nor a tracked
  // file.
  if (header && sink.changes == 0)
    report += !has_current && tracked->paths.empty() ? "nothing tracked yet\n" : "nothing to report\n";

  s.out.write(report);
  // Without this check, output lost to a full disk or a closed pipe would still exit with 0.
  if (!s.out.flush()) {
    s.err << "yot status: cannot write output\n";
    return cli::Exit::failure;
  }
  return cli::Exit::ok;
}

cli::Exit runStatus(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  return statusVerb(args, s, true, ambient);
}

// With no block and no closing line, an unchanged tree prints nothing unless a merge, backout or
// cherrypick is pending.
cli::Exit runChanges(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  return statusVerb(args, s, false, ambient);
}

}  // namespace yot::cmd::tracking
