// The diff verb: the working tree against its check-in, or two check-ins.
#include <new>

#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/tracking/verbs.hpp"
#include "model/repository.hpp"
#include "tracking/compare.hpp"
#include "tracking/render.hpp"
#include "workspace/checkout.hpp"
#include "workspace/managed.hpp"

namespace yot::cmd::tracking {

// What "yot diff --help" and "yot help diff" print.
extern const std::string_view kDiffHelp = R"yot(usage: yot diff [--brief|--numstat|--by] [-w|-Z] [-c N] [--invert] [-N]
                [--from CHECKIN --to CHECKIN | --checkin V | --branch B]
                [-R <path>] [-h|--help] [PATH...]

Compare the managed working-tree files with the current check-in, or —
with --from and --to — compare two check-ins directly. --checkin V
compares V with its parent; --branch B compares B's tip with the
check-in it forked from. PATH operands (files or directories) narrow
the report. The default output is unified hunks (three context lines,
binary files noted); --brief prints name-status only: A for additions,
M for content or executable-mode changes, and D for removals, sorted by
pathname; --numstat prints ADDED, REMOVED and PATH tab-separated.

options:
  --brief         name-status output only, no hunks
  --numstat       per-file added and removed line counts (- for binary)
  --by            render the diff side by side as an HTML page under
                  $TMPDIR (else /tmp), print its path, and open it in
                  the browser when stdout is a terminal
  -w, --ignore-whitespace
                  treat lines differing only in whitespace as unchanged;
                  a file whose every difference is whitespace-only drops
                  out of the output entirely, --brief included
  -Z, --ignore-all-space
                  the same as -w (yot already ignores every whitespace)
  -c, --context N hunk context lines (default 3)
  --invert        swap the two sides
  -N, --new-file  accepted for Fossil parity; an added file's hunks
                  already carry its whole content
  --from CHECKIN  the older operand of a check-in comparison
  --to CHECKIN    the newer operand; required with --from
  --checkin V     compare check-in V with its primary parent
  --branch B      compare branch B's tip with the check-in it forked from
  -R, --repo <path>
                  with a check-in comparison only: read this repository
                  instead of the one found from the current directory;
                  no working tree is required. The worktree comparison
                  refuses it.
  -h, --help      show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

using namespace yot::tracking;

namespace {

constexpr std::string_view kVerb = "diff";
// This is 268,435,456 bytes. It bounds the working-tree side in HunkSink, and the test there is
// strict, so a file of exactly this size is still read and diffed.
constexpr uint64_t kMaxDiffed = uint64_t(256) << 20;

// Call this after isFailure has said yes. Whatever is not io_error or oom comes out as Corrupt, so
// an ordinary state such as modified would be reported as corruption.
std::expected<void, WalkError> failOf(DiffInspection d) {
  if (d == DiffInspection::io_error) return std::unexpected(WalkError::Storage);
  if (d == DiffInspection::oom) return std::unexpected(WalkError::OutOfMemory);
  return std::unexpected(WalkError::Corrupt);
}

// Both sinks ask this before they look at the change itself, so a file whose state could not be
// determined ends the walk with an error instead of being listed as changed or left out.
bool isFailure(DiffInspection d) {
  return d == DiffInspection::io_error || d == DiffInspection::oom || d == DiffInspection::corrupt;
}

// The name-status fast path: no content is read.
struct DiffSink {
  // Both references are borrowed from runDiff, so the filters and the report must outlive the walk
  // that calls this sink.
  const std::vector<std::string>& filters;
  std::string& report;
  std::expected<void, WalkError> operator()(const WorkingTreeEntry& e) {
    // The filter comes before the failure test: an unreadable file outside the requested paths
    // does not stop the diff.
    if (!DiffRender::selects(filters, e.path)) return {};
    if (isFailure(e.inspection)) return failOf(e.inspection);
    switch (e.inspection) {
      case DiffInspection::added: appendDiffRecord(report, 'A', e.path); break;
      case DiffInspection::modified: appendDiffRecord(report, 'M', e.path); break;
      case DiffInspection::deleted: appendDiffRecord(report, 'D', e.path); break;
      // The remaining states, none and same, add no record.
      default: break;
    }
    return {};
  }
};

// Renders a file from its two sides per the settings.
void renderPair(std::string& report, std::string_view path, std::optional<std::string> a,
                std::optional<std::string> b, char kind, const DiffRender& r) {
  // Swapping the sides also turns an addition into a removal. With a absent, b "x" and kind 'A',
  // the result is a "x", b absent and kind 'D'; 'M' stays as it is. A caller that has swapped the
  // sides already must clear invert first, as diffCheckins does.
  if (r.invert) {
    std::swap(a, b);
    kind = kind == 'A' ? 'D' : kind == 'D' ? 'A' : kind;
  }
  // When both are set, numstat wins over brief. An absent side is passed on as nullopt and not as
  // an empty string, so a file that does not exist stays distinct from one that is empty.
  if (r.numstat) {
    appendNumstat(report, path, a ? std::optional<std::string_view>(*a) : std::nullopt,
                  b ? std::optional<std::string_view>(*b) : std::nullopt, r.opts.context, r.opts.ignore_whitespace);
  } else if (r.brief) {
    // An addition or a removal is reported whatever its content. Only a modification under -w
    // needs the two texts compared before its record can be written.
    if (kind != 'M' || !r.opts.ignore_whitespace) {
      appendDiffRecord(report, kind, path);
    } else {
      // The hunks are rendered to a scratch string just to see whether there are any. Two texts
      // that differ only in whitespace give none, and the path is then left out of the report.
      std::string hunks;
      textdiff::unified(a.value_or(""), b.value_or(""), r.opts, hunks);
      if (!hunks.empty()) appendDiffRecord(report, kind, path);
    }
  } else {
    appendFileReport(report, path, a ? std::optional<std::string_view>(*a) : std::nullopt,
                     b ? std::optional<std::string_view>(*b) : std::nullopt, r);
  }
}

// The content sink: both sides of every reported file.
struct HunkSink {
  // Null when the checkout names no current check-in. An entry that still needs baseline content
  // is then answered with Corrupt.
  const logstore::LogStore* log;
  const DiffRender& render;
  std::string& report;
  // Descriptor of the checkout root, borrowed from runDiff and not closed here. Paths are opened
  // relative to it.
  int root;

