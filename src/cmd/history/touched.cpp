/*
 * Turns the change sets of one path into an AnnotateTouched, loading them through the repository's
 * log or taking sets read already; loaded sets pass through the same conversion.
 */
#include "cmd/history/touched.hpp"

#include "base/diagcounters.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "history/pathfilter.hpp"

namespace yot::cmd::history {

AnnotateTouched annotateTouchedFromCache(repository::Repository& repo, std::string_view path) {
  AnnotateTouched t;
  const bool ran = cmd::ranWithinMemory([&] {
    auto log = repo.logStore();
    if (!log) return;
    t = annotateTouchedOf(
        yot::history::loadPathChanges(repo.rootDir(), **log, repo, path, yot::history::no_file_index));
  });
  if (!ran) t = AnnotateTouched{};
  return t;
}

AnnotateTouched annotateTouchedOf(const yot::history::PathChanges& pc) {
  AnnotateTouched t;
  const bool ran = cmd::ranWithinMemory([&] {
    if (!pc.changed || !pc.unknown) return;
    t.known = true;
    t.touched = *pc.changed;
    t.unknown = *pc.unknown;
  });
  // The copy may have stopped after known was set, so the whole value is reset.
  if (!ran) t = AnnotateTouched{};
  return t;
}

}  // namespace yot::cmd::history
