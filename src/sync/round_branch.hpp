// The branch lookups the sync server's protected-branch check makes, for
// one request: the repository is opened on the first question and kept
// for the rest of the request; a repository that does not open answers
// every question as unavailable, so the push is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/repository.hpp"
#include "sync/server.hpp"

namespace yot::serving {

class RoundBranchResolver final : public sync::BranchResolver {
 public:
  // `root_dir` (the served repository's directory) is borrowed and must stay
  // open while the resolver lives.
  explicit RoundBranchResolver(int root_dir, checkout::StoreAt at = checkout::StoreAt::location)
      : root_dir_(root_dir), at_(at) {}

  std::expected<std::optional<std::string>, sync::Unavailable> branchOf(std::string_view name) override;
  std::expected<std::string, sync::Unavailable> mainBranch() override;

 private:
  bool ready();

  int root_dir_;
  checkout::StoreAt at_;
  repository::Repository repo_;
  bool opened_ = false;
  bool failed_ = false;
};

}  // namespace yot::serving