  std::expected<void, WalkError> operator()(const WorkingTreeEntry& e) {
    if (!DiffRender::selects(render.filters, e.path)) return {};
    // Unchanged entries leave here, before the log or the disk is touched, so content is loaded
    // just for files that will be reported.
    if (e.inspection == DiffInspection::none || e.inspection == DiffInspection::same) return {};
    if (isFailure(e.inspection)) return failOf(e.inspection);
    std::optional<std::string> old_side, new_side;
    // An added file has no old side. For other changes the baseline hash leads to the old text:
    // hash text to digest, digest to rid, rid to content.
    if (e.baseline_hash && e.inspection != DiffInspection::added) {
      if (!log) return std::unexpected(WalkError::Corrupt);
      auto digest = repository::decodeName(*e.baseline_hash);
      // The decoded digest must be 20 or 32 bytes long. A hash that does not decode, or decodes to
      // another length, counts as corruption and is not looked up.
      if (!digest || (digest->size() != 20 && digest->size() != 32)) return std::unexpected(WalkError::Corrupt);
      auto rid = log->lookup(*digest);
      if (!rid) return std::unexpected(WalkError::Corrupt);
      auto bytes = log->content(*rid);
      // Only a storage error keeps its kind; other failures to rebuild the content are reported as
      // corruption.
      if (!bytes) return std::unexpected(bytes.error() == logstore::Error::Storage ? WalkError::Storage
                                                                                     : WalkError::Corrupt);
      // The call can succeed and still hold no content. The worktree comparison treats that as
      // corruption, whereas diffCheckins notes the file as unavailable and goes on.
      if (!bytes->has_value()) return std::unexpected(WalkError::Corrupt);
      old_side = std::move(**bytes);
    }
    if (e.inspection != DiffInspection::deleted) {
      auto st = update::statExistingCached(nullptr, root, e.path);
      if (!st) return std::unexpected(WalkError::Storage);
      // The file was there for the walk but has no stat result now. It is shown with an empty new
      // side and the diff goes on.
      if (!st->has_value()) {
        new_side = std::string();
      } else if ((*st)->isSymlink()) {
        // For a symbolic link the text compared is the link's target path, not the content of the
        // file it points to.
        auto parent = update::openParentNoFollow(root, e.path, false, nullptr);
        if (!parent) return std::unexpected(WalkError::Storage);
        auto t = io::readlinkAt(parent->dir, std::string(parent->name));
        if (!t) return std::unexpected(WalkError::Storage);
        new_side = std::move(*t);
      } else if ((*st)->size > kMaxDiffed) {
        // A note takes the place of the diff for this one file, and returning success lets the
        // walk carry on with the next entry.
        appendTooLarge(report, e.path, render.html);
        return {};
      } else {
        auto parent = update::openParentNoFollow(root, e.path, false, nullptr);
        if (!parent) return std::unexpected(WalkError::Storage);
        // The limit is passed again because the size test used an earlier stat, and the file may
        // have grown since.
        auto b = io::readRegularAt(parent->dir, std::string(parent->name), kMaxDiffed);
        if (!b) {
          // The file went away between the stat and the open. This gives an empty side, the same
          // result as a stat that finds nothing; other read errors end the walk.
          if (b.error().kind == io::ErrorKind::not_found) new_side = std::string();
          else return std::unexpected(WalkError::Storage);
        } else {
          new_side = std::move(*b);
        }
      }
    }
    // The states that mean no change or a failure have returned above, so what is neither added
    // nor deleted here is a modification.
    const char kind = e.inspection == DiffInspection::added ? 'A' : e.inspection == DiffInspection::deleted ? 'D' : 'M';
    if (kind == 'A') old_side.reset();
    renderPair(report, e.path, std::move(old_side), std::move(new_side), kind, render);
    return {};
  }
};

cli::Exit writeDiffOutput(cli::Streams& s, std::string_view text) {
  // The outcome is judged by the flush, so output that could not be delivered, to a full disk for
  // example, turns into a failing exit status.
  s.out.write(text);
  if (!s.out.flush()) {
    s.err << "yot diff: cannot write output\n";
    return cli::Exit::failure;
  }
  return cli::Exit::ok;
}

// The page goes under a random temporary name, created exclusively and
// owner-only, and is renamed to its final name: a link or a file planted at
// that name by someone else is never written through (a rename replaces the
// name itself, and the sticky bit of a shared directory refuses to replace
// another user's file).
cli::Exit finishDiff(cli::Streams& s, const DiffRender& r, const std::string& report) {
  // Text modes print nothing for an empty report and still exit with ok. Finding differences does
  // not change the exit status either.
  if (!r.html) return report.empty() ? cli::Exit::ok : writeDiffOutput(s, report);
  std::string page(kPageHead);
  page += report.empty() ? std::string("<p>No differences.</p>\n") : report;
  const std::string name = "yot-diff-" + std::to_string(r.html_stamp) + ".html";
  // The directory is opened once, and the create, rename and unlink below go through this handle.
  // They stay in the same directory even if its path is changed meanwhile.
  auto dir = io::openAt(io::cwd, r.html_dir, io::read_only | io::directory);
  if (!dir) {
    s.err << "yot diff: cannot open '" << r.html_dir << "' for the page\n";
    return cli::Exit::failure;
  }
  const std::string full = r.html_dir + "/" + name;
  auto cannot = [&] {
    s.err << "yot diff: cannot write '" << full << "'\n";
    return cli::Exit::failure;
  };
  // With a stamp of 17 the temporary name is ".yot-diff-17.html.tmp-" followed by the random hex
  // digits. It lies in the same directory as the final name, so the rename does not cross file
  // systems.
  const std::string tmp = "." + name + ".tmp-" + io::randomHex(16);
  auto fd = io::openAt(dir->get(), tmp, io::write_only | io::create | io::exclusive | io::no_follow, 0600);
  if (!fd) return cannot();
  // The close is checked as well, since some write errors surface only there. The rename must wait
  // for it, or a page cut short could appear under the final name.
  bool ok = io::writeAll(fd->get(), page).has_value() && fd->close().has_value();
  if (!ok || !io::renameAt(dir->get(), tmp, dir->get(), name)) {
    (void)io::unlinkAt(dir->get(), tmp);
    return cannot();
  }
  // The path is written and flushed before the browser starts, so the user has it even when no
  // browser can be opened.
  s.out << "wrote " << full << "\n";
  if (!s.out.flush()) return cli::Exit::failure;
  // Output sent to a pipe or a file gets just the path. A viewer that fails to start or exits
  // badly is ignored, because the page has been written by then.
  if (io::isTerminal(s.out.fd()) && full.size() < 4096) {
    io::SpawnOptions o;
    o.argv = {"xdg-open", full};
    if (auto child = io::spawn(o)) (void)child->wait();
  }
  return cli::Exit::ok;
}

// One requested comparison. For names, a is the older operand and b the newer; checkin and branch
// use a alone and leave b empty.
struct Pair {
  enum class Kind : uint8_t { names, checkin, branch } kind;
  std::string a, b;
};

// The error message is already written when this returns nothing, so callers just return a failing
// status.
std::optional<repostate::Rid> diffResolve(cli::Writer& err, repository::Repository& repo, std::string_view name) {
  auto rid = repo.resolve(name);
  if (rid) return *rid;
  if (rid.error() == repository::Error::NotFound) err << "yot diff: check-in '" << name << "' not found\n";
  else if (rid.error() == repository::Error::Ambiguous) err << "yot diff: name '" << name << "' is ambiguous\n";
  else err << "yot diff: out of memory\n";
  return std::nullopt;
}

cli::Exit diffCheckins(cli::Streams& s, std::optional<std::string_view> override, const Pair& what,
                       const DiffRender& r) {
  repository::Repository repo;
  cli::Root root;
  if (cmd::openRepo(s, kVerb, override, false, true, repo, root) != cli::Exit::ok) return cli::Exit::failure;
  std::optional<repostate::Rid> older, newer;
  const auto& state = repo.state();
  if (what.kind == Pair::Kind::names) {
    // The older name is resolved first, so when both names are wrong the message is about the
    // --from operand.
    if (!(older = diffResolve(s.err, repo, what.a))) return cli::Exit::failure;
    if (!(newer = diffResolve(s.err, repo, what.b))) return cli::Exit::failure;
  } else if (what.kind == Pair::Kind::checkin) {
    if (!(newer = diffResolve(s.err, repo, what.a))) return cli::Exit::failure;
    // The check-in that begins the history has no primary parent, and there is then nothing to
    // compare it with.
    older = state.primaryParentOf(*newer);
    if (!older) {
      s.err << "yot diff: check-in '" << what.a << "' has no parent to compare against\n";
      return cli::Exit::failure;
    }
  } else {
    if (!(newer = diffResolve(s.err, repo, what.a))) return cli::Exit::failure;
    const std::string branch(repo.branchOf(*newer));
    repostate::Rid at = *newer;
    // Steps back along primary parents to the first check-in on another branch. If the branch has
    // check-ins 7 and 5, and 5 was made from trunk check-in 4, the walk goes 7, 5, 4 and stops
    // with 4 as the older side.
    for (unsigned steps = 0;; ++steps) {
      // Parent links that form a loop would keep this walk going for ever. After about a million
      // steps it gives up and reports the repository as unreadable.
      if (steps > 1000001) {
        s.err << "yot diff: cannot read repository: input/output error\n";
        return cli::Exit::failure;
      }
      auto p = state.primaryParentOf(at);
      if (!p) {
        s.err << "yot diff: branch '" << what.a << "' has no fork point; it reaches the root check-in\n";
        return cli::Exit::failure;
      }
      at = *p;
      if (repo.branchOf(at) != branch) break;
    }
    older = at;
  }
  // Inverting swaps the two check-ins before the file lists are read, so additions and removals
  // come out reversed by themselves.
  repostate::Rid from = *older, to = *newer;
  if (r.invert) std::swap(from, to);
  auto fa = repo.files(from);
  auto fb = repo.files(to);
  // Each result has two layers: the call may fail, or it may succeed without a file list. Both end
  // the command.
  if (!fa || !fb || !fa->has_value() || !fb->has_value()) {
    s.err << "yot diff: cannot read repository: input/output error\n";
    return cli::Exit::failure;
  }
  auto ia = (*fa)->iterator();
  auto ib = (*fb)->iterator();
  // One pending card is held for each side. The merge below relies on both iterators giving their
  // files in ascending filename order.
  std::optional<artifact::FCard> ca = ia.next(), cb = ib.next();
  std::string report;
  DiffRender rr = r;
  rr.invert = false;  // the sides are already swapped
  // The content of a named side; none when the store cannot give it.
  auto fetch = [&](const artifact::FCard& c, bool& failed) -> std::optional<std::string> {
    // The failed flag separates two cases. A failing store sets it and ends the command, while a
    // blob that is simply not available returns empty and leads to a note in the report.
    auto b = repo.blob(*c.hash);
    if (!b) {
      failed = true;
      return std::nullopt;
    }
    return std::move(*b);
  };
  // Merges the two sorted lists by name. With a and c on the left and b and c on the right, a is a
  // removal, b an addition, and c a modification unless both cards agree.
  while (ca || cb) {
    char kind;
    const artifact::FCard* left = nullptr;
    const artifact::FCard* right = nullptr;
    if (ca && (!cb || ca->filename < cb->filename)) {
      kind = 'D';
      left = &*ca;
    } else if (cb && (!ca || cb->filename < ca->filename)) {
      kind = 'A';
      right = &*cb;
    } else {
      kind = 'M';
      left = &*ca;
      right = &*cb;
      // The same mode and the same hash mean the same file, so no content is read. Kind 0
      // suppresses the report, but both sides still advance below.
      if (ca->mode == cb->mode && *ca->hash == *cb->hash) kind = 0;
    }
    const std::string path(left ? left->filename : right->filename);
    if (kind && DiffRender::selects(r.filters, path)) {
      // The status letter is enough here, so no blob is fetched. The test on kind and -w matches
      // the one in renderPair, which handles the case that needs the texts.
      if (rr.brief && !rr.numstat && (kind != 'M' || !rr.opts.ignore_whitespace)) {
        appendDiffRecord(report, kind, path);
      } else {
        bool failed = false;
        std::optional<std::string> a, b;
        if (left) a = fetch(*left, failed);
        if (right) b = fetch(*right, failed);
        if (failed) {
          s.err << "yot diff: cannot read repository: input/output error\n";
          return cli::Exit::failure;
        }
        if ((left && !a) || (right && !b)) appendUnavailable(report, path, rr.html);
        else renderPair(report, path, std::move(a), std::move(b), kind, rr);
      }
    }
    // Only the sides used in this round advance. This has to come last, because left and right
    // point into ca and cb, which are overwritten here.
    if (left) ca = ia.next();
    if (right) cb = ib.next();
  }
  return finishDiff(s, r, report);
}

// "src//" becomes "src", and a word made up of slashes alone becomes the empty string.
std::string withoutTrailingSlashes(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

}  // namespace

// Options are scanned and checked first and the path filters built next. Then a check-in
// comparison goes to diffCheckins, which needs no checkout; otherwise the working tree is walked
// with one of the two sinks. Both routes collect a report string and end in finishDiff.
cli::Exit runDiff(cli::Args args, cli::Streams& s, const cli::Ambient& amb) {
  DiffRender r;
  bool help = false, brief = false, numstat = false, by = false, new_file = false;
  std::optional<std::string_view> from, to, checkin, branch;
  std::vector<std::string_view> operands;
  // The earliest offending word stops the scan; a repeated value option is
  // an unknown option too, and "--" ends nothing.
  cli::FirstFault<cli::UsageKind> fault;
  enum : int { kContext };
  const cli::FlagSpec table[] = {
      {"--help", "-h", &help},
      {"--ignore-whitespace", "-w", &r.opts.ignore_whitespace},
      {"--ignore-all-space", "-Z", &r.opts.ignore_whitespace},
      {"--new-file", "-N", &new_file},
      {"--brief", std::nullopt, &brief},
      {"--numstat", std::nullopt, &numstat},
      {"--by", std::nullopt, &by},
      {"--invert", std::nullopt, &r.invert},
      {"--context", "-c", kContext, cli::Takes::next},
      {.long_ = "--from", .target = &from, .once = true},
      {.long_ = "--to", .target = &to, .once = true},
      {.long_ = "--checkin", .target = &checkin, .once = true},
      {.long_ = "--branch", .target = &branch, .once = true},
  };
  // Accepts one to five decimal digits with a value up to 10000: "00003" gives 3, while "10001",
  // "000003" and an empty word are refused. An overlong word may wrap n, but ok is already false
  // by then.
  auto context = [&](const cli::FlagSpec&, std::string_view, std::optional<std::string_view> v) {
    size_t n = 0;
    bool ok = !v->empty() && v->size() <= 5;
    for (char c : *v) ok = ok && c >= '0' && c <= '9', n = n * 10 + size_t(c - '0');
    if (!ok || n > 10000) return fault(cli::UsageKind::unknown_option, *v);
    r.opts.context = n;
  };
  cli::scanOptions(args, table,
                   {.fault = [&](cli::ScanFault, std::string_view w) { fault(cli::UsageKind::unknown_option, w); },
                    .operand =
                        [&](std::string_view w) {
                          operands.push_back(w);
                          return true;
                        },
                    .take = context,
                    .dashdash_ends_options = false,
                    .stop = [&] { return bool(fault); }});
  // A fault is reported ahead of help, so "--help" together with an unknown option is still a
  // usage error.
  if (fault) return cli::usageError(s.err, kVerb, *fault.kind, fault.word);
  if (help) return writeDiffOutput(s, kDiffHelp);
  if (from.has_value() != to.has_value()) {
    s.err << "yot diff: --from and --to must be given together\n";
    return cli::Exit::usage;
  }
  // The check above has established that --from and --to come together, so counting from alone
  // stands for the pair.
  if (int(from.has_value()) + int(checkin.has_value()) + int(branch.has_value()) > 1) {
    s.err << "yot diff: --from/--to, --checkin and --branch name one comparison each; give one\n";
    return cli::Exit::usage;
  }
  // --by takes precedence: the page shows full diffs, and --brief and --numstat have no effect
  // beside it.
  r.brief = brief && !by;
  r.numstat = numstat && !by;
  r.html = by;
  r.html_stamp = amb.now_epoch;
  if (by) {
    if (auto t = amb.env("TMPDIR")) r.html_dir = withoutTrailingSlashes(*t);
  }
  // With a named repository there may be no checkout to resolve paths against, so operands are
  // taken as repository paths, less their trailing slashes.
  if (amb.repo_override) {
    for (auto o : operands) r.filters.push_back(withoutTrailingSlashes(o));
  } else if (auto found = cli::discoverRoot()) {
    auto cwd = cli::currentPathAlloc();
    for (auto o : operands) {
      // If the current directory cannot be determined, operands are resolved as if typed at the
      // checkout root.
      auto res = cli::repoRelative(found->abs, cwd.value_or(found->abs), o);
      if (res.kind == cli::Resolved::Kind::outside) {
        s.err << "yot diff: '" << o << "' is outside the repository\n";
        return cli::Exit::failure;
      }
      // The checkout root itself is stored as an empty filter.
      r.filters.push_back(res.kind == cli::Resolved::Kind::root ? std::string() : res.key);
    }
  } else {
    for (auto o : operands) r.filters.push_back(withoutTrailingSlashes(o));
  }
  if (from) return diffCheckins(s, amb.repo_override, Pair{Pair::Kind::names, std::string(*from), std::string(*to)}, r);
  if (checkin) return diffCheckins(s, amb.repo_override, Pair{Pair::Kind::checkin, std::string(*checkin), {}}, r);
  if (branch) return diffCheckins(s, amb.repo_override, Pair{Pair::Kind::branch, std::string(*branch), {}}, r);

  // This refusal stands after the three dispatches above, so -R is turned down just for the
  // worktree comparison.
  if (amb.repo_override) {
    s.err << "yot diff: -R/--repo needs --from/--to, --checkin or --branch; the worktree comparison works in a "
             "checkout\n";
    return cli::Exit::failure;
  }
  auto root = cli::discoverRoot();
  if (!root) return cmd::reportNoCheckout(s.err);
  const int rd = root->dir.get();
  auto rec = checkout::read(rd);
  if (!rec) return cmd::checkoutFail(s.err, kVerb, rec.error());
  if (!rec->has_value()) return checkoutMissing(s.err, kVerb);
  // An empty version means that the checkout has no current check-in, and the walk then runs
  // without a baseline.
  const bool has_current = !(*rec)->version.empty();
  // The tracked set, the tracked files' status and the stat cache are read
  // in the background while the check-in is read.
  TrackedPreload background;
  // Started before the baseline is opened so that the two overlap; its results are collected after
  // the open returns.
  background.start(rd, has_current);
  CheckinBaseline baseline;
  // A default std::expected<void, E> holds success, so a checkout with no current check-in passes
  // the test below without opening anything.
  std::expected<void, CheckinBaseline::OpenFailure> opened;
  if (has_current) opened = baseline.open(rd, (*rec)->version);
  auto& tracked = background.tracked();
  if (!tracked) return cmd::managedFail(s.err, kVerb, tracked.error());
  if (!opened) return compareOpenFail(s.err, kVerb, opened.error());
  StatPreload& preload = background.preload();
  std::string report;
  // Points into baseline, which must therefore stay alive until the walk is done. Null means there
  // is nothing to compare with.
  artifact::MergeWalk* walk = has_current ? &baseline.walk() : nullptr;
  std::expected<void, WalkError> walked;
  // DiffSink suffices when status letters alone answer the request. -w and --numstat need the
  // texts, and --invert needs renderPair to exchange 'A' and 'D', so those go through HunkSink.
  if (brief && !by && !r.opts.ignore_whitespace && !r.invert && !numstat)
    walked = walkWorkingTree(rd, tracked->paths, walk, DiffSink{r.filters, report}, std::nullopt, std::nullopt,
                             &preload);
  else
    walked = walkWorkingTree(rd, tracked->paths, walk, HunkSink{has_current ? &baseline.log() : nullptr, r, report, rd},
                             std::nullopt, std::nullopt, &preload);
  // Nothing has been printed yet, so a walk that fails halfway gives an error and no partial
  // report.
  if (!walked) return compareFail(s.err, kVerb, walked.error());
  return finishDiff(s, r, report);
}

}  // namespace yot::cmd::tracking
