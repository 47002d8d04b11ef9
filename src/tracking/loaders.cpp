/*
 * Gathers the settings and checkout state that steer an untracked sweep, and words the sweep's
 * failures. The list loaders fetch a setting's text through settingValue and wrap it in an
 * ignore::Set. loadFilter combines the ignore rules, the dotfiles choice and the stamp names into
 * a SweepFilter, whose filter() lends them out in the form the sweep takes. Loading reports no
 * errors: what cannot be read counts as not set.
 */
#include "text/truth.hpp"
#include "tracking/loaders.hpp"

#include <new>

#include "settings/resolve.hpp"
#include "model/storelog.hpp"
#include "settings/settings.hpp"
#include "workspace/checkout.hpp"

namespace yot::tracking {

RepoConfig RepoConfig::load(int root) {
  RepoConfig rc;
  try {
    auto opened = storelog::openStoreLogForRead(root);
    if (!opened) return rc;
    // Two layers are tested: whether the read succeeded, and whether it found a configuration.
    // Without both, `owned` stays empty.
    auto cfg = (*opened)->log->readConfig();
    if (cfg && cfg->has_value()) rc.owned = std::move(**cfg);
  } catch (const std::bad_alloc&) {
    rc.owned.reset();
  }
  return rc;
}

// An allocation failure gives an empty value, which the list loaders below take as a setting
// without patterns.
static std::string settingValue(int root, const cli::Ambient& ambient, const logstore::Config* config,
                                settings::Setting s) {
  try {
    return settings::localSetting(root, ambient, config, s).value;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::optional<ignore::Set> loadIgnores(int root, const cli::Ambient& ambient,
                                       const logstore::Config* config, bool with_clean) {
  try {
    std::string text = settingValue(root, ambient, config, settings::Setting::ignore_glob);
    if (with_clean) {
      std::string clean = settingValue(root, ambient, config, settings::Setting::clean_glob);
      if (!clean.empty()) {
        // The newline is a pattern separator; without it "*.o" and "*.tmp" would run together as
        // "*.o*.tmp".
        text.push_back('\n');
        text.append(clean);
      }
    }
    std::string git;
    // When the file cannot be read, `git` stays empty and the patterns from the settings still
    // apply. Its text goes to the set as a separate argument rather than being joined to theirs.
    if (auto f = io::readRegularAt(root, ".yotignore", kYotignoreLimit)) git = std::move(*f);
    // Returning none rather than an empty set gives the sweep a null pointer, so it skips the
    // ignore lookups altogether.
    if (text.empty() && git.empty()) return std::nullopt;
    return ignore::Set(std::move(text), std::move(git));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Uses the setting alone; unlike loadIgnores, it does not read .yotignore.
static std::optional<ignore::Set> loadList(int root, const cli::Ambient& ambient,
                                           const logstore::Config* config, settings::Setting s) {
  try {
    std::string text = settingValue(root, ambient, config, s);
    if (text.empty()) return std::nullopt;
    return ignore::Set(std::move(text), {});
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<ignore::Set> loadKeeps(int root, const cli::Ambient& ambient, const logstore::Config* config) {
  return loadList(root, ambient, config, settings::Setting::keep_glob);
}

std::optional<ignore::Set> loadCleans(int root, const cli::Ambient& ambient, const logstore::Config* config) {
  return loadList(root, ambient, config, settings::Setting::clean_glob);
}

// The result points into this object's `ignored`, so the SweepFilter must outlive it and stay in
// place. Only the first `roots_len` names are filled in and copied, and `dot_exempt` is left
// unset.
extras::Filter SweepFilter::filter() const {
  extras::Filter f;
  f.ignored = ignored ? &*ignored : nullptr;
  f.hidden_roots.assign(roots.begin(), roots.begin() + roots_len);
  f.show_dotfiles = show_dotfiles;
  return f;
}

SweepFilter loadFilter(int root, const cli::Ambient& ambient, const logstore::Config* config,
                       bool dotfiles_flag, bool with_clean) {
  SweepFilter sf;
  sf.ignored = loadIgnores(root, ambient, config, with_clean);
  // The flag wins: when it is given the setting is not consulted, so the setting can turn dotfiles
  // on but cannot overrule the flag.
  sf.show_dotfiles =
      dotfiles_flag || truth::isTruth(settingValue(root, ambient, config, settings::Setting::dotfiles));
  // The build-stamp files the last update wrote, as the record names them.
  if (auto rec = checkout::read(root); rec && rec->has_value()) {
    // Each letter found hides one name at the root: flags "rt" give "manifest" and
    // "manifest.tags", with `roots_len` 2. A repeated letter adds nothing, so three slots are
    // enough.
    const std::string& flags = (*rec)->manifest_flags;
    static constexpr std::array<std::pair<char, std::string_view>, 3> kStamps{
        {{'r', "manifest"}, {'u', "manifest.uuid"}, {'t', "manifest.tags"}}};
    for (const auto& [letter, name] : kStamps)
      if (flags.find(letter) != std::string::npos) sf.roots[sf.roots_len++] = name;
  }
  return sf;
}

// Completes one "yot VERB: ..." line and returns failure, so a verb can return the call directly.
// Storage takes the default branch.
cli::Exit sweepFail(cli::Writer& err, std::string_view verb, extras::Error e) {
  err << "yot " << verb;
  switch (e) {
    case extras::Error::TooMany: err << ": too many files to enumerate\n"; break;
    case extras::Error::TooDeep: err << ": checkout tree is nested too deeply\n"; break;
    default: err << ": cannot read the checkout: input/output error\n"; break;
  }
  return cli::Exit::failure;
}

}  // namespace yot::tracking
