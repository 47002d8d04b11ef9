// The repository configuration patch.
#include <gtest/gtest.h>

#include <filesystem>

#include "settings/configpatch.hpp"
#include "settings/resolve.hpp"
#include "model/storelog.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"

using namespace yot;
namespace fs = std::filesystem;

// Presence decides here, not value: an empty remote_url and a submanifest_k of 0 each make any()
// true, so a patch can blank or zero a field.
TEST(ConfigPatch, Any) {
  settings::ConfigPatch p;
  EXPECT_FALSE(p.any());
  p.remote_url = "";
  EXPECT_TRUE(p.any());
  settings::ConfigPatch q;
  q.submanifest_k = 0;
  EXPECT_TRUE(q.any());
}

TEST(ConfigPatch, AppliesOnlyPresentFields) {
  fs::path dir = fs::temp_directory_path() / ("yot-patch-" + io::randomHex(12));
  fs::create_directories(dir);
  auto d = io::openAt(io::cwd, dir.string(), io::directory);
  ASSERT_TRUE(d);
  {
    // The handles of this block go out of scope before updateConfig opens the same .yot through
    // the directory.
    auto f = logstore::openStoreFileAppend(d->get(), ".yot", true);
    ASSERT_TRUE(f);
    auto log = logstore::LogStore::open(f->storage, 2);
    ASSERT_TRUE(log);
    logstore::Config c;
    c.default_branch = "trunk";
    c.project_code = "code";
    c.editor = "vi";
    c.remote_url = "https://old";
    ASSERT_TRUE(log->putConfig(c));
    ASSERT_TRUE(log->commit());
  }
  settings::ConfigPatch p;
  p.remote_url = "";
  p.login = settings::Credential{"me", std::string(40, 'a')};
  // Two flags carry one setting: autosync_set says a value exists and autosync_off says which, so
  // both together read back as "off".
  p.autosync_set = true;
  p.autosync_off = true;
  ASSERT_TRUE(settings::updateConfig(d->get(), p));

  // The checks read through a new open of the store, so they see what was stored and not state
  // held by the patch call.
  auto opened = storelog::openStoreLogForRead(d->get());
  ASSERT_TRUE(opened);
  auto cfg = (*opened)->log->readConfig();
  ASSERT_TRUE(cfg && *cfg);
  const auto& c = (*cfg)->config;
  EXPECT_EQ(c.default_branch, "trunk");
  EXPECT_EQ(c.project_code, "code");
  EXPECT_EQ(c.editor, "vi");
  EXPECT_EQ(c.remote_url, "");
  EXPECT_EQ(c.login_user, "me");
  EXPECT_EQ(c.login_secret_hex, std::string(40, 'a'));
  EXPECT_TRUE(c.autosync_set && c.autosync_off);
  EXPECT_EQ(settings::configValue(c, settings::Setting::autosync), "off");
  EXPECT_EQ(settings::configValue(c, settings::Setting::editor), "vi");
  // A field that was never set yields no value, not the setting's default; choosing defaults is
  // left to the tier resolution.
  EXPECT_FALSE(settings::configValue(c, settings::Setting::keep_glob).has_value());
  EXPECT_FALSE(settings::configValue(c, settings::Setting::clearsign).has_value());

  // A record that would outgrow what a reader accepts is refused whole:
  // with the fields no patch touches at their longest too.
  {
    auto f = logstore::openStoreFileAppend(d->get(), ".yot", false);
    ASSERT_TRUE(f);
    auto log = logstore::LogStore::open(f->storage, 0);
    ASSERT_TRUE(log);
    // default_branch and project_id are not set by the patch below, so their 255 bytes stay in the
    // merged record and count towards its length.
    logstore::Config c2 = c;
    c2.default_branch = std::string(255, 'b');
    c2.project_id = std::string(255, 'i');
    ASSERT_TRUE(log->putConfig(c2));
    ASSERT_TRUE(log->commit());
  }
  settings::ConfigPatch big;
  for (auto* f : {&big.ignore_glob, &big.keep_glob, &big.manifest, &big.before_commit,
                  &big.binary_glob, &big.crlf_glob, &big.editor, &big.crnl_glob, &big.clean_glob,
                  &big.empty_dirs, &big.encoding_glob, &big.dotfiles, &big.mimetypes,
                  &big.attachment_size_limit, &big.pgp_command, &big.autosync_mode,
                  &big.before_commit_trust, &big.remote_url, &big.project_code})
    *f = std::string(255, 'x');
  big.login = settings::Credential{std::string(255, 'u'), std::string(255, 's')};
  // An unchanged file size shows that the refusal came before anything was appended to the store.
  auto size_before = fs::file_size(dir / ".yot");
  auto r = settings::updateConfig(d->get(), big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), settings::PatchError::TooLong);
  EXPECT_EQ(fs::file_size(dir / ".yot"), size_before);

  // No store at all is a storage failure.
  fs::remove(dir / ".yot");
  // The same patch p was accepted earlier, so the missing store file alone causes this error.
  EXPECT_EQ(settings::updateConfig(d->get(), p).error(), settings::PatchError::Storage);
  fs::remove_all(dir);
}

TEST(ConfigPatch, CrlfFallsBackToCrnl) {
  logstore::Config c;
  c.crnl_glob = "*.bat";
  cli::Ambient amb;
  auto r = settings::resolveCrlfGlob(io::cwd, amb, &c);
  EXPECT_EQ(r.value, "*.bat");
  // crnl_glob is still "*.bat" here, so this shows that crlf_glob wins when both are set.
  c.crlf_glob = "*.cmd";
  EXPECT_EQ(settings::resolveCrlfGlob(io::cwd, amb, &c).value, "*.cmd");
}
