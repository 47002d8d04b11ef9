// Clear-signing of a check-in manifest by an outside command: the standard
// form is called as COMMAND OUTFILE INFILE and leaves the signed text in
// OUTFILE; a command whose program name begins with "ssh" is called as
// COMMAND INFILE, leaves the signature in INFILE.sig, and the armor is put
// together here. The signed text must strip back to the manifest exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/vocab.hpp"
#include "settings/settings.hpp"
#include "store/logstore.hpp"

namespace yot::commit {

// The exchange files in the checkout root.
inline constexpr std::string_view kSignIn = ".yot-tmp-sign-in";
inline constexpr std::string_view kSignOut = ".yot-tmp-sign-out";
inline constexpr std::string_view kSignSig = ".yot-tmp-sign-in.sig";
// The signer's output files are read up to this many bytes, and its
// standard output is drained up to it.
inline constexpr uint64_t kSignLimit = 8388608;
inline constexpr std::string_view kDefaultSignCommand = "gpg --clearsign -o ";

struct SigningSettings {
  std::string pgp_command;  // may be empty
  bool clearsign = false;
  // The tier the pgp-command came from.
  settings::Source pgp_source = settings::Source::default_;
};

// The clearsign and pgp-command settings of the checkout at `root_dir`, the
// repository tier taken from `cfg` (may be absent). clearsign is true only
// for exactly "on".
SigningSettings signingSettings(int root_dir, const cli::Ambient& amb, const logstore::Config* cfg);

// Signs `manifest` with YOT_PGP_COMMAND when that variable is set (an empty
// value names no signer), else `pgp_command` when non-empty, else the
// default command; the signed text, or nothing on any failure. Prints
// nothing; the exchange files are gone afterwards.
std::optional<std::string> clearsignBytes(const cli::Ambient& amb, int root_dir,
                                          std::string_view pgp_command, std::string_view manifest);

// The one refusal text of a signing that failed.
void commitSignFail(cli::Writer& err);

// What the commit does with the above once the manifest is composed: the
// signed text that replaces the manifest, or nothing after the refusal was
// printed. A pgp-command stored in the configuration of a store that
// another user owns is not run.
std::optional<std::string> signManifest(const cli::Ambient& amb, int root_dir, cli::Writer& err,
                                        const SigningSettings& sign, std::string_view manifest);

}  // namespace yot::commit
