// The settings verb: lists, shows and writes settings, and says on standard
// error which tier a value really comes from.
#include "cli/cli.hpp"
#include "cmd/settings/verbs.hpp"
#include "settings/configpatch.hpp"
#include "base/io.hpp"
#include "cmd/report.hpp"
#include "base/textutil.hpp"

namespace yot::cmd::settings {

// What "yot settings --help" and "yot help settings" print.
extern const std::string_view kSettingsHelp = R"yot(usage: yot settings [--global] [--changed] [--value] [-R <path>] [NAME [VALUE]]

Show or change settings. Bare, list every setting and
the value in effect; with NAME, print that setting; with
NAME VALUE, set it.

A value can live in four places. Highest wins:

  environment  $YOT_PGP_COMMAND, for the one setting that names one
  versioned    a tracked .fossil-settings/<name> or .yot-settings/<name>
               file (the Fossil spelling wins when both exist, so a
               repository mirrored from a Fossil server keeps its
               policy); it travels with clones, shows in diffs and
               overrides both stored tiers
  repository   this repository (the default target of a write)
  global       this operator, shared by every repository (--global)

autosync takes no versioned file: a tracked file for it is ignored with a
note. When a value comes from a tier other than this repository, a note
on stderr names it; stdout stays a clean "NAME VALUE" line. The global
file is $YOT_CONFIG, else $XDG_CONFIG_HOME/yot/settings, else
$HOME/.config/yot/settings; it holds "name value" lines and "#" comments.
-R names a store with no working tree: its repository and global tiers
answer and take writes.

settings:
  autosync on|off|pullonly
        pull from the saved remote before commit, update and merge, push
        after a commit; pullonly never pushes (default on)
  ignore-glob LIST
        untracked files that extras, addremove, clean and add's directory
        expansion leave alone; a root .yotignore applies too, and naming
        an ignored file explicitly still adds it
  keep-glob LIST
        files clean never deletes (they still appear in extras)
  manifest r,u,t
        build-stamp files written at open and update
  clearsign on|off
        clear-sign every commit (default off)
  pgp-command CMD
        the signing command, invoked as CMD OUTFILE INFILE; a command
        whose base name starts with ssh takes the detached form, and a
        false value disables signing (default "gpg --clearsign -o ")
  before-commit CMD
        the check run before each commit; a versioned declaration is
        inert until trusted with 'yot trust'
  binary-glob LIST
        which files holding NUL bytes a commit accepts
  crlf-glob LIST
        which files a commit accepts with CR/LF line ends
  crnl-glob LIST
        the older spelling of crlf-glob
  encoding-glob LIST
        which files a commit accepts in an encoding other than UTF-8
  clean-glob LIST
        untracked files clean removes without asking
  empty-dirs LIST
        directories open and update create although the check-in has no
        file in them
  dotfiles on|off
        whether names beginning with "." are listed by extras, status,
        clean, addremove and add (read by the truth rule; default off)
  mimetypes LIST
        stored and shown only, accepted so that a mirrored Fossil
        repository is no error
  editor CMD
        the commit-message editor (before $VISUAL and $EDITOR)

In a LIST, commas and whitespace both separate glob patterns, and quotes
protect a pattern that holds either; "*" matches "/"; an empty LIST
clears the setting.

The content globs are opt-in: an empty glob means no opinion, and
--no-checks waives the check once. Rules that only inspect content need
no consent; rules that execute do. clearsign and pgp-command never come
from a versioned file nor from a peer.

options:
      --global         read or write the operator-scope tier
      --changed        list only settings whose value in effect is not the
                       default
      --value          print the bare value, without the name
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

// The options of settings: NAME and VALUE by position.
SettingsResult parseSettingsArgs(cli::Args args) {
  // Parsing never fails outright: the first fault found is kept in kind and word, and the caller
  // decides what to print. name, value and word are views, so the argument words must outlive the
  // result.
  SettingsResult res;
  auto& a = res.args;
  cli::FirstFault<SettingsResult::Kind> fault;
  // Counts the operands taken so far, which decides whether the next word is the name or the
  // value.
  unsigned n = 0;
  const cli::FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--global", std::nullopt, &a.global},
      {"--changed", std::nullopt, &a.changed},
      {"--value", std::nullopt, &a.value_only},
  };
  cli::scanOptions(args, table, {.fault = fault, .operand = [&](std::string_view w) {
                                   if (n == 0)
                                     a.name = w;
                                   else if (n == 1)
                                     a.value = w;
                                   // The first two operands raise n to 1 and 2 and are taken. A
                                   // third makes it 3, so the answer is false and the word is
                                   // refused as an extra argument.
                                   return ++n <= 2;
                                 }});
  // Help outranks a fault: kind then stays ok, so runSettings prints the help text even when an
  // unknown option stands beside --help.
  if (!a.help && fault) {
    res.kind = *fault.kind;
    res.word = fault.word;
  }
  return res;
}

