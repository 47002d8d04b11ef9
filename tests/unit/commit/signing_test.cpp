// Clear-signing with fake signers: the two forms, the command's choice, the
// exchange files, the verification, and paths a shell would act on.
#include <gtest/gtest.h>
#include <unistd.h>

#include "artifact/artifact.hpp"
#include "base/io.hpp"
#include "commit/signing.hpp"
#include "workspace/checkout_testutil.hpp"

namespace yot::commit {
namespace {

using testutil::ScratchDir;

constexpr std::string_view kManifest = "C comment\nD 2024-01-01T00:00:00.000\nU me\nZ 0\n";

// A standard-form signer written as a shell function: called with OUT IN.
constexpr std::string_view kPgpSigner =
    "s() { { printf -- '-----BEGIN PGP SIGNED MESSAGE-----\\nHash: SHA256\\n\\n'; cat \"$2\"; "
    "printf -- '-----BEGIN PGP SIGNATURE-----\\nsig\\n-----END PGP SIGNATURE-----\\n'; } > \"$1\"; "
    "}; s";

struct Signing {
  ScratchDir scratch;
  std::string root_path = scratch.path() + "/a 'quoted' \"root\" $(touch pwned)";
  io::Fd root;
  cli::Ambient amb;
  std::string err_s;
  cli::Writer err{&err_s};
  Signing() {
    amb.environ = {"PATH=/usr/bin:/bin", "HOME=/nonexistent-home"};
    EXPECT_TRUE(io::mkdirAt(io::cwd, root_path, 0755));
    auto fd = io::openAt(io::cwd, root_path, io::read_only | io::directory);
    EXPECT_TRUE(fd);
    if (fd) root = std::move(*fd);
  }
  std::optional<std::string> sign(std::string_view command) {
    return clearsignBytes(amb, root.get(), command, kManifest);
  }
  bool clean() {
    for (auto n : {kSignIn, kSignOut, kSignSig})
      if (io::statAt(root.get(), std::string(n), false)) return false;
    return true;
  }
};

TEST(Signing, StandardFormThroughAQuotedPath) {
  Signing s;
  auto got = s.sign(kPgpSigner);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->starts_with("-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n"));
  EXPECT_EQ(artifact::stripSignatureWrapper(*got), kManifest);
  EXPECT_TRUE(s.clean());
  EXPECT_FALSE(io::statAt(io::cwd, "pwned", false));
  EXPECT_FALSE(io::statAt(s.root.get(), "pwned", false));
}

TEST(Signing, SshFormAssemblesTheArmor) {
  Signing s;
  // A program named ssh-something under any directory, called with IN only.
  ASSERT_TRUE(io::mkdirAt(io::cwd, s.scratch.path() + "/bin", 0755));
  const std::string prog = s.scratch.path() + "/bin/ssh-keygen-fake";
  ASSERT_TRUE(io::atomicReplace(io::cwd, prog,
                                "#!/bin/sh\n[ $# -eq 3 ] || exit 9\n"
                                "printf -- '-----BEGIN SSH SIGNATURE-----\\nAAAA\\n"
                                "-----END SSH SIGNATURE-----\\n' > \"$3.sig\"\n",
                                0755, false, true));
  auto got = s.sign(prog + " -Y sign");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "-----BEGIN SSH SIGNED MESSAGE-----\n\n" + std::string(kManifest) +
                      "-----BEGIN SSH SIGNATURE-----\nAAAA\n-----END SSH SIGNATURE-----\n");
  EXPECT_EQ(artifact::stripSignatureWrapper(*got), kManifest);
  EXPECT_TRUE(s.clean());
}

