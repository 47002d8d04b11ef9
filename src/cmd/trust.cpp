// The trust verb: shows the before-commit command in force with its tier
// and consent status, records consent to the text shown (--yes, optionally
// bound to the digest the bare form printed) or withdraws it (--revoke).
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "cli/main.hpp"
#include "cli/strict_scan.hpp"
#include "cmd/checkout.hpp"
#include "commit/beforecommit.hpp"
#include "settings/configpatch.hpp"
#include "settings/resolve.hpp"
#include "settings/settings.hpp"

namespace yot::cmd::checkout {

namespace {

// Length of the digest excerpt printed to the user. The 12 digits can be pasted straight back
// after --yes, since that word may hold 1 to 64 digits and is compared as a prefix of the full
// digest.
constexpr size_t kShownDigits = 12;

}  // namespace

// Works in three stages: the words are checked before any checkout is looked for, then the setting
// is resolved, then exactly one of revoke, grant or show runs. Showing changes nothing; the other
// two go through writeConsent.
cli::Exit runTrust(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  bool grant = false, revoke = false, help = false;
  std::optional<std::string_view> prefix;
  // Help and the first fault each end the scan at once; every other word is
  // an unknown option, but for the digits right after --yes, which bind the
  // consent to the text the bare form showed.
  cli::FirstFault<cli::UsageKind> fault;
  bool after_yes = false;
  enum : int { kYes, kRevoke };
  const cli::FlagSpec table[] = {
      {"--help", "-h", &help}, {"--yes", std::nullopt, kYes}, {"--revoke", std::nullopt, kRevoke}};
  auto take = [&](const cli::FlagSpec& spec, std::string_view, std::optional<std::string_view>) {
    (spec.id() == kYes ? grant : revoke) = true;
    // Assigned on each flag, not just set by --yes, so in "--yes --revoke 3fa9" the digits no
    // longer follow --yes and count as a fault.
    after_yes = spec.id() == kYes;
  };
  auto operand = [&](std::string_view w) {
    if (after_yes && !w.starts_with("-"))
      prefix = w;
    else
      fault(cli::UsageKind::unknown_option, w);
    // Only one word may bind the consent: in "--yes 3fa9 81c0" the second word is reported as
    // unknown.
    after_yes = false;
    return true;
  };
  cli::scanStrict(args, table, help, fault, operand, take);
  if (help) {
    s.out << cli::verbHelp(cli::Verb::trust);
    return cli::Exit::ok;
  }
  if (fault) return cli::usageError(s.err, "trust", *fault.kind, fault.word);
  if (grant && revoke) {
    s.err << "yot trust: --revoke and --yes are contradictory\n";
    return cli::Exit::usage;
  }
  // The lower bound of 1 matters: an empty word would be a prefix of every digest and so bind
  // nothing. Upper case is refused because the later prefix comparison is case-sensitive.
  if (prefix && !digest::isHex(*prefix, {digest::HexCase::lower, digest::HexLengths::between(1, 64)})) {
    s.err << "yot trust: '" << *prefix
          << "' is not a digest; give the digits 'yot trust' shows, or none\n";
    return cli::Exit::usage;
  }

  auto root = cli::discoverRoot();
  if (!root) return main::reportNoCheckout(s.err);
  // Borrowed from root, which has to outlive every use of dir, including the one inside
  // writeConsent.
  const int dir = root->dir.get();

  auto resolved = sync::resolveSetting(dir, ambient, settings::Setting::before_commit);
  if (!resolved) {
    s.err << "yot trust: cannot read the before-commit setting\n";
    return cli::Exit::failure;
  }
  const std::string& command = resolved->value;

  auto writeConsent = [&](std::string value) {
    sync::ConfigPatch patch;
    patch.before_commit_trust = std::move(value);
    return sync::updateConfig(dir, patch).has_value();
  };

  // Handled before the test for an empty command, so a record left over from a setting since
  // removed can still be withdrawn.
  if (revoke) {
    if (!writeConsent("")) {
      s.err << "yot trust: cannot write the trust record\n";
      return cli::Exit::failure;
    }
    s.out << "before-commit: trust revoked\n";
    return cli::Exit::ok;
  }
  if (command.empty()) {
    s.out << "before-commit: not set; nothing to trust\n";
    return cli::Exit::ok;
  }

  const std::string consent = trustRecord(dir);
  const auto verdict = settings::trustVerdict(command, resolved->source, consent);
  // Hashed from the same string that is printed below, so the text the user reads and the digest
  // that gets recorded cannot differ within one run.
  const std::string digest = settings::declarationHash(command);
  const std::string_view tier = settings::label(resolved->source);

  if (grant) {
    if (verdict == settings::TrustVerdict::self_authored) {
      s.out << "before-commit: set locally; it already runs and needs no trust record\n";
      return cli::Exit::ok;
    }
    // Catches an edit made between showing and accepting: if 3fa9 was shown and the digest now
    // begins 81c0, nothing is written. A bare --yes skips this check and accepts whatever the
    // setting holds now.
    if (prefix && !digest.starts_with(*prefix)) {
      s.err << "yot trust: the declaration now reads differently from the one shown (its digest "
               "is "
            << std::string_view(digest).substr(0, kShownDigits) << ", not " << *prefix
            << "); run 'yot trust' to read it again\n";
      return cli::Exit::failure;
    }
    // Printed before the write, so that even a bare --yes puts the accepted text in front of the
    // user.
    s.out << "before-commit (" << tier << "): " << command << "\n";
    // The record takes the full digest; only the message below is shortened.
    if (!writeConsent(digest)) {
      s.err << "yot trust: cannot write the trust record\n";
      return cli::Exit::failure;
    }
    s.out << "before-commit: trusted (" << std::string_view(digest).substr(0, kShownDigits)
          << ")\n";
    return cli::Exit::ok;
  }

  s.out << "before-commit (" << tier << "): " << command << "\n";
  if (verdict != settings::TrustVerdict::self_authored)
    s.out << "digest: " << std::string_view(digest).substr(0, kShownDigits) << "\n";
  switch (verdict) {
    case settings::TrustVerdict::self_authored:
    case settings::TrustVerdict::none:
      s.out << "status: runs (you set it here; no trust record needed)\n";
      break;
    case settings::TrustVerdict::trusted:
      s.out << "status: trusted \xe2\x80\x94 runs before each commit\n";
      break;
    case settings::TrustVerdict::untrusted:
      s.out << "status: NOT trusted \xe2\x80\x94 commits are refused until you accept it\n";
      // Flushed so that the command and its status appear ahead of the advice on the error stream,
      // which says to read the command above.
      s.out.flush();
      s.err << "read the command above, then run 'yot trust --yes "
            << std::string_view(digest).substr(0, kShownDigits) << "' to accept it\n";
      break;
    case settings::TrustVerdict::changed:
      s.out << "status: CHANGED since you trusted it \xe2\x80\x94 commits are refused\n";
      s.out.flush();
      s.err << "the declaration was edited (possibly by a pull); read it above, then 'yot trust "
               "--yes "
            << std::string_view(digest).substr(0, kShownDigits) << "'\n";
      break;
  }
  // Showing succeeds whatever the verdict, so a script has to read the status line, not the exit
  // code, to learn whether commits are refused.
  return cli::Exit::ok;
}

}  // namespace yot::cmd::checkout
