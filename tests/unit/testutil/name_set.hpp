// A set of refused names for the sync tests, given as its names.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "sync/sets.hpp"

namespace yot::testutil {

class NameSet final : public sync::ShunSet {
 public:
  std::unordered_set<std::string> names;
  bool contains(std::string_view name) const override { return names.contains(std::string(name)); }
};

}  // namespace yot::testutil
