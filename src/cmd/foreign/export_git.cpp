// The export-git verb: mirrors the check-in graph into a Git repository.
#include "base/io.hpp"
#include "cmd/foreign/verbs.hpp"
#include "foreign/git/git_export_cli.hpp"
#include "foreign/git/git_export_impl.hpp"
#include "foreign/git/git_program.hpp"
#include "model/repository.hpp"

namespace yot::cmd::foreign {

namespace ec = git::git_export_cli;

// What "yot export-git --help" and "yot help export-git" print.
extern const std::string_view kExportGitHelp = R"yot(usage: yot export-git SOURCE DEST [--email-domain DOMAIN] [--rebuild] [--quiet]

Mirror the canonical check-in graph of the repository SOURCE into the Git
repository DEST through 'git fast-import': flat, sub-manifest and
delta-manifest history alike, every file set read through the
repository's effective-file enumeration. The export is incremental and
resumable through a local-only mark map in .yot-export-state inside
DEST; deleting it costs a full re-export, never a wrong answer. A source
holding S-card artifacts is a provisional-format fixture whose mirror is
disposable, and the command says so once per run (--quiet suppresses
the notice).

options:
  --email-domain DOMAIN  domain of the synthesized author and committer
                         e-mail addresses (default: under .invalid)
  --rebuild              ignore the prior state; DEST must carry no refs
  --quiet                suppress the provisional-fixture notice
  -h, --help             show this help and exit
)yot";

namespace {

// Printed after an argument error. It repeats the first line of kExportGitHelp, so a new option
// has to be added to both.
constexpr std::string_view kUsage = "usage: yot export-git SOURCE DEST [--email-domain DOMAIN] [--rebuild] [--quiet]";
// Used when --email-domain is absent. The .invalid top-level domain is reserved, so the made-up
// addresses cannot belong to anyone.
constexpr std::string_view kDefaultDomain = "export.yot.invalid";

// The operands are optional so that one not given differs from an empty one. The parse error
// travels beside this struct, not in it, which lets the caller honour help first.
struct ExportGitArgs {
  std::optional<std::string> source, destination;
  std::string email_domain{kDefaultDomain};
  bool rebuild = false, quiet = false, help = false;
};

// Left to right; the first error is kept and the scan goes on, so that a
// later -h still wins.
std::pair<ExportGitArgs, std::optional<std::string_view>> parseExportGitArgs(cli::Args args) {
  ExportGitArgs a;
  std::optional<std::string_view> error;
  // Keeps the first message only. The messages are string literals, so the returned view stays
  // valid after parsing.
  auto keep = [&](std::string_view e) {
    if (!error) error = e;
  };
  // After '--' a word with a leading dash is an operand: '-- -src out' names the source '-src'.
  bool operands_only = false, domain_given = false;
  size_t operands = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (!operands_only && w == "--") {
      operands_only = true;
      continue;
    }
    // A lone '-' is too short to be an option and is counted as an operand.
    if (!operands_only && w.size() >= 2 && w.front() == '-') {
      if (w == "-h" || w == "--help") a.help = true;
      else if (w == "--quiet") a.quiet = true;
      else if (w == "--rebuild") a.rebuild = true;
      else if (w == "--email-domain") {
        if (i + 1 == args.size()) {
          keep("--email-domain wants a value");
          continue;
        }
        // Takes the next word as the value whatever it looks like, so in '--email-domain -h' the
        // '-h' is judged as a domain and does not ask for help.
        const std::string_view v = args[++i];
        if (domain_given) keep("--email-domain given twice");
        else if (!git::git_export_impl::validEmailDomain(v)) keep("--email-domain wants a domain name");
        else a.email_domain = std::string(v);
        // Set even when the value was rejected, so a second --email-domain counts as a repeat. The
        // value word is consumed in every case and cannot turn into an operand.
        domain_given = true;
      } else {
        keep("unknown option");
      }
      continue;
    }
    if (operands == 0) a.source = std::string(w);
    else if (operands == 1) a.destination = std::string(w);
    else keep("too many arguments");
    ++operands;
  }
  // Looks for missing operands only when nothing else went wrong. Operands fill in order, so with
  // none given the message names SOURCE.
  if (!error && !a.source) error = "SOURCE is required";
  else if (!error && !a.destination) error = "DEST is required";
  return {std::move(a), error};
}

}  // namespace

