// Settings as of a check-in.
#include <gtest/gtest.h>

#include "settings/resolve.hpp"
#include "model/repository_fixture.hpp"

using namespace yot;
using namespace yot::repository::testing;

TEST(SettingsCheckin, VersionedFilesOfTheCheckin) {
  Repo r;
  std::string yot_text = "# build stamps\nrut\n";
  std::string fossil_text = "u";
  // One byte over the 65,536 limit, so the keep-glob file exists in the check-in but must not
  // supply a value.
  std::string big(65537, 'x');
  r.append({yot_text, fossil_text, big});
  Ci one;
  one.date = stamp(0);
  one.files[".yot-settings/manifest"] = sha3hex(yot_text);
  one.files[".yot-settings/keep-glob"] = sha3hex(big);
  // The check-in does hold an editor file, which makes the default result below proof that it was
  // ignored.
  one.files[".yot-settings/editor"] = sha3hex(fossil_text);
  std::string first = r.put(checkinText(one));
  Ci two;
  two.date = stamp(1);
  two.parents = {first};
  // The second check-in keeps the .yot-settings files and adds a .fossil-settings manifest, so
  // both directories offer one and the latter must win.
  two.files = one.files;
  two.files[".fossil-settings/manifest"] = sha3hex(fossil_text);
  std::string second = r.put(checkinText(two));

  repository::Repository repo;
  ASSERT_TRUE(repo.open(r.fd(), false, repocache::LoadMode::full));
  auto rid1 = repo.resolve(first, repostate::RepoState::NameType::checkin).value();
  auto rid2 = repo.resolve(second, repostate::RepoState::NameType::checkin).value();
  cli::Ambient amb;
  logstore::Config cfg;
  // This gives the versioned manifest a repository value to shadow.
  cfg.manifest = "r";

  auto m1 = settings::checkinSetting(repo, rid1, amb, &cfg, settings::Setting::manifest);
  // The comment line and the final line feed are gone: "# build stamps\nrut\n" resolves to "rut".
  EXPECT_EQ(m1.value, "rut");
  EXPECT_EQ(m1.source, settings::Source::versioned);
  EXPECT_EQ(m1.versioned_dir, settings::VersionedDir::yot);
  EXPECT_EQ(m1.shadowed, settings::Source::repository);
  auto m2 = settings::checkinSetting(repo, rid2, amb, &cfg, settings::Setting::manifest);
  EXPECT_EQ(m2.value, "u");
  EXPECT_EQ(m2.versioned_dir, settings::VersionedDir::fossil);
  // Content over 65,536 bytes counts as absent; settings that are not
  // versionable never read a check-in's file.
  EXPECT_EQ(settings::checkinSetting(repo, rid1, amb, &cfg, settings::Setting::keep_glob).source,
            settings::Source::default_);
  EXPECT_EQ(settings::checkinSetting(repo, rid1, amb, nullptr, settings::Setting::editor).source,
            settings::Source::default_);
  EXPECT_FALSE(settings::checkinFileText(repo, rid1, "missing").has_value());
  // Unlike checkinSetting, checkinFileText hands back the whole text, comment line and last line
  // feed included.
  EXPECT_EQ(settings::checkinFileText(repo, rid1, ".yot-settings/manifest"), yot_text);
}
