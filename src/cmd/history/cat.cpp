// The cat verb: the stored bytes of one file of one check-in, written
// exactly as stored.
#include <cerrno>
#include <new>

#include "base/diagcounters.hpp"
#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/history/args.hpp"
#include "cmd/history/verbs.hpp"
#include "cmd/history/content_report.hpp"
#include "history/logwalk.hpp"
#include "history/pathread.hpp"
#include "model/repository.hpp"

namespace yot::cmd::history {

// What "yot cat --help" and "yot help cat" print.
extern const std::string_view kCatHelp = R"yot(usage: yot cat FILE [VERSION] [--no-cache]
               [-R <path>] [-h|--help]

Write the stored content of FILE at check-in VERSION to standard output,
byte for byte: no line feed is added and binary content passes through.
FILE is a repository-relative path. VERSION takes every form that
'yot help names' lists, timestamps included; without it the current
checkout is read, and an unborn checkout (no check-in yet) is an error.

options:
      --no-cache       bypass every derived sidecar and re-derive history
                       from the full log
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

// The options of cat.
CatResult parseCatArgs(cli::Args args) {
  // The option table below holds pointers into res.args, so the scan fills the returned result in
  // place.
  CatResult res;
  CatArgs& a = res.args;
  unsigned operands = 0;
  // The first word becomes the file and the second the version. A third is stored nowhere: for "a
  // b c" the counter reaches 3 at c and the false return tells the scanner that the word was not
  // accepted.
  auto operand = [&](std::string_view w) {
    if (operands == 0) a.file = w;
    else if (operands == 1) a.version = w;
    return ++operands <= 2;
  };
  const cli::FlagSpec table[] = {
      {"--no-cache", std::nullopt, &a.no_cache},
      {"--help", "-h", &a.help},
  };
  cli::scanOptions(args, table, {.fault = Faults{res.fault}, .operand = operand});
  return res;
}

namespace {

constexpr std::string_view kVerb = "cat";

}  // namespace

cli::Exit runCat(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const std::optional<std::string_view> repo_override = ambient.repo();
  const CatResult parsed = parseCatArgs(args);
  const CatArgs& a = parsed.args;
  // Help is tested before the fault, so a command line with both --help and a bad option prints
  // the help and exits with success.
  if (a.help) {
    s.out << kCatHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return cli::usageError(s.err, kVerb, parsed.fault->kind, parsed.fault->word);
  // The missing file is reported only after a scan fault, so an unknown option without a FILE is
  // named as the unknown option.
  if (!a.file) return cli::usageError(s.err, kVerb, cli::UsageKind::no_file);

  repository::Repository repo;
  cli::Root root;
  if (cmd::openRepo(s, kVerb, repo_override, a.no_cache, true, repo, root) != cli::Exit::ok)
    return cli::Exit::failure;
  const auto rid = chooseCheckin(repo, s.err, kVerb, a.version,
                                 "no check-in to read (the working checkout is unborn); name a version");
  // chooseCheckin has already written its line to stderr, so nothing is added here.
  if (!rid) return cli::Exit::failure;

  // The cache is declared before the reader that is handed it, and so outlives it.
  logstore::PlaintextCache cache(yot::history::kWalkCacheBytes, yot::history::kWalkCacheEntries);
  yot::history::PathReader reader(repo, *a.file, cache, a.no_cache || yot::history::no_file_index);
  // The result has two layers. An outer failure means the history could not be read and carries an
  // error; an inner empty value means the read worked but the check-in has no such path. Test the
  // outer one first, since the inner one exists only on success.
  auto hash = reader.hashAt(*rid);
  if (!hash) return contentReadFail(s.err, kVerb, hash.error());
  if (!*hash) {
    s.err << "yot cat: file '" << textutil::escapeControls(*a.file) << "' is not in the check-in\n";
    return cli::Exit::failure;
  }
  // The same two layers again: an error means that reading the blob failed, while an empty value
  // means the check-in names this content but the store gave no bytes for it. A stored empty file
  // is neither, and writes zero bytes with success.
  auto bytes = repo.blob(**hash);
  if (!bytes) return contentReadFail(s.err, kVerb, bytes.error());
  if (!*bytes) {
    s.err << "yot cat: content for '" << textutil::escapeControls(*a.file) << "' is missing\n";
    return cli::Exit::failure;
  }
  // The content is the whole result: a write that does not reach standard
  // output (a full disk) fails the verb, and the exit reports why; a reader
  // that went away is no one's loss.
  s.out.write(**bytes);
  // The flush comes before the exit status is chosen because a buffered write may fail only here.
  // With the output piped into a reader that stops early, EPIPE falls through to ok.
  if (!s.out.flush() && s.out.error().code != EPIPE) return cli::Exit::failure;
  return cli::Exit::ok;
}



}  // namespace yot::cmd::history
