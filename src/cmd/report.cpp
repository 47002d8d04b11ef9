// The diagnostics every verb prints when it cannot find or read where it works.
#include "base/io.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"

#include "base/textutil.hpp"
#include "worktree/merge.hpp"
#include "worktree/update.hpp"

namespace yot::cmd {

// Writes the messages a verb ends with when memory, checkout, repository or tracked files fail it,
// plus the result lines of a merge check. Most functions print one message to the given writer and
// return Exit::failure, so a verb can report and return in one statement. The more general ones
// pass cases on: reportNoRoot to reportNoCheckout, storeFail to checkoutFail, and the
// refuseInterrupted pair to noteInterrupted. The text goes where the caller's writer points;
// nothing here chooses the stream.
void stateOom(cli::Writer& err, std::string_view word) {
  err << "yot " << word << ": out of memory\n";
}

cli::Exit reportNoCheckout(cli::Writer& err) {
  err << "yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)\n"
         "if this is a bare repository, name it with -R, or run 'yot open' to create a working "
         "tree\n";
  return cli::Exit::failure;
}

// Without a repository value the search was for a checkout, so that message is used. Otherwise it
// tells an existing directory that holds no repository from a path that cannot be opened as a
// directory.
cli::Exit reportNoRoot(cli::Writer& err, std::string_view verb,
                       std::optional<std::string_view> repo_value) {
  if (!repo_value) return reportNoCheckout(err);
  std::string probe(*repo_value);
  // A view into probe. The loop drops trailing slashes but keeps a lone "/", which is the root
  // directory.
  std::string_view trimmed = probe;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  auto slash = trimmed.rfind('/');
  std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  // A path that names the .yot directory itself is judged by its parent. "/a/.yot/" probes "/a",
  // "/.yot" probes "/", and a bare ".yot" probes ".".
  if (last == ".yot") {
    // The new text is built as a separate string before it replaces probe, because trimmed points
    // into the old one. From here on trimmed must not be read; slash is only a number and stays
    // valid.
    probe = slash == std::string_view::npos ? std::string() : std::string(trimmed.substr(0, slash));
    if (probe.empty()) probe = slash == 0 ? "/" : ".";
  }
  if (io::openAt(io::cwd, probe, io::directory))
    err << "yot " << verb << ": no repository at '" << *repo_value << "' (no .yot there)\n";
  else
    err << "yot " << verb << ": no such repository: " << *repo_value << "\n";
  return cli::Exit::failure;
}

cli::Exit checkoutFail(cli::Writer& err, std::string_view verb, checkout::Error e) {
  err << "yot " << verb << ": cannot read checkout state: "
      << (e == checkout::Error::Corrupt ? ".yot-checkout is corrupt" : "input/output error") << "\n";
  return cli::Exit::failure;
}

// Returns whether an interrupted operation was found and reported. An empty in_progress field
// means there is none, and nothing is printed. A word outside the three known ones is reported
// simply as "operation".
bool noteInterrupted(cli::Writer& err, std::string_view verb, const checkout::CheckoutState& record) {
  if (record.in_progress.empty()) return false;
  // Only the words the engine writes are echoed; the file is not trusted to
  // hold printable text.
  std::string_view op = "operation";
  for (std::string_view w : {update::kMerging, update::kUpdating, update::kStashApplying})
    if (record.in_progress == w) op = w;
  err << "yot " << verb << ": the last " << op << " was interrupted; run 'yot undo' to go back to the state before it\n";
  return true;
}

std::optional<cli::Exit> refuseInterrupted(cli::Writer& err, std::string_view verb,
                                           const checkout::CheckoutState& record) {
  if (!noteInterrupted(err, verb, record)) return std::nullopt;
  return cli::Exit::failure;
}

// Reads the record for callers that hold only the root's descriptor. A failed read and an absent
// record both give none without a message, so the verb goes on.
std::optional<cli::Exit> refuseInterrupted(cli::Writer& err, std::string_view verb, int root) {
  auto rec = checkout::read(root);
  if (!rec || !*rec) return std::nullopt;
  return refuseInterrupted(err, verb, **rec);
}

// The writing flag changes only the wording, not the status. The two checkout kinds are passed to
// checkoutFail, so they read the same as when a checkout is read directly.
cli::Exit storeFail(cli::Writer& err, std::string_view verb, const cli::Root& root, bool writing,
                    const cli::StoreFault& fault) {
  using K = cli::StoreFault::Kind;
  switch (fault.kind) {
    case K::checkout_corrupt: return checkoutFail(err, verb, checkout::Error::Corrupt);
    case K::checkout_unreadable: return checkoutFail(err, verb, checkout::Error::Storage);
    case K::open: {
      // The fault's own directory is named when it has one, else the root. The separator is left
      // out for "/", which gives "/.yot" and not "//.yot".
      const std::string& dir = fault.dir.empty() ? root.abs : fault.dir;
      err << "yot " << verb << ": cannot " << (writing ? "write" : "open") << " the store at " << dir
          << (dir == "/" ? "" : "/")
          << ".yot: " << io::phrase(fault.cause) << "\n";
      return cli::Exit::failure;
    }
    case K::corrupt:
      err << "yot " << verb << ": cannot " << (writing ? "write" : "read")
          << " repository: repository is corrupt\n";
      return cli::Exit::failure;
    case K::io:
      err << "yot " << verb << ": cannot " << (writing ? "write" : "read")
          << " repository: " << io::phrase(fault.cause) << "\n";
      return cli::Exit::failure;
  }
  // Each listed kind has returned by now; this covers a value outside the enumeration.
  return cli::Exit::failure;
}

cli::Exit managedFail(cli::Writer& err, std::string_view verb, managed::Error e) {
  err << "yot " << verb;
  switch (e) {
    case managed::Error::TooMany: err << ": cannot read tracked files: too many tracked files\n"; break;
    case managed::Error::TooLong:
      err << ": cannot read tracked files: a tracked path is too long\n";
      break;
    case managed::Error::Corrupt: err << ": cannot read tracked files: .yot-checkout is corrupt\n"; break;
    // Every other error is reported as an input/output error, so a new kind needs its own case to
    // get its own words.
    default: err << ": cannot read tracked files: input/output error\n"; break;
  }
  return cli::Exit::failure;
}

void writeMergeVerdict(cli::Writer& out, const merge::Mergeability& v) {
  using K = merge::Mergeability::Kind;
  switch (v.kind) {
    case K::up_to_date: out << "merges   up-to-date\n"; return;
    case K::unrelated: out << "merges   unrelated\n"; return;
    case K::clean: out << "merges   clean\n"; return;
    // The one kind that goes on past the switch, to print the count and then one line for each
    // path. Two paths give "conflict (2)" and two lines after it.
    case K::conflicts: break;
  }
  out << "merges   conflict (" << static_cast<uint64_t>(v.paths.size()) << ")\n";
  for (const std::string& p : v.paths) out << "conflict " << textutil::escapeControls(p) << "\n";
}

}  // namespace yot::cmd