using namespace yot::settings;

using yot::settings::Setting;
using yot::settings::Source;

namespace {

// writeSetting holds settings of this kind to "on" and "off", with "pullonly" allowed for autosync
// besides.
bool isBoolean(Setting s) { return yot::settings::kind(s) == yot::settings::Kind::boolean; }

// A stat that fails for whatever reason counts as absent. The answer only decides which notes are
// printed, so an error here never stops a verb.
bool exists(int dir, const std::string& rel) { return io::statAt(dir, rel, false).has_value(); }

}  // namespace

// Returns true only when it wrote a line, which showSetting uses to avoid a second note about the
// same file. It stays silent when the value is not versioned, when it hides no stored tier, or
// when a .no-warn marker exists.
bool noteVersionedShadow(int root_dir, cli::Writer& err, Setting setting, const yot::settings::Resolved& r) {
  if (r.source != Source::versioned || !r.shadowed || !r.versioned_dir) return false;
  std::string name(yot::settings::name(setting));
  // The marker counts in either directory, wherever the value itself lives:
  // .yot-settings/keep-glob.no-warn also silences a value from .fossil-settings/keep-glob.
  if (exists(root_dir, ".fossil-settings/" + name + ".no-warn") ||
      exists(root_dir, ".yot-settings/" + name + ".no-warn"))
    return false;
  std::string dir(yot::settings::dirName(*r.versioned_dir));
  err << "note: " << dir << "/" << name << " overrides the " << name << " setting in the "
      << yot::settings::label(*r.shadowed) << " tier; create " << dir << "/" << name
      << ".no-warn to silence\n";
  return true;
}

// Does not check that the setting really refuses versioned files. Callers must pass only such a
// setting, as showSetting does by asking versionable() first; for another one the note would be
// untrue.
void noteVersionedIgnored(int root_dir, cli::Writer& err, Setting setting) {
  std::string name(yot::settings::name(setting));
  std::string_view reason =
      setting == Setting::autosync ? "a local setting" : "never supplied by a tracked file";
  // Each directory is tested on its own, so a file in both gives two notes.
  for (std::string_view dir : {".fossil-settings", ".yot-settings"}) {
    std::string rel = std::string(dir) + "/" + name;
    if (exists(root_dir, rel))
      err << "note: " << rel << " is versioned and ignored; " << name << " is " << reason << "\n";
  }
}

// Printed after a write of ignore-glob to either tier, because the patterns in that file keep
// applying whatever the new value says, even when it is empty.
void noteGitignorePresent(int root_dir, cli::Writer& err) {
  if (exists(root_dir, ".yotignore"))
    err << "note: .yotignore is present; its patterns apply in addition to the ignore-glob "
           "setting\n";
}

// Prints the value in effect on standard output and where it comes from on standard error, so
// scripts can read the first alone. The one failure is a setting that cannot be resolved; the
// notes never change the exit status.
cli::Exit showSetting(const cli::Root& root, cli::Streams& s, const cli::Ambient& ambient,
                      Setting setting, bool only_changed, bool value_only) {
  const int root_dir = root.dir.get();
  cli::StoreFault fault;
  auto r = resolveSetting(root_dir, ambient, setting, root.store_at, &fault);
  if (!r) return cmd::storeFail(s.err, "settings", root, false, fault);
  // The test is on the tier that supplies the value, not on its text. Returning here skips the
  // notes as well as the line.
  if (only_changed && r->source == Source::default_) return cli::Exit::ok;
  // Values from versioned files or older records may hold control
  // characters; raw, they would forge lines of the listing or reach the
  // terminal.
  const std::string shown = textutil::escapeControls(r->value);
  // Only the printed copy is escaped; the resolved value in r stays as it was stored.
  if (value_only)
    s.out << shown << "\n";
  else
    s.out << yot::settings::name(setting) << " " << shown << "\n";
  // Without this note, someone who edits such a tracked file would see no effect and no reason for
  // it.
  if (!yot::settings::versionable(setting)) noteVersionedIgnored(root_dir, s.err, setting);
  // The shadow note already names the versioned file, so the shorter note below would repeat it. A
  // versioned value that hides no stored tier goes on to the switch.
  if (noteVersionedShadow(root_dir, s.err, setting, *r)) return cli::Exit::ok;
  std::string_view name = yot::settings::name(setting);
  switch (r->source) {
    case Source::versioned:
      s.err << "note: " << name << " is set in " << yot::settings::dirName(*r->versioned_dir) << "/"
            << name << "\n";
      break;
    case Source::environment:
    case Source::global:
      s.err << "note: " << name << " is set in the " << yot::settings::label(r->source) << " tier\n";
      break;
    // A value from the repository's own record or the built-in default gets no note, since neither
    // would surprise the reader.
    default: break;
  }
  return cli::Exit::ok;
}

