// Opening the repository for a verb and wording what goes wrong.
#include "model/storelog.hpp"
#include "cmd/openrepo.hpp"

#include <new>

#include "workspace/checkout.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"

namespace yot::cmd {

// The verb is left out of the message for NotARepo, because reportNoCheckout takes only the
// writer. Errors other than NotARepo and Corrupt, CannotRead among them, share the input/output
// wording.
cli::Exit repoOpenFail(cli::Writer& err, std::string_view verb, repository::Error e) {
  using E = repository::Error;
  switch (e) {
    case E::NotARepo: return reportNoCheckout(err);
    case E::Corrupt: err << "yot " << verb << ": cannot read repository: repository is corrupt\n"; break;
    default: err << "yot " << verb << ": cannot read repository: input/output error\n"; break;
  }
  return cli::Exit::failure;
}

cli::Exit repoDeriveFault(cli::Writer& err, std::string_view verb, const repository::DeriveFault& fault) {
  err << "yot " << verb << ": cannot read repository: artifact " << fault.artifactName()
      << (fault.reason == repository::DeriveFault::Reason::missing_timestamp
              ? " carries no D-card timestamp\n"
              : " carries a D-card timestamp that cannot be parsed\n");
  return cli::Exit::failure;
}

cli::Exit openRepo(cli::Streams& s, std::string_view verb, std::optional<std::string_view> repo_value,
                   bool bypass_cache, bool fast_read, repository::Repository& repo, cli::Root& root) {
  std::optional<cli::Root> found = cli::resolveRoot(repo_value);
  if (!found) return reportNoRoot(s.err, verb, repo_value);
  const auto mode = fast_read ? repocache::LoadMode::fast_read : repocache::LoadMode::full;
  repository::Result<void> opened = repo.open(found->dir.get(), bypass_cache, mode, found->store_at);
  if (!opened) {
    // The fault is tested before the error code because it names the artifact and the reason,
    // which the code alone cannot give.
    if (repo.fault) return repoDeriveFault(s.err, verb, *repo.fault);
    // A checkout whose store is missing or unreadable: say which store.
    const auto e = opened.error();
    if (e == repository::Error::NotARepo || e == repository::Error::CannotRead) {
      // The store is opened a second time only to learn why it fails. If this probe succeeds, the
      // store is not the cause and the general report below is used.
      auto probe = storelog::openStoreRead(found->dir.get(), found->store_at);
      if (!probe) return storeFail(s.err, verb, *found, false, storelog::faultOf(probe.error()));
    }
    return repoOpenFail(s.err, verb, e);
  }
  // The hint is optional: a record that cannot be read, is absent or has an empty version is
  // passed over, and the open still succeeds.
  if (found->store_at == checkout::StoreAt::location) {
    auto ck = checkout::read(found->dir.get());
    if (ck && *ck && !(*ck)->version.empty()) repo.setCurrentHint((*ck)->version);
  }
  // Moved last, so a failed open leaves the caller's root as it was.
  root = std::move(*found);
  return cli::Exit::ok;
}

}  // namespace yot::cmd
