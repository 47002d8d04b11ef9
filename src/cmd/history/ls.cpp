// The ls verb: the effective files of one check-in, by name, optionally
// with their content names, sizes, permissions and classes.
#include <new>

#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/history/args.hpp"
#include "cmd/history/verbs.hpp"
#include "cmd/history/content_report.hpp"
#include "history/listcache.hpp"
#include "history/logwalk.hpp"
#include "model/repository.hpp"
#include "text/textdiff.hpp"

namespace yot::cmd::history {

// What "yot ls --help" and "yot help ls" print.
extern const std::string_view kLsHelp = R"yot(usage: yot ls [VERSION] [--long|--size] [--under=PATH] [--no-cache]
              [-R <path>] [-h|--help]

List the files of one check-in, one per line, in file-name order.
VERSION is any check-in name that 'yot info' accepts; without it the
check-in the checkout is on is listed.

--size adds columns, read cheaply from the store without reconstructing
any content:

  <content name> <size> <perm> <file name>

where <size> is "absent" when the store holds no size for the content.
--long reads every listed file's content (slower) and adds its class:

  <content name> <size> <perm> <class> <file name>

where <class> is text, binary, or absent when the store cannot produce
the content (its size is then 0). <perm> is x (executable), l (symbolic
link) or -.

--under=PATH lists only PATH and the files beneath it, matched on whole
path segments: "src" matches src and src/a, not src-other.

options:
      --long           add content name, size, permission and class
      --size           add content name, size and permission (cheap)
      --under=PATH     list only this file or subtree
      --no-cache       bypass every derived sidecar and re-derive history
                       from the full log
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, no check-in
     to list) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

// The options of ls.
LsResult parseLsArgs(cli::Args args) {
  // Unlike the parser of log, this one returns the help flag and a fault side by side; runLs
  // settles the precedence by testing help first.
  LsResult res;
  LsArgs& a = res.args;
  auto operand = [&](std::string_view w) {
    // One VERSION is allowed. A second word gets false and the first stays in place.
    if (a.version) return false;
    a.version = w;
    return true;
  };
  enum : int { kUnder };
  const cli::FlagSpec table[] = {
      {"--long", std::nullopt, &a.long_},
      {"--size", std::nullopt, &a.size},
      {"--no-cache", std::nullopt, &a.no_cache},
      {"--help", "-h", &a.help},
      {"--under", std::nullopt, kUnder, cli::Takes::joined},
  };
  cli::scanOptions(args, table,
                   {.fault = Faults{res.fault},
                    .operand = operand,
                    .take = [&](const cli::FlagSpec&, std::string_view, std::optional<std::string_view> v) {
                      // "--under=" with nothing after it is refused here, because lsUnder takes an
                      // empty path to mean the whole tree and the option would silently do
                      // nothing.
                      if (v->empty()) offend(res.fault, cli::UsageKind::unknown_option, "--under");
                      else a.under = *v;
                    }});
  // Tested after the scan so that the order of the two flags does not matter. Both choose the
  // columns of a line, and runLs can print one layout only.
  if (a.long_ && a.size) offend(res.fault, cli::UsageKind::unknown_option, "--long with --size");
  return res;
}

using namespace yot::history;

// Whether `name` lies in the subtree (or is the file) `under`: equal to it,
// or below it at a segment boundary. Trailing "/" of `under` are ignored; a
// PATH of "/" only takes everything.
bool lsUnder(std::string_view under, std::string_view name) {
  while (!under.empty() && under.back() == '/') under.remove_suffix(1);
  // Reached with an empty path for "/" or "//", whose slashes have all been stripped.
  if (under.empty()) return true;
  // The length test comes before the index and keeps it in range. With under "src" (3 characters),
  // "src/a" has '/' at index 3 and matches, while "src-other" has '-' there and does not.
  return name == under || (name.size() > under.size() && name.starts_with(under) && name[under.size()] == '/');
}

namespace {

constexpr std::string_view kVerb = "ls";

// Regular files share the final return, so a mode not listed in the switch would also show as "-".
std::string_view permToken(const artifact::FCard& f) {
  switch (f.mode) {
    case artifact::FileMode::executable: return "x";
    case artifact::FileMode::symlink: return "l";
    case artifact::FileMode::regular: break;
  }
  return "-";
}

// A file name as a line shows it: control bytes escaped.
std::string shown(std::string_view name) { return textutil::escapeControls(name); }

}  // namespace

