/*
 * Has an outside command sign a manifest through exchange files in the checkout root, and accepts
 * the result only if it strips back to the same bytes. signManifest first refuses a
 * repository-configured command when the store has a foreign owner, then calls clearsignBytes,
 * which picks the command, writes the input file, runs the shell and collects the output. Each
 * failure ends in an empty optional.
 */
#include "commit/signing.hpp"

#include <cctype>

#include "artifact/artifact.hpp"
#include "base/io.hpp"
#include "commit/ownership.hpp"
#include "settings/resolve.hpp"

namespace yot::commit {

namespace {

void removeExchangeFiles(int root_dir) {
  for (auto name : {kSignIn, kSignOut, kSignSig}) (void)io::unlinkAt(root_dir, std::string(name));
}

bool isOffWord(std::string_view s) {
  // Only s is lowered, so the words passed here must be lower case already. "OFF" matches "off",
  // but "off " with a trailing space does not. The cast to unsigned char is needed because tolower
  // is undefined for negative values other than EOF.
  auto eq = [&](std::string_view w) {
    if (s.size() != w.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
      if (static_cast<char>(std::tolower(static_cast<unsigned char>(s[i]))) != w[i]) return false;
    return true;
  };
  return eq("0") || eq("no") || eq("off") || eq("false");
}

// The ssh form applies when the program name, the first word after its
// last "/", begins with "ssh".
bool isSshForm(std::string_view command) {
  // Without a space, find gives npos and the whole command is taken. "/usr/bin/ssh-keygen -Y sign"
  // is cut to "/usr/bin/ssh-keygen" and then to "ssh-keygen", which matches.
  std::string_view first = command.substr(0, command.find(' '));
  if (auto slash = first.rfind('/'); slash != std::string_view::npos) first.remove_prefix(slash + 1);
  return first.starts_with("ssh");
}

}  // namespace

SigningSettings signingSettings(int root_dir, const cli::Ambient& amb, const logstore::Config* cfg) {
  SigningSettings s;
  auto cs = settings::localSetting(root_dir, amb, cfg, settings::Setting::clearsign);
  s.clearsign = cs.value == "on";
  auto pc = settings::localSetting(root_dir, amb, cfg, settings::Setting::pgp_command);
  s.pgp_command = std::move(pc.value);
  s.pgp_source = pc.source;
  return s;
}

std::optional<std::string> clearsignBytes(const cli::Ambient& amb, int root_dir,
                                          std::string_view pgp_command, std::string_view manifest) {
  std::string command;
  if (auto env = amb.env("YOT_PGP_COMMAND"))
    command = std::string(*env);
  else if (!pgp_command.empty())
    command = std::string(pgp_command);
  else
    command = std::string(kDefaultSignCommand);
  // An empty command names no signer; the off words switch signing off,
  // which a commit that asked for it refuses.
  if (command.empty() || isOffWord(command)) return std::nullopt;
  const bool ssh = isSshForm(command);

  if (!io::atomicReplace(root_dir, std::string(kSignIn), manifest, 0666, false)) {
    removeExchangeFiles(root_dir);
    return std::nullopt;
  }
  auto root = io::directoryPath(root_dir);
  if (!root || root->size() > 4096) {
    removeExchangeFiles(root_dir);
    return std::nullopt;
  }
  const std::string in = *root + "/" + std::string(kSignIn);
  const std::string out = *root + "/" + std::string(kSignOut);

  // The paths reach the shell as positional parameters, so no byte of the
  // checkout's path is ever read as shell syntax.
  io::SpawnOptions opts;
  // With "sh -c" the argument after the script becomes $0, so "yot-sign" fills that place and the
  // paths begin at $1. The command text itself is still shell code, which lets it carry options.
  if (ssh)
    opts.argv = {"/bin/sh", "-c", command + " \"$1\"", "yot-sign", in};
  else
    opts.argv = {"/bin/sh", "-c", command + " \"$1\" \"$2\"", "yot-sign", out, in};
  opts.env = cli::childEnvironment(amb);
  auto ran = io::runCaptured(std::move(opts), kSignLimit);
  // A signer that was killed, printed more than the limit or exited non-zero counts as failed,
  // even if it left an output file.
  if (!ran || ran->out_over_limit || !ran->ending.exited || ran->ending.status != 0) {
    removeExchangeFiles(root_dir);
    return std::nullopt;
  }

  std::optional<std::string> signed_text;
  if (ssh) {
    if (auto sig = io::readRegularAt(root_dir, std::string(kSignSig), kSignLimit)) {
      // The empty line ends the armor header; the manifest and the signature file's content follow
      // unchanged.
      std::string t = "-----BEGIN SSH SIGNED MESSAGE-----\n\n";
      t += manifest;
      t += *sig;
      signed_text = std::move(t);
    }
  } else if (auto text = io::readRegularAt(root_dir, std::string(kSignOut), kSignLimit)) {
    signed_text = std::move(*text);
  }
  // The signed text is in memory by now, so the files can go whether or not the read succeeded.
  removeExchangeFiles(root_dir);
  return signed_text;
}

void commitSignFail(cli::Writer& err) {
  err << "yot commit: --sign failed: the clearsign command errored or altered the manifest (set "
         "YOT_PGP_COMMAND to override 'gpg --clearsign')\n";
}

std::optional<std::string> signManifest(const cli::Ambient& amb, int root_dir, cli::Writer& err,
                                        const SigningSettings& sign, std::string_view manifest) {
  // The configured command is used only when YOT_PGP_COMMAND does not
  // replace it.
  if (!amb.env("YOT_PGP_COMMAND") && !sign.pgp_command.empty() &&
      sign.pgp_source == settings::Source::repository) {
    if (auto owner = foreignStoreOwner(root_dir)) {
      reportForeignCommand(err, "signing command", *owner);
      return std::nullopt;
    }
  }
  auto signed_text = clearsignBytes(amb, root_dir, sign.pgp_command, manifest);
  // A signer can exit with success and still have changed the text, so the manifest is recovered
  // from its output and compared byte for byte.
  if (!signed_text || artifact::stripSignatureWrapper(*signed_text) != manifest) {
    commitSignFail(err);
    return std::nullopt;
  }
  return signed_text;
}

}  // namespace yot::commit
