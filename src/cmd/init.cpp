// The init verb: a new store with its first configuration record, and a
// checkout control file on the unborn branch "trunk".
#include "artifact/artifact.hpp"
#include "workspace/checkout.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "sync/sync.hpp"

namespace yot::cmd {

// What "yot init --help" and "yot help init" print.
extern const std::string_view kInitHelp = R"yot(usage: yot init [-q|--quiet] [--] [directory]

Create an empty yot repository in <directory> (default: the current
directory). Writes two files there:

  .yot            the repository — a single, self-contained content log
  .yot-checkout   the working-state record (branch trunk, no check-in yet)

The new repository has no check-ins: the default branch 'trunk' is unborn
until your first `yot commit`, which records the root check-in. Artifacts
are named with SHA3-256 by default.

If <directory> does not exist it is created.

options:
  -q, --quiet   do not print the confirmation line
  -h, --help    show this help and exit

exit status:
  0  repository created
  1  a repository already exists, or the path could not be initialized
  2  usage error (unknown option or extra argument)

aliases: new
)yot";

std::string_view reasonOf(const io::Error& e) { return io::phrase(e); }

std::string_view reasonOf(logstore::Error e) {
  return e == logstore::Error::Corrupt ? "repository is corrupt" : "input/output error";
}

Exit renderStorage(cli::Writer& w, std::string_view path, std::string_view phrase) {
  w << "yot: cannot initialize repository at " << path << ": " << phrase << "\n";
  return Exit::failure;
}

Exit renderNotDir(cli::Writer& w, std::string_view path) {
  w << "yot: cannot initialize: " << path << " is not a directory\n";
  return Exit::failure;
}

Exit renderAlreadyExists(cli::Writer& w, std::string_view path) {
  w << "yot: a yot repository already exists at " << path << "\n";
  return Exit::failure;
}

namespace {

// Creates `abs` and every missing parent. The error of the first component
// that could not be made, with `not_directory` when one is not a directory.
io::Result<void> makeDirectories(const std::string& abs) {
  size_t pos = 1;
  for (;;) {
    size_t slash = abs.find('/', pos);
    std::string prefix = abs.substr(0, slash);
    if (!prefix.empty() && prefix != "/") {
      auto mk = io::mkdirAt(io::cwd, prefix, 0777);
      if (!mk) {
        if (mk.error().kind != io::ErrorKind::exists) return mk;
        auto st = io::statAt(io::cwd, prefix, true);
        if (!st) return std::unexpected(st.error());
        if (!st->isDirectory()) return std::unexpected(io::Error{io::ErrorKind::not_directory, ENOTDIR});
      }
    }
    if (slash == std::string::npos) return {};
    pos = slash + 1;
  }
}

// Writes the header and the first configuration record, made durable.
logstore::Result<void> writeFirstStore(int fd, std::string_view project_code) {
  storage::FileStorage file(fd, 0);
  auto log = logstore::LogStore::open(file, 2);
  if (!log) return std::unexpected(log.error());
  logstore::Config cfg;
  cfg.project_code = std::string(project_code);
  cfg.default_branch = "trunk";
  cfg.hash_policy = static_cast<uint8_t>(artifact::HashPolicy::sha3);
  if (auto r = log->putConfig(cfg); !r) return r;
  return log->commit();
}

}  // namespace

Exit runInit(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  bool help = false, quiet = false;
  const cli::FlagSpec specs[] = {{"--help", "-h", &help}, {"--quiet", "-q", &quiet}};
  std::string_view operand_buf[1];
  auto scan = cli::scanFlags(args, specs, operand_buf);
  if (scan.offense)
    return cli::usageError(s.err, "init",
                           scan.offense->kind == cli::Offense::Kind::unknown_option
                               ? cli::UsageKind::unknown_option
                               : cli::UsageKind::extra_argument,
                           scan.offense->word);
  if (help) {
    s.out << kInitHelp;
    return Exit::ok;
  }
  std::string_view typed = scan.positional_count ? operand_buf[0] : std::string_view(".");
  auto cwd = cli::currentPathAlloc();
  if (!cwd) return renderStorage(s.err, typed, "cannot determine the current directory");
  std::string dir_abs = cli::lexicalAbsolute(*cwd, typed);
  std::string store_path = dir_abs == "/" ? "/.yot" : dir_abs + "/.yot";

  if (auto mk = makeDirectories(dir_abs); !mk) {
    if (mk.error().kind == io::ErrorKind::not_directory) return renderNotDir(s.err, dir_abs);
    return renderStorage(s.err, dir_abs, reasonOf(mk.error()));
  }
  auto dir = io::openAt(io::cwd, dir_abs, io::directory);
  if (!dir) {
    if (dir.error().kind == io::ErrorKind::not_directory) return renderNotDir(s.err, dir_abs);
    return renderStorage(s.err, dir_abs, reasonOf(dir.error()));
  }
  // Owner-only: the store will keep the saved login's secret.
  auto store = io::openAt(dir->get(), ".yot", io::read_write | io::create | io::exclusive | io::no_follow,
                          0600);
  if (!store) {
    switch (store.error().kind) {
      case io::ErrorKind::exists: {
        // The kernel reports a directory in the way as "exists" too.
        auto st = io::statAt(dir->get(), ".yot", false);
        if (st && st->isDirectory()) return renderNotDir(s.err, store_path);
        return renderAlreadyExists(s.err, store_path);
      }
      case io::ErrorKind::is_directory:
      case io::ErrorKind::not_directory: return renderNotDir(s.err, store_path);
      default: return renderStorage(s.err, dir_abs, reasonOf(store.error()));
    }
  }
  // From here on a failure removes the new store again.
  auto undo = [&](std::string_view phrase) {
    (void)store->close();
    (void)io::unlinkAt(dir->get(), ".yot");
    return renderStorage(s.err, dir_abs, phrase);
  };
  std::string code = sync::sha1HexOf({store_path});
  if (auto w = writeFirstStore(store->get(), code); !w) return undo(reasonOf(w.error()));
  if (auto c = store->close(); !c) return undo(reasonOf(c.error()));

  checkout::CheckoutState first;
  first.branch = "trunk";
  // Only the new record: an old checkout file's sections (its store
  // location above all) would send every later write to the old store.
  if (auto w = checkout::writeFresh(dir->get(), first); !w)
    return undo(w.error() == checkout::Error::Corrupt ? ".yot-checkout is corrupt"
                                                      : "input/output error");
  if (!quiet) s.out << "Initialized empty yot repository in " << store_path << "\n";
  return Exit::ok;
}

}  // namespace yot::cmd
