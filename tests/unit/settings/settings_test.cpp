// The settings registry, the global and versioned files, and tier choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "settings/resolve.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "settings/settings.hpp"

using namespace yot;
using settings::Setting;
using settings::Source;
namespace fs = std::filesystem;

TEST(SettingsRegistry, NamesAndColumns) {
  // The names form one text joined by ", ", and 207 is its length in bytes, so adding or renaming
  // a setting usually means updating this number.
  EXPECT_EQ(settings::knownNames().size(), 207u);
  EXPECT_TRUE(settings::knownNames().starts_with("autosync, ignore-glob, "));
  // The cast relies on Setting values running from 0 without gaps. The round trip also fails if
  // two settings share a name, since byName could return only one of them.
  for (size_t i = 0; i < settings::kSettingCount; ++i) {
    auto s = static_cast<Setting>(i);
    EXPECT_EQ(settings::byName(settings::name(s)), s);
  }
  EXPECT_FALSE(settings::byName("Editor").has_value());
  // The trailing space is part of the default value.
  EXPECT_EQ(settings::defaultValue(Setting::pgp_command), "gpg --clearsign -o ");
  EXPECT_EQ(settings::defaultValue(Setting::autosync), "on");
  EXPECT_EQ(settings::defaultValue(Setting::clearsign), "off");
  for (auto s : {Setting::autosync, Setting::clearsign, Setting::pgp_command, Setting::editor})
    EXPECT_FALSE(settings::versionable(s));
  EXPECT_TRUE(settings::versionable(Setting::before_commit));
  EXPECT_EQ(settings::versionedPath(Setting::ignore_glob), ".yot-settings/ignore-glob");
  EXPECT_EQ(settings::fossilVersionedPath(Setting::ignore_glob), ".fossil-settings/ignore-glob");
  EXPECT_FALSE(settings::versionedPath(Setting::editor).has_value());
}

TEST(SettingsRegistry, TierChoice) {
  using C = settings::Candidates;
  using O = std::optional<std::string>;
  // Candidates are listed as environment, versioned, repository, global. A present but empty value
  // still wins its tier: keep-glob with repository "" and global "g" resolves to "". For
  // shadowing, an empty lower value is passed over: ignore-glob with versioned "", repository ""
  // and global "g" reports global as shadowed. A tier that a setting may not use is skipped, so a
  // versioned "off" leaves autosync at its default "on".
  struct Case {
    Setting s;
    C c;
    std::string value;
    Source src;
    std::optional<Source> shadowed;
  } cases[] = {
      {Setting::pgp_command, C{"", "v", "r", "g", {}}, "", Source::environment, std::nullopt},
      {Setting::editor, C{"e", O{}, "r", "g", {}}, "r", Source::repository, std::nullopt},
      {Setting::ignore_glob, C{O{}, "v", "r", "g", {}}, "v", Source::versioned, Source::repository},
      {Setting::ignore_glob, C{O{}, "", "", "g", {}}, "", Source::versioned, Source::global},
      {Setting::ignore_glob, C{O{}, "v", O{}, O{}, {}}, "v", Source::versioned, std::nullopt},
      {Setting::autosync, C{O{}, "off", O{}, O{}, {}}, "on", Source::default_, std::nullopt},
      {Setting::autosync, C{O{}, O{}, O{}, "off", {}}, "off", Source::global, std::nullopt},
      {Setting::keep_glob, C{O{}, O{}, "", "g", {}}, "", Source::repository, std::nullopt},
      {Setting::keep_glob, C{O{}, O{}, O{}, "", {}}, "", Source::global, std::nullopt},
      {Setting::editor, C{}, "", Source::default_, std::nullopt},
  };
  for (auto& c : cases) {
    auto r = settings::resolve(c.s, c.c);
    EXPECT_EQ(r.value, c.value) << settings::name(c.s);
    EXPECT_EQ(r.source, c.src) << settings::name(c.s);
    EXPECT_EQ(r.shadowed, c.shadowed) << settings::name(c.s);
  }
}

