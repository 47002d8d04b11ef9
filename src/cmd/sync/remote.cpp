// The remote verb: shows, sets or clears the repository's one default
// remote, the URL that pull, push, sync and autosync use when none is named.
#include <new>

#include "cmd/report.hpp"
#include "cmd/sync/client.hpp"
#include "cmd/sync/verbs.hpp"
#include "settings/configpatch.hpp"

namespace yot::cmd::sync {

// What "yot remote --help" and "yot help remote" print.
extern const std::string_view kRemoteHelp = R"yot(usage: yot remote [URL | --unset] [-R <path>] [-h|--help]

Show, set or clear the repository's one default remote: the URL that
pull, push, sync and autosync use when no URL is named. There are no
named remotes and no subcommands.

  yot remote           print the saved remote, or "no remote set"
  yot remote URL       save URL (http:// or https://, at most 255 bytes;
                       a password in it is not saved)
  yot remote --unset   clear the saved remote

options:
      --unset          clear the saved remote
  -R, --repo <path>    use this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument, or a URL that
     is not http:// or https://)
)yot";

// Nothing is printed here: a fault travels back as a kind plus the offending word, and runRemote
// turns it into a message. The views in the result point into the caller's argument words, so
// those must outlive it.
RemoteResult parseRemoteArgs(cli::Args args) {
  RemoteResult res;
  RemoteArgs& a = res.args;
  cli::FirstFault<RemoteResult::Kind> first;
  bool have_url = false;
  auto operand = [&](std::string_view w) {
    if (have_url) return false;
    a.url = w;
    have_url = true;
    return true;
  };
  const cli::FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--unset", std::nullopt, &a.unset},
  };
  cli::scanOptions(args, table, {.fault = first, .operand = operand});
  // These two checks run after the scan and yield to a fault it found. With --unset and a URL
  // together, in either order, the URL is the word reported as extra, before its scheme is looked
  // at.
  if (!first && a.unset && have_url) first(RemoteResult::Kind::extra_argument, a.url);
  if (!first && have_url && !a.url.starts_with("http://") && !a.url.starts_with("https://"))
    first(RemoteResult::Kind::not_a_url, a.url);
  if (first) {
    res.kind = *first.kind;
    res.word = first.word;
  }
  return res;
}

namespace {

constexpr std::string_view kPre = "yot remote: ";

cli::Exit writeFailed(cli::Writer& err) {
  err << kPre << "cannot read repository: input/output error\n";
  return cli::Exit::failure;
}

}  // namespace

cli::Exit runRemote(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const RemoteResult parsed = parseRemoteArgs(args);
  // Help is tested before the fault kind, so a line that has both prints the help and exits with
  // success.
  if (parsed.args.help) {
    s.out << kRemoteHelp;
    return cli::Exit::ok;
  }
  switch (parsed.kind) {
    case RemoteResult::Kind::ok: break;
    case RemoteResult::Kind::unknown_option:
      return cli::usageError(s.err, "remote", cli::UsageKind::unknown_option, parsed.word);
    case RemoteResult::Kind::extra_argument:
      return cli::usageError(s.err, "remote", cli::UsageKind::extra_argument, parsed.word);
    case RemoteResult::Kind::not_a_url:
      s.err << kPre << "'" << parsed.word << "' is not an http:// or https:// URL\n"
            << kPre
            << "no subcommands: 'yot remote' shows the saved remote, 'yot remote URL' sets it, "
               "'yot remote --unset' clears it\n";
      return cli::Exit::usage;
  }
  const RemoteArgs& a = parsed.args;
  std::optional<cli::Root> root;
  try {
    root = cli::resolveRoot(ambient.repo());
  } catch (const std::bad_alloc&) {
    stateOom(s.err, "remote");
    return cli::Exit::failure;
  }
  if (!root) return reportNoRoot(s.err, "remote", ambient.repo());

  // An empty operand was already refused as not_a_url, since it starts with neither scheme. An
  // empty a.url here therefore means that no URL was given and the saved remote is to be shown.
  if (a.unset || !a.url.empty()) {
    settings::ConfigPatch patch;
    std::string url;
    if (!a.unset) {
      // The password is removed before the length is measured, so the limit applies to the text
      // that would be stored, and a long password cannot push an otherwise short URL over it.
      url = urlWithoutPassword(a.url);
      if (url.size() > kMaxRemote) {
        s.err << kPre << "URL too long (max 255 bytes)\n";
        return cli::Exit::failure;
      }
    }
    // With --unset, url was never filled in, and it is this empty string in the patch that clears
    // the remote.
    patch.remote_url = url;
    if (auto r = settings::updateConfig(root->dir.get(), patch, root->store_at); !r)
      return writeFailed(s.err);
    if (a.unset)
      s.out << "remote cleared\n";
    else
      s.out << "remote set to " << url << "\n";
    return cli::Exit::ok;
  }

  // The empty second argument names no URL, which makes the lookup fall back to the saved remote.
  // Having none is a normal answer with exit status 0, while a storage fault leaves the switch for
  // the message below it.
  auto remote = resolveRemoteUrl(*root, "");
  if (!remote) {
    switch (remote.error()) {
      case RemoteError::NoRemote: s.out << "no remote set\n"; return cli::Exit::ok;
      case RemoteError::OutOfMemory: stateOom(s.err, "remote"); return cli::Exit::failure;
      case RemoteError::Storage: break;
    }
    s.err << kPre << "cannot read repository: input/output error\n";
    return cli::Exit::failure;
  }
  s.out << *remote << "\n";
  return cli::Exit::ok;
}

}  // namespace yot::cmd::sync
