// The ui verb: runs the web front end on the current checkout and waits.
#include "cli/cli.hpp"
#include "base/io.hpp"
#include "cmd/report.hpp"

namespace yot::cmd {

cli::Exit runUi(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    s.out << cli::verbHelp(cli::Verb::ui);
    return cli::Exit::ok;
  }
  auto root = cli::discoverRoot();
  if (!root) return reportNoCheckout(s.err);
  std::string abs = std::move(root->abs);
  root->dir = io::Fd();

  std::string program = "kestle";
  if (auto k = ambient.env("YOT_KESTLE")) program = std::string(*k);
  io::SpawnOptions opts;
  opts.argv = {program, "ui", abs};
  for (auto a : args) opts.argv.emplace_back(a);
  opts.env = cli::childEnvironment(ambient);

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
  return status && *status == 0 ? cli::Exit::ok : cli::Exit::failure;
}

}  // namespace yot::cmd