TEST(SettingsGlobalFile, Location) {
  using V = std::vector<std::string>;
  // An empty or 1025-byte YOT_CONFIG gives no path at all, even with HOME set, whereas an empty
  // XDG_CONFIG_HOME falls through to HOME. The directory is the path up to its last slash, so the
  // bare name "rel" has an empty one.
  struct Case {
    V env;
    std::optional<std::string> path, dir;
  } cases[] = {
      {{"YOT_CONFIG=/etc/yot.conf", "HOME=/h"}, "/etc/yot.conf", "/etc"},
      {{"YOT_CONFIG=rel", "HOME=/h"}, "rel", ""},
      {{"YOT_CONFIG=", "HOME=/h"}, std::nullopt, std::nullopt},
      {{"YOT_CONFIG=" + std::string(1025, 'a'), "HOME=/h"}, std::nullopt, std::nullopt},
      {{"XDG_CONFIG_HOME=/x", "HOME=/h"}, "/x/yot/settings", "/x/yot"},
      {{"XDG_CONFIG_HOME=", "HOME=/h"}, "/h/.config/yot/settings", "/h/.config/yot"},
      {{"HOME="}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (auto& c : cases) {
    auto g = settings::globalPath(c.env);
    EXPECT_EQ(g.has_value(), c.path.has_value());
    // EXPECT_EQ does not end the test on a mismatch, so both optionals are checked before they are
    // dereferenced.
    if (g && c.path) {
      EXPECT_EQ(g->path, *c.path);
      EXPECT_EQ(g->dir, *c.dir);
    }
  }
}

TEST(SettingsGlobalFile, LinesLookupAndRewrite) {
  std::string text = "# comment\neditor vi\n  Editor x\n\teditor   emacs  -nw \t\nmimetypes\n";
  // The last matching line wins, and names are compared with case, so "Editor x" does not count.
  // Blanks around the name and value are trimmed while the two inside "emacs  -nw" stay.
  EXPECT_EQ(settings::globalLookup(text, "editor"), "emacs  -nw");
  // A name with nothing after it is present with an empty value, which differs from the absent
  // keep-glob below.
  EXPECT_EQ(settings::globalLookup(text, "mimetypes"), "");
  EXPECT_FALSE(settings::globalLookup(text, "keep-glob").has_value());
  // The new value takes the place of the first editor line and the later duplicate is dropped;
  // other lines keep their order, and the result ends without a line feed.
  EXPECT_EQ(settings::globalSet(text, "editor", "nano"),
            "# comment\neditor nano\n  Editor x\nmimetypes");
  EXPECT_EQ(settings::globalSet("", "editor", "nano"), "editor nano");
  // The blank line survives, and the new entry follows it without another being added.
  EXPECT_EQ(settings::globalSet("a b\n\n", "editor", "nano"), "a b\n\neditor nano");
}

namespace {
// A scratch directory with an open descriptor for calls that take one. The random name keeps
// concurrent runs apart, and the destructor removes the whole tree.
struct Tree {
  fs::path path = fs::temp_directory_path() / ("yot-set-" + io::randomHex(12));
  io::Fd fd;
  Tree() {
    fs::create_directories(path);
    fd = std::move(*io::openAt(io::cwd, path.string(), io::directory));
  }
  ~Tree() { fs::remove_all(path); }
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((path / rel).parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the next resolve call reads it. An existing file is truncated, which lets tests replace
    // contents.
    std::ofstream(path / rel, std::ios::binary) << text;
  }
};
}  // namespace

TEST(SettingsResolve, VersionedFilesAndGlobalFile) {
  Tree t;
  cli::Ambient amb;
  // YOT_CONFIG points at a file inside the tree, so these lookups do not depend on the settings of
  // the user running the test.
  amb.environ = {"YOT_CONFIG=" + (t.path / "global").string(), "YOT_PGP_COMMAND=signer"};
  t.put("global", "editor vi\nignore-glob *.g\ncrnl-glob *.crnl\n");

  // The last argument is the repository tier's value; nullopt leaves that tier out, so the global
  // file answers.
  auto r = settings::resolveSettingWith(t.fd.get(), amb, Setting::ignore_glob, std::nullopt);
  EXPECT_EQ(r.value, "*.g");
  EXPECT_EQ(r.source, Source::global);

  t.put(".yot-settings/ignore-glob", "# header\n*.o\n# mid\n  build/*\n\n");
  r = settings::resolveSettingWith(t.fd.get(), amb, Setting::ignore_glob, "*.r");
  // Comment lines and the blank end are removed, but the indentation of the second pattern is
  // kept.
  EXPECT_EQ(r.value, "*.o\n  build/*");
  EXPECT_EQ(r.source, Source::versioned);
  EXPECT_EQ(r.versioned_dir, settings::VersionedDir::yot);
  EXPECT_EQ(r.shadowed, Source::repository);

  // A file holding only comments still counts as present with an empty value, so it hides both the
  // .yot-settings file and the repository's "*.r".
  t.put(".fossil-settings/ignore-glob", "# only comments\n");
  r = settings::resolveSettingWith(t.fd.get(), amb, Setting::ignore_glob, "*.r");
  EXPECT_EQ(r.value, "");
  EXPECT_EQ(r.versioned_dir, settings::VersionedDir::fossil);
  fs::remove(t.path / ".fossil-settings/ignore-glob");
  // With that file gone the .yot-settings one answers again, so the earlier result was not
  // remembered.
  r = settings::resolveSettingWith(t.fd.get(), amb, Setting::ignore_glob, "*.r");
  EXPECT_EQ(r.versioned_dir, settings::VersionedDir::yot);

  // A versioned file of a setting that is not versionable is never read.
  t.put(".yot-settings/editor", "ed");
  r = settings::resolveSettingWith(t.fd.get(), amb, Setting::editor, std::nullopt);
  EXPECT_EQ(r.value, "vi");

  // The environment tier exists for pgp-command alone.
  r = settings::resolveSettingWith(t.fd.get(), amb, Setting::pgp_command, "r");
  EXPECT_EQ(r.value, "signer");
  EXPECT_EQ(r.source, Source::environment);

  // Files of 65,536 bytes or more are ignored whole.
  t.put(".fossil-settings/keep-glob", std::string(65536, 'k'));
  r = settings::resolveSettingWith(t.fd.get(), amb, Setting::keep_glob, std::nullopt);
  EXPECT_EQ(r.source, Source::default_);
  // This replaces the global file that gave "vi" above. From here on it supplies nothing, so the
  // later default result cannot be blamed on it.
  t.put("global", std::string(65536, '#'));
  r = settings::resolveSettingWith(t.fd.get(), amb, Setting::editor, std::nullopt);
  EXPECT_EQ(r.source, Source::default_);

  // A symbolic link on the way to a versioned file is not followed.
  fs::remove_all(t.path / ".yot-settings");
  fs::create_directory(t.path / "elsewhere");
  t.put("elsewhere/mimetypes", "text/x");
  fs::create_directory_symlink(t.path / "elsewhere", t.path / ".yot-settings");
  // Following the link would have produced "text/x" from the versioned tier; the default source
  // shows it was not followed.
  r = settings::resolveSettingWith(t.fd.get(), amb, Setting::mimetypes, std::nullopt);
  EXPECT_EQ(r.source, Source::default_);
}

TEST(SettingsTrust, Verdicts) {
  std::string decl = "make check";
  std::string h = settings::declarationHash(decl);
  EXPECT_EQ(h, digest::hex(digest::Algo::sha256, decl));
  std::string upper = h;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  using V = settings::TrustVerdict;
  // A repository declaration needs no stored hash, while a versioned one with an empty hash is
  // untrusted.
  EXPECT_EQ(settings::trustVerdict(decl, Source::repository, ""), V::self_authored);
  EXPECT_EQ(settings::trustVerdict(decl, Source::versioned, ""), V::untrusted);
  EXPECT_EQ(settings::trustVerdict(decl, Source::versioned, h), V::trusted);
  // The hash is compared exactly: upper case, a missing first digit or one more space in the
  // declaration all give changed, not untrusted.
  EXPECT_EQ(settings::trustVerdict(decl, Source::versioned, upper), V::changed);
  EXPECT_EQ(settings::trustVerdict(decl, Source::versioned, h.substr(1)), V::changed);
  EXPECT_EQ(settings::trustVerdict(decl + " ", Source::versioned, h), V::changed);
}

TEST(SettingsRegistry, EverySettingTimesEveryTierCombination) {
  // Which tiers each setting may take a value from, written out from the
  // registry table: the environment for pgp-command alone, no versioned file
  // for autosync, clearsign, pgp-command and editor.
  const std::set<std::string_view> unversioned = {"autosync", "clearsign", "pgp-command", "editor"};
  for (size_t i = 0; i < settings::kSettingCount; ++i) {
    auto s = static_cast<Setting>(i);
    std::string_view name = settings::name(s);
    // Each of the four bits switches one tier on, so 0 to 15 covers every combination. Mask 6
    // offers versioned "V" and repository "R": keep-glob takes "V", but editor may not use a
    // versioned file and takes "R".
    for (unsigned mask = 0; mask < 16; ++mask) {
      settings::Candidates c;
      if (mask & 1) c.environment = "E";
      if (mask & 2) c.versioned = "V";
      if (mask & 4) c.repository = "R";
      if (mask & 8) c.global = "G";
      std::string want;
      // The order of this chain is the order of precedence, written separately from resolve so
      // that the two check each other.
      if ((mask & 1) && name == "pgp-command")
        want = "E";
      else if ((mask & 2) && !unversioned.contains(name))
        want = "V";
      else if (mask & 4)
        want = "R";
      else if (mask & 8)
        want = "G";
      else
        want = std::string(settings::defaultValue(s));
      EXPECT_EQ(settings::resolve(s, c).value, want) << name << " mask " << mask;
    }
  }
}
