/*
 * Turns the words after the commit verb into a CommitResult by pairing option spellings with
 * fields of the result and letting collectPositionals fill both the fields and the list of paths.
 */
#include "cli/commit_args.hpp"

namespace yot::cli {

CommitResult parseCommitArgs(Args args) {
  CommitResult r;
  CommitArgs& a = r.args;
  const FlagSpec specs[] = {
      {"--help", "-h", &a.help},
      {"--quiet", "-q", &a.quiet},
      {"--message", "-m", &a.message},
      {"--message-file", "-M", &a.message_file},
      {"--editor", std::nullopt, &a.editor},
      {"--dry-run", "-n", &a.dry_run},
      {"--allow-empty", std::nullopt, &a.allow_empty},
      {"--user", std::nullopt, &a.user},
      {"--branch", std::nullopt, &a.branch},
      {"--close", std::nullopt, &a.close},
      {"--allow-fork", std::nullopt, &a.allow_fork},
      {"--no-sync", std::nullopt, &a.no_sync},
      {"--no-submanifest-advice", std::nullopt, &a.no_submanifest_advice},
      {"--sign", std::nullopt, &a.sign},
      {"--no-checks", std::nullopt, &a.no_checks},
      {"--no-warnings", std::nullopt, &a.no_checks},
  };
  // The table holds pointers into r.args, so this call has already set the options when it
  // returns. Both spellings --no-checks and --no-warnings end in no_checks.
  Collected c = collectPositionals(args, specs);
  a.paths = std::move(c.paths);
  r.unknown_option = c.unknown_option;
  return r;
}

}  // namespace yot::cli
