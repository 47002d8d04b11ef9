// The entry point of the tarball and zip verbs: from the command line to
// the list of members, then the listing or the archive.
#include "cmd/archive/run.hpp"

#include <unordered_set>
#include <vector>

#include "base/textutil.hpp"
#include "cmd/archive/verbs.hpp"
#include "cmd/history/content_report.hpp"
#include "cmd/openrepo.hpp"
#include "model/storelog.hpp"
#include "text/ignore.hpp"
#include "workspace/control_paths.hpp"

namespace yot::cmd::archive {

// Fills the result in one pass: the table's flag pointers aim into `res`, and the callbacks store
// the rest. A missing VERSION or OUTPUTFILE is no fault here; `run` judges that, since --list
// needs no output and --help needs neither.
ArchiveResult parseArchiveArgs(cli::Args args) {
  ArchiveResult res;
  ArchiveArgs& a = res.args;
  auto offend = [&](cli::UsageKind kind, std::string_view word) {
    if (!res.fault) res.fault = cli::UsageFault{kind, word};
  };
  unsigned operands = 0;
  // The count goes up even for a refused word: the first two fill VERSION and then OUTPUTFILE,
  // while a third returns false and changes neither.
  auto operand = [&](std::string_view w) {
    if (operands == 0) a.version = w;
    else if (operands == 1) a.output = w;
    return ++operands <= 2;
  };
  enum : int { kName, kInclude, kExclude };
  const cli::FlagSpec table[] = {
      {"--list", std::nullopt, &a.list},
      {"--no-cache", std::nullopt, &a.no_cache},
      {"--help", "-h", &a.help},
      {"--name", std::nullopt, kName, cli::Takes::next},
      {"--name", std::nullopt, kName, cli::Takes::joined},
      {"--include", std::nullopt, kInclude, cli::Takes::next},
      {"--include", std::nullopt, kInclude, cli::Takes::joined},
      {"--exclude", std::nullopt, kExclude, cli::Takes::next},
      {"--exclude", std::nullopt, kExclude, cli::Takes::joined},
  };
  // Both spellings of an option share one id, so `--name x --name=y` finds the slot filled and is
  // a repeat, with x kept. Emptiness is tested first: `--name x --name=` is reported as an empty
  // value.
  auto take = [&](const cli::FlagSpec& spec, std::string_view, std::optional<std::string_view> v) {
    std::optional<std::string_view>& slot = spec.id() == kName ? a.name : spec.id() == kInclude ? a.include : a.exclude;
    if (!v || v->empty()) offend(cli::UsageKind::empty_value, spec.long_);
    else if (slot) offend(cli::UsageKind::repeated_option, spec.long_);
    else slot = *v;
  };
  auto missing = [&](const cli::FlagSpec& spec, std::string_view) { offend(cli::UsageKind::empty_value, spec.long_); };
  auto fault = [&](cli::ScanFault f, std::string_view w) { offend(cli::FirstFault<cli::UsageKind>::of(f), w); };
  cli::scanOptions(args, table, {.fault = fault, .operand = operand, .take = take, .missing = missing});
  return res;
}

// Length is tested first, so an overlong path is reported as too long even if it is also reserved
// or unsafe. 4,096 bytes pass, 4,097 do not.
Refusal admit(std::string_view path) {
  if (path.size() > 4096) return Refusal::too_long;
  if (auto ok = control_paths::validateWorktreePath(path); !ok)
    return ok.error() == control_paths::Error::ReservedPath ? Refusal::reserved : Refusal::unsafe;
  return Refusal::none;
}

bool selected(std::string_view path, std::optional<std::string_view> include,
              std::optional<std::string_view> exclude) {
  if (exclude && ignore::listMatches(*exclude, path)) return false;
  return !include || ignore::listMatches(*include, path);
}

bool validTopName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name.find('/') == std::string_view::npos && name != "." &&
         name != "..";
}