// Checks everything about SOURCE before creating DEST, so an unreadable source leaves no new
// directory behind. Git is started early, without a destination, and gets the one bound to DEST
// just before the session runs.
cli::Exit runExportGit(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  auto [a, error] = parseExportGitArgs(args);
  if (a.help) {
    s.out << kExportGitHelp;
    return cli::Exit::ok;
  }
  if (error) {
    s.err << "yot export-git: " << *error << "\n" << kUsage << "\n";
    return cli::Exit::usage;
  }
  const std::string& source = *a.source;
  const std::string& dest = *a.destination;
  // git's version check, the session's first command, needs no repository:
  // it runs while the source is opened.
  const std::vector<std::string> env = cli::childEnvironment(ambient);
  const std::optional<std::string> git_program = git::findGit(env);
  const std::vector<std::string> git_env = git::gitChildEnvironment(env);
  // The empty path and the -1 stand for a destination not yet known. Whether a git program was
  // found is not tested here.
  ec::EarlyStart ops(std::make_unique<ec::ProductionGit>(git_program, git_env, std::string(), -1), {"--version"});

  // 1. SOURCE: a directory, or the store file in one.
  auto st = io::statAt(io::cwd, source, true);
  if (!st) {
    s.err << "yot export-git: cannot read SOURCE '" << source << "'\n";
    return cli::Exit::failure;
  }
  std::string source_dir = source;
  if (!st->isDirectory()) {
    const size_t slash = source.find_last_of('/');
    // Keeps the part before the last slash: 'proj/store' gives 'proj', '/store' gives '/' and a
    // bare 'store' gives '.'. The root case is separate because cutting at position 0 would leave
    // an empty path.
    source_dir = slash == std::string::npos ? "." : slash == 0 ? "/" : source.substr(0, slash);
  }
  auto dir = io::openAt(io::cwd, source_dir, io::directory);
  if (!dir) {
    s.err << "yot export-git: cannot open SOURCE '" << source << "'\n";
    return cli::Exit::failure;
  }
  // 2-3. The repository and its log.
  repository::Repository repo;
  if (!repo.open(dir->get(), false, repocache::LoadMode::full)) {
    s.err << "yot export-git: '" << source << "' is not a readable yot repository\n";
    return cli::Exit::failure;
  }
  auto log = repo.logStore();
  if (!log) {
    s.err << "yot export-git: cannot read the source log\n";
    return cli::Exit::failure;
  }
  // Tested here so that a log without a key is reported before DEST is made.
  if (!(*log)->logKey()) {
    s.err << "yot export-git: cannot key the source log\n";
    return cli::Exit::failure;
  }
  // 4. DEST, made when missing.
  (void)io::mkdirAt(io::cwd, dest, 0777);
  // The result of mkdir is ignored because it also fails for a directory that already exists; this
  // open decides. One level is created, so a missing parent of DEST ends in the error below.
  auto dest_dir = io::openAt(io::cwd, dest, io::directory);
  // Carries the open error over, so dest_dir is not dereferenced when the open failed.
  auto dest_abs = dest_dir ? io::directoryPath(dest_dir->get()) : std::unexpected(dest_dir.error());
  if (!dest_dir || !dest_abs) {
    s.err << "yot export-git: cannot open DEST '" << dest << "'\n";
    return cli::Exit::failure;
  }

  // 5-6. The session.
  ec::ProductionGit dest_ops(git_program, git_env, *dest_abs, dest_dir->get());
  // Has to come before session.run(), which issues its commands through ops and needs them to
  // reach DEST.
  ops.attach(dest_ops);
  // Borrows the repository, the git operations and the DEST handle through pointers and a raw
  // descriptor, so their owners in this function must outlive the run.
  ec::Session session;
  session.repo = &repo;
  session.dest_path = dest;
  session.dest_abs = *dest_abs;
  session.dest_dir = dest_dir->get();
  session.ops = &ops;
  session.email_domain = a.email_domain;
  session.rebuild = a.rebuild;
  auto outcome = session.run();
  if (!outcome) {
    s.err << "yot export-git: " << ec::errorName(outcome.error()) << ": " << session.diagnostic << "\n";
    return cli::Exit::failure;
  }
  // 7. The report.
  if (outcome->provisional_fixture && !a.quiet)
    s.err << "note: the source holds sub-manifest (S-card) artifacts under a PROVISIONAL\n"
             "specification \u2014 treat this mirror as disposable and re-export after any\n"
             "format revision rather than building on it (see 'yot submanifest --help').\n";
  // The report goes to standard output and the note above to standard error, so a script reading
  // the output gets this one line.
  s.out << "exported " << outcome->commits_emitted << " commits into " << dest << "\n";
  return cli::Exit::ok;
}

}  // namespace yot::cmd::foreign
