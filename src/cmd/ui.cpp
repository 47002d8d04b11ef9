// The ui verb: runs the web front end on the current checkout and waits.
#include "cli/cli.hpp"
#include "base/io.hpp"
#include "cmd/report.hpp"

namespace yot::cmd {

// What "yot ui --help" and "yot help ui" print.
extern const std::string_view kUiHelp = R"yot(usage: yot ui [-h|--help] [KESTLE-ARGS...]

Open this repository in a browser: timeline with a graph, side-by-side
diffs, a file browser, annotate, branches — Fossil's 'fossil ui'.

That view is kestle's, yot's forge, in its single-repository local mode:
this verb runs 'kestle ui <checkout root> KESTLE-ARGS...' with the
terminal inherited and returns its exit status. The binary is $YOT_KESTLE
when set, else 'kestle' on PATH. When it cannot be started the verb says
so and exits 1. The two pages people open most also render statically:

  yot diff --by            side-by-side HTML for any diff, opened in the
                           browser from a terminal
  yot timeline -F html     the timeline as a page on stdout

options:
  -h, --help    show this help and exit (anything else passes through)

exit status:
  0  kestle exited 0 (or help shown)
  1  kestle could not be started, its exit status otherwise, or this is
     not a yot repository
  2  usage error
)yot";

// Apart from a leading help flag, the words go to kestle unexamined, and the call blocks until the
// child ends.
cli::Exit runUi(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  // Help counts only as the first word; in "yot ui x --help" both words are passed on to kestle.
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    s.out << kUiHelp;
    return cli::Exit::ok;
  }
  auto root = cli::discoverRoot();
  if (!root) return reportNoCheckout(s.err);
  // The path is moved out first because it is all that is needed from here on; the directory
  // handle is then given up, so it is not held for as long as the child runs.
  std::string abs = std::move(root->abs);
  root->dir = io::Fd();

  std::string program = "kestle";
  if (auto k = ambient.env("YOT_KESTLE")) program = std::string(*k);
  io::SpawnOptions opts;
  opts.argv = {program, "ui", abs};
  // Each word becomes its own argv element after the checkout root, so one containing spaces stays
  // a single argument.
  for (auto a : args) opts.argv.emplace_back(a);
  opts.env = cli::childEnvironment(ambient);

  // The child writes to the same terminal, so text still buffered here would otherwise come out
  // after the child's own output.
  s.out.flush();
  s.err.flush();
  auto child = io::spawn(opts);
  if (!child) {
    s.err << "yot ui: '" << program
          << "' could not be started; the browser view is kestle's single-repository local mode\n"
          << "install kestle (yot's web front end, distributed on its own) or set YOT_KESTLE to "
             "the binary\n"
          << "meanwhile: 'yot diff --by' renders a side-by-side page and 'yot timeline -F html' "
             "renders the timeline\n";
    return cli::Exit::failure;
  }
  auto status = child->wait();
  // The child's status is reduced to two values: 0 gives ok, while 3, for example, or a wait that
  // yields no status gives failure.
  return status && *status == 0 ? cli::Exit::ok : cli::Exit::failure;
}

}  // namespace yot::cmd