// Shows the global tier's own value of a setting, whatever tier is in
// effect; a setting the tier does not hold is noted when it was named and
// passed over in the listing.
static cli::Exit showGlobal(const cli::Root& root, cli::Streams& s, const cli::Ambient& ambient,
                            Setting setting, bool named, bool value_only) {
  std::string_view name = yot::settings::name(setting);
  std::optional<std::string> text;
  // With no location for the file, or no text from it, the lookup below is skipped and the setting
  // is treated as not set.
  if (auto where = yot::settings::globalPath(ambient.environ)) text = yot::settings::readGlobalFile(*where);
  // The value is a view into text, so text must stay alive and unchanged until the value has been
  // printed.
  const std::optional<std::string_view> value =
      text ? yot::settings::globalLookup(*text, name) : std::nullopt;
  // A missing value is a success in both uses, which lets the listing run on to the next setting.
  if (!value) {
    if (named) s.err << "note: " << name << " is not set in the global tier\n";
    return cli::Exit::ok;
  }
  const std::string shown = textutil::escapeControls(*value);
  if (value_only)
    s.out << shown << "\n";
  else
    s.out << name << " " << shown << "\n";
  // Resolved again through every tier just to learn whether this global value wins here. If that
  // fails there is no note, and the exit is still ok because the value asked for has been printed.
  auto r = resolveSetting(root.dir.get(), ambient, setting, root.store_at);
  if (r && r->source != Source::global)
    s.err << "note: the " << yot::settings::label(r->source) << " tier supplies " << name
          << " here, so this global value is not in effect\n";
  return cli::Exit::ok;
}

// Changes one setting in the global file by reading the whole text, setting the name in it and
// replacing the file. writeSetting calls this after its control-character and on/off checks but
// before its 255-byte limit, which therefore holds for the repository tier only.
static cli::Exit writeGlobal(const cli::Root& root, cli::Streams& s, const cli::Ambient& ambient,
                             Setting setting, std::string_view value) {
  const int root_dir = root.dir.get();
  std::string_view name = yot::settings::name(setting);
  auto where = yot::settings::globalPath(ambient.environ);
  if (!where) {
    s.err << "yot settings: no global settings location (set $YOT_CONFIG, $XDG_CONFIG_HOME or "
             "$HOME)\n";
    return cli::Exit::failure;
  }
  auto cannotWrite = [&](const io::Error& e) {
    s.err << "yot settings: cannot write the global settings file " << where->path << ": "
          << io::phrase(e) << "\n";
    return cli::Exit::failure;
  };
  // A link (as dotfile managers make) stays a link: its target is replaced.
  auto target = io::finalLinkTarget(where->path);
  if (!target) return cannotWrite(target.error());
  // Stays empty when the file does not exist yet, so the first write starts from an empty text.
  std::string old;
  auto text = io::readFileAt(io::cwd, *target, yot::settings::kMaxSettingsFile);
  if (text) {
    old = std::move(*text);
  } else if (text.error().kind != io::ErrorKind::not_found) {
    // A file this verb cannot read whole is never overwritten: its other
    // lines would be lost.
    return cannotWrite(text.error());
  }
  std::string fresh = yot::settings::globalSet(old, name, value);
  // The directory part of the target: "/h/.config/yot/settings" gives "/h/.config/yot". For
  // "/settings" the slash is at 0, and the minimum length of 1 keeps "/" instead of an empty
  // string. A bare "settings" gives an empty string, and no directory is made.
  const std::string target_dir = target->rfind('/') == std::string::npos
                                     ? std::string()
                                     : target->substr(0, std::max<size_t>(target->rfind('/'), 1));
  if (!target_dir.empty()) {
    std::string prefix;
    size_t pos = 0;
    // Makes each missing parent from the top down. For "/a/b" the search starts past the leading
    // slash, so the first round makes "/a" and the second, finding no further slash, takes the
    // whole "/a/b" and ends the loop.
    while (pos != std::string::npos) {
      size_t slash = target_dir.find('/', pos + 1);
      prefix = target_dir.substr(0, slash);
      // The result is dropped because most parents usually exist already. A directory that really
      // could not be made shows up as the failure of the replace below.
      if (!prefix.empty()) (void)io::mkdirAt(io::cwd, prefix, 0777);
      pos = slash;
    }
  }
  if (auto w = io::atomicReplace(io::cwd, *target, fresh, 0666); !w) return cannotWrite(w.error());
  // Echoed only after the replace has succeeded, so this line on standard output means that the
  // value is in the file.
  s.out << name << " " << value << "\n";
  auto r = resolveSetting(root_dir, ambient, setting, root.store_at);
  // The write is done by now, so a failure to resolve costs only the notes, not the exit status.
  if (!r) return cli::Exit::ok;
  if (r->source != Source::global)
    s.err << "note: the " << yot::settings::label(r->source) << " tier still supplies " << name
          << " here, so this global value is not in effect\n";
  noteVersionedShadow(root_dir, s.err, setting, *r);
  if (setting == Setting::ignore_glob) noteGitignorePresent(root_dir, s.err);
  return cli::Exit::ok;
}