// `out/Rel-1.0.TAR.GZ/` loses its trailing slash, then `out/`, then the seven bytes of suffix, and
// gives `Rel-1.0`. A bare `.zip` is stripped to nothing and falls back to the hash. Only one
// suffix goes: `a.zip.tar` becomes `a.zip`.
std::string defaultTopDir(std::optional<std::string_view> output, std::string_view checkin_hash) {
  std::string_view c = output.value_or("");
  while (!c.empty() && c.back() == '/') c.remove_suffix(1);
  if (auto slash = c.rfind('/'); slash != std::string_view::npos) c.remove_prefix(slash + 1);
  // The size tests must precede the subtraction, which would wrap for a name shorter than the
  // suffix.
  auto endsWith = [&](std::string_view suffix, size_t longer_than) {
    if (c.size() <= longer_than || c.size() < suffix.size()) return false;
    const std::string_view tail = c.substr(c.size() - suffix.size());
    for (size_t i = 0; i < tail.size(); ++i) {
      const char x = tail[i];
      // Folds ASCII letters only, independent of the locale; `suffix` itself must be given in
      // lower case.
      if ((x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x) != suffix[i]) return false;
    }
    return true;
  };
  std::string_view top = c;
  if (endsWith(".tar.gz", 6)) top.remove_suffix(7);
  else if (endsWith(".tar.bz2", 7)) top.remove_suffix(8);
  else if (endsWith(".tgz", 3) || endsWith(".tar", 3) || endsWith(".zip", 3)) top.remove_suffix(4);
  // The test for `null` looks at the component before stripping: `/dev/null` takes the hash, while
  // `null.zip` gives `null`.
  if (c != "null" && validTopName(top)) return std::string(top);
  return std::string(checkin_hash.substr(0, 16));
}

// Puts the paths in a set, then looks up the ancestors of each member: for `a/b/c` these are `a`
// and `a/b`. The order of the members therefore does not matter for finding a clash. The returned
// view borrows a member's path, so it lives only as long as the file list.
std::optional<std::string_view> fileAndDirectory(std::span<const Member> members) {
  std::unordered_set<std::string_view> paths;
  paths.reserve(members.size());
  for (const Member& m : members) paths.insert(m.path);
  for (const Member& m : members) {
    for (size_t at = m.path.find('/'); at != std::string_view::npos; at = m.path.find('/', at + 1))
      if (auto hit = paths.find(m.path.substr(0, at)); hit != paths.end()) return *hit;
  }
  return std::nullopt;
}

namespace {

std::string shown(std::string_view s) { return textutil::escapeControls(s); }

// Whether OUTPUT names the store file itself (through links too): an
// archive written there would replace the whole history.
bool isStoreFile(const cli::Root& root, std::string_view output) {
  io::Fd held;
  const auto dir = storelog::storeDirOfRoot(root.dir.get(), held, root.store_at);
  if (!dir) return false;
  const auto store = io::statAt(*dir, ".yot", false);
  const auto target = io::statAt(io::cwd, std::string(output), true);
  // Compares device and inode, not names, so another spelling or a hard link is caught too. An
  // output that does not exist yet fails its stat and counts as not the store.
  return store && target && store->dev == target->dev && store->ino == target->ino;
}

// The absent-content report: how many lines name a path.
constexpr size_t kAbsentShown = 20;

}  // namespace

