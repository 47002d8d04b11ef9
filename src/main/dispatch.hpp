// The verb table: every verb's entry point and what it needs of the
// command's surroundings. The dispatcher reads it to refuse -R where a verb
// takes no repository by name, to run the verb, and to report exhausted
// memory in one place for every verb.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/verbs.hpp"
#include "cli/vocab.hpp"

namespace yot::main {

// The one signature of every verb's entry point: the words after the verb
// (without -R and its value), the two streams and the ambient values.
using Entry = cli::Exit (*)(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// What a verb needs beside its arguments.
enum Need : uint16_t {
  checkout = 1 << 0,     // a working tree at or above the working directory
  repository = 1 << 1,   // a repository's history, read through the model
  repo_option = 1 << 2,  // -R/--repo: the repository may be named instead
  clock = 1 << 3,        // now_epoch and now_ms, to stamp what it writes
  user = 1 << 4,         // user_env, the default user of what it writes
  password = 1 << 5,     // push_password (YOT_PASSWORD)
  environment = 1 << 6,  // environ: settings files, editors, child processes
};

struct VerbSpec {
  cli::Verb verb;
  Entry run;
  uint16_t needs;
  // What "yot VERB --help" and "yot help VERB" print; none for version and
  // help.
  const std::string_view* help = nullptr;
  bool needs_(Need n) const { return (needs & n) != 0; }
};

// The spec of every verb from ui to help, in `cli::Verb` order.
const VerbSpec& specOf(cli::Verb v);
// The entry point that `word`, resolved to `v`, runs: the alias entries of
// "changes", "blame" and "praise", else the verb's own.
Entry entryFor(cli::Verb v, std::string_view word);

// The main usage text.
std::string_view mainUsage();
// A help topic by exact name.
std::optional<std::string_view> topicText(std::string_view name);
// The help text of a verb from ui to landing; empty for version, help and
// unknown.
std::string_view helpText(cli::Verb v);

cli::Exit runVersion(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runHelp(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

}  // namespace yot::main
