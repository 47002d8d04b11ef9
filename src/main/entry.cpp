// The whole life of a process: start-up, the override scan, dispatch of one
// verb, the diagnostic counters, flushing and the exit status.
#include <cerrno>
#include <new>
#include <unistd.h>

#include "base/diagcounters.hpp"
#include "history/frames.hpp"
#include "cli/argv.hpp"
#include "base/io.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "main/dispatch.hpp"
#include "main/entry.hpp"
#include "base/textutil.hpp"
#include "records/records.hpp"

namespace yot::main {

using cli::Exit;
using cli::Verb;

// The clock is the fallback both when the variable is absent and when its text does not parse.
// Blanks around the number are dropped and a sign is accepted, so " -5 " gives -5.
int64_t commitEpoch(std::optional<std::string_view> sde, int64_t clock_sec) {
  if (!sde) return clock_sec;
  auto v = textutil::parseSigned(textutil::trimBlanks(*sde));
  return v ? *v : clock_sec;
}

// A fixed epoch has whole seconds only, so the milliseconds become 0 and repeated runs stamp the
// same time. Otherwise 987654321 ns gives 987; the modulo keeps the result within 0 to 999, which
// fits the return type.
uint16_t commitEpochMs(bool sde_present, int64_t clock_nsec) {
  if (sde_present) return 0;
  return static_cast<uint16_t>((clock_nsec / 1000000) % 1000);
}


// Goes over the candidates twice: first their full names, then for each the shortest prefix that
// would have worked. Everything goes to `w`, and the result is the usage status.
Exit ambiguousVerb(cli::Writer& w, std::string_view prefix, std::string_view word,
                   const cli::Ambiguity& amb) {
  w << prefix << ": ambiguous command '" << word << "' (";
  for (unsigned i = 0; i < amb.n; ++i) {
    if (i) w << ", ";
    w << amb.names[i];
  }
  // The list of names was cut short, so an ellipsis stands for the rest.
  if (amb.more) w << ", \u2026";
  w << "); try ";
  for (unsigned i = 0; i < amb.n; ++i) {
    if (i) {
      // Two names read "a or b", three read "a, b, or c". When more candidates exist no name
      // counts as the last, so commas run on to the ellipsis.
      bool last = i + 1 == amb.n && !amb.more;
      w << (!last ? ", " : amb.n == 2 ? " or " : ", or ");
    }
    std::string_view cand = amb.names[i];
    // The full name stands when no shorter prefix resolves, and for names under three characters,
    // which have no shorter prefix of at least two.
    std::string_view shortest = cand;
    if (cand.size() >= 3) {
      Verb target = cli::verbOf(cand);
      // Lengths grow from 2, so the first hit is the shortest; a five-letter name is tried at 2, 3
      // and 4.
      for (size_t len = 2; len < cand.size(); ++len) {
        auto m = cli::resolveVerb(cand.substr(0, len));
        // Compares verbs, not spellings: a prefix that is still ambiguous or matches nothing holds
        // no Verb and is passed over.
        if (auto* v = std::get_if<Verb>(&m); v && *v == target) {
          shortest = cand.substr(0, len);
          break;
        }
      }
    }
    w << shortest;
  }
  if (amb.more) w << ", \u2026";
  w << "\n";
  return Exit::usage;
}

// Topics come first and match by exact name; only then is the word resolved as a verb, prefixes
// and aliases included. A verb without help text gives nothing, just as an unknown word does.
std::optional<std::string_view> helpFor(std::string_view word) {
  if (auto t = topicText(word)) return t;
  auto m = cli::resolveVerb(word);
  if (auto* v = std::get_if<Verb>(&m)) {
    auto text = helpText(*v);
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

Exit runHelp(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  if (args.empty()) {
    s.out << mainUsage();
    return Exit::ok;
  }
  std::string_view word = args[0];
  if (auto text = helpFor(word)) {
    s.out << *text;
    return Exit::ok;
  }
  // helpFor returns nothing for several reasons, so the word is resolved again to tell an
  // ambiguous one from an unknown one.
  auto m = cli::resolveVerb(word);
  if (auto* amb = std::get_if<cli::Ambiguity>(&m)) return ambiguousVerb(s.err, "yot help", word, *amb);
  if (std::holds_alternative<std::monostate>(m)) {
    s.err << "yot help: no command or topic named '" << word << "'\n"
          << "run 'yot help' for the command and topic list\n";
    return Exit::usage;
  }
  // Reached by a verb that has no text of its own, as with 'yot help version'.
  s.out << mainUsage();
  return Exit::ok;
}

// The lines for a word that names no verb.
static Exit unknownVerb(cli::Writer& err, std::string_view word) {
  // A word with a lesson gets only that; the spelling suggestion is for the others.
  if (auto lesson = cli::reflexLesson(word)) {
    err << "yot: '" << word << "' is not a yot command. " << *lesson << "\n";
    return Exit::usage;
  }
  err << "yot: unknown command '" << word << "'\n";
  if (auto name = cli::didYouMean(word)) err << "did you mean '" << *name << "'?\n";
  err << "try 'yot help' for the command list\n";
  return Exit::usage;
}

// Runs the verb `word` resolved to; an unknown word gets its lines.
static Exit dispatch(Verb verb, std::string_view word, cli::Args args, cli::Streams& s,
                     const cli::Ambient& amb) {
  // Must come before entryFor, which indexes the verb table and has no row for unknown.
  if (verb == Verb::unknown) return unknownVerb(s.err, word);
  return entryFor(verb, word)(args, s, amb);
}

// Writes the counters whose variable is present. A write failure abandons
// the rest of that variable's lines.
static void writeCounters(cli::Writer& err, const cli::Ambient& amb) {
  // Presence alone switches a counter on; the variable's value is not looked at.
  auto present = [&](std::string_view name) { return amb.env(name).has_value(); };
  auto line = [&](auto&&... parts) {
    (err << ... << parts);
    // Lets a chain joined with && stop at the first line that could not be written.
    return !err.failed();
  };
  if (present("YOT_FILEINDEX_WALK")) {
    if (line("fileindex-walk: ", repoview::change_set_visits.load(), "\n") &&
        line("fileindex-subs: ", repoview::tree_subs_resolved.load(), "\n")) {
      if (history::file_index_unknown)
        line("fileindex-unknown: ", *history::file_index_unknown, "\n");
      else
        line("fileindex-unknown: none\n");
    }
  }
  if (present("YOT_FRAMES_STATS"))
    line("frames-stats: workers=", history::frames_stats.workers, " flushes=",
         history::frames_stats.flushes, " strides=", history::frames_stats.peak_strides, "\n");
  if (present("YOT_MANIFEST_READS"))
    line("manifest-reads: ", repository::manifest_reads.load(), "\n");
  if (present("YOT_DERIVE_FOOTPRINT")) {
    using namespace repoview;
    line("derive-footprint: records=", derive_records.load(),
         " body-peak-capacity=", derive_body_peak_capacity.load(), " hash=",
         derive_hash_bytes.load(), " parent=", derive_parent_bytes.load(), " tag=",
         derive_tag_bytes.load(), " comment=", derive_comment_bytes.load(), " user=",
         derive_user_bytes.load(), " path=", derive_path_bytes.load(), " filehash=",
         derive_filehash_bytes.load(), " state-records=", repostate::state_records.load(),
         " state-comment=", repostate::state_comment_bytes.load(), " state-user=",
         repostate::state_user_bytes.load(), "\n");
  }
  if (present("YOT_RECORD_LOCK")) {
    // Without valid lock figures the line is left out, even though the variable is set.
    if (const auto st = records::lastLockStats(); st.valid)
      line("record-lock: held ", st.held_us, " us, scanned ", st.scanned_locked, " entries\n");
  }
  if (present("YOT_PERSIST_WAITING"))
    line("persist-waiting-peak: ", sync::persist_waiting_peak.load(), " frames, ",
         sync::persist_waiting_peak_bytes.load(), " bytes\n");
  if (present("YOT_SYNC_STATS"))
    line("sync-stats: ", sync::sync_rounds.load(), " rounds, sent ",
         sync::sync_sent_bytes.load(), " bytes, received ",
         sync::sync_received_bytes.load(), " bytes; cluster index ",
         sync::cluster_index_names.load(), " clusters, walked ",
         clusterindex::walk_rids.load(), " rids\n");
}

// Resolves, scans and dispatches; the counters are written by the caller.
static Exit resolveAndRun(std::span<const std::string_view> words, cli::Streams& s,
                          cli::Ambient& amb) {
  // A bare 'yot' runs help with no arguments, which prints the main usage and succeeds.
  std::string_view word = words.empty() ? std::string_view("help") : words[0];
  cli::Args rest = words.empty() ? cli::Args{} : words.subspan(1);

  Verb verb = Verb::unknown;
  auto m = cli::resolveVerb(word);
  if (auto* amb_list = std::get_if<cli::Ambiguity>(&m)) return ambiguousVerb(s.err, "yot", word, *amb_list);
  // A word that matches nothing stays unknown and goes on through the option scan, so an option
  // error is reported before the unknown command.
  if (auto* v = std::get_if<Verb>(&m)) verb = *v;

  // Declared out here because `args` becomes a view of it and must stay valid until the verb
  // returns.
  std::vector<std::string_view> filtered;
  cli::Args args = rest;
  if (!rest.empty()) {
    cli::GlobalResult g;
    try {
      g = cli::parseGlobalArgs(rest);
    } catch (const std::bad_alloc&) {
      cmd::stateOom(s.err, word);
      return Exit::failure;
    }
    switch (g.kind) {
      case cli::GlobalResult::Kind::missing_value:
        return cli::usageError(s.err, word, cli::UsageKind::unknown_option, g.word);
      case cli::GlobalResult::Kind::repeated_option:
        return cli::usageError(s.err, word, cli::UsageKind::repeated_option, g.word);
      case cli::GlobalResult::Kind::empty_value:
        return cli::usageError(s.err, word, cli::UsageKind::empty_value, g.word);
      case cli::GlobalResult::Kind::ok: break;
    }
    if (g.global.repo) {
      // The unknown test comes first, since specOf may not be called with it.
      if (verb == Verb::unknown || !specOf(verb).needs_(repo_option))
        return cli::usageError(s.err, word, cli::UsageKind::repo_unsupported, "-R/--repo");
      amb.repo_override = std::string(*g.global.repo);
    }
    filtered = std::move(g.global.args);
    args = filtered;
  }
  try {
    return dispatch(verb, word, args, s, amb);
  } catch (const std::bad_alloc&) {
    cmd::stateOom(s.err, verb == Verb::unknown ? word : cli::verbName(verb));
    return Exit::failure;
  }
}

// Counters are written after the verb whatever its status, and before standard output is flushed
// for the final check.
Exit run(std::span<const std::string_view> words, cli::Streams& s, cli::Ambient& amb) {
  Exit status = resolveAndRun(words, s, amb);
  writeCounters(s.err, amb);
  // Results that never reached standard output are a failure, not success;
  // only a reader that went away (a closed pipe) is no one's loss.
  if (!s.out.flush() && s.out.error().code != EPIPE) {
    std::string_view word = words.empty() ? std::string_view("help") : words[0];
    auto m = cli::resolveVerb(word);
    std::string_view name = word;
    if (auto* v = std::get_if<Verb>(&m); v && *v != Verb::unknown) name = cli::verbName(*v);
    s.err << "yot " << name << ": cannot write output: " << io::phrase(s.out.error()) << "\n";
    // Only success is overwritten; a status the verb chose itself, such as a usage error, is kept.
    if (status == Exit::ok) status = Exit::failure;
  }
  return status;
}

int main(int argc, char** argv, char** envp) {
  // With the signal ignored, writing to a closed pipe fails with EPIPE, which run then tells apart
  // from real write errors.
  io::ignoreSigpipe();
  cli::registerArgv(argc, argv);
  cli::Ambient amb;
  std::vector<std::string_view> words;
  try {
    // Has to be filled before the amb.env lookups below.
    for (char** e = envp; e && *e; ++e) amb.environ.emplace_back(*e);
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  } catch (const std::bad_alloc&) {
    // The writers do not exist yet, so a static message goes straight to descriptor 2 without
    // allocating. The subtraction drops the terminating NUL.
    static constexpr char msg[] = "yot: out of memory\n";
    (void)!::write(2, msg, sizeof msg - 1);
    return 1;
  }
  cli::Writer out(1), err(2);
  cli::Streams streams{out, err};

  // One reading supplies both seconds and milliseconds, so the two belong to the same instant.
  auto clock = io::realtime();
  auto sde = amb.env("SOURCE_DATE_EPOCH");
  amb.now_epoch = commitEpoch(sde, clock.sec);
  amb.now_ms = commitEpochMs(sde.has_value(), clock.nsec);
  if (auto u = amb.env("USER"))
    amb.user_env = std::string(*u);
  else if (auto l = amb.env("LOGNAME"))
    amb.user_env = std::string(*l);
  if (auto p = amb.env("YOT_PASSWORD")) amb.push_password = std::string(*p);
  history::no_file_index = amb.env("YOT_NO_FILE_INDEX").has_value();

  Exit status = run(words, streams, amb);
  out.flush();
  // Error text may have been written after run flushed standard output, so this has to come before
  // the return.
  err.flush();
  return static_cast<int>(status);
}

}  // namespace yot::main
