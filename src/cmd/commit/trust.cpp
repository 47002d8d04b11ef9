// The trust verb: shows the before-commit command in force with its tier
// and consent status, records consent to the text shown (--yes, optionally
// bound to the digest the bare form printed) or withdraws it (--revoke).
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cli/strict_scan.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "commit/beforecommit.hpp"
#include "settings/configpatch.hpp"
#include "settings/resolve.hpp"
#include "settings/settings.hpp"

namespace yot::cmd::commit {

// What "yot trust --help" and "yot help trust" print.
extern const std::string_view kTrustHelp = R"yot(usage: yot trust [--yes [DIGEST]] [--revoke] [-h|--help]

Show, grant, or withdraw this checkout's consent to run the project's
'before-commit' check.

A project can ship its own pre-commit checks as a TRACKED file,
.yot-settings/before-commit, so they clone with the code and are
reviewable in a diff. That file is inert on its own: yot never runs it
until this checkout says so. Cloning a repository therefore executes
nothing, and neither does pulling an edit to a check you already
accepted -- consent is pinned to the exact text you read, so any change
revokes it and asks again.

Bare, this prints the command and its status and grants nothing:
accepting something you have not been shown is not consent. Run it
again with --yes and the digest it printed to accept exactly that text;
a declaration that has changed since is refused.

A 'before-commit' you set yourself ('yot settings before-commit ...')
needs no trust record -- writing the command is the consent.

options:
      --yes [DIGEST]  accept the declaration as shown (whose digest
                      begins with DIGEST); commits then run it
      --revoke        withdraw consent; commits are refused until
                      re-accepted
  -h, --help          show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

using namespace yot::commit;

namespace {

// How much of a digest the messages print. It affects display only: the consent record stores the
// full digest, and --yes accepts a prefix of another length too.
constexpr size_t kShownDigits = 12;

}  // namespace

// Works in stages, each of which may return: scan the words, reject bad combinations, locate the
// checkout, resolve the command, then revoke, grant or show. Usage errors come out before the
// checkout is touched, so they read the same outside a repository. The grant and show stages share
// one resolved command, so the text printed, the digest compared and the digest stored belong
// together.
cli::Exit runTrust(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  bool grant = false, revoke = false, help = false;
  std::optional<std::string_view> prefix;
  // Help and the first fault each end the scan at once; every other word is
  // an unknown option, but for the digits right after --yes, which bind the
  // consent to the text the bare form showed.
  cli::FirstFault<cli::UsageKind> fault;
  // True only for the word directly after --yes. With '--yes ab12' the digits bind the consent;
  // with 'ab12 --yes' or '--yes --revoke ab12' they are reported as an unknown option.
  bool after_yes = false;
  enum : int { kYes, kRevoke };
  const cli::FlagSpec table[] = {
      {"--help", "-h", &help}, {"--yes", std::nullopt, kYes}, {"--revoke", std::nullopt, kRevoke}};
  // Whatever is not kYes counts as --revoke here, so a further flag with an id in the table needs
  // its own branch.
  auto take = [&](const cli::FlagSpec& spec, std::string_view, std::optional<std::string_view>) {
    (spec.id() == kYes ? grant : revoke) = true;
    after_yes = spec.id() == kYes;
  };
  // Clears after_yes once a word is used, so in '--yes ab12 cd34' the second group of digits is a
  // fault. An empty word after --yes is taken as the prefix and then fails the length check below,
  // which wants at least one digit.
  auto operand = [&](std::string_view w) {
    if (after_yes && !w.starts_with("-"))
      prefix = w;
    else
      fault(cli::UsageKind::unknown_option, w);
    after_yes = false;
    return true;
  };
  cli::scanStrict(args, table, help, fault, operand, take);
  if (help) {
    s.out << kTrustHelp;
    return cli::Exit::ok;
  }
  if (fault) return cli::usageError(s.err, "trust", *fault.kind, fault.word);
  if (grant && revoke) {
    s.err << "yot trust: --revoke and --yes are contradictory\n";
    return cli::Exit::usage;
  }
  // Separates a malformed digest, a usage error, from a well-formed one that does not match, which
  // is an operational failure further down. The bounds are 1 to 64 digits.
  if (prefix && !digest::isHex(*prefix, {digest::HexCase::lower, digest::HexLengths::between(1, 64)})) {
    s.err << "yot trust: '" << *prefix
          << "' is not a digest; give the digits 'yot trust' shows, or none\n";
    return cli::Exit::usage;
  }

  auto root = cli::discoverRoot();
  if (!root) return cmd::reportNoCheckout(s.err);
  // Borrowed from root, which has to stay alive as long as dir is used, including inside
  // writeConsent.
  const int dir = root->dir.get();

  auto resolved = yot::settings::resolveSetting(dir, ambient, yot::settings::Setting::before_commit);
  if (!resolved) {
    s.err << "yot trust: cannot read the before-commit setting\n";
    return cli::Exit::failure;
  }
  const std::string& command = resolved->value;

  // Sets one field of the patch, the trust record. Granting passes the full digest and revoking
  // passes an empty string; the error detail is dropped because both callers print their own
  // message.
  auto writeConsent = [&](std::string value) {
    yot::settings::ConfigPatch patch;
    patch.before_commit_trust = std::move(value);
    return yot::settings::updateConfig(dir, patch).has_value();
  };

  // Comes before the test for an empty command, so that consent can be withdrawn even while no
  // command is in force. It does not look for an earlier record first, so revoking twice succeeds
  // twice.
  if (revoke) {
    if (!writeConsent("")) {
      s.err << "yot trust: cannot write the trust record\n";
      return cli::Exit::failure;
    }
    s.out << "before-commit: trust revoked\n";
    return cli::Exit::ok;
  }
  // An empty value counts as not set. Even with --yes this writes no record and exits 0.
  if (command.empty()) {
    s.out << "before-commit: not set; nothing to trust\n";
    return cli::Exit::ok;
  }

  const std::string consent = trustRecord(dir);
  const auto verdict = yot::settings::trustVerdict(command, resolved->source, consent);
  // Taken over the raw command, not over the escaped form that is printed, so it identifies the
  // text that would run.
  const std::string digest = yot::settings::declarationHash(command);
  const std::string_view tier = yot::settings::label(resolved->source);
  // Shown with its control bytes escaped, so that what a terminal displays
  // is the text the digest covers.
  const std::string shown = textutil::escapeControlsKeepingLines(command);

  if (grant) {
    // A command set in this checkout needs no consent, so the branch leaves before the prefix is
    // compared or anything is written.
    if (verdict == yot::settings::TrustVerdict::self_authored) {
      s.out << "before-commit: set locally; it already runs and needs no trust record\n";
      return cli::Exit::ok;
    }
    // Compares with the text resolved in this run, which catches an edit made since the bare form
    // was read. If the digest starts 3fa2c1, '--yes 3fa2' passes and '--yes 3fb' is refused; a
    // plain --yes skips the comparison.
    if (prefix && !digest.starts_with(*prefix)) {
      s.err << "yot trust: the declaration now reads differently from the one shown (its digest "
               "is "
            << std::string_view(digest).substr(0, kShownDigits) << ", not " << *prefix
            << "); run 'yot trust' to read it again\n";
      return cli::Exit::failure;
    }
    // Printed ahead of the control-character test, so a refused declaration is still shown in its
    // escaped form. Line breaks are kept by the escaping, so a command of several lines can still
    // equal its shown form and be accepted.
    s.out << "before-commit (" << tier << "): " << shown << "\n";
    // A carriage return or an escape sequence can make a terminal show
    // another command than the one that runs: such a text is never trusted.
    if (shown != command) {
      s.err << "yot trust: the before-commit declaration holds control characters; refusing to trust it\n";
      return cli::Exit::failure;
    }
    // Stores the whole digest even when the user typed a few digits, since the prefix only selects
    // the text and does not replace its identity.
    if (!writeConsent(digest)) {
      s.err << "yot trust: cannot write the trust record\n";
      return cli::Exit::failure;
    }
    s.out << "before-commit: trusted (" << std::string_view(digest).substr(0, kShownDigits)
          << ")\n";
    return cli::Exit::ok;
  }

  // The bare form starts here and writes no record.
  s.out << "before-commit (" << tier << "): " << shown << "\n";
  if (verdict != yot::settings::TrustVerdict::self_authored)
    s.out << "digest: " << std::string_view(digest).substr(0, kShownDigits) << "\n";
  switch (verdict) {
    case yot::settings::TrustVerdict::self_authored:
    case yot::settings::TrustVerdict::none:
      s.out << "status: runs (you set it here; no trust record needed)\n";
      break;
    case yot::settings::TrustVerdict::trusted:
      s.out << "status: trusted \xe2\x80\x94 runs before each commit\n";
      break;
    case yot::settings::TrustVerdict::untrusted:
      s.out << "status: NOT trusted \xe2\x80\x94 commits are refused until you accept it\n";
      // Flushed before writing to the other stream, so that on a shared terminal the command and
      // status appear above the instruction that says to read them.
      s.out.flush();
      s.err << "read the command above, then run 'yot trust --yes "
            << std::string_view(digest).substr(0, kShownDigits) << "' to accept it\n";
      break;
    case yot::settings::TrustVerdict::changed:
      s.out << "status: CHANGED since you trusted it \xe2\x80\x94 commits are refused\n";
      s.out.flush();
      s.err << "the declaration was edited (possibly by a pull); read it above, then 'yot trust "
               "--yes "
            << std::string_view(digest).substr(0, kShownDigits) << "'\n";
      break;
  }
  // The bare form succeeds whatever the verdict: the status line, not the exit code, tells whether
  // commits are refused.
  return cli::Exit::ok;
}

}  // namespace yot::cmd::commit
