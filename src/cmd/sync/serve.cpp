// The serve verb: makes the repository of the current checkout reachable
// by sync peers over HTTP on 127.0.0.1, one connection at a time.
//
// Who may change the repository through it: without --user and without a
// front, nobody (pulls and clones are answered, pushes refused); with
// --user NAME, a request signed with NAME's login; behind a front
// (--fronted), whoever the front lets through, the front proving itself on
// every request with the token it shares with this process.
#include <optional>
#include <string>
#include <string_view>

#include "base/io_net.hpp"
#include "base/secret.hpp"
#include "cli/locate.hpp"
#include "cli/usage.hpp"
#include "cmd/report.hpp"
#include "cmd/sync/verbs.hpp"
#include "model/storelog.hpp"
#include "sync/login.hpp"
#include "sync/serve.hpp"
#include "sync/serve_answer.hpp"
#include "sync/server.hpp"
#include "sync/sync.hpp"

namespace yot::cmd::sync {

// What "yot serve --help" and "yot help serve" print.
extern const std::string_view kServeHelp = R"yot(usage: yot serve [--port N] [--fronted] [--user NAME] [-h|--help]

Serve this repository over HTTP so a peer can sync against it. Answers a
POST to /xfer carrying an application/x-fossil body per the sync protocol,
one request per connection, single-threaded. Binds 127.0.0.1 on port N
(default 8080). Stop it with Ctrl-C.

--fronted declares that a trusted proxy on this machine is the only
client, and honours its per-request X-Yot-Protect header: a glob list of
branches whose membership that push may not change. A pushed check-in
that would join one, or a tag that would move a held check-in in or out
of one, refuses the whole round with the branch named -- the same error
card a content-policy refusal uses, so a stock fossil client reads it.
The server never learns who pushed; the front decides that and sends
only the rule. Without --fronted the header is ignored, and nothing
about this server changes.

options:
      --port N  listen on port N (default 8080)
      --fronted honour a trusted front's X-Yot-Protect header
      --user NAME  accept pushes signed by NAME (its password from
                   $YOT_PASSWORD, else a prompt); without it, read-only
  -h, --help    show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

namespace {

constexpr std::string_view kVerb = "serve";
constexpr std::string_view kReadFail = "yot serve: cannot read repository: input/output error\n";

struct ServeArgs {
  uint16_t port = 8080;
  bool fronted = false;
  std::optional<std::string_view> user;
  bool help = false;
};

// At most one of bad_port and usage is set, because both places that record a fault first ask
// faulted(). That is why runServe can test them in a fixed order and still report the fault that
// came first on the line.
struct Parsed {
  ServeArgs args;
  // The first fault: an invalid port value, or a usage fault.
  std::optional<std::string_view> bad_port;
  std::optional<cli::UsageFault> usage;
  bool faulted() const { return bad_port || usage; }
};

// Accepts plain decimal digits from 0 to 65535. The five-character cap keeps n at 99999 or less,
// so the sum cannot overflow before the range test: "65535" passes, "65536" and "+80" do not, and
// "00080" gives 80.
std::optional<uint16_t> parsePort(std::string_view v) {
  if (v.empty() || v.size() > 5) return std::nullopt;
  uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n > 65'535) return std::nullopt;
  return static_cast<uint16_t>(n);
}

// The scan goes on after a fault so that a later --help is still seen and wins. For "--port x
// --bogus" the fault kept is the port value x, and --bogus is dropped by the faulted() test.
Parsed parseServeArgs(cli::Args words) {
  Parsed p;
  auto usage = [&](cli::UsageKind k, std::string_view w) {
    if (!p.faulted()) p.usage = cli::UsageFault{k, w};
  };
  bool options = true;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    // The verb takes no operands, so a lone "-", an empty word and whatever follows "--" are all
    // extra arguments.
    if (!options || w == "-" || !w.starts_with("-")) {
      usage(cli::UsageKind::extra_argument, w);
    } else if (w == "--") {
      options = false;
    } else if (w == "-h" || w == "--help") {
      p.args.help = true;
    } else if (w == "--fronted") {
      p.args.fronted = true;
    } else if (w == "--port") {
      // A trailing --port is its own invalid value.
      const bool trailing = i + 1 == words.size();
      // The word after --port is consumed as its value whatever it looks like: "--port --fronted"
      // reports "--fronted" as an invalid port and does not turn fronted mode on.
      const std::string_view v = trailing ? w : words[++i];
      const auto port = trailing ? std::nullopt : parsePort(v);
      if (port)
        p.args.port = *port;
      else if (!p.faulted())
        p.bad_port = v;
    } else if (w == "--user") {
      // The two tests must stay apart and in this order, because the second one advances i and
      // reads the word there. Merging them without the bounds check first would read past the end
      // when --user comes last.
      if (i + 1 == words.size()) {
        usage(cli::UsageKind::empty_value, w);
      } else if (words[++i].empty()) {
        usage(cli::UsageKind::empty_value, w);
      } else {
        p.args.user = words[i];
      }
    } else {
      usage(cli::UsageKind::unknown_option, w);
    }
  }
  return p;
}

}  // namespace

