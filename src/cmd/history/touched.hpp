// Which check-ins changed one path, from the repository's per-path change
// index: what annotate and grep consult before reading file lists.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "history/pathfilter.hpp"
#include "model/repository.hpp"

namespace yot::cmd::history {

// Whether the index is in use, the check-ins whose change set against their
// primary parent holds the path, and those whose change set it could not
// determine. A check-in the index knows and that did not touch the path has
// the very bytes of its primary parent there.
struct AnnotateTouched {
  bool known = false;
  std::unordered_set<uint64_t> touched;
  std::unordered_set<uint64_t> unknown;

  bool unchanged(uint64_t rid) const { return known && !touched.contains(rid) && !unknown.contains(rid); }
  void deinit() {
    touched.clear();
    unknown.clear();
    known = false;
  }
};

// Reads the index (extending it over the log entries appended since it was
// written). Without a usable index, with YOT_NO_FILE_INDEX, or when memory
// runs out, nothing is known and every version is read.
AnnotateTouched annotateTouchedFromCache(repository::Repository& repo, std::string_view path);
// The same from sets read already; nothing is known when memory runs out.
AnnotateTouched annotateTouchedOf(const yot::history::PathChanges& pc);

}  // namespace yot::cmd::history
