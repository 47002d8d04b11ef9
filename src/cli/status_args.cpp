/*
 * Turns the words of a status command into StatusArgs by one pass of scanOptions over a fixed
 * table. Plain flags write straight into the result, while the two id entries go through the take
 * hook because they clear a flag or set two.
 */
#include "cli/status_args.hpp"

namespace yot::cli {

StatusParse parseStatusArgs(Args args) {
  using K = StatusParse::Kind;
  StatusParse out;
  StatusArgs& a = out.args;
  enum : int { kNoClassify, kDiffer };
  const FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--verbose", "-v", &a.verbose},
      {"--classify", std::nullopt, &a.classify},
      {"--no-classify", std::nullopt, kNoClassify},
      {"--added", std::nullopt, &a.added},
      {.long_ = "--edited", .target = &a.edited, .alias = "--changed"},
      {"--missing", std::nullopt, &a.missing},
      {"--conflict", std::nullopt, &a.conflict},
      {"--extra", std::nullopt, &a.extra},
      {"--differ", std::nullopt, kDiffer},
      {"--dotfiles", std::nullopt, &a.dotfiles},
  };
  FirstFault<K> fault;
  // No operand hook is given, so any operand is an extra argument.
  scanOptions(args, table,
              {.fault = fault,
               .take = [&](const FlagSpec& s, std::string_view, std::optional<std::string_view>) {
                 // Both spellings write the same flag in scan order, so the later one wins.
                 if (s.id() == kNoClassify) a.classify = false;
                 else a.edited = a.extra = true;
               }});
  if (fault && !a.help) return StatusParse{*fault.kind, a, fault.word};
  return out;
}

}  // namespace yot::cli
