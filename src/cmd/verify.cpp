// The verify verb: not built yet; its help is.
#include "cmd/verify.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::verify {

// What "yot verify --help" and "yot help verify" print.
extern const std::string_view kVerifyHelp = R"yot(usage: yot verify [-R <path>] [-h|--help]

Check the repository's store file for damage and report every finding:
what is damaged, where, and how much of the store was read. Two passes:
the first reads every frame and checks its checksums (a flipped bit on
disk); the second reconstructs every stored artifact through its delta
chain and re-hashes it against its own name (a checksum valid over the
wrong bytes). Read-only and lock-free: it writes nothing and never
truncates, so it is safe beside a running 'yot serve'.

Not checked: configuration, shun and user records beyond their
checksums, well-hashed but malformed manifests, derived caches, and
frames appended after verify started. An incomplete final frame (an
interrupted write) is reported but is not a fault. On a sparse store
elided artifacts are counted, never reported as damage.

options:
  -R, --repo <path>    check this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  no fault was found
  1  a fault was found, the store could not be read, or this is not a
     yot repository
  2  usage error (an unknown option or unexpected argument)
)yot";

cli::Exit runVerify(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::verify, kVerifyHelp, args);
}

}  // namespace yot::cmd::verify
