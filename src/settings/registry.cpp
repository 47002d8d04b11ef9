/*
 * Holds the table of known settings and decides which candidate value of a setting takes effect.
 * The accessors and the name lookup go through that table, and a setting's tier decides whether a
 * versioned file may supply it. resolve picks among values its caller has gathered and reads no
 * file or environment itself. For the global settings file, globalPath finds it and readGlobalFile
 * loads it, while globalLookup and globalSet work purely on its text, so saving a changed text is
 * left to the caller. trustVerdict compares a versioned declaration with the hash recorded as
 * consent.
 */
#include <algorithm>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "settings/settings.hpp"
#include "base/textutil.hpp"

namespace yot::settings {

namespace {

struct Row {
  std::string_view name;
  Kind kind;
  Tier tier;
  std::string_view def;
};

// Row order must match the enumerators of Setting: row() indexes by enumerator and byName casts
// the index back. A row out of place would give a setting another one's name, tier and default.
constexpr std::array<Row, kSettingCount> kRows = {{
    {"autosync", Kind::boolean, Tier::local, "on"},
    {"ignore-glob", Kind::string, Tier::data, ""},
    {"keep-glob", Kind::string, Tier::data, ""},
    {"manifest", Kind::string, Tier::data, ""},
    {"clearsign", Kind::boolean, Tier::executable, "off"},
    {"pgp-command", Kind::string, Tier::executable, "gpg --clearsign -o "},
    {"before-commit", Kind::string, Tier::consented, ""},
    {"binary-glob", Kind::string, Tier::data, ""},
    {"crlf-glob", Kind::string, Tier::data, ""},
    {"crnl-glob", Kind::string, Tier::data, ""},
    {"encoding-glob", Kind::string, Tier::data, ""},
    {"clean-glob", Kind::string, Tier::data, ""},
    {"empty-dirs", Kind::string, Tier::data, ""},
    {"dotfiles", Kind::string, Tier::data, ""},
    {"mimetypes", Kind::string, Tier::data, ""},
    {"attachment-size-limit", Kind::string, Tier::data, ""},
    {"editor", Kind::string, Tier::executable, ""},
}};

const Row& row(Setting s) { return kRows[static_cast<size_t>(s)]; }

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlankTab(std::string_view s) {
  while (!s.empty() && isBlankOrTab(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlankOrTab(s.back())) s.remove_suffix(1);
  return s;
}

// The "=" must follow the name directly, so looking for HOME does not match "HOMEDIR=/x". The
// first match wins, and the view points into the given vector, which has to outlive it.
std::optional<std::string_view> envOf(const std::vector<std::string>& environ,
                                      std::string_view name) {
  for (const auto& e : environ)
    if (e.size() > name.size() && e[name.size()] == '=' && e.starts_with(name))
      return std::string_view(e).substr(name.size() + 1);
  return std::nullopt;
}

}  // namespace

std::string_view name(Setting s) { return row(s).name; }
Kind kind(Setting s) { return row(s).kind; }
Tier tier(Setting s) { return row(s).tier; }
// Settings of the local and executable tiers are left out, so a file in a check-in cannot set
// pgp-command or editor, for example.
bool versionable(Setting s) { return tier(s) == Tier::data || tier(s) == Tier::consented; }
std::string_view defaultValue(Setting s) { return row(s).def; }

std::optional<Setting> byName(std::string_view n) {
  for (size_t i = 0; i < kSettingCount; ++i)
    if (kRows[i].name == n) return static_cast<Setting>(i);
  return std::nullopt;
}

std::string_view knownNames() {
  // Built once and kept for the life of the program, which keeps the returned view valid.
  static const std::string names = [] {
    std::string out;
    for (const auto& r : kRows) {
      if (!out.empty()) out += ", ";
      out += r.name;
    }
    return out;
  }();
  return names;
}

std::string_view label(Source s) {
  switch (s) {
    case Source::environment: return "environment";
    case Source::versioned: return "versioned";
    case Source::repository: return "repository";
    case Source::global: return "global";
    case Source::default_: return "default";
  }
  return "default";
}

std::string_view dirName(VersionedDir d) {
  return d == VersionedDir::fossil ? ".fossil-settings" : ".yot-settings";
}

std::optional<std::string> versionedPath(Setting s) {
  if (!versionable(s)) return std::nullopt;
  return std::string(".yot-settings/") + std::string(name(s));
}

std::optional<std::string> fossilVersionedPath(Setting s) {
  if (!versionable(s)) return std::nullopt;
  return std::string(".fossil-settings/") + std::string(name(s));
}

// Precedence is environment (pgp-command only), versioned, repository, global, default. Presence
// decides, not content: an empty repository value still beats a filled global one.
Resolved resolve(Setting s, const Candidates& c) {
  Resolved r;
  if (s == Setting::pgp_command && c.environment) {
    r.value = *c.environment;
    r.source = Source::environment;
    return r;
  }
  if (versionable(s) && c.versioned) {
    r.value = *c.versioned;
    r.source = Source::versioned;
    r.versioned_dir = c.versioned_dir;
    // Unlike the choice of value, shadowing ignores empty texts, and only the nearest non-empty
    // loser is named.
    if (c.repository && !c.repository->empty())
      r.shadowed = Source::repository;
    else if (c.global && !c.global->empty())
      r.shadowed = Source::global;
    return r;
  }
  if (c.repository) {
    r.value = *c.repository;
    r.source = Source::repository;
    return r;
  }
  if (c.global) {
    r.value = *c.global;
    r.source = Source::global;
    return r;
  }
  r.value = std::string(defaultValue(s));
  r.source = Source::default_;
  return r;
}

std::optional<GlobalPath> globalPath(const std::vector<std::string>& environ) {
  static constexpr size_t kMaxPath = 1024;
  GlobalPath g;
  if (auto cfg = envOf(environ, "YOT_CONFIG")) {
    // A variable that is set but empty or too long ends the search with none instead of falling
    // back to the other locations.
    if (cfg->empty() || cfg->size() > kMaxPath) return std::nullopt;
    g.path = std::string(*cfg);
    auto slash = g.path.rfind('/');
    // "a/b/settings" gives the directory "a/b"; a bare file name gives an empty one.
    g.dir = slash == std::string::npos ? std::string() : g.path.substr(0, slash);
    return g;
  }
  // An empty XDG_CONFIG_HOME counts as unset here, so HOME is tried next.
  if (auto xdg = envOf(environ, "XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    g.dir = std::string(*xdg) + "/yot";
  } else if (auto home = envOf(environ, "HOME"); home && !home->empty()) {
    g.dir = std::string(*home) + "/.config/yot";
  } else {
    return std::nullopt;
  }
  g.path = g.dir + "/settings";
  if (g.path.size() > kMaxPath) return std::nullopt;
  return g;
}

// "editor  vi -n" gives the name "editor" and the value "vi -n"; a name alone gives an empty
// value. Both views point into the caller's text.
std::optional<GlobalLine> parseGlobalLine(std::string_view line) {
  line = textutil::trimBlanks(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  size_t end = 0;
  while (end < line.size() && !isBlankOrTab(line[end])) ++end;
  return GlobalLine{line.substr(0, end), trimBlankTab(line.substr(end))};
}

std::optional<std::string_view> globalLookup(std::string_view text, std::string_view n) {
  std::optional<std::string_view> found;
  // Runs to the end without stopping at a match, so the last line of a name wins.
  for (textutil::Lines lines(text); auto line = lines.next();)
    if (auto l = parseGlobalLine(*line); l && l->name == n) found = l->value;
  return found;
}

// Puts the new line where the name first stood and drops its later duplicates, which would
// otherwise win in globalLookup. Setting a to 9 in "a 1", "b 2", "a 3" leaves "a 9", "b 2".
// Comments and other lines are kept as they are.
std::string globalSet(std::string_view text, std::string_view n, std::string_view value) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // Text ending in a line feed adds no empty last line, and the result is joined without a
      // final line feed.
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  std::string fresh = std::string(n) + " " + std::string(value);
  std::string out;
  bool replaced = false;
  // A flag rather than a test for empty output, so that a blank first line keeps its line feed.
  bool first = true;
  auto add = [&](std::string_view l) {
    if (!first) out += '\n';
    out += l;
    first = false;
  };
  for (auto l : lines) {
    auto parsed = parseGlobalLine(l);
    if (parsed && parsed->name == n) {
      if (!replaced) add(fresh);
      replaced = true;
      continue;
    }
    add(l);
  }
  if (!replaced) add(fresh);
  return out;
}

std::optional<std::string> readGlobalFile(const GlobalPath& where) {
  auto text = io::readFileAt(io::cwd, where.path, kMaxSettingsFile);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string stripCommentLines(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    // Only a "#" in the first column marks a comment; an indented one stays in the value.
    if (text.front() != '#') out.append(text.substr(0, len));
    text.remove_prefix(len);
  }
  return std::string(textutil::trimBlanks(out));
}

std::string declarationHash(std::string_view text) { return digest::hex(digest::Algo::sha256, text); }

// Consent applies to versioned values alone. It is bound to the exact text through its hash, so
// altering one byte of the declaration turns trusted into changed.
TrustVerdict trustVerdict(std::string_view declaration, Source source, std::string_view consent) {
  if (source != Source::versioned) return TrustVerdict::self_authored;
  if (consent.empty()) return TrustVerdict::untrusted;
  // The length test comes first and spares hashing for a consent that cannot be 64 hexadecimal
  // digits.
  if (consent.size() != 64 || consent != declarationHash(declaration)) return TrustVerdict::changed;
  return TrustVerdict::trusted;
}

}  // namespace yot::settings
