// The config verb: moves the shun table and the user table between
// repositories. `config pull` fetches one of them from a peer in a
// configuration-only session; `config export` writes one to a file that
// `config import` (replacing the user table) and `config merge` (folding
// into it) apply. Shun rows are only ever added.
#include <new>

#include "base/secret.hpp"
#include "cmd/report.hpp"
#include "cmd/sync/session.hpp"
#include "cmd/sync/verbs.hpp"
#include "model/storelog.hpp"
#include "sync/cards.hpp"
#include "sync/config_file.hpp"

namespace yot::cmd::sync {

// What "yot config --help" and "yot help config" print.
extern const std::string_view kConfigHelp = R"yot(usage: yot config pull shun|user [URL] [--overwrite] [--force] [-R PATH]
                  [--user=NAME] [--password=SECRET]
       yot config import FILE [--force]
       yot config merge FILE [--force]
       yot config export shun|user [FILE]
       yot config -h|--help

Move the two tables that travel between repositories only on request:
the shun table (artifact names that must never be stored or served) and
the user table (logins with password hashes, capabilities and info).
Shun rows are only ever added, never removed. User rows are merged by
modification time: a row replaces the held row of its login only when it
is strictly newer, and a local-only login survives a merge.

A shun row naming an artifact this repository holds would make it
unreadable at once and remove it at the next pack: such rows are held
back and listed unless --force is given.

actions:
  pull      fetch one area from a peer (default URL: the saved remote)
            and write it into the store; --overwrite replaces the local
            user table instead of merging
  import    apply a configuration export file, replacing the local user
            table
  merge     apply a configuration export file, merging its user rows
  export    write one area to FILE (absent or "-": standard output), as
            a file that import and merge read back

options:
      --overwrite      pull only: replace the local user table
      --force          pull shun, import, merge: adopt shun rows naming
                       artifacts this repository holds
      --user=NAME      pull only: log in as NAME
      --password=SECRET
                       pull only: NAME's password; prefer $YOT_PASSWORD or
                       the prompt (a command line is visible to other users)
  -R, --repo <path>    the repository to work on
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action, rows skipped or held back) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

