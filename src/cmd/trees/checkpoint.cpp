// The checkpoint verb: shows, builds, verifies and drops the rebuild
// checkpoint of a checkout's repository. Nothing here writes the store; build
// replaces the sidecar through the model, drop deletes it.
//
// The sidecar lives in ".yot-cache/" of the store directory, where the
// repository opener plants, advances and consults it: for a checkout whose
// store is the root's own ".yot" that is the checkout root, for a checkout
// whose store lives elsewhere it is the store's directory, found as every
// other verb finds it.
#include <new>
#include <optional>
#include <string_view>

#include "model/storelog.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "model/checkpoint.hpp"
#include "model/repocache.hpp"
#include "model/repository.hpp"
#include "workspace/checkout.hpp"

namespace yot::cmd::trees {

// What "yot checkpoint --help" and "yot help checkpoint" print.
extern const std::string_view kCheckpointHelp = R"yot(usage: yot checkpoint [show | build [CHECKIN] | verify | drop] [-h|--help]

Manage this checkout's rebuild checkpoint: a LOCAL, disposable accelerator
that lets a from-scratch derivation skip re-parsing the log's permanently
flat prefix. It is a sidecar file only — building one never writes the
repository, it is never synced and never history; deleting it changes no
answer, and --no-cache bypasses it entirely. The first full derivation
plants one automatically at no extra cost, and the ordinary open path
keeps it advanced as history grows; an explicit build only re-anchors it.

actions:
  show     print the stored claim and whether it still validates (default)
  build    build or rebuild the checkpoint, anchored at CHECKIN (a full
           artifact ID) or at the newest check-in in the repository
  verify   re-derive everything the checkpoint claims from real history
           and compare, byte for byte; nothing is trusted, nothing changes
  drop     delete the checkpoint (a missing one is success)

options:
  -h, --help      show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

namespace {

// Given to the shared usage-error printer, while the failure lines below spell the verb out
// themselves.
constexpr std::string_view kVerb = "checkpoint";

enum class CheckpointAction : uint8_t { show = 0, build = 1, verify = 2, drop = 3 };

// The defaults describe a bare "yot checkpoint", which shows the claim. The check-in stays empty
// unless build was chosen and followed by a second operand, and an empty one leaves the choice of
// anchor to the builder.
struct CheckpointArgs {
  std::optional<std::string_view> checkin;
  CheckpointAction action = CheckpointAction::show;
  bool help = false;
};

struct Parsed {
  CheckpointArgs args;
  cli::FirstFault<cli::UsageKind> bad;  // the first bad argument
};

// Words are matched whole and with case, so "Build" names no action. The empty result lets the
// parser refuse the word instead of falling back to show.
std::optional<CheckpointAction> actionOf(std::string_view w) {
  if (w == "show") return CheckpointAction::show;
  if (w == "build") return CheckpointAction::build;
  if (w == "verify") return CheckpointAction::verify;
  if (w == "drop") return CheckpointAction::drop;
  return std::nullopt;
}

// The first operand is the action (a word that names none is an extra
// argument, and the next one is tried); build alone takes one more.
Parsed parseCheckpointArgs(cli::Args words) {
  Parsed p;
  // The action already defaults to show, so its value cannot tell whether an action word was met.
  // Without this flag "show build" would run build; with it the second word is refused.
  bool have_action = false;
  auto operand = [&](std::string_view w) {
    if (!have_action) {
      const auto a = actionOf(w);
      if (!a) return false;
      p.args.action = *a;
      have_action = true;
      return true;
    }
    // With "build X Y", X becomes the check-in and Y is refused because one is already held. With
    // "verify X", X is refused at once, since the other actions take no operand.
    if (p.args.action != CheckpointAction::build || p.args.checkin) return false;
    p.args.checkin = w;
    return true;
  };
  const cli::FlagSpec table[] = {{"--help", "-h", &p.args.help}};
  cli::scanOptions(words, table, {.fault = p.bad, .operand = operand});
  return p;
}

// Shared by build and verify for the reason after "failed:". The switch has no default;
// NotACheckin leaves it by break, so the last line answers for that error and the function returns
// a text whatever value it is given.
std::string_view buildWhy(checkpoint::Error e) {
  switch (e) {
    case checkpoint::Error::Storage: return "input/output error";
    case checkpoint::Error::Corrupt: return "repository is corrupt";
    case checkpoint::Error::CheckinNotFound: return "check-in not found in this repository";
    case checkpoint::Error::NotACheckin: break;
  }
  return "the named artifact is not a check-in";
}

}  // namespace

cli::Exit checkpointShow(int root, cli::Writer& out, cli::Writer& err) {
  // Declared ahead of dir and kept to the end of the function, because dir is a bare descriptor
  // number that may refer to a descriptor held here.
  io::Fd own;
  const std::optional<int> dir = storelog::storeDirOfRoot(root, own);
  std::optional<logstore::StoreFile> file;
  if (dir) {
    // A store directory that is not found and a log that does not open both leave file empty, and
    // so end in the same message. Past that test dir is known to be set, which is what allows the
    // plain dereference further down.
    if (auto f = storelog::openStoreRead(*dir, yot::checkout::StoreAt::here)) file = std::move(*f);
  }
  if (!file) {
    err << "yot checkpoint: cannot read repository: input/output error\n";
    return cli::Exit::failure;
  }
  // The live log is handed in with the directory, so a claim comes back just when it still fits
  // that log. A missing sidecar and an outdated one give the same empty result, hence the wording
  // of the other branch, and neither is an error because the sidecar is disposable.
  if (auto cp = checkpoint::tryLoad(*dir, file->storage)) {
    out << "checkpoint: witness\n"
        << "  check-in: " << cp->claim.checkin_hash << "\n"
        << "  prefix:   " << cp->claim.prefix_key.frame_count << " frames, " << cp->claim.prefix_key.end
        << " bytes\n"
        << "  validates against the live log\n";
  } else {
    out << "checkpoint: none (or it no longer validates against this log)\n";
  }
  return cli::Exit::ok;
}

// Runs in two stages, opening the repository and then building from it. Both can exhaust memory on
// a long history, so each is wrapped and has its own message that tells which stage failed.
cli::Exit checkpointBuild(int root, std::optional<std::string_view> checkin, cli::Writer& out, cli::Writer& err) {
  repository::Repository repo;
  repository::Result<void> o;
  if (!cmd::ranWithinMemory([&] { o = repo.open(root, false, repocache::LoadMode::full); })) {
    err << "yot checkpoint: cannot read repository: out of memory\n";
    return cli::Exit::failure;
  }
  if (!o) {
    // The input/output text is the fallback: the two tests replace it for the errors that have a
    // better explanation, and whatever else open reports keeps it.
    std::string_view why = "input/output error";
    if (o.error() == repository::Error::NotARepo) why = "not a yot repository";
    if (o.error() == repository::Error::Corrupt) why = "repository is corrupt";
    err << "yot checkpoint: cannot read repository: " << why << "\n";
    return cli::Exit::failure;
  }
  // A default-constructed result counts as a success holding an empty report. The out-of-memory
  // test therefore has to come before the test of the result, or an interrupted build would be
  // announced as built.
  checkpoint::Result<checkpoint::BuildReport> built;
  if (!cmd::ranWithinMemory([&] { built = checkpoint::build(repo, repo.rootDir(), checkin); })) {
    err << "yot checkpoint: build failed: out of memory\n";
    return cli::Exit::failure;
  }
  if (!built) {
    err << "yot checkpoint: build failed: " << buildWhy(built.error()) << "\n";
    return cli::Exit::failure;
  }
  out << "checkpoint: built at " << built->checkinHash() << "\n"
      << "  files: " << built->files << "  prefix frames: " << built->prefix_frames << "\n";
  return cli::Exit::ok;
}

cli::Exit checkpointVerify(int root, cli::Writer& out, cli::Writer& err) {
  io::Fd own;
  const std::optional<int> dir = storelog::storeDirOfRoot(root, own);
  // Starts out as a storage error, so when no store directory is found the lambda leaves it alone
  // and the ordinary error path below reports it, with no branch of its own.
  checkpoint::Result<checkpoint::Verdict> verdict = std::unexpected(checkpoint::Error::Storage);
  if (!cmd::ranWithinMemory([&] {
        if (dir) verdict = checkpoint::verify(*dir);
      })) {
    err << "yot checkpoint: verify failed: out of memory\n";
    return cli::Exit::failure;
  }
  if (!verdict) {
    err << "yot checkpoint: verify failed: " << buildWhy(verdict.error()) << "\n";
    return cli::Exit::failure;
  }
  // One overload for each verdict. std::visit does not compile when an alternative has no matching
  // call, so a new kind of verdict must be given its words here. Findings against the sidecar go
  // to the error stream and fail; the other two go to the output and succeed.
  struct Words {
    cli::Writer& out;
    cli::Writer& err;
    cli::Exit operator()(const checkpoint::BuildReport& r) {
      out << "checkpoint: verified ok (" << r.files << " files, " << r.prefix_frames << " prefix frames)\n";
      return cli::Exit::ok;
    }
    // Having nothing to verify is a success, in keeping with a sidecar whose absence changes no
    // answer.
    cli::Exit operator()(checkpoint::NoCheckpoint) {
      out << "checkpoint: none to verify\n";
      return cli::Exit::ok;
    }
    cli::Exit operator()(checkpoint::Stale) {
      err << "yot checkpoint: STALE \u2014 the sidecar no longer validates against this log; run 'yot "
             "checkpoint build' to replace it\n";
      return cli::Exit::failure;
    }
    cli::Exit operator()(checkpoint::FilesetMismatch) {
      err << "yot checkpoint: FILE-SET MISMATCH \u2014 the fingerprint disagrees with the independently "
             "derived file set at the anchor check-in\n";
      return cli::Exit::failure;
    }
    cli::Exit operator()(checkpoint::DerivationMismatch) {
      err << "yot checkpoint: DERIVATION MISMATCH \u2014 the stored prefix record differs from an "
             "independent re-derivation; drop and rebuild\n";
      return cli::Exit::failure;
    }
  };
  return std::visit(Words{out, err}, *verdict);
}

cli::Exit runCheckpoint(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  const Parsed p = parseCheckpointArgs(args);
  // Help is tested before the recorded fault, so a request for help is answered even when the same
  // command line also holds a bad word.
  if (p.args.help) {
    s.out << kCheckpointHelp;
    return cli::Exit::ok;
  }
  if (p.bad) return cli::usageError(s.err, kVerb, *p.bad.kind, p.bad.word);
  // The checkout is looked for after the words are judged, so help and usage errors come out the
  // same way outside a checkout.
  std::optional<cli::Root> root = cli::discoverRoot();
  if (!root) return cmd::reportNoCheckout(s.err);
  switch (p.args.action) {
    case CheckpointAction::show: return checkpointShow(root->dir.get(), s.out, s.err);
    case CheckpointAction::build: return checkpointBuild(root->dir.get(), p.args.checkin, s.out, s.err);
    case CheckpointAction::verify: return checkpointVerify(root->dir.get(), s.out, s.err);
    case CheckpointAction::drop: {
      io::Fd own;
      if (auto dir = storelog::storeDirOfRoot(root->dir.get(), own)) (void)checkpoint::drop(*dir);
      s.out << "checkpoint: dropped\n";
      return cli::Exit::ok;
    }
  }
  // The cases above all return, so this is reached just for a value outside the enumeration.
  return cli::Exit::failure;
}

}  // namespace yot::cmd::trees