cli::Exit runServe(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const Parsed p = parseServeArgs(args);
  if (p.args.help) {
    s.out << kServeHelp;
    return cli::Exit::ok;
  }
  if (p.bad_port) {
    s.err << "yot serve: invalid --port value '" << *p.bad_port << "'\n";
    return cli::Exit::usage;
  }
  if (p.usage) return cli::usageError(s.err, kVerb, p.usage->kind, p.usage->word);

  serve::Options options;
  options.fronted = p.args.fronted;
  // The token is checked before the repository is touched, and a missing or short one counts as a
  // usage error. It comes from the environment and is copied into options, which serve() is given
  // below.
  if (options.fronted) {
    const auto token = ambient.env("YOT_FRONT_TOKEN");
    if (!token || token->size() < serve::kMinFrontToken) {
      s.err << "yot serve: --fronted needs YOT_FRONT_TOKEN (at least 32 bytes), the secret the front sends as "
               "X-Yot-Front-Token\n";
      return cli::Exit::usage;
    }
    options.front_token = std::string(*token);
  }

  std::optional<cli::Root> root = cli::discoverRoot();
  if (!root) return cmd::reportNoCheckout(s.err);
  // held sits in the same scope as store_dir, so a directory descriptor placed in it stays open
  // until the server returns. Moving it into a narrower scope could leave store_dir naming a
  // closed descriptor.
  io::Fd held;
  const std::optional<int> store_dir = storelog::storeDirOfRoot(root->dir.get(), held);
  if (!store_dir) {
    s.err << kReadFail;
    return cli::Exit::failure;
  }
  // no_follow makes the open fail if .yot is a symbolic link, and non_block keeps it from hanging
  // if the name turns out to be a FIFO.
  auto file = io::openRegularAt(*store_dir, ".yot", io::read_only | io::non_block | io::no_follow);
  if (!file) {
    s.err << kReadFail;
    return cli::Exit::failure;
  }

  // The password is asked for before anything listens, and kept only until
  // the shared secret is derived.
  secret::SecretBuffer password;
  if (p.args.user) {
    // An empty YOT_PASSWORD counts as unset and leads to the prompt.
    if (ambient.push_password && !ambient.push_password->empty()) {
      password.append(*ambient.push_password);
    } else {
      s.err.flush();
      const std::string prompt = "Password for " + std::string(*p.args.user) + ": ";
      (void)io::readNoEcho(prompt, 1024, password);
    }
    // The prompt's own result is discarded above, so this test is what decides whether there is a
    // password, whichever source was tried.
    if (password.empty()) {
      s.err << "yot serve: no password for '" << *p.args.user << "' (set YOT_PASSWORD or answer the prompt)\n";
      return cli::Exit::failure;
    }
  }

  auto listener = io::listenLoopback(p.args.port, 128);
  if (!listener) {
    s.err << "yot serve: cannot bind 127.0.0.1:" << static_cast<unsigned>(p.args.port) << "\n";
    return cli::Exit::failure;
  }
  // The port is read back from the socket because the requested one may be 0, which asks the
  // system to choose. The address announced below uses this value.
  const auto bound = io::boundPort(listener->get());
  if (!bound) {
    s.err << "yot serve: cannot bind 127.0.0.1:" << static_cast<unsigned>(p.args.port) << "\n";
    return cli::Exit::failure;
  }

  yot::sync::Server server;
  // Derived from the checkout's absolute path, so the same checkout announces the same code on
  // each run and one at another path announces a different one.
  server.self_servercode = yot::sync::sha1HexOf({"yot-servercode/", root->abs});
  server.clone_batch_max = 65'536;
  server.clone_batch_bytes = 4'194'304;
  server.version = {22'800, yot::sync::DateTime{20'260'715, 0}};
  serving::ServeCtx ctx(root->dir.get(), *store_dir, std::move(*file), server, ambient, &s.err);
  // Taking a snapshot now makes an unreadable repository end the command before any request is
  // answered. It also supplies the project code, which is why part of server is filled in after
  // ctx is built.
  auto snap = ctx.baseSnapshot();
  if (!snap) {
    if (snap.error() == serve::AnswerError::OutOfMemory) {
      s.err << "yot serve: out of memory\n";
    } else {
      s.err << kReadFail;
    }
    return cli::Exit::failure;
  }
  // A failed read, an absent configuration record and an empty project code all lead to the same
  // fallback code.
  auto cfg = (*snap)->log->readConfig();
  server.project_code = cfg && *cfg && !(*cfg)->config.project_code.empty() ? (*cfg)->config.project_code
                                                                              : "0000000000000000";
  // The shared secret is computed from the project code, the user name and the password, so this
  // has to follow the assignment of project_code. The plain password is wiped as soon as the
  // secret exists.
  if (p.args.user) {
    server.credential = yot::sync::Credential{
        std::string(*p.args.user), yot::sync::deriveSharedSecret(server.project_code, *p.args.user, password.view())};
    password.clear();
  }
  // Nobody vouches for a pusher: a server with neither a login to check nor
  // a front takes nothing.
  server.read_only = !server.credential && !options.fronted;

  // Done before the address is announced, so that a Ctrl-C typed in answer to that line already
  // meets the handling set up here.
  if (auto r = io::catchStopSignals(); !r) {
    s.err << "yot serve: connection accept failed\n";
    return cli::Exit::failure;
  }
  s.err << "yot serve: listening on http://127.0.0.1:" << static_cast<unsigned>(*bound)
        << "/xfer (Ctrl-C to stop)\n";
  // serve() blocks for as long as the server runs, so without this flush the address could stay in
  // the buffer unseen.
  s.err.flush();
  if (auto r = serve::serve(listener->get(), ctx, options); !r) {
    s.err << "yot serve: connection accept failed\n";
    return cli::Exit::failure;
  }
  return cli::Exit::ok;
}

}  // namespace yot::cmd::sync
