// The serve verb: not built yet; its help is.
#include "cmd/sync/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::sync {

// What "yot serve --help" and "yot help serve" print.
extern const std::string_view kServeHelp = R"yot(usage: yot serve [--port N] [--fronted] [-h|--help]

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
  -h, --help    show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

cli::Exit runServe(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::serve, kServeHelp, args);
}

}  // namespace yot::cmd::sync