namespace {

// kVerb goes to the shared reporters, while kPre starts the lines written here, so both must name
// the same verb.
constexpr std::string_view kVerb = "config";
constexpr std::string_view kPre = "yot config: ";

// `none` means that no sub-verb has been read yet; the parser relies on it to postpone judging
// options that come early. `export` is a C++ keyword, hence the trailing underscore.
enum class Sub : uint8_t { none, pull, import_, merge, export_ };

// Filled by parseConfigArgs and read by runConfig and the handlers. The views point into the
// argument list, which must therefore outlive this struct.
struct ConfigArgs {
  Sub sub = Sub::none;
  // Set whenever parsing lets the verb go on, so the handlers dereference it without testing it.
  std::optional<std::string_view> second;  // AREA of pull and export, FILE of import and merge
  std::optional<std::string_view> third;   // URL of pull, FILE of export
  bool overwrite = false;
  bool force = false;
  // An empty value still counts as given: `--user=` leaves an engaged but empty view, which the
  // checks limiting logins to pull do see.
  std::optional<std::string_view> user;
  std::optional<std::string_view> password;
};

// The match is exact and case-sensitive. An unknown word gives nullopt and not Sub::none, so a
// successful result is always one of the four real sub-verbs.
std::optional<Sub> subOf(std::string_view w) {
  if (w == "pull") return Sub::pull;
  if (w == "import") return Sub::import_;
  if (w == "merge") return Sub::merge;
  if (w == "export") return Sub::export_;
  return std::nullopt;
}

// These two take a single FILE operand, so the parser uses this to refuse a third word.
bool onFile(Sub sub) { return sub == Sub::import_ || sub == Sub::merge; }

cli::Exit loginNotHere(cli::Writer& err, Sub sub) {
  err << kPre << "--user/--password apply to 'config pull', not to "
      << (sub == Sub::export_ ? "an export" : "a file") << "\n";
  return cli::Exit::usage;
}

// Words in order; the first failure ends the verb, so -h helps only when
// nothing before it failed. None to go on.
std::optional<cli::Exit> parseConfigArgs(cli::Args args, ConfigArgs& a, cli::Streams& s) {
  // Counts only the words that are not options, so options may stand before, between or after the
  // operands.
  size_t operands = 0;
  auto unknown = [&](std::string_view w) {
    return cli::usageError(s.err, kVerb, cli::UsageKind::unknown_option, w);
  };
  for (const std::string_view w : args) {
    // Tested first for each word: `config pull -h` prints the help, while `config push -h` has
    // already failed on `push`.
    if (w == "-h" || w == "--help") {
      s.out << kConfigHelp;
      return cli::Exit::ok;
    }
    // A lone "-" has size 1 and falls through as an operand, which is how export is told to use
    // standard output.
    if (w.size() > 1 && w.front() == '-') {
      if (w == "--overwrite") {
        // With no sub-verb read yet the flag is accepted for now and judged again when the first
        // operand arrives.
        if (a.sub != Sub::none && a.sub != Sub::pull) return unknown(w);
        a.overwrite = true;
      } else if (w == "--force") {
        if (a.sub == Sub::export_) return unknown(w);
        a.force = true;
      } else if (w.starts_with("--user=") || w.starts_with("--password=")) {
        if (a.sub != Sub::none && a.sub != Sub::pull) return loginNotHere(s.err, a.sub);
        // The offsets are the prefix lengths, 7 for `--user=` and 11 for `--password=`, so
        // `--user=ann` yields `ann`. A repeated option simply replaces the earlier value.
        if (w.starts_with("--user="))
          a.user = w.substr(7);
        else
          a.password = w.substr(11);
      } else {
        return unknown(w);
      }
      continue;
    }
    ++operands;
    if (operands == 1) {
      auto sub = subOf(w);
      if (!sub) return unknown(w);
      a.sub = *sub;
      // Options given before the sub-verb are judged once it is known.
      if (a.overwrite && a.sub != Sub::pull) return unknown("--overwrite");
      // In `--force export user` the flag was accepted while the sub-verb was unknown and is
      // refused here, just as `export --force` is refused in the option branch.
      if (a.force && a.sub == Sub::export_) return unknown("--force");
      if ((a.user || a.password) && a.sub != Sub::pull) return loginNotHere(s.err, a.sub);
    } else if (operands == 2) {
      a.second = w;
    } else if (operands == 3 && !onFile(a.sub)) {
      // The URL of pull or the FILE of export. A third word after import or merge, and a fourth
      // after the others, drops to the branch below.
      a.third = w;
    } else {
      return cli::usageError(s.err, kVerb, cli::UsageKind::extra_argument, w);
    }
  }
  // Catches both an empty command line and a sub-verb without its AREA or FILE. Everything after
  // this point may dereference `second`.
  if (a.sub == Sub::none || !a.second) {
    s.err << kPre
          << "usage: yot config pull shun|user [URL] | yot config import|merge FILE | yot config export shun|user "
             "[FILE]\n";
    return cli::Exit::usage;
  }
  // Whether pull accepts --force depends on the area, which may follow the flag, so this can be
  // judged only after the loop. User rows are never held back, so the flag would have no meaning
  // for them.
  if (a.force && a.sub == Sub::pull && *a.second == "user") return unknown("--force");
  if (a.user)
    for (char c : *a.user)
      if (yot::sync::isFossilWhitespace(c)) {
        s.err << kPre << "--user must not contain whitespace\n";
        return cli::Exit::usage;
      }
  return std::nullopt;
}

// Writes one prefixed line and hands back the status, so callers can report and return in a single
// statement.
cli::Exit fail(cli::Writer& err, std::string_view words) {
  err << kPre << words << "\n";
  return cli::Exit::failure;
}
cli::Exit unreadable(cli::Writer& err) { return fail(err, "cannot read repository: input/output error"); }
cli::Exit oom(cli::Writer& err) { return fail(err, "out of memory"); }

// Ends with failure and not with usage: the word stood in a legal place, but it names no area that
// configGroupOf knows.
cli::Exit unknownArea(cli::Writer& err, std::string_view area) {
  err << kPre << "unknown configuration area '" << area << "' (known: shun, user)\n";
  return cli::Exit::failure;
}

// Zero takes the plural: 0 rows, 1 row, 2 rows.
std::string_view rows(uint64_t n) { return n == 1 ? "row" : "rows"; }

// The store of `root` opened for appending, under its lock until it goes.
struct Appender {
  logstore::StoreFile file;
  // Declared after `file`, so it is destroyed first: the log goes before the storage it was opened
  // on. Keep this order.
  std::optional<logstore::LogStore> log;
};

// Returns null when either the file or the log cannot be opened; callers print the same line for
// both.
std::unique_ptr<Appender> openAppender(const cli::Root& root) {
  auto file = storelog::openStoreAppend(root.dir.get(), root.store_at);
  if (!file) return nullptr;
  // The file is moved to its final place on the heap before the log is opened on its storage.
  // Opening the log first and moving the file afterwards would change the storage's address under
  // it.
  auto a = std::make_unique<Appender>(Appender{std::move(*file), std::nullopt});
  auto log = storelog::openLogForAppend(root.dir.get(), a->file.storage, 0, root.store_at);
  if (!log) return nullptr;
  a->log.emplace(std::move(*log));
  return a;
}

// Before rows with password hashes are appended the store goes owner-only;
// false (its line written) when it cannot.
template <typename Rows>
bool privateForPasswords(Appender& a, const Rows& users, cli::Writer& err) {
  // Rows without a password leave the file mode untouched, so a store is not closed to its group
  // merely because it received user rows.
  if (!yot::sync::anyPassword(std::span(users))) return true;
  auto r = makeStorePrivate(a.file.fd.get());
  if (r) return true;
  err << kPre << "the user rows were not written: cannot make the repository private (" << io::phrase(r.error())
      << ")\n";
  return false;
}

// The lines for shun rows held back; true when there were any.
bool reportHeldBack(cli::Writer& err, const yot::sync::ShunAdoption& a) {
  // An empty list writes nothing, and the false result leaves the caller's exit status at success.
  if (a.held_back.empty()) return false;
  for (const std::string& h : a.held_back)
    err << kPre << "not adopting the shun row for " << h << ": this repository holds it\n";
  const uint64_t n = a.held_back.size();
  err << kPre << n << " shun " << rows(n) << " held back; --force adopts " << (n == 1 ? "it" : "them") << "\n";
  return true;
}

// Writes its own message, so callers just return failure. When `failed` comes back false the root
// is engaged and may be dereferenced.
std::optional<cli::Root> locate(cli::Streams& s, const cli::Ambient& amb, bool& failed) {
  failed = false;
  std::optional<cli::Root> root;
  try {
    root = cli::resolveRoot(amb.repo());
  } catch (const std::bad_alloc&) {
    oom(s.err);
    failed = true;
    return std::nullopt;
  }
  if (!root) {
    reportNoRoot(s.err, kVerb, amb.repo());
    failed = true;
  }
  return root;
}

// ---- pull ----------------------------------------------------------------------

cli::Exit applyPeerUsers(const cli::Root& root, std::span<const yot::sync::OwnedUserRow> users, bool overwrite,
                         cli::Streams& s) {
  // An empty offer stops here, before the store is opened. With --overwrite it could otherwise
  // replace the local table with nothing.
  if (users.empty()) {
    s.err << kPre << "the peer offered no user rows\n"
          << kPre
          << "fossil serves the user area to an administrator only -- pass --user=NAME (and --password=, or "
             "$YOT_PASSWORD)\n";
    return cli::Exit::failure;
  }
  auto a = openAppender(root);
  if (!a) return unreadable(s.err);
  // Must come before appendUserRows, so that no password hash reaches a file that others can still
  // read.
  if (!privateForPasswords(*a, users, s.err)) return cli::Exit::failure;
  auto put = yot::sync::appendUserRows(*a->log, users, overwrite);
  if (!put) return unreadable(s.err);
  if (auto c = a->log->commit(); !c) return unreadable(s.err);
  // Counts the rows the peer offered, unusable ones included, which is why the skipped count is
  // printed beside it. The summary comes after the commit and so does not announce rows that were
  // not committed.
  const uint64_t n = users.size();
  s.out << "user: " << n << " " << rows(n) << (overwrite ? " adopted" : " merged") << " from the peer; "
        << a->log->userTable().size() << " in the table";
  if (put->skipped != 0) s.out << "; " << put->skipped << " unusable and skipped";
  s.out << "\n";
  return put->skipped != 0 ? cli::Exit::failure : cli::Exit::ok;
}

// Unlike the user area, an empty offer is success here: a peer may simply have nothing shunned.
cli::Exit adoptPeerShun(const cli::Root& root, std::span<const yot::sync::OwnedShunRow> shun, bool force,
                        cli::Streams& s) {
  if (shun.empty()) {
    s.out << "no shun rows offered by the peer\n";
    return cli::Exit::ok;
  }
  auto a = openAppender(root);
  if (!a) return unreadable(s.err);
  auto put = yot::sync::adoptShunRows(*a->log, shun, force);
  if (!put) return unreadable(s.err);
  if (auto c = a->log->commit(); !c) return unreadable(s.err);
  s.out << "shun: " << put->grown << " new " << rows(put->grown) << " adopted";
  if (put->skipped != 0) s.out << "; " << put->skipped << " unreadable and skipped";
  s.out << "\n";
  // The other rows are committed by now; a failure status here only tells the caller that some
  // were held back.
  return reportHeldBack(s.err, *put) ? cli::Exit::failure : cli::Exit::ok;
}

// The area is checked before the password is taken or a session is set up, so a misspelt area
// costs no connection. The session only collects rows in `client`; the store is written afterwards
// by one of the two apply functions.
cli::Exit runConfigPull(const ConfigArgs& ca, cli::Streams& s, const cli::Ambient& amb) {
  auto group = yot::sync::configGroupOf(*ca.second);
  if (!group) return unknownArea(s.err, *ca.second);
  PullArgs pa;
  pa.url = ca.third.value_or("");
  pa.user = ca.user;
  pa.password = ca.password;
  // Owned by this function because setUpClient gets only a pointer to it; it has to live until the
  // session is over.
  const std::optional<secret::SecretBuffer> password = takePassword(pa);
  auto made = setUpClient(kVerb, pa, password ? &*password : nullptr, s, amb, false);
  if (!made) return made.error();
  ClientSetup& setup = **made;
  yot::sync::Client client;
  auto run = runConfigClient(setup, client, *group);
  if (!run) {
    reportRunFailure(setup, s.err, run.error());
    return cli::Exit::failure;
  }
  // Only "/user" is tested, so an area added to configGroupOf would land in the shun path until it
  // gets a branch of its own.
  if (*group == "/user") return applyPeerUsers(setup.root, client.peer_users, ca.overwrite, s);
  return adoptPeerShun(setup.root, client.peer_shun, ca.force, s);
}

// ---- import and merge ------------------------------------------------------------

cli::Exit runConfigFromFile(std::string_view file, bool replace, bool force, cli::Streams& s,
                            const cli::Ambient& amb) {
  bool failed = false;
  auto root = locate(s, amb, failed);
  if (failed) return cli::Exit::failure;
  auto text = io::readFileAt(io::cwd, std::string(file), yot::sync::kConfigFileMax);
  if (!text) {
    s.err << kPre << "cannot read '" << file << "'\n";
    return cli::Exit::failure;
  }
  // The rows are read from the text as they are applied; it is wiped
  // (it may hold password hashes) when this returns.
  struct Wiped {
    std::string& t;
    // `wiped` is declared after `text` and so is destroyed before it, on each return below, while
    // the string's memory is still valid.
    ~Wiped() { secret::wipe(t.data(), t.size()); }
  } wiped{*text};
  auto parsed = yot::sync::readConfigFile(*text);
  if (!parsed) {
    s.err << kPre << "'" << file << "' "
          << (parsed.error() == yot::sync::ConfigFileError::Truncated ? "is truncated" : "is not a configuration export")
          << "\n";
    return cli::Exit::failure;
  }
  const auto& rowsIn = *parsed;
  // A file holding nothing but foreign areas is an error, since applying it would do nothing. A
  // file with no cards at all passes and ends in a summary of 0 user rows.
  if (rowsIn.users.empty() && rowsIn.shuns.empty() && rowsIn.other_cards != 0) {
    const uint64_t k = rowsIn.other_cards;
    s.err << kPre << "'" << file << "' carries no /user or /shun cards (" << k << (k == 1 ? " card" : " cards")
          << " in areas yot does not model)\n";
    return cli::Exit::failure;
  }
  auto a = openAppender(*root);
  if (!a) return unreadable(s.err);
  if (!privateForPasswords(*a, rowsIn.users, s.err)) return cli::Exit::failure;
  // Rows are converted one at a time through the callback. The returned view points into
  // `scratch`, so it holds only until the next row is converted. Replacement is asked for only
  // when the file has user rows: importing a shun-only file must not empty the user table.
  auto users = yot::sync::appendUserRows(
      *a->log, rowsIn.users.size(),
      [&](size_t i, yot::sync::OwnedUserRow& scratch) {
        scratch = yot::sync::userRowOf(rowsIn.users[i]);
        return scratch.view();
      },
      replace && !rowsIn.users.empty());
  if (!users) return unreadable(s.err);
  auto shun = yot::sync::adoptShunRows(
      *a->log, rowsIn.shuns.size(),
      [&](size_t i, yot::sync::ShunPayloadBufs& bufs) { return yot::sync::shunRowOf(rowsIn.shuns[i], bufs); }, force);
  if (!shun) return unreadable(s.err);
  // User and shun rows share this single commit; a failure in either append returns before it.
  if (auto c = a->log->commit(); !c) return unreadable(s.err);

  // A file with 0 users and 2 shuns prints only the shun line. A file with neither prints the user
  // line, so a successful run always says something.
  if (!rowsIn.users.empty() || rowsIn.shuns.empty()) {
    const uint64_t n = rowsIn.users.size();
    s.out << "user: " << n << " " << rows(n) << (replace ? " imported; " : " merged; ") << a->log->userTable().size()
          << " in the table\n";
  }
  if (!rowsIn.shuns.empty())
    s.out << "shun: " << shun->added << " " << rows(shun->added) << " added; " << a->log->shun_entries.size()
          << " in the table\n";
  // Adds up three stages: rows the file reader rejected, then user rows and shun rows refused
  // while being applied. For example 1 + 0 + 2 gives 3, and any nonzero sum makes the status a
  // failure after the good rows are committed.
  const uint64_t skipped = rowsIn.skipped + users->skipped + shun->skipped;
  if (skipped != 0) s.out << skipped << " unreadable and skipped\n";
  if (rowsIn.other_cards != 0)
    s.out << rowsIn.other_cards << (rowsIn.other_cards == 1 ? " card" : " cards") << " in other areas ignored\n";
  const bool held = reportHeldBack(s.err, *shun);
  return skipped != 0 || held ? cli::Exit::failure : cli::Exit::ok;
}

// ---- export ----------------------------------------------------------------------------

cli::Exit runConfigExport(std::string_view area, std::optional<std::string_view> file, cli::Streams& s,
                          const cli::Ambient& amb) {
  auto group = yot::sync::configGroupOf(area);
  if (!group) return unknownArea(s.err, area);
  bool failed = false;
  auto root = locate(s, amb, failed);
  if (failed) return cli::Exit::failure;
  auto opened = storelog::openStoreLogForRead(root->dir.get(), root->store_at);
  if (!opened) return unreadable(s.err);
  const std::string_view abs = root->abs;
  // Keeps the last path component: in "/srv/proj" rfind gives 4 and substr(5) is "proj". Without a
  // slash npos + 1 wraps to 0 and the whole string is kept.
  const std::string_view name = abs.substr(abs.rfind('/') + 1);
  const bool users = *group == "/user";
  uint64_t n = 0;
  std::string text = users ? yot::sync::exportUserTable(*(*opened)->log, name, n)
                           : yot::sync::exportShunTable(*(*opened)->log, name, n);
  // Kept in a variable instead of returning early, so that a failed write still reaches the wipe
  // at the end.
  cli::Exit out = cli::Exit::ok;
  // No count line is printed in this case, because it would mix with the exported text and spoil
  // it for import.
  if (!file || *file == "-") {
    s.out << text;
    // A failed write is reported where standard output is flushed.
    s.out.flush();
  } else {
    // The user table holds password hashes: its file is owner-only.
    auto w = io::atomicReplace(io::cwd, std::string(*file), text, users ? 0600 : 0666, true, users);
    if (!w) {
      s.err << kPre << "cannot write '" << *file << "'\n";
      out = cli::Exit::failure;
    } else {
      s.out << area << ": " << n << " " << rows(n) << " exported to " << *file << "\n";
    }
  }
  secret::wipe(text.data(), text.size());
  return out;
}

}  // namespace

// The parser returns a status when the run is already over, for help as well as for errors; only
// an empty result reaches the switch.
cli::Exit runConfig(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  ConfigArgs a;
  if (auto done = parseConfigArgs(args, a, s)) return *done;
  switch (a.sub) {
    case Sub::pull: return runConfigPull(a, s, ambient);
    // The boolean is `replace`, the one difference between import and merge.
    case Sub::import_: return runConfigFromFile(*a.second, true, a.force, s, ambient);
    case Sub::merge: return runConfigFromFile(*a.second, false, a.force, s, ambient);
    case Sub::export_: return runConfigExport(*a.second, a.third, s, ambient);
    // The parser does not go on without a sub-verb; the case keeps the switch complete.
    case Sub::none: break;
  }
  return cli::Exit::usage;
}

}  // namespace yot::cmd::sync