// Checks come before any write and run from general to particular: control characters and on/off
// values for both tiers, then the size limit for the repository tier alone. A malformed value is a
// usage error; a value that is too long or a store that cannot be written is a failure.
cli::Exit writeSetting(const cli::Root& root, cli::Streams& s, const cli::Ambient& ambient,
                       Setting setting, std::string_view value, Tier tier) {
  const int root_dir = root.dir.get();
  std::string_view name = yot::settings::name(setting);
  // A line feed would forge a second line in the global file or in the
  // listing that scripts read; other control characters reach terminals.
  if (textutil::hasControl(value)) {
    s.err << "yot settings: the value of " << name
          << " holds a control character (only tab is allowed)\n"
          << "try 'yot settings --help'\n";
    return cli::Exit::usage;
  }
  if (isBoolean(setting)) {
    // The match is exact: "ON", "1" and the empty string are refused, so a setting of this kind
    // cannot be cleared with an empty value.
    bool ok = value == "on" || value == "off" || (setting == Setting::autosync && value == "pullonly");
    if (!ok) {
      s.err << "yot settings: " << name << " takes 'on' or 'off'"
            << (setting == Setting::autosync ? " (or 'pullonly')" : "") << "\n"
            << "try 'yot settings --help'\n";
      return cli::Exit::usage;
    }
  }
  if (tier == Tier::global) return writeGlobal(root, s, ambient, setting, value);
  // Counted in bytes, not characters: 255 bytes pass and 256 are refused, and a name with accents
  // uses up the limit sooner than it looks.
  if (value.size() > 255) {
    if (setting == Setting::ignore_glob)
      s.err << "yot settings: ignore-glob is limited to 255 bytes; use the versioned "
               ".yot-settings/ignore-glob file for longer lists\n";
    else
      s.err << "yot settings: " << name << " is limited to 255 bytes\n";
    return cli::Exit::failure;
  }
  ConfigPatch p;
  std::string v(value);
  // Fills in only the part of the patch that belongs to this setting. A new Setting needs a case
  // here: there is no default, so without one the patch would go out empty.
  switch (setting) {
    case Setting::clearsign:
      // A clearsign of false could mean "off" or "not given"; the separate flag tells the two
      // apart.
      p.clearsign_set = true;
      p.clearsign = value == "on";
      break;
    case Setting::autosync:
      // Three values are spread over two fields: "off" sets autosync_off, "pullonly" sets the
      // mode, and "on" leaves the first false and the second empty. Both are assigned each time,
      // so going from "pullonly" to "on" also drops the old mode.
      p.autosync_set = true;
      p.autosync_off = value == "off";
      p.autosync_mode = value == "pullonly" ? "pullonly" : "";
      break;
    case Setting::ignore_glob: p.ignore_glob = v; break;
    case Setting::keep_glob: p.keep_glob = v; break;
    case Setting::manifest: p.manifest = v; break;
    case Setting::pgp_command: p.pgp_command = v; break;
    case Setting::before_commit: p.before_commit = v; break;
    case Setting::binary_glob: p.binary_glob = v; break;
    case Setting::crlf_glob: p.crlf_glob = v; break;
    case Setting::crnl_glob: p.crnl_glob = v; break;
    case Setting::encoding_glob: p.encoding_glob = v; break;
    case Setting::clean_glob: p.clean_glob = v; break;
    case Setting::empty_dirs: p.empty_dirs = v; break;
    case Setting::dotfiles: p.dotfiles = v; break;
    case Setting::mimetypes: p.mimetypes = v; break;
    case Setting::attachment_size_limit: p.attachment_size_limit = v; break;
    case Setting::editor: p.editor = v; break;
  }
  cli::StoreFault fault;
  // TooLong has its own message because the store itself is not at fault. Other errors go to
  // storeFail, where the true argument picks the wording for writing.
  if (auto r = updateConfig(root_dir, p, root.store_at, &fault); !r) {
    if (r.error() != PatchError::TooLong) return cmd::storeFail(s.err, "settings", root, true, fault);
    s.err << "yot settings: cannot write " << name
          << ": the repository configuration record would grow past its limit\n";
    return cli::Exit::failure;
  }
  s.out << name << " " << value << "\n";
  // The value just written is handed to the resolver as the repository tier. For a text setting an
  // empty value clears it, so repo then stays unset, as if the tier held nothing.
  std::optional<std::string_view> repo;
  if (!value.empty()) repo = value;
  if (isBoolean(setting)) repo = value;
  auto r = resolveSettingWith(root_dir, ambient, setting, repo);
  // Tells the operator when a tracked file overrides the value that was just reported as stored.
  noteVersionedShadow(root_dir, s.err, setting, r);
  if (setting == Setting::ignore_glob) noteGitignorePresent(root_dir, s.err);
  return cli::Exit::ok;
}