// Lists from a kept file list if one loads, else from a checked read, and sends both through the
// same show function, so the output does not depend on the source. The store log is opened only
// for the forms with columns.
cli::Exit runLs(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const std::optional<std::string_view> repo_override = ambient.repo();
  const LsResult parsed = parseLsArgs(args);
  const LsArgs& a = parsed.args;
  if (a.help) {
    s.out << kLsHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return cli::usageError(s.err, kVerb, parsed.fault->kind, parsed.fault->word);

  repository::Repository repo;
  cli::Root root;
  if (cmd::openRepo(s, kVerb, repo_override, a.no_cache, true, repo, root) != cli::Exit::ok)
    return cli::Exit::failure;
  const auto rid = chooseCheckin(repo, s.err, kVerb, a.version,
                                 "no check-in to list (the working checkout is unborn); name a version");
  if (!rid) return cli::Exit::failure;
  // The list kept from an earlier listing of this check-in, or the
  // checked read of its file list, which is kept for the next one.
  std::optional<ListedFiles> kept;
  // --no-cache turns off both this load and the store further down, so such a run neither trusts
  // nor leaves behind a kept list.
  if (!a.no_cache) kept = ListedFiles::load(repo, *rid);
  std::optional<repository::Repository::FileList> read;
  if (!kept) {
    auto list = repo.files(*rid);
    if (!list) return contentReadFail(s.err, kVerb, list.error());
    // Two layers of result: the outer one fails when the read goes wrong, and the inner one is
    // empty when the read worked but the content is not there.
    if (!*list) {
      s.err << "yot ls: check-in content is missing\n";
      return cli::Exit::failure;
    }
    // Moved into a variable of the outer scope because the loop at the end still walks it after
    // this block is left.
    read = std::move(**list);
    // The full list is stored, before --under is applied, so a later listing with another subtree
    // can use it too.
    if (!a.no_cache) ListedFiles::store(repo, *rid, *read);
  }
  // Stays null for the plain listing. It is followed only under --size, where the open just below
  // has succeeded or the command has returned.
  const logstore::LogStore* log = nullptr;
  if (a.long_ || a.size) {
    auto opened = repo.logStore();
    if (!opened) return cmd::repoOpenFail(s.err, kVerb, opened.error());
    log = *opened;
  }
  // One cache serves all files of a --long listing, so content reconstructed for one file can be
  // reused for the next. It has to be declared before the lambda that captures it.
  logstore::PlaintextCache cache(kWalkCacheBytes, kWalkCacheEntries);
  auto show = [&](const artifact::FCard& f) {
    // The filter comes first, so files outside the subtree cost no size lookup and no content
    // read.
    if (a.under && !lsUnder(*a.under, f.filename)) return;
    const std::string_view hash = *f.hash;
    if (a.size) {
      s.out << hash;
      // Asks the store for the size instead of rebuilding the content, which is what makes --size
      // cheap. The word "absent" fills the size column, so the number of columns stays the same.
      if (auto n = log->plaintextSize(hash)) s.out << " " << *n << " ";
      else s.out << " absent ";
      s.out << permToken(f) << " " << shown(f.filename) << "\n";
    } else if (a.long_) {
      std::optional<std::string> bytes;
      // A failed read and missing content are treated alike: bytes stays empty, the line says 0
      // and "absent", and the listing goes on. An empty file also has size 0, but its class is not
      // "absent", which tells the two apart.
      if (auto b = repo.blobCached(hash, cache); b && *b) bytes = std::move(*b);
      s.out << hash << " " << static_cast<uint64_t>(bytes ? bytes->size() : 0) << " " << permToken(f) << " "
            << (!bytes ? "absent" : textdiff::isBinary(*bytes) ? "binary" : "text") << " " << shown(f.filename) << "\n";
    } else {
      s.out << shown(f.filename) << "\n";
    }
  };
  // Exactly one of the two lists is set here, since the read was made only when nothing was kept.
  if (kept) {
    auto files = kept->walk();
    while (auto f = files.next()) show(*f);
  } else {
    auto files = read->iterator();
    while (auto f = files.next()) show(*f);
  }
  return cli::Exit::ok;
}



}  // namespace yot::cmd::history