TEST(Signing, SignerFailuresGiveNothingAndLeaveNoFiles) {
  const char* commands[] = {
      "exit 1;",                              // fails
      "kill -9 $$;",                          // killed
      "true",                                 // writes no output file
      "head -c 8388609 /dev/zero; true",      // too much on standard output
      "s() { ln -s \"$2\" \"$1\"; }; s",      // a link instead of a file
      "0", "No", "OFF", "false",              // off words
  };
  for (const char* cmd : commands) {
    Signing s;
    EXPECT_FALSE(s.sign(cmd)) << cmd;
    EXPECT_TRUE(s.clean()) << cmd;
  }
}

TEST(Signing, ChoiceOfTheCommand) {
  Signing s;
  // YOT_PGP_COMMAND wins even over a configured command.
  s.amb.environ.push_back("YOT_PGP_COMMAND=" + std::string(kPgpSigner));
  EXPECT_TRUE(s.sign("exit 1;"));
  // An empty YOT_PGP_COMMAND names no signer: nothing is run.
  s.amb.environ.back() = "YOT_PGP_COMMAND=";
  EXPECT_FALSE(s.sign(kPgpSigner));
  EXPECT_FALSE(io::statAt(s.root.get(), std::string(kSignIn), false));
  // The default is gpg; with no gpg on this PATH it fails cleanly.
  s.amb.environ = {"PATH=/nonexistent"};
  EXPECT_FALSE(s.sign(""));
  EXPECT_TRUE(s.clean());
}

TEST(Signing, SettingsAndTheVerification) {
  Signing s;
  logstore::Config cfg;
  auto none = signingSettings(s.root.get(), s.amb, &cfg);
  EXPECT_FALSE(none.clearsign);
  EXPECT_EQ(none.pgp_command, "gpg --clearsign -o ");
  cfg.clearsign_set = true;
  cfg.clearsign = true;
  cfg.pgp_command = "signer";
  auto on = signingSettings(s.root.get(), s.amb, &cfg);
  EXPECT_TRUE(on.clearsign);
  EXPECT_EQ(on.pgp_command, "signer");
  EXPECT_EQ(on.pgp_source, settings::Source::repository);
  EXPECT_FALSE(signingSettings(s.root.get(), s.amb, nullptr).clearsign);

  ASSERT_TRUE(io::atomicReplace(s.root.get(), ".yot", "store", 0600));
  SigningSettings good{std::string(kPgpSigner), true, settings::Source::global};
  auto ok = signManifest(s.amb, s.root.get(), s.err, good, kManifest);
  ASSERT_TRUE(ok);
  EXPECT_EQ(artifact::stripSignatureWrapper(*ok), kManifest);

  // A signer that alters the signed part is refused.
  SigningSettings altering{
      "s() { { printf -- '-----BEGIN PGP SIGNED MESSAGE-----\\n\\n'; sed 's/me/you/' \"$2\"; "
      "printf -- '-----BEGIN PGP SIGNATURE-----\\n'; } > \"$1\"; }; s",
      true, settings::Source::global};
  EXPECT_FALSE(signManifest(s.amb, s.root.get(), s.err, altering, kManifest));
  const std::string refusal =
      "yot commit: --sign failed: the clearsign command errored or altered the manifest (set "
      "YOT_PGP_COMMAND to override 'gpg --clearsign')\n";
  s.err.flush();
  EXPECT_EQ(s.err_s, refusal);

  if (::geteuid() != 0) return;
  // A configured command of a store owned by someone else is not run.
  ASSERT_EQ(::chown((s.root_path + "/.yot").c_str(), 54321, 54321), 0);
  s.err_s.clear();
  SigningSettings foreign{std::string(kPgpSigner), true, settings::Source::repository};
  EXPECT_FALSE(signManifest(s.amb, s.root.get(), s.err, foreign, kManifest));
  s.err.flush();
  EXPECT_EQ(s.err_s,
            "yot commit: not running the signing command configured in a repository owned by "
            "another user (54321); set it in your global settings\n");
  EXPECT_TRUE(signManifest(s.amb, s.root.get(), s.err, good, kManifest));
}

}  // namespace
}  // namespace yot::commit
