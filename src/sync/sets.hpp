// The two questions the sync engine asks of a repository's sets of names:
// whether a wire name is refused (shunned, or elided by a sparse store's
// cone), and which of its artifacts a cone clone may receive.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yot::sync {

// A set of artifact names, asked by wire name (hexadecimal text).
class ShunSet {
 public:
  virtual ~ShunSet() = default;
  virtual bool contains(std::string_view name) const = 0;
};

// The set that holds nothing.
class NoneShunSet final : public ShunSet {
 public:
  bool contains(std::string_view) const override { return false; }
};

// Classifies a store's artifacts by a cone given as wire paths (card
// escapes still in them): the rids a clone of that cone keeps, as a bit set
// indexed by rid that belongs to the classifier; none when no
// classification can be made.
class ConeClassifier {
 public:
  virtual ~ConeClassifier() = default;
  virtual const std::vector<bool>* classify(std::span<const std::string_view> members,
                                            std::span<const std::string_view> not_members) = 0;
};

// Stands in where no store is at hand: never classifies.
class NeverClassify final : public ConeClassifier {
 public:
  const std::vector<bool>* classify(std::span<const std::string_view>,
                                    std::span<const std::string_view>) override {
    return nullptr;
  }
};

}  // namespace yot::sync
