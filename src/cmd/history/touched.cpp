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
    yot::history::PathChanges pc = yot::history::loadPathChanges(repo.rootDir(), **log, repo, path, yot::history::no_file_index);
    if (!pc.changed || !pc.unknown) return;
    t.known = true;
    t.touched = std::move(*pc.changed);
    t.unknown = std::move(*pc.unknown);
  });
  if (!ran) t = AnnotateTouched{};
  return t;
}

}  // namespace yot::cmd::history