// Help and usage errors are dealt with before the root is looked up, so both work outside a
// checkout. After that, NAME with VALUE writes, NAME alone shows one setting, and neither lists
// them all.
cli::Exit runSettings(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  auto parsed = parseSettingsArgs(args);
  if (parsed.args.help) {
    s.out << kSettingsHelp;
    return cli::Exit::ok;
  }
  // Any fault other than an unknown option is reported as an extra argument, so a new Kind would
  // need its own branch here.
  if (parsed.kind != SettingsResult::Kind::ok)
    return cli::usageError(s.err, "settings",
                           parsed.kind == SettingsResult::Kind::unknown_option
                               ? cli::UsageKind::unknown_option
                               : cli::UsageKind::extra_argument,
                           parsed.word);
  // The same value goes to resolveRoot and to reportNoRoot, so the diagnostic speaks of the place
  // that was actually tried.
  std::optional<std::string_view> repo;
  if (ambient.repo_override) repo = *ambient.repo_override;
  auto root = cli::resolveRoot(repo);
  if (!root) return cmd::reportNoRoot(s.err, "settings", repo);
  const auto& a = parsed.args;
  if (a.name) {
    auto setting = yot::settings::byName(*a.name);
    // An unknown name is a failure, not a usage error, and is noticed only once a root has been
    // found.
    if (!setting) {
      s.err << "yot settings: unknown setting '" << textutil::escapeControls(*a.name)
            << "' (known: " << yot::settings::knownNames()
            << ")\n";
      return cli::Exit::failure;
    }
    // Tests that VALUE is present, not that it has text, so an empty argument is a write and not a
    // request to show. --changed and --value have no effect on a write.
    if (a.value)
      return writeSetting(*root, s, ambient, *setting, *a.value,
                          a.global ? Tier::global : Tier::repository);
    // --changed is not passed on here: the global tier's own value is shown whatever is in effect.
    if (a.global) return showGlobal(*root, s, ambient, *setting, true, a.value_only);
    return showSetting(*root, s, ambient, *setting, a.changed, a.value_only);
  }
  // The index is cast straight to Setting, so the enumerators must run from 0 to kSettingCount - 1
  // without gaps.
  for (size_t i = 0; i < yot::settings::kSettingCount; ++i) {
    auto st = a.global ? showGlobal(*root, s, ambient, static_cast<Setting>(i), false, a.value_only)
                       : showSetting(*root, s, ambient, static_cast<Setting>(i), a.changed, a.value_only);
    // Only showSetting can return something other than ok. Stopping at the first failure keeps an
    // unreadable store from being reported once per setting.
    if (st != cli::Exit::ok) return st;
  }
  return cli::Exit::ok;
}

}  // namespace yot::cmd::settings
