// What every verb prints when it cannot find or read where it works, and
// the other lines verbs share.
#pragma once

#include <new>
#include <optional>
#include <utility>
#include <string_view>

#include "cli/locate.hpp"
#include "cli/vocab.hpp"
#include "store/logstore.hpp"
#include "workspace/checkout.hpp"
#include "workspace/managed.hpp"

namespace yot::merge {
struct Mergeability;
}

namespace yot::cmd {

using cli::Exit;

// The probe's verdict: "merges   " and its word, or the conflict count
// followed by one "conflict PATH" line per path.
void writeMergeVerdict(cli::Writer& out, const merge::Mergeability& v);

// Runs `step`; false when memory ran out on the way. For the steps a verb
// may give up without failing (one that only saves later work or adds a
// note), and those whose exhausted memory the verb reports in words of its
// own; everywhere else the dispatcher reports it.
template <typename F>
bool ranWithinMemory(F&& step) {
  try {
    std::forward<F>(step)();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// "yot WORD: out of memory".
void stateOom(cli::Writer& err, std::string_view word);
// A check-in comment up to (not including) its first line feed.
inline std::string_view firstCommentLine(std::string_view comment) { return comment.substr(0, comment.find('\n')); }

// The diagnostics of a verb that cannot find or read its checkout or store;
// each returns failure. VERB is the verb's canonical name.
cli::Exit reportNoRoot(cli::Writer& err, std::string_view verb,
                       std::optional<std::string_view> repo_value);
// The two lines for "no checkout here".
cli::Exit reportNoCheckout(cli::Writer& err);
cli::Exit checkoutFail(cli::Writer& err, std::string_view verb, checkout::Error e);
// The store of `root` could not be used. A damaged or unreadable checkout
// file is reported by checkoutFail; a store that did not open names its
// path ("yot VERB: cannot open the store at PATH: REASON", "cannot write
// the store" when `writing`); otherwise
// "yot VERB: cannot read repository: REASON", or "cannot write repository"
// when `writing`.
cli::Exit storeFail(cli::Writer& err, std::string_view verb, const cli::Root& root, bool writing,
                    const cli::StoreFault& fault);
cli::Exit managedFail(cli::Writer& err, std::string_view verb, managed::Error e);

// "yot VERB: the last OPERATION was interrupted; run 'yot undo' to go back
// to the state before it", when the record names an operation in progress
// (one that was cut short with the working tree half changed); false
// otherwise. The verbs that would build on such a tree refuse with it
// (`refuseInterrupted`: failure when written), status and info only note it.
bool noteInterrupted(cli::Writer& err, std::string_view verb, const checkout::CheckoutState& record);
std::optional<cli::Exit> refuseInterrupted(cli::Writer& err, std::string_view verb,
                                           const checkout::CheckoutState& record);
// The same for the record of `root`; an unreadable record is left to the
// verb's own reading of it.
std::optional<cli::Exit> refuseInterrupted(cli::Writer& err, std::string_view verb, int root);

// The fixed phrase of a file-system or store failure.
std::string_view reasonOf(const io::Error& e);
std::string_view reasonOf(logstore::Error e);
// init's three failure lines; each returns failure.
Exit renderStorage(cli::Writer& w, std::string_view path, std::string_view phrase);
Exit renderNotDir(cli::Writer& w, std::string_view path);
Exit renderAlreadyExists(cli::Writer& w, std::string_view path);

// Verbs of no family of their own.
cli::Exit runInit(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runUi(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// The verbs' help texts.
extern const std::string_view kUiHelp;
extern const std::string_view kInitHelp;

}  // namespace yot::cmd
