// The process entry: start-up, verb dispatch, the diagnostic counters and
// exit; and the help verb with the messages that the dispatch prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/cli.hpp"
#include "store/logstore.hpp"

namespace yot::main {

int main(int argc, char** argv, char** envp);

// now_epoch from SOURCE_DATE_EPOCH (absent = nullopt) and the clock.
int64_t commitEpoch(std::optional<std::string_view> source_date_epoch, int64_t clock_sec);
uint16_t commitEpochMs(bool source_date_epoch_present, int64_t clock_nsec);

// The help text of a topic or a verb, or nothing.
std::optional<std::string_view> helpFor(std::string_view word);
// Writes the ambiguity line with `prefix` ("yot" or "yot help").
cli::Exit ambiguousVerb(cli::Writer& w, std::string_view prefix, std::string_view word,
                        const cli::Ambiguity& amb);
// "yot WORD: out of memory".
void stateOom(cli::Writer& err, std::string_view word);
// A check-in comment up to (not including) its first line feed.
inline std::string_view firstCommentLine(std::string_view comment) { return comment.substr(0, comment.find('\n')); }

// Runs the process after start-up: resolves the verb word of `argv_words`
// (the arguments after the program name), dispatches, writes the counters.
// Returns the exit status. Exposed for tests.
cli::Exit run(std::span<const std::string_view> argv_words, cli::Streams& streams,
              cli::Ambient& ambient);

cli::Exit runHelp(cli::Args args, cli::Streams& s);

}  // namespace yot::main

namespace yot::main {

// Verbs whose entry points live with the program entry.
cli::Exit runInit(cli::Args args, cli::Streams& s);
cli::Exit runUi(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runImportGit(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runImportFossil(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runExportGit(cli::Args args, cli::Writer& out, cli::Writer& err);

}  // namespace yot::main

#include "workspace/checkout.hpp"
#include "workspace/managed.hpp"

namespace yot::main {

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

}  // namespace yot::main

namespace yot::main {

using cli::Exit;

// The fixed phrase of a file-system or store failure.
std::string_view reasonOf(const io::Error& e);
std::string_view reasonOf(logstore::Error e);
// init's three failure lines; each returns failure.
Exit renderStorage(cli::Writer& w, std::string_view path, std::string_view phrase);
Exit renderNotDir(cli::Writer& w, std::string_view path);
Exit renderAlreadyExists(cli::Writer& w, std::string_view path);

}  // namespace yot::main