// Checks the arguments, the repository, the path rules and the presence of the blobs before any
// output, so a failure in these steps leaves OUTPUTFILE untouched.
cli::Exit run(Kind kind, cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const std::string_view verb = kind == Kind::tarball ? "tarball" : "zip";
  const ArchiveResult parsed = parseArchiveArgs(args);
  const ArchiveArgs& a = parsed.args;
  if (a.help) {
    s.out << (kind == Kind::tarball ? kTarballHelp : kZipHelp);
    return cli::Exit::ok;
  }
  if (parsed.fault) return cli::usageError(s.err, verb, parsed.fault->kind, parsed.fault->word);
  if (!a.version) return cli::usageError(s.err, verb, cli::UsageKind::no_checkin);
  // Past this point `a.output` is set unless --list was given; the dereferences after the listing
  // rely on it.
  if (!a.output && !a.list) return cli::usageError(s.err, verb, cli::UsageKind::no_file);
  if (a.name && !validTopName(*a.name)) {
    s.err << "yot " << verb << ": --name must be a single directory name of at most 255 bytes\n";
    return cli::Exit::usage;
  }

  repository::Repository repo;
  cli::Root root;
  if (cmd::openRepo(s, verb, ambient.repo(), a.no_cache, true, repo, root) != cli::Exit::ok)
    return cli::Exit::failure;
  const auto rid = history::chooseCheckin(repo, s.err, verb, a.version, {});
  if (!rid) return cli::Exit::failure;
  // The members built below hold views into this list, so it must stay alive until `writeArchive`
  // returns.
  auto list = repo.files(*rid);
  if (!list) return history::contentReadFail(s.err, verb, list.error());
  if (!*list) {
    s.err << "yot " << verb << ": check-in content is missing\n";
    return cli::Exit::failure;
  }

  std::vector<Member> members;
  auto files = (*list)->iterator();
  while (auto f = files.next()) {
    // Judged before the filters, so one inadmissible path refuses the whole check-in even when
    // --exclude would have dropped it. The `break` for `none` leaves only the switch, not the
    // loop.
    switch (admit(f->filename)) {
      case Refusal::none: break;
      case Refusal::too_long:
        s.err << "yot " << verb << ": path '" << shown(f->filename) << "' is too long\n";
        return cli::Exit::failure;
      case Refusal::reserved:
        s.err << "yot " << verb << ": the check-in names a reserved control path '" << shown(f->filename)
              << "'; refusing to archive it\n";
        return cli::Exit::failure;
      case Refusal::unsafe:
        s.err << "yot " << verb << ": the check-in names an unsafe path '" << shown(f->filename)
              << "'; refusing to archive it\n";
        return cli::Exit::failure;
    }
    if (!selected(f->filename, a.include, a.exclude)) continue;
    if (members.size() == UINT32_MAX) {
      s.err << "yot " << verb << ": check-in carries more than 4294967295 files\n";
      return cli::Exit::failure;
    }
    members.push_back({f->filename, *f->hash, f->mode});
  }
  // Sees the selected members only, so excluding one of the two clashing paths lets the archive go
  // ahead.
  if (auto both = fileAndDirectory(members)) {
    s.err << "yot " << verb << ": the check-in names '" << shown(*both)
          << "' both as a file and as a directory; refusing to archive it\n";
    return cli::Exit::failure;
  }

  // Runs for --list as well, so a listing also needs every selected blob present. The loop goes on
  // after the first miss to count them all: with 25 absent, 20 paths are printed, then `... and 5
  // more`.
  size_t absent = 0;
  for (const Member& m : members) {
    auto present = repo.blobPresent(m.hash);
    if (!present) return openFail(s.err, verb, present.error());
    if (*present) continue;
    if (absent == 0)
      s.err << "yot " << verb
            << ": this store does not hold every file in the check-in; refusing to write a partial archive\n";
    if (absent < kAbsentShown) s.err << "yot " << verb << ":   " << shown(m.path) << "\n";
    ++absent;
  }
  if (absent > kAbsentShown)
    s.err << "yot " << verb << ":   ... and " << static_cast<uint64_t>(absent - kAbsentShown) << " more\n";
  if (absent) {
    s.err << "yot " << verb
          << ": widen the cone with 'yot cone add PATH' (which fetches), or archive from a dense store\n";
    return cli::Exit::failure;
  }

  // With --list the output may be absent; the listing then shows the check-in's short name as the
  // directory.
  const std::string top = a.name ? std::string(*a.name) : defaultTopDir(a.output, repo.hashOf(*rid));
  if (a.list) {
    for (const Member& m : members) s.out << shown(top) << "/" << shown(m.path) << "\n";
    return cli::Exit::ok;
  }
  if (isStoreFile(root, *a.output)) {
    s.err << "yot " << verb << ": '" << shown(*a.output) << "' is the repository's store; refusing to write over it\n";
    return cli::Exit::failure;
  }
  // Milliseconds become whole seconds: 1,999 gives 1. A check-in without a known time gets 0, the
  // Unix epoch, rather than the current time, so repeated runs agree.
  const uint64_t mtime = repo.state().mtimeOf(*rid).value_or(0) / 1000;
  return writeArchive(kind, repo, s, verb, *a.output, top, members, mtime);
}

}  // namespace yot::cmd::archive
