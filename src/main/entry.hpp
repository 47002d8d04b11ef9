// The process entry: start-up, verb dispatch, the diagnostic counters and
// exit; and the help verb with the messages that the dispatch prints.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cli/verbs.hpp"
#include "cli/vocab.hpp"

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

// Runs the process after start-up: resolves the verb word of `argv_words`
// (the arguments after the program name), dispatches, writes the counters.
// Returns the exit status. Exposed for tests.
cli::Exit run(std::span<const std::string_view> argv_words, cli::Streams& streams,
              cli::Ambient& ambient);

}  // namespace yot::main
